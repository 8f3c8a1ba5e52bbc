#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What an existing game directory (often filled by another launcher) holds, so that it can
// become the first build: its game version, its mod loader and whether anything is there at all.
// Pure reads: nothing here writes to the directory.
struct GameDirInspection {
    QString minecraftVersion; // the chosen version's "inheritsFrom", else its id
    QString versionId;        // the chosen version's id when it has a parent (a loader version)
    QString loader;           // "forge", "fabric", "neoforge", "quilt" or empty
    QString loaderVersion;
    bool found = false;       // an installed version or game content is there
};

struct VersionCandidate {
    QString id;
    QJsonObject json;
    bool hasParent = false;   // "inheritsFrom" is a non-empty string
};

GameDirInspection inspectGameDirectory(const QString &gameDir);

// Content names whose presence makes a directory worth importing, in the order they are tried.
QStringList contentNames();
bool hasGameContent(const QString &gameDir);
bool hasModJars(const QString &gameDir);
// Installed version ids named by the profiles of "launcher_profiles.json", most recently used first.
QStringList readLauncherProfiles(const QString &gameDir, const QStringList &installedIds);
QDateTime parseProfileTime(const QString &text);
QList<VersionCandidate> loadVersionCandidates(const QString &gameDir, const QStringList &ids);
// The ids ordered by the modification time of their version file, newest first.
QStringList sortByVersionFileTime(const QString &gameDir, const QStringList &ids);
// (loader key, loader version) of a version file, from its libraries or else from its id.
QPair<QString, QString> detectModLoader(const QJsonObject &versionJson);
QString stripGameVersionPrefix(const QString &libraryVersion, const QString &gameVersion);
