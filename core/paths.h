#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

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

// A path made absolute and resolved the way the system would: links followed, "." and ".."
// applied after each link; the part that does not exist yet is appended to its nearest
// existing ancestor as written.
QString resolvedPath(const QString &path);

// Whether `gameDir` may serve as the game directory: it must neither equal, contain nor lie
// inside the data root (both compared resolved, so links and not-yet-created folders count).
// Anything that clears or fills the game directory would otherwise delete or overwrite the
// launcher's own files. On refusal `error` receives the translated message.
bool checkGameDir(const QString &gameDir, QString *error = nullptr);

} // namespace Paths

// A relative path that cannot leave the folder it is joined to: not empty, no leading "/",
// no backslash or ":", and no empty, "." or ".." segment.
bool isSafeRelativePath(const QString &path);

// Whether a symbolic link placed at `linkPath` (relative to `root`, "/"-separated) with the text
// `target` ends inside `root` when the system resolves it. The target is resolved segment by
// segment from the link's own folder; every segment that is itself a link (an entry of
// `pendingLinks`, relative path -> link text, or a link already on disk below one of the
// top-level names `diskTops`) is expanded in turn, so a chain cannot step out through "..".
// Whether the final target exists does not matter. Absolute targets must lie below `root` as
// given.
bool linkStaysInside(const QString &root, const QString &linkPath, const QString &target,
                     const QHash<QString, QString> &pendingLinks = {}, const QStringList &diskTops = {});

// The text stored in the symbolic link at `path`, as written (a relative target stays
// relative); empty when `path` is no link.
QString symlinkText(const QString &path);
