#pragma once

// What the launcher downloads, served by the local HTTPS server the way the real hosts publish
// it: game versions made of the tiny game jar, Fabric profiles, a Forge installer (the fake
// installer jar), a Temurin runtime whose java answers "-version" with the major it is asked
// for, and seasonal catalogues with their packs. Tests that install things end to end share it.

#include "httpsserver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace GameFixture {

QString sha1Hex(const QByteArray &data);
QString sha256Hex(const QByteArray &data);
QByteArray compactJson(const QJsonObject &object);

// The tiny game jar and the fake Forge installer, compiled at build time.
QByteArray gameJar();
QByteArray loaderInstallerJar();

// One game version as served: its description, its asset index and its one asset.
struct Version {
    QString id;
    QByteArray json;
    QByteArray assetIndex;
    QByteArray asset;
};

// Serves the version manifest listing `ids` (the first one newest) with each version's
// description, client jar (the game jar), asset index and asset.
QList<Version> serveVersions(HttpsServer &server, const QStringList &ids);
// The served version laid out complete in a game directory, as the installer leaves it.
bool installLocally(const QString &gameDir, const Version &version);
// Serves the one version `id` and lays it out complete in `gameDir`: a game directory that
// already holds what a build needs.
bool serveAndInstallLocally(HttpsServer &server, const QString &gameDir, const QString &id);

// "fabric-loader-<loader>-<mc>": the version a Fabric installation produces.
QString fabricVersionId(const QString &loaderVersion, const QString &minecraftVersion);
// The Fabric loader list of one game version (newest last in `loaderVersions` order as given)
// with a profile and a library jar for each.
void serveFabric(HttpsServer &server, const QString &minecraftVersion, const QStringList &loaderVersions);

// The Forge list naming "<mc>-<forge>", its promotions and the fake installer jar with digests.
void serveForge(HttpsServer &server, const QString &minecraftVersion, const QString &forgeVersion);
// Tells the fake installer what to do on its next run (see FakeLoaderInstaller.java).
bool controlLoaderInstaller(const QByteArray &properties);

// A Temurin JDK of `major` in the Adoptium catalogue (and an empty Mojang list). Its java
// reports that major to "-version" and runs the machine's real java for anything else, so
// games started with it run. Returns the catalogue id of the runtime.
QString serveTemurin(HttpsServer &server, int major);

// A zip holding `files` (relative path -> content).
QByteArray makeZip(const QMap<QString, QByteArray> &files);

// One seasonal catalogue entry whose pack `pack` is served at "/packs/<id>-r<revision>.zip".
QJsonObject seasonalEntry(HttpsServer &server, const QString &id, int revision, const QByteArray &pack,
                          const QJsonObject &overrides = {});
// Serves "/index.json" of the seasonal server with these entries.
void serveSeasonalCatalog(HttpsServer &server, const QJsonArray &entries);

} // namespace GameFixture
