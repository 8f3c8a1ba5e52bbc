#pragma once

#include <QString>
#include <QStringList>

// The game directory's "versions" layout: "versions/<id>/<id>.json" and "<id>.jar".
// A version is installed when its description file exists.

QString versionsDir(const QString &gameDir);
QString versionJsonPath(const QString &gameDir, const QString &id);
QString versionJarPath(const QString &gameDir, const QString &id);

// Installed ids, sorted by name (no case folding).
QStringList installedVersionIds(const QString &gameDir);
// False for an empty id, one starting with '.', or one holding '/' or '\'.
bool isValidVersionId(const QString &id);
// Installed versions whose "inheritsFrom" is exactly `id` (direct children only).
QStringList versionDependents(const QString &gameDir, const QString &id);
// Bytes of all regular files below the version folder, symbolic links left out.
qint64 versionDirSize(const QString &gameDir, const QString &id);
// Deletes "versions/<id>" with everything below; a missing folder counts as removed.
// `error` receives a lower-case fragment ("version.error.invalidId", "common.error.removeFailed").
bool removeInstalledVersion(const QString &gameDir, const QString &id, QString *error = nullptr);
