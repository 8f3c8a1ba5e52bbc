/*
 * Reads an existing game directory without writing to it, to decide whether it holds anything and
 * which game version and mod loader it most likely uses. inspectGameDirectory rejects folders that
 * Paths::checkGameDir refuses, then orders the installed version ids two ways: by the profiles'
 * lastUsed times in launcher_profiles.json, and by the modification times of the version files. It
 * loads each version file as a VersionCandidate. When the mods folder holds jars, a candidate that
 * inherits from a parent is preferred. The chosen file's json goes to detectModLoader, which reads
 * library coordinates first and falls back to patterns in the id.
 */
#include "builds/gamedirinspector.h"

#include "core/paths.h"
#include "versions/installedversions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// An unopenable file, invalid JSON and a non-object top level all give an empty object, so callers
// treat every one of these as missing.
QJsonObject readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// The pointer points into `list` and holds only while that list lives unchanged; null when no
// candidate has a parent.
const VersionCandidate *firstWithParent(const QList<VersionCandidate> &list)
{
    for (const VersionCandidate &c : list) {
        if (c.hasParent)
            return &c;
    }
    return nullptr;
}

} // namespace

QStringList contentNames()
{
    return {QStringLiteral("mods"),       QStringLiteral("saves"),  QStringLiteral("resourcepacks"),
            QStringLiteral("shaderpacks"), QStringLiteral("config"), QStringLiteral("options.txt"),
            QStringLiteral("servers.dat")};
}

bool hasGameContent(const QString &gameDir)
{
    for (const QString &name : contentNames()) {
        const QFileInfo info(gameDir + QLatin1Char('/') + name);
        // A content file counts at once; a content folder counts only with at least one entry,
        // hidden and system ones included, so an empty "mods" folder does not make the directory
        // worth importing.
        if (info.isFile())
            return true;
        if (info.isDir()
            && !QDir(info.filePath()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            return true;
    }
    return false;
}

bool hasModJars(const QString &gameDir)
{
    return !QDir(gameDir + QStringLiteral("/mods"))
                .entryList({QStringLiteral("*.jar")}, QDir::Files)
                .isEmpty();
}

QDateTime parseProfileTime(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time;
}

QStringList readLauncherProfiles(const QString &gameDir, const QStringList &installedIds)
{
    const QJsonObject root = readObject(gameDir + QStringLiteral("/launcher_profiles.json"));
    const QJsonObject profiles = root.value(QLatin1String("profiles")).toObject();
    struct Used {
        QString id;
        QDateTime time;
    };
    QList<Used> used;
    // QJsonObject keys come in ascending order.
    for (auto it = profiles.constBegin(); it != profiles.constEnd(); ++it) {
        const QJsonObject profile = it.value().toObject();
        const QString id = profile.value(QLatin1String("lastVersionId")).toString();
        if (id.isEmpty() || !installedIds.contains(id))
            continue;
        used.append({id, parseProfileTime(profile.value(QLatin1String("lastUsed")).toString())});
    }
    // Valid times come first, newest first; invalid ones follow in profile key order, since
    // stable_sort keeps ties. E.g. times 10:00, none, 12:00 become 12:00, 10:00, none.
    std::stable_sort(used.begin(), used.end(), [](const Used &a, const Used &b) {
        if (a.time.isValid() != b.time.isValid())
            return a.time.isValid();
        return a.time.isValid() && a.time > b.time;
    });
    QStringList ids;
    // An id named by several profiles keeps only its first, most recent, place.
    for (const Used &u : used) {
        if (!ids.contains(u.id))
            ids.append(u.id);
    }
    return ids;
}

QList<VersionCandidate> loadVersionCandidates(const QString &gameDir, const QStringList &ids)
{
    QList<VersionCandidate> out;
    for (const QString &id : ids) {
        const QJsonObject json = readObject(versionJsonPath(gameDir, id));
        // A version file that is missing or unreadable drops its id instead of failing the
        // inspection.
        if (json.isEmpty())
            continue;
        const QJsonValue parent = json.value(QLatin1String("inheritsFrom"));
        out.append({id, json, parent.isString() && !parent.toString().isEmpty()});
    }
    return out;
}

QStringList sortByVersionFileTime(const QString &gameDir, const QStringList &ids)
{
    QList<QPair<QString, QDateTime>> timed;
    for (const QString &id : ids)
        timed.append({id, QFileInfo(versionJsonPath(gameDir, id)).lastModified()});
    // Equal times keep the order of `ids`.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList out;
    for (const auto &t : timed)
        out.append(t.first);
    return out;
}

QString stripGameVersionPrefix(const QString &libraryVersion, const QString &gameVersion)
{
    // E.g. "1.20.1-47.2.0" with game version "1.20.1" gives "47.2.0"; a version without that
    // prefix, or an empty game version, passes through unchanged.
    if (!gameVersion.isEmpty() && libraryVersion.startsWith(gameVersion + QLatin1Char('-')))
        return libraryVersion.mid(gameVersion.size() + 1);
    return libraryVersion;
}

QPair<QString, QString> detectModLoader(const QJsonObject &versionJson)
{
    const QString parent = versionJson.value(QLatin1String("inheritsFrom")).toString();
    const QJsonArray libraries = versionJson.value(QLatin1String("libraries")).toArray();
    // The first matching library in list order wins; names with fewer than three colon-separated
    // parts are skipped. Forge versions are stripped against inheritsFrom.
    for (const QJsonValue &value : libraries) {
        const QStringList parts = value.toObject().value(QLatin1String("name")).toString().split(QLatin1Char(':'));
        if (parts.size() < 3)
            continue;
        const QString coordinate = parts.at(0) + QLatin1Char(':') + parts.at(1);
        const QString version = parts.at(2);
        if (coordinate == QLatin1String("net.fabricmc:fabric-loader"))
            return {QStringLiteral("fabric"), version};
        if (coordinate == QLatin1String("org.quiltmc:quilt-loader"))
            return {QStringLiteral("quilt"), version};
        if (coordinate == QLatin1String("net.neoforged:neoforge"))
            return {QStringLiteral("neoforge"), version};
        if (coordinate == QLatin1String("net.neoforged:forge"))
            return {QStringLiteral("neoforge"), stripGameVersionPrefix(version, parent)};
        if (coordinate == QLatin1String("net.minecraftforge:forge"))
            return {QStringLiteral("forge"), stripGameVersionPrefix(version, parent)};
    }

    const QString id = versionJson.value(QLatin1String("id")).toString();
    if (!parent.isEmpty()) {
        const QString tail = QLatin1Char('-') + parent;
        const QLatin1String fabric("fabric-loader-");
        const QLatin1String quilt("quilt-loader-");
        // E.g. id "fabric-loader-0.15.7-1.20.1" with parent "1.20.1" yields "0.15.7"; the size
        // check keeps the length passed to mid from going negative when prefix and tail overlap.
        if (id.startsWith(fabric) && id.endsWith(tail) && id.size() >= fabric.size() + tail.size())
            return {QStringLiteral("fabric"), id.mid(fabric.size(), id.size() - fabric.size() - tail.size())};
        if (id.startsWith(quilt) && id.endsWith(tail) && id.size() >= quilt.size() + tail.size())
            return {QStringLiteral("quilt"), id.mid(quilt.size(), id.size() - quilt.size() - tail.size())};
    }
    if (id.startsWith(QLatin1String("neoforge-")))
        return {QStringLiteral("neoforge"), id.mid(9)};
    // 7 is the length of "-forge-": "1.20.1-forge-47.2.0" gives "47.2.0". At the line above, 9 is
    // the length of "neoforge-".
    if (!parent.isEmpty() && id.startsWith(parent + QStringLiteral("-forge-")))
        return {QStringLiteral("forge"), id.mid(parent.size() + 7)};
    return {QString(), QString()};
}

GameDirInspection inspectGameDirectory(const QString &gameDir)
{
    GameDirInspection result;
    // A folder that holds the launcher's own files (or lies among them) is never taken for a
    // build: its first switch would clear them.
    if (gameDir.isEmpty() || !QFileInfo(gameDir).isDir() || !Paths::checkGameDir(gameDir))
        return result;
    const QStringList installed = installedVersionIds(gameDir);
    const bool content = hasGameContent(gameDir);
    // Neither an installed version nor content: not found, and launcher_profiles.json is never
    // read.
    if (installed.isEmpty() && !content)
        return result;

    // `chosen` points into these two lists, so they must outlive its use below.
    const QList<VersionCandidate> fromProfiles =
        loadVersionCandidates(gameDir, readLauncherProfiles(gameDir, installed));
    const QList<VersionCandidate> fromVersions =
        loadVersionCandidates(gameDir, sortByVersionFileTime(gameDir, installed));

    const VersionCandidate *chosen = nullptr;
    // Mod jars suggest a loader version, so a candidate with a parent is sought first, profiles
    // before version files.
    if (hasModJars(gameDir)) {
        chosen = firstWithParent(fromProfiles);
        if (!chosen)
            chosen = firstWithParent(fromVersions);
    }
    if (!chosen && !fromProfiles.isEmpty())
        chosen = &fromProfiles.first();
    if (!chosen && !fromVersions.isEmpty())
        chosen = &fromVersions.first();

    if (chosen) {
        if (chosen->hasParent) {
            result.minecraftVersion = chosen->json.value(QLatin1String("inheritsFrom")).toString();
            result.versionId = chosen->id;
            const QPair<QString, QString> loader = detectModLoader(chosen->json);
            result.loader = loader.first;
            result.loaderVersion = loader.second;
        } else {
            result.minecraftVersion = chosen->id;
        }
    }
    // Also reached when no candidate was chosen, since content alone suffices; minecraftVersion
    // then stays empty.
    result.found = true;
    return result;
}
