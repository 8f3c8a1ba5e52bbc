#include "core/paths.h"

#include "core/localization.h"

#include <QDir>
#include <QFileInfo>

namespace Paths {

QString launcherHomeOverride()
{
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
        const bool blockedByFile = QFileInfo::exists(dir) && !QFileInfo(dir).isDir();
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

} // namespace Paths

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isSafeVersionName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && isSafeRelativePath(name);
}

namespace {

constexpr int kMaxLinkHops = 40;

// Walks `target` from the folder `parts` (components below the root), substituting every
// link met on the way. False as soon as a step would leave the root.
bool resolveLink(QStringList &parts, const QString &target, const QHash<QString, QString> &links,
                 int &hops)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\'))
        || target.contains(QLatin1Char(':')))
        return false;
    const QStringList segments = target.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
            continue;
        }
        parts.append(segment);
        const auto link = links.constFind(parts.join(QLatin1Char('/')));
        if (link == links.constEnd())
            continue;
        if (++hops > kMaxLinkHops)
            return false;
        parts.removeLast(); // a link's target is read from the link's own folder
        if (!resolveLink(parts, link.value(), links, hops))
            return false;
    }
    return true;
}

} // namespace

bool linkStaysInside(const QString &linkPath, const QString &target,
                     const QHash<QString, QString> &links)
{
    QStringList parts = QDir::cleanPath(linkPath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QLatin1String("..")))
        return false;
    parts.removeLast();
    int hops = 0;
    return resolveLink(parts, target, links, hops) && !parts.isEmpty();
}
