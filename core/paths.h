#pragma once

#include <QHash>
#include <QString>

// Every location the launcher keeps for itself, built afresh on each call from the one
// data root, so a change of QUILLMARSH_HOME is seen at once. Paths use forward slashes.
namespace Paths {

QString launcherHomeOverride();
QString roamingDataDir();
QString launcherRootDir();
QString defaultGameDir();
QString settingsFile();
QString profilesFile();
QString customBuildsFile();
QString versionsFile();
QString buildsDir();
QString buildDir(int buildId);
QString seasonFile(int buildId);
QString cacheDir();
QString versionManifestCacheFile();
QString javaCatalogCacheFile();
QString seasonalBuildsCacheFile();
QString loaderCacheFile(const QString &loaderKey);
QString loadersCacheDir();
QString javaCacheDir();
QString javaRuntimesDir();
QString runtimeDir();

// Creates the fixed launcher folders and checks that each is a writable directory.
// Stops at the first failure; `error` then receives a translated message.
bool ensureLauncherDirs(QString *error = nullptr);

} // namespace Paths

// A relative path that cannot leave the folder it is joined to: not empty, no leading "/",
// no backslash or ":", and no empty, "." or ".." segment.
bool isSafeRelativePath(const QString &path);

// One safe path component, such as a version id or a file name: a safe relative path
// without "/".
bool isSafeVersionName(const QString &name);

// Whether a symbolic link at `linkPath` (relative to a folder, "/" separators) with the stored
// target `target` stays inside that folder, read the way the kernel would follow it: segment by
// segment, through the other links of the folder (`links`: relative path -> stored target) as
// they are met, and never above the folder at any step. Decided on the texts alone, so a chain
// whose final target does not exist is judged like any other. Absolute targets, backslashes,
// drive letters, loops and chains longer than 40 links are refused; so is the folder itself.
bool linkStaysInside(const QString &linkPath, const QString &target,
                     const QHash<QString, QString> &links);
