#include "builds/buildstore.h"

#include "builds/archivecheck.h"

#include "core/durable.h"
#include "core/ziparchive.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/savefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

QJsonObject PackNote::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("seasonalId"), seasonalId);
    o.insert(QStringLiteral("revision"), revision);
    o.insert(QStringLiteral("sha256"), sha256);
    return o;
}

PackNote PackNote::fromJson(const QJsonObject &object)
{
    PackNote note;
    note.seasonalId = object.value(QLatin1String("seasonalId")).toString();
    note.revision = object.value(QLatin1String("revision")).toInt();
    note.sha256 = object.value(QLatin1String("sha256")).toString();
    return note;
}

namespace BuildStore {

namespace {

constexpr qint64 kSpaceMargin = 268435456; // 256 MiB above the archived bytes

// Measured through the walk the save lists the folder with, so the two count the same files:
// links (and junctions, on Windows) are not followed, since what they point to is not archived.
// Folders are counted only when asked for (a status read each).
Footprint treeFootprint(const QString &dir, const QStringList &excludedTop, const Platform::VolumeRoom *room)
{
    Footprint total;
    Platform::FolderEntered entered;
    if (room)
        entered = [&](const QString &relativeFolder, const Platform::FolderStatus &) {
            if (!relativeFolder.isEmpty()) {
                ++total.entries;
                total.allocated += room->folderBytes;
            }
        };
    Platform::walkTree(dir, excludedTop, [&](const QString &, const Platform::FileStatus &status) {
        if (status.kind == Platform::FileStatus::File) {
            total.bytes += status.size;
            if (room)
                total.allocated += room->allocated(status.size);
        }
        ++total.entries;
        return Platform::WalkStep::Keep;
    }, false, entered);
    return total;
}

} // namespace

QString indexPath() { return Paths::buildsDir() + QStringLiteral("/index.json"); }

namespace {

// The index the session knows to be true while the file on disk lags behind it: an operation
// whose work is done (its files are in place) could not write the index that closes its journal,
// or a change that was taken back could not be written back. Read in place of the file until any
// index write succeeds; every write starts from it, so that write carries it to disk.
struct UnsavedIndex {
    bool held = false;
    QJsonObject index;
};
UnsavedIndex &unsavedIndex()
{
    static UnsavedIndex unsaved;
    return unsaved;
}

// The system's reason the last index write failed (empty after one that succeeded).
QString &lastIndexError()
{
    static QString why;
    return why;
}

QJsonObject readIndexFile(IndexRead *how)
{
    const auto tell = [how](IndexRead read) {
        if (how)
            *how = read;
    };
    QFile file(indexPath());
    if (!file.exists()) {
        tell(IndexRead::Absent);
        return QJsonObject();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        tell(IndexRead::Unreadable);
        return QJsonObject();
    }
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject()) {
        tell(IndexRead::Unreadable);
        return QJsonObject();
    }
    tell(IndexRead::Read);
    return doc.object();
}

} // namespace

QJsonObject loadIndex() { return loadIndex(nullptr); }

QJsonObject loadIndex(IndexRead *how)
{
    if (unsavedIndex().held) {
        if (how)
            *how = IndexRead::Read;
        return unsavedIndex().index;
    }
    return readIndexFile(how);
}

QString switchMarkerPath() { return Paths::buildsDir() + QStringLiteral("/.switch-pending"); }

bool replaceUnreadableIndex(int unknownHolderId, QString *copyPath)
{
    if (copyPath)
        *copyPath = indexPath();
    IndexRead how = IndexRead::Read;
    loadIndex(&how);
    if (how != IndexRead::Unreadable)
        return false;
    // The damaged bytes are kept: only the copy makes it safe to write the index anew.
    const QString copy = indexPath() + QStringLiteral(".bak");
    QFile::remove(copy);
    if (!QFile::copy(indexPath(), copy))
        return false;
    if (copyPath)
        *copyPath = copy;
    QJsonObject index;
    if (unknownHolderId >= 0) {
        index.insert(QStringLiteral("active"), unknownHolderId);
        index.insert(QStringLiteral("kept"), QJsonArray{unknownHolderId});
    }
    return saveIndex(index);
}

namespace {

QList<int> keptIn(const QJsonObject &index)
{
    QList<int> ids;
    const QJsonArray kept = index.value(QLatin1String("kept")).toArray();
    for (const QJsonValue &value : kept) {
        const int id = value.toInt(-1);
        if (id >= 0 && !ids.contains(id))
            ids.append(id);
    }
    return ids;
}

} // namespace

QList<int> keptIds() { return keptIn(loadIndex()); }

bool isKeptId(int id) { return id >= 0 && keptIds().contains(id); }

bool reserveKeptId(int id)
{
    if (id < 0)
        return false;
    QJsonObject index = loadIndex();
    QJsonArray kept = index.value(QLatin1String("kept")).toArray();
    if (keptIn(index).contains(id))
        return true;
    kept.append(id);
    index.insert(QStringLiteral("kept"), kept);
    return saveIndex(index);
}

void releaseKeptId(int id)
{
    if (id < 0 || !archivePathFor(id).isEmpty())
        return;
    QDir().rmdir(Paths::buildDir(id)); // only when empty
    QJsonObject index = loadIndex();
    if (!keptIn(index).contains(id) || index.value(QLatin1String("active")).toInt(-1) == id)
        return;
    QJsonArray kept;
    for (const int other : keptIn(index)) {
        if (other != id)
            kept.append(other);
    }
    index.insert(QStringLiteral("kept"), kept);
    QJsonObject builds = index.value(QLatin1String("builds")).toObject();
    builds.remove(QString::number(id));
    index.insert(QStringLiteral("builds"), builds);
    saveIndex(index);
}

QList<int> adoptOlderKeptArchives(const QStringList &keptNames)
{
    QJsonObject index = loadIndex();
    const QList<int> kept = keptIn(index);
    const QJsonValue active = index.value(QLatin1String("active"));
    const QJsonObject builds = index.value(QLatin1String("builds")).toObject();
    QList<int> found;
    for (auto it = builds.begin(); it != builds.end(); ++it) {
        bool numbered = false;
        const int id = it.key().toInt(&numbered);
        const QString name = it.value().toObject().value(QLatin1String("name")).toString();
        if (!numbered || id < 0 || kept.contains(id) || (active.isDouble() && active.toInt(-1) == id)
            || name.isEmpty() || !keptNames.contains(name))
            continue;
        found.append(id);
    }
    if (found.isEmpty())
        return found;
    QJsonArray keptArray = index.value(QLatin1String("kept")).toArray();
    for (const int id : found)
        keptArray.append(id);
    index.insert(QStringLiteral("kept"), keptArray);
    saveIndex(index);
    return found;
}

QStringList keptArchives(const std::function<bool(int)> &isListed)
{
    QStringList out;
    const QList<int> kept = keptIds();
    for (const int id : kept) {
        const QString archive = archivePathFor(id);
        if (!archive.isEmpty())
            out.append(archive);
    }
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}$"));
    const QFileInfoList dirs = QDir(Paths::buildsDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : dirs) {
        if (!number.match(info.fileName()).hasMatch() || ArchiveCheck::isLink(info))
            continue;
        const int id = info.fileName().toInt();
        if (kept.contains(id) || isListed(id) || journalNames(id) || pendingRemoval() == id)
            continue;
        const QString archive = archivePathFor(id);
        if (!archive.isEmpty())
            out.append(archive);
    }
    return out;
}

bool saveIndexOrHold(const QJsonObject &index)
{
    if (saveIndex(index))
        return true;
    holdIndex(index);
    return false;
}

void holdIndex(const QJsonObject &index)
{
    unsavedIndex().held = true;
    unsavedIndex().index = index;
}

bool holdsUnsavedIndex() { return unsavedIndex().held; }

void dropUnsavedIndex()
{
    unsavedIndex().held = false;
    unsavedIndex().index = QJsonObject();
}

bool saveIndex(const QJsonObject &index)
{
    QString why;
    if (!Paths::ensureLauncherDirs(&why)
        || !writeFileAtomically(indexPath(), QJsonDocument(index).toJson(QJsonDocument::Indented), &why)) {
        lastIndexError() = why;
        return false;
    }
    lastIndexError().clear();
    dropUnsavedIndex(); // what the session held is either in this write or replaced by it
    // The journal must be on disk before the game directory is touched: make the rename (and
    // any marker written beside it) durable, not only the file's data.
    Durable::syncDirectory(Paths::buildsDir());
    return true;
}

bool stageIndex(StagedFile *staged, const QJsonObject &index)
{
    QString why;
    if (!Paths::ensureLauncherDirs(&why) || !staged->write(QJsonDocument(index).toJson(QJsonDocument::Indented), &why)) {
        lastIndexError() = why;
        return false;
    }
    return true;
}

bool commitStagedIndex(StagedFile *staged)
{
    if (!staged->commit())
        return false;
    lastIndexError().clear();
    dropUnsavedIndex();
    Durable::syncDirectory(Paths::buildsDir());
    return true;
}

QString indexSaveFailedText()
{
    const QString path = QDir::toNativeSeparators(indexPath());
    const QString why = lastIndexError();
    return why.isEmpty() ? Localization::tr("common.error.saveFailed").arg(path)
                         : Localization::tr("storage.error.saveFailedWhy").arg(path, why);
}

QStringList sharedEntries()
{
    return {QStringLiteral("assets"), QStringLiteral("libraries"), QStringLiteral("versions"),
            QStringLiteral("launcher_profiles.json"), QStringLiteral("runtime")};
}

QString archivePathFor(int buildId)
{
    const QDir dir(Paths::buildDir(buildId));
    if (!dir.exists())
        return QString();
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.zip")},
                                                  QDir::Files | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo &info : files) {
        if (!info.fileName().startsWith(QLatin1Char('.')))
            return info.absoluteFilePath();
    }
    return QString();
}

QString safeFileName(const QString &buildName)
{
    QString out;
    out.reserve(buildName.size());
    for (const QChar c : buildName) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            out.append(c);
        else if (c.isSpace() || c == QLatin1Char('.'))
            out.append(QLatin1Char('_'));
    }
    int lead = 0;
    while (lead < out.size() && out.at(lead) == QLatin1Char('_'))
        ++lead;
    out.remove(0, lead);
    if (out.isEmpty())
        return QStringLiteral("build");
    return out.left(48);
}

QString archiveFileName(const QString &buildName)
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_')
           + safeFileName(buildName) + QStringLiteral(".zip");
}

QString newTempArchivePath(int buildId)
{
    return Paths::buildDir(buildId) + QStringLiteral("/.tmp-")
           + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".zip");
}

qint64 directorySize(const QString &dir, const QStringList &excludedTop)
{
    return treeFootprint(dir, excludedTop, nullptr).bytes;
}

Footprint footprintOf(const QString &dir, const QStringList &excludedTop, const Platform::VolumeRoom &room)
{
    return treeFootprint(dir, excludedTop, &room);
}

bool hasSpaceForArchive(const QString &gameDir, const QString &buildName, QString *error)
{
    return hasSpaceForArchiveOf(directorySize(gameDir, sharedEntries()), buildName, error);
}

qint64 roomForArchiveOf(qint64 contentBytes) { return contentBytes + kSpaceMargin; }

bool hasSpaceForArchiveOf(qint64 contentBytes, const QString &buildName, QString *error)
{
    const qint64 required = roomForArchiveOf(contentBytes);
    const qint64 available = Platform::bytesAvailable(Paths::buildsDir());
    if (available >= 0 && available < required) {
        if (error)
            *error = Localization::tr("switch.error.notEnoughSpace")
                         .arg(buildName, QString::number(required / 1048576));
        return false;
    }
    return true;
}

void setArchiveAside(int buildId, const QString &path, QStringList *setAside)
{
    const QString retired = newTempArchivePath(buildId);
    if (setAside && QFileInfo(path).absolutePath() == QFileInfo(retired).absolutePath()
        && QFile::rename(path, retired)) {
        setAside->append(retired);
        return;
    }
    QFile::remove(path);
}

bool commitArchive(int buildId, const QString &buildName, const QString &tempZipPath,
                   QString *finalPath, QString *error, QStringList *setAside)
{
    const QString dirPath = Paths::buildDir(buildId);
    const QString final = dirPath + QLatin1Char('/') + archiveFileName(buildName);
    if (finalPath)
        *finalPath = final;
    // The archive saved earlier today under the same name is only moved aside until the new one
    // has its name, so a failed rename can put it back instead of losing both.
    const QFileInfo existing(final);
    QString replaced;
    if (existing.exists() || existing.isSymLink()) {
        replaced = newTempArchivePath(buildId);
        if (existing.isDir() || !QFile::rename(final, replaced)) {
            QFile::remove(tempZipPath);
            if (error)
                *error = Localization::tr("switch.error.archiveReplaceFailed").arg(QDir::toNativeSeparators(final));
            return false;
        }
    }
    if (!QFile::rename(tempZipPath, final)) {
        QFile::remove(tempZipPath);
        if (!replaced.isEmpty())
            QFile::rename(replaced, final);
        if (error)
            *error = Localization::tr("switch.error.archiveSaveFailed").arg(QDir::toNativeSeparators(final));
        return false;
    }
    // The archive's data was synced when it was written; this makes its new name durable
    // before anything in the game directory is cleared.
    Durable::syncDirectory(dirPath);

    if (!replaced.isEmpty()) { // already under a temporary name
        if (setAside)
            setAside->append(replaced);
        else
            QFile::remove(replaced);
    }
    const QFileInfoList older = QDir(dirPath).entryInfoList({QStringLiteral("*.zip")},
                                                            QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &info : older) {
        if (!info.fileName().startsWith(QLatin1Char('.')) && info.absoluteFilePath() != final)
            setArchiveAside(buildId, info.absoluteFilePath(), setAside);
    }
    return true;
}

namespace {

const QLatin1String kTempPrefix(".tmp-");

// The names the launcher gives what it sets aside: ".tmp-" and a random UUID in 32 lower-case
// hexadecimal digits (newTempArchivePath, removeBuild), with ".zip" for an archive. Anything
// else that merely starts with ".tmp-" was not made here and is never deleted.
bool isSetAsideFolderName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.tmp-[0-9a-f]{32}$"));
    return pattern.match(name).hasMatch();
}

bool isTempArchiveName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.tmp-[0-9a-f]{32}\\.zip$"));
    return pattern.match(name).hasMatch();
}

bool inBuildsRoot(const QFileInfo &info)
{
    return QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(QDir(Paths::buildsDir()).absolutePath());
}

// Removes a link (a symbolic link, or a junction on Windows) itself, never what it points at.
bool removeLink(const QString &path)
{
    return QFile::remove(path) || QDir().rmdir(path);
}

// Deletes a folder and everything below it without ever following a link or junction: a link
// found inside is removed as a link, and what it points at (perhaps outside the data root)
// stays. QDir::removeRecursively looks for symbolic links only and would walk into a junction.
bool removeTreeNoFollow(const QString &dir)
{
    bool ok = true;
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : entries) {
        if (ArchiveCheck::isLink(info))
            ok = removeLink(info.filePath()) && ok;
        else if (info.isDir())
            ok = removeTreeNoFollow(info.filePath()) && ok;
        else
            ok = QFile::remove(info.filePath()) && ok;
    }
    return QDir().rmdir(dir) && ok;
}

} // namespace

void deleteSetAside(const QString &path)
{
    const QFileInfo info(path);
    if (isSetAsideFolderName(info.fileName()) && inBuildsRoot(info)) {
        // A removed build whose folder was a link: the link goes, its target stays.
        if (ArchiveCheck::isLink(info))
            removeLink(path);
        else if (info.isDir())
            removeTreeNoFollow(path);
        return;
    }
    if (isTempArchiveName(info.fileName()) && info.isFile() && !ArchiveCheck::isLink(info))
        QFile::remove(path);
}

void removeStaleTempArchives()
{
    // Only inside the build folders themselves: a folder of the builds root that is a link leads
    // elsewhere, and what lies there is not the launcher's.
    const QFileInfoList dirs = QDir(Paths::buildsDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &dirInfo : dirs) {
        if (ArchiveCheck::isLink(dirInfo))
            continue;
        const QFileInfoList temps = QDir(dirInfo.filePath())
                                        .entryInfoList({QStringLiteral(".tmp-*.zip")},
                                                       QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &temp : temps) {
            if (isTempArchiveName(temp.fileName()) && !ArchiveCheck::isLink(temp))
                QFile::remove(temp.filePath());
        }
    }
    // The folders of removed builds whose deletion a stop cut short.
    const QFileInfoList removed = QDir(Paths::buildsDir())
                                      .entryInfoList({kTempPrefix + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : removed)
        deleteSetAside(info.absoluteFilePath());
    // A closing journal written ahead whose rename a stop cut short: the index it was for stands.
    QFile::remove(StagedFile::pathFor(indexPath()));
}

bool isPackFileName(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.pack-r[0-9]+\\.zip$"));
    return pattern.match(fileName).hasMatch();
}

namespace {

bool operationUnfinished(const QJsonObject &index)
{
    const QString state = index.value(QLatin1String(kState)).toString();
    return state == QLatin1String(kStateSwitching) || state == QLatin1String(kStateApplying);
}

} // namespace

int activeBuildId()
{
    const QJsonObject index = loadIndex();
    if (operationUnfinished(index))
        return -1;
    const QJsonValue active = index.value(QLatin1String("active"));
    return active.isDouble() ? active.toInt(-1) : -1;
}

GameDirRecord gameDirRecord()
{
    IndexRead how = IndexRead::Read;
    const QJsonObject index = loadIndex(&how);
    GameDirRecord record;
    record.unreadableDuringSwitch = how == IndexRead::Unreadable && QFileInfo::exists(switchMarkerPath());
    record.unfinished = operationUnfinished(index);
    const QJsonValue active = index.value(QLatin1String("active"));
    record.activeId = active.isDouble() ? active.toInt(-1) : -1;
    const QJsonValue removed = index.value(QLatin1String(kActiveRemoved));
    record.holderRemoved = record.activeId >= 0 && removed.isDouble() && removed.toInt(-1) == record.activeId;
    record.failed = record.unfinished && index.value(QLatin1String("failed")).toBool();
    record.gameDir = index.value(QLatin1String("gameDir")).toString();
    return record;
}

bool setActiveBuild(int buildId, const QString &gameDir)
{
    QJsonObject index = loadIndex();
    if (buildId < 0 || operationUnfinished(index))
        return false;
    const QString folder = QDir(gameDir).absolutePath();
    if (index.value(QLatin1String("active")).toInt(-1) == buildId && !index.contains(QLatin1String(kActiveRemoved))
        && index.value(QLatin1String("gameDir")).toString() == folder)
        return true;
    index.insert(QStringLiteral("active"), buildId);
    index.insert(QStringLiteral("gameDir"), folder);
    index.remove(QLatin1String(kActiveRemoved));
    saveIndexOrHold(index);
    return true;
}

bool recordRemovedHolder(int buildId, const QString &gameDir)
{
    QJsonObject index = loadIndex();
    if (buildId < 0 || operationUnfinished(index))
        return false;
    index.insert(QStringLiteral("active"), buildId);
    index.insert(QLatin1String(kActiveRemoved), buildId);
    index.insert(QStringLiteral("gameDir"), QDir(gameDir).absolutePath());
    return saveIndex(index);
}

int pendingRemoval()
{
    const QJsonObject index = loadIndex();
    if (!operationUnfinished(index))
        return -1;
    return index.value(QLatin1String("dropping")).toInt(-1);
}

bool indexNames(int buildId)
{
    const QJsonObject index = loadIndex();
    for (const char *key : {"active", "from", "to", "dropping"}) {
        if (index.value(QLatin1String(key)).toInt(-1) == buildId)
            return true;
    }
    if (keptIn(index).contains(buildId))
        return true;
    return index.value(QLatin1String("builds")).toObject().contains(QString::number(buildId));
}

bool journalNames(int buildId)
{
    const QJsonObject index = loadIndex();
    return buildId >= 0 && operationUnfinished(index)
           && (index.value(QLatin1String("to")).toInt(-1) == buildId
               || index.value(QLatin1String("from")).toInt(-1) == buildId);
}

bool removeBuild(int buildId, QStringList *setAside)
{
    if (buildId < 0)
        return true;
    // An unfinished switch or pack application still needs this build's folder to complete.
    if (journalNames(buildId))
        return false;
    QJsonObject index = loadIndex();
    const QString key = QString::number(buildId);
    QJsonObject builds = index.value(QLatin1String("builds")).toObject();
    builds.remove(key);
    index.insert(QStringLiteral("builds"), builds);
    // "active" keeps naming the removed build: when it was the last one its files stay in the
    // game directory (see LauncherBackend::gameDirOwner).
    saveIndex(index);

    const QString path = Paths::buildDir(buildId);
    QDir dir(path);
    if (!dir.exists())
        return true;
    // Out of every lookup by id in one rename; its content (the archive above all) is deleted
    // later, off the caller's thread.
    if (setAside) {
        const QString retired = Paths::buildsDir() + QLatin1Char('/') + kTempPrefix
                                + QUuid::createUuid().toString(QUuid::Id128);
        if (QDir().rename(path, retired)) {
            setAside->append(retired);
            return true;
        }
    }
    if (ArchiveCheck::isLink(QFileInfo(path)))
        return removeLink(path);
    return removeTreeNoFollow(path);
}

} // namespace BuildStore
