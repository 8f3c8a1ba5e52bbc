#pragma once

#include "core/endpoints.h"
#include "core/records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// One loader release for one Minecraft version.
struct LoaderVersion {
    QString loaderVersion;  // the loader's own version, as the user picks it
    QString gameVersion;    // the Minecraft version it is for
    QString versionId;      // id of the version that installing it produces (Fabric, Quilt)
    QUrl installerUrl;      // the installer jar (Forge, NeoForge)
    bool recommended = false;
    bool stable = true;
};

// Minecraft version -> its releases, newest first.
using LoaderCatalogue = QMap<QString, QList<LoaderVersion>>;

// "forge", "fabric", "neoforge", "quilt"; empty for any other value.
QString loaderKey(ModLoader loader);
// The loader a key names, by exact, case-sensitive comparison; none for any other text.
std::optional<ModLoader> loaderFromKey(const QString &key);
// The fixed, untranslated display names of the loaders; empty for any other value.
QString loaderTitle(ModLoader loader);

QJsonObject loaderVersionToJson(const LoaderVersion &version);
LoaderVersion loaderVersionFromJson(const QJsonObject &object);

// Alpha, beta, release-candidate, pre-release or build-metadata ("+") versions.
bool isUnstableVersion(const QString &version);
// Whether `a` sorts before `b` in the newest-first release order.
bool compareLoaderVersions(const QString &a, const QString &b);
// Stable sort, newest first by loader version.
void sortLoaderVersions(QList<LoaderVersion> &list);

// Minecraft version of a NeoForge version text (20.4.237 -> 1.20.4, 26.1.2.5 -> 26.1.2);
// empty when it cannot tell.
QString neoForgeMinecraftVersion(const QString &version);

// A version text that is fit to be put into a URL or a file name: 1 to 100 characters of
// ASCII letters, digits, ".", "-", "+", "_" and inner spaces, and neither "." nor "..".
bool isSafeVersionText(const QString &text);

// Fabric and Quilt: the loaders of one Minecraft version from the meta service's JSON array.
// `isArray` tells whether the body was a JSON array at all.
QList<LoaderVersion> parseMetaLoaders(const QByteArray &body, ModLoader loader,
                                      const QString &gameVersion, bool *isArray = nullptr);

// The Maven artifacts whose metadata lists the Forge and NeoForge releases.
enum class MavenSource { Forge, NeoForge, NeoForgeLegacy };

struct MavenArtifact {
    QUrl folder;       // ends with "/"
    QString artifact;  // "forge" or "neoforge"
    bool dashForm = true; // "<minecraft>-<loader>" versions; else NeoForge's own numbering
};

MavenArtifact mavenArtifact(MavenSource source, const Endpoints &endpoints);
QUrl mavenMetadataUrl(MavenSource source, const Endpoints &endpoints);
// "<folder><V>/<artifact>-<V>-installer.jar", V percent-encoded.
QUrl mavenInstallerUrl(const MavenArtifact &artifact, const QString &mavenVersion);
// The installer of one Forge or NeoForge release, rebuilt from the configured hosts:
// Forge and the older NeoForge artifact use "<minecraft>-<loader>", current NeoForge the
// loader version alone (chosen when its numbering names that Minecraft version).
QUrl loaderInstallerUrl(ModLoader loader, const QString &gameVersion,
                        const QString &loaderVersion, const Endpoints &endpoints);

// Releases of a "maven-metadata.xml", grouped by Minecraft version and sorted; empty when
// the document is malformed or truncated.
LoaderCatalogue parseMavenVersions(const QByteArray &xml, MavenSource source,
                                   const Endpoints &endpoints);

// Forge "promotions_slim.json": Minecraft version -> recommended Forge version.
QMap<QString, QString> parsePromotions(const QByteArray &body);

// Base URL joined with an already percent-encoded absolute path.
QUrl joinUrl(const QUrl &base, const QByteArray &encodedPath);
// One path segment, percent-encoded (also "/", "?", "#", "+", "%" and spaces).
QByteArray encodePathSegment(const QString &segment);

// Fabric "/v2/versions/loader/", Quilt "/v3/versions/loader/"; empty for other loaders.
QString metaLoaderPath(ModLoader loader);
QUrl metaServiceBase(ModLoader loader, const Endpoints &endpoints);
