#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// Outcome of any sign-in: offline, Ely.by or Microsoft.
struct AuthResult {
    bool ok = false;
    bool twoFactorRequired = false; // Ely.by asks for a one-time code; prompt and retry
    bool noGameProfile = false;     // the Microsoft account owns no game profile
    QString error;                  // user-facing failure message, already translated
    QString name;
    QString uuid;                   // 32 hex digits, no dashes
    QString accessToken;
    QString clientToken;            // Microsoft: the OAuth client identifier
    QString userType;               // "legacy", "ELYBY" or "msa"
    QString refreshToken;           // Microsoft only
    QString xuid;                   // Xbox user id, Microsoft only
    QDateTime expiresAt;            // end of a Microsoft session; invalid when unknown
};

using AuthCallback = std::function<void(const AuthResult &)>;
using CompletionCallback = std::function<void(bool ok, const QString &message)>;
using InjectorCallback = std::function<void(const QString &jarPath, const QString &error)>;

// The Ely.by domain as the authlib-injector agent takes it for its server argument.
inline constexpr const char kElyInjectorServer[] = "ely.by";

// Everything one game start needs.
struct LaunchRequest {
    QString gameDir;
    QString versionId;
    QString playerName;
    QString uuid;
    QString accessToken;
    QString userType;
    QString clientId;
    QString xuid;
    QString javaPath;               // empty: choose automatically
    int minMemoryMb = 512;
    int maxMemoryMb = 4096;
    QStringList jvmArgs;
    int windowWidth = 0;
    int windowHeight = 0;
    bool fullscreen = false;
    QString serverUrl;
    QString injectorPath;           // authlib-injector jar, Ely.by profiles only
    QString injectorServer = QString::fromLatin1(kElyInjectorServer);
    QString launcherName = QStringLiteral("Quillmarsh");
    QString launcherVersion = QStringLiteral(QUILLMARSH_VERSION);
};

// Mod loader kinds; the numbers are stored, do not reorder.
enum class ModLoader { Forge = 0, Fabric = 1, NeoForge = 2, Quilt = 3 };
