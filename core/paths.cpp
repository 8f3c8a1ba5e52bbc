/*
 * Derives every launcher path from one roaming-data folder under the home folder, or under an
 * absolute QUILLMARSH_HOME, and creates the launcher's folders. It keeps the game folder apart
 * from them by comparing resolved paths. It also vets relative names read from files and decides
 * whether a link's text, followed through known links and links on disk, stays inside a root.
 * Paths compare without case only on Windows.
 */
#include "core/paths.h"

#include "core/localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#else
#include "core/platform.h"
#endif

namespace {

#if defined(Q_OS_WIN)
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

bool samePath(const QString &a, const QString &b) { return a.compare(b, kPathCase) == 0; }

// Whether `path` lies strictly below `dir` (both cleaned, absolute).
bool isBelow(const QString &path, const QString &dir)
{
    // The added slash keeps "/a/bc" from counting as below "/a/b"; a root such as "/" already ends
    // in one.
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    return path.startsWith(prefix, kPathCase) && !samePath(path, dir);
}

} // namespace

namespace Paths {

QString launcherHomeOverride()
{
    // An empty or relative value is ignored, so the real home folder is used.
    const QString raw = QDir::fromNativeSeparators(qEnvironmentVariable("QUILLMARSH_HOME"));
    if (raw.isEmpty() || QDir::isRelativePath(raw))
        return {};
    return QDir::cleanPath(raw);
}

QString roamingDataDir()
{
    QString home = launcherHomeOverride();
    if (home.isEmpty())
        home = QDir::homePath();
    // The suffix is added on every platform: a home of "/home/u" gives "/home/u/AppData/Roaming".
    return home + QStringLiteral("/AppData/Roaming");
}

QString launcherRootDir() { return roamingDataDir() + QStringLiteral("/Quillmarsh"); }
QString defaultGameDir() { return roamingDataDir() + QStringLiteral("/.minecraft"); }
QString settingsFile() { return launcherRootDir() + QStringLiteral("/settings.json"); }
QString profilesFile() { return launcherRootDir() + QStringLiteral("/profiles.json"); }
QString customBuildsFile() { return launcherRootDir() + QStringLiteral("/customBuilds.json"); }
QString versionsFile() { return launcherRootDir() + QStringLiteral("/versions.json"); }
QString buildsDir() { return launcherRootDir() + QStringLiteral("/builds"); }
QString buildDir(int buildId) { return buildsDir() + QLatin1Char('/') + QString::number(buildId); }
QString seasonFile(int buildId) { return buildDir(buildId) + QStringLiteral("/season.json"); }
QString privateFoldersFile() { return buildsDir() + QStringLiteral("/privateFolders.json"); }
QString cacheDir() { return launcherRootDir() + QStringLiteral("/cache"); }
QString versionManifestCacheFile() { return cacheDir() + QStringLiteral("/version_manifest.json"); }
QString javaCatalogCacheFile() { return cacheDir() + QStringLiteral("/java_runtimes.json"); }
QString seasonalBuildsCacheFile() { return cacheDir() + QStringLiteral("/seasonal_builds.json"); }
QString loaderCacheFile(const QString &loaderKey)
{
    return cacheDir() + QStringLiteral("/loader_") + loaderKey + QStringLiteral(".json");
}
QString loadersCacheDir() { return cacheDir() + QStringLiteral("/loaders"); }
QString javaCacheDir() { return cacheDir() + QStringLiteral("/java"); }
QString javaRuntimesDir() { return launcherRootDir() + QStringLiteral("/java"); }
QString runtimeDir() { return launcherRootDir() + QStringLiteral("/runtime"); }

bool ensureLauncherDirs(QString *error)
{
    const QString dirs[] = {launcherRootDir(), runtimeDir(),  cacheDir(),    loadersCacheDir(),
                            buildsDir(),       javaRuntimesDir(), javaCacheDir()};
    for (const QString &dir : dirs) {
        const QString shown = QDir::toNativeSeparators(dir);
        // A plain file at the path is not handed to mkpath; the isDir check below reports it as
        // not writable.
        const bool blockedByFile = QFileInfo::exists(dir) && !QFileInfo(dir).isDir();
        // mkpath also makes missing parents; the first folder that fails stops the loop, and its
        // native-separator name goes into the message.
        if (!blockedByFile && !QDir().mkpath(dir)) {
            if (error)
                *error = Localization::tr("storage.error.createFailed").arg(shown);
            return false;
        }
        const QFileInfo info(dir);
        if (!info.isDir() || !info.isWritable()) {
            if (error)
                *error = Localization::tr("storage.error.notWritable").arg(shown);
            return false;
        }
    }
    return true;
}

QString resolvedPath(const QString &path)
{
    // Not cleaned first: "link/.." must go where the system takes it, not where the text does.
    const QString absolute = QDir::fromNativeSeparators(QDir().absoluteFilePath(path));
    const QStringList segments = absolute.split(QLatin1Char('/'));
    // Tries the longest prefix first and shortens it until one exists: for "/g/new/sub" where only
    // "/g" exists, the result is the canonical "/g" plus "/new/sub", with links in "/g" resolved.
    for (int n = int(segments.size()); n > 0; --n) {
        QString prefix = segments.mid(0, n).join(QLatin1Char('/'));
        // The empty prefix of a leading "/" and a bare drive such as "C:" become roots, so the
        // shortest prefix can still resolve.
        if (prefix.isEmpty() || prefix.endsWith(QLatin1Char(':')))
            prefix += QLatin1Char('/');
        const QString canonical = QFileInfo(prefix).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        const QString rest = segments.mid(n).join(QLatin1Char('/'));
        return QDir::cleanPath(rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest);
    }
    // Nothing on the path exists, so only the text is cleaned.
    return QDir::cleanPath(absolute);
}

bool checkGameDir(const QString &gameDir, QString *error)
{
    const QString root = launcherRootDir();
    bool usable = !gameDir.trimmed().isEmpty();
    if (usable) {
        const QString game = resolvedPath(gameDir);
        const QString data = resolvedPath(root);
        // Fails when the two resolved paths are equal, when the game folder lies inside the
        // launcher data, or when the data lies inside the game folder.
        usable = !samePath(game, data) && !isBelow(game, data) && !isBelow(data, game);
    }
    if (!usable && error)
        *error = Localization::tr("storage.error.gameDirOverlapsData")
                     .arg(QDir::toNativeSeparators(gameDir), QDir::toNativeSeparators(root));
    return usable;
}

} // namespace Paths

QString symlinkText(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
        // Not a link, or unreadable: an empty text.
        if (n < 0)
            return QString();
        // A result that fills the whole buffer may be cut short, so the buffer doubles and the
        // read repeats.
        if (n < buffer.size())
            return QFile::decodeName(buffer.left(int(n)));
        buffer.resize(buffer.size() * 2);
    }
#else
    // As the walk reads it (Qt's answer leaves junctions and other name surrogates out, and gives
    // the target resolved, not as written). A link whose text cannot be read stands for itself
    // by its absolute native name, which no check ever follows.
    const Platform::FileStatus status = Platform::fileStatus(path);
    if (status.kind != Platform::FileStatus::Link)
        return QString();
    const QString text = status.linkTarget();
    return text.isEmpty() ? QDir::toNativeSeparators(QDir(path).absolutePath()) : text;
#endif
}

bool isSafeRelativePath(const QString &path)
{
    // Rejects absolute paths, backslashes and any colon, which could name a drive.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // Empty parts also reject "a//b" and a trailing slash; "mods/x.jar" passes, while
        // "mods/../x.jar" fails.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isSafeVersionName(const QString &name)
{
    // One segment only, so a version name can never reach into a subfolder.
    return !name.contains(QLatin1Char('/')) && isSafeRelativePath(name);
}

namespace {

constexpr int kMaxLinkHops = 40;

// A stored link text that may be followed at all: relative, "/"-separated, no drive.
bool isFollowableText(const QString &text)
{
    return !text.isEmpty() && !text.startsWith(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'))
        && !text.contains(QLatin1Char(':'));
}

} // namespace

// Follows the link's text segment by segment as the system would, keeping the current folder as
// segments below the root and expanding every link met on the way.
bool linkStaysInside(const QString &root, const QString &linkPath, const QString &target,
                     const QHash<QString, QString> &links, const QStringList &diskTops,
                     LinkToFolder toFolder)
{
    if (linkPath.startsWith(QLatin1Char('/')))
        return false;
    // The folder the link sits in, as segments below the root; ".." may never leave it.
    QStringList current = QDir::cleanPath(linkPath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (current.isEmpty() || current.contains(QLatin1String("..")))
        return false;
    current.removeLast();
    const QString cleanRoot = QDir::cleanPath(QDir::fromNativeSeparators(root));
    QStringList pending;
    const auto expand = [&](const QString &text) {
        if (!isFollowableText(text))
            return false;
        // Prepended, so a link's text is walked before the rest of the path that led to it.
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        return true;
    };
    if (!expand(target))
        return false;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString segment = pending.takeFirst();
        if (segment == QLatin1String("."))
            continue;
        // ".." at the root would leave it: "mods/a" with text "../../x" fails, while text "../b"
        // ends at "b".
        if (segment == QLatin1String("..")) {
            if (current.isEmpty())
                return false;
            current.removeLast();
            continue;
        }
        current.append(segment);
        const QString rel = current.join(QLatin1Char('/'));
        QString text;
        // Links in the given map win; the disk is read only below top folders listed in diskTops,
        // so other names count as plain folders or files.
        const auto known = links.constFind(rel);
        if (known != links.constEnd())
            text = known.value();
        else if (!cleanRoot.isEmpty() && diskTops.contains(current.first(), kPathCase))
            text = symlinkText(cleanRoot + QLatin1Char('/') + rel);
        if (known == links.constEnd() && text.isEmpty())
            continue; // a plain name: a directory or the final file
        if (++hops > kMaxLinkHops)
            return false; // a loop, or a chain the system would refuse as well
        // The link's own name is dropped first, because its text is read from the folder it sits
        // in.
        current.removeLast(); // a link's text is read from the link's own folder
        if (!expand(text))
            return false;
    }
    // Ending at the root itself (no segments left) counts only when a link to a folder is allowed.
    return toFolder == LinkToFolder::Allowed || !current.isEmpty();
}
