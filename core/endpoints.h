#pragma once

#include <QUrl>

// Every remote host the launcher talks to, in one record. The defaults are the public services;
// tests swap in their own local server through `setActive`. Nothing a user or a file can set
// changes these (the seasonal server is a setting of its own).
struct Endpoints {
    QUrl mojangMeta{QStringLiteral("https://piston-meta.mojang.com")};
    QUrl mojangResources{QStringLiteral("https://resources.download.minecraft.net")};
    QUrl mojangLibraries{QStringLiteral("https://libraries.minecraft.net")};
    QUrl microsoftLogin{QStringLiteral("https://login.live.com")};
    QUrl xboxUserAuth{QStringLiteral("https://user.auth.xboxlive.com")};
    // Host named by the Xbox Live relying party ("http://" + host) of the user-authentication step.
    QString xboxRelyingPartyHost{QStringLiteral("auth.xboxlive.com")};
    QUrl xsts{QStringLiteral("https://xsts.auth.xboxlive.com")};
    QUrl minecraftServices{QStringLiteral("https://api.minecraftservices.com")};
    QUrl elyAuth{QStringLiteral("https://authserver.ely.by")};
    QUrl authlibInjector{QStringLiteral("https://authlib-injector.yushi.moe")};
    QUrl adoptium{QStringLiteral("https://api.adoptium.net/v3")};
    QUrl fabricMeta{QStringLiteral("https://meta.fabricmc.net")};
    QUrl quiltMeta{QStringLiteral("https://meta.quiltmc.org")};
    QUrl forgeMaven{QStringLiteral("https://maven.minecraftforge.net")};
    QUrl forgeFiles{QStringLiteral("https://files.minecraftforge.net")};
    QUrl neoforgeMaven{QStringLiteral("https://maven.neoforged.net")};
    QUrl releaseRepository{QStringLiteral("https://git.velmordyn.net")};
    // Built-in default of the "seasonalBaseUrl" setting.
    QUrl seasonalDefault{QStringLiteral("https://seasons.velmordyn.net")};

    // The record services read when they are created.
    static const Endpoints &active();
    static void setActive(const Endpoints &endpoints);
};

// The organisation domain the application object carries.
inline constexpr const char kMakerDomain[] = "velmordyn.net";
