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
// The record of the private folders the launcher made in game folders (Platform::useSetAsideRecord).
QString privateFoldersFile();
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

// One safe path component, such as a version id or a file name: a safe relative path
// without "/".
bool isSafeVersionName(const QString &name);

// Whether a link that resolves to the folder itself counts as staying inside it. A runtime
// from the network has no use for one; a user's game directory may hold one ("here" -> ".")
// and gets it back when its build returns.
enum class LinkToFolder { Refused, Allowed };

// Whether a symbolic link placed at `linkPath` (relative to `root`, "/"-separated) with the
// stored text `target` stays inside `root`, read the way the kernel would follow it: segment by
// segment from the link's own folder, and never above the folder at any step. Every segment
// that is itself a link is expanded in turn: an entry of `links` (relative path -> stored text,
// the links about to be placed) or a link already on disk below one of the top-level names
// `diskTops`. Decided on the texts alone, so a chain whose final target does not exist is
// judged like any other. Absolute targets, backslashes, drive letters, loops and chains longer
// than 40 links are refused.
bool linkStaysInside(const QString &root, const QString &linkPath, const QString &target,
                     const QHash<QString, QString> &links = {}, const QStringList &diskTops = {},
                     LinkToFolder toFolder = LinkToFolder::Refused);

// The text stored in the symbolic link at `path`, as written (a relative target stays
// relative); empty when `path` is no link.
QString symlinkText(const QString &path);
