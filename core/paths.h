#pragma once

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
