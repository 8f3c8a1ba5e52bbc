#include "builds/switchjournal.h"

#include "builds/removalrecord.h"
#include "core/durable.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/savefile.h"
#include "core/writefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace SwitchJournal {

QString stateOf(const QJsonObject &index) { return index.value(QLatin1String(BuildStore::kState)).toString(); }

QString restoreMarkerPath() { return BuildStore::switchMarkerPath(); }

QString removalMarkerPath() { return Paths::buildsDir() + QStringLiteral("/.removal-pending"); }

bool switchUnfinished(const QJsonObject &index)
{
    if (stateOf(index) != QLatin1String(BuildStore::kStateSwitching) || index.value(kTo).toInt(-1) < 0)
        return false; // nothing that could be resumed
    if (!index.value(kRestorePending).toBool())
        return true; // a journal without the marker scheme: assume the worst
    return QFileInfo::exists(restoreMarkerPath());
}

QString journalPackPath(const QJsonObject &index)
{
    const int to = index.value(kTo).toInt(-1);
    const QString pack = index.value(kPack).toString();
    const QString path = Paths::buildDir(to) + QLatin1Char('/') + pack;
    return to >= 0 && BuildStore::isPackFileName(pack) && QFileInfo(path).isFile() ? path : QString();
}

QString targetName(const QJsonObject &index, int to)
{
    return index.value(kBuilds).toObject().value(QString::number(to)).toObject().value(QLatin1String("name")).toString();
}

bool sameDir(const QString &a, const QString &b)
{
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

namespace {

// A marker is an empty file: its existence is all it says, and it needs no room for data.
bool writeMarker(const QString &marker, QString *error)
{
    QFile markerFile(marker);
    if (WriteFaults::shouldFail(marker) || !markerFile.open(QIODevice::WriteOnly)) {
        *error = Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(marker));
        return false;
    }
    markerFile.close();
    return true;
}

} // namespace

bool writeRemovalMarker(QString *error)
{
    if (!writeMarker(removalMarkerPath(), error))
        return false;
    Durable::syncDirectory(Paths::buildsDir());
    return true;
}

bool writeRestoreMarker(QString *error) { return writeMarker(restoreMarkerPath(), error); }

bool writeOpenJournal(const QJsonObject &index, QString *error)
{
    const bool markerBefore = QFileInfo::exists(restoreMarkerPath());
    if (!markerBefore && BuildStore::holdsUnsavedIndex() && !BuildStore::saveIndex(BuildStore::loadIndex())) {
        *error = BuildStore::indexSaveFailedText();
        return false;
    }
    if (!writeRestoreMarker(error))
        return false;
    if (BuildStore::saveIndex(index))
        return true;
    if (!markerBefore)
        removeRestoreMarker();
    *error = BuildStore::indexSaveFailedText();
    return false;
}

void removeRestoreMarker()
{
    if (QFileInfo::exists(restoreMarkerPath()) && !QFile::remove(restoreMarkerPath()))
        qWarning() << "BuildSwitcher: could not remove" << restoreMarkerPath();
    Durable::syncDirectory(Paths::buildsDir());
}

bool packApplied(const QJsonObject &index)
{
    return stateOf(index) == QLatin1String(BuildStore::kStateApplying) && index.value(kRestorePending).toBool()
           && !QFileInfo::exists(restoreMarkerPath());
}

namespace {

QJsonObject closedIndex(const QJsonObject &index, int activeId, const QString &gameDir)
{
    QJsonObject closed = index;
    closed.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateIdle));
    if (activeId >= 0)
        closed.insert(kActive, activeId);
    // "gameDir" stays: the folder whose content the holder's files are.
    if (!gameDir.isEmpty())
        closed.insert(kGameDir, QDir(gameDir).absolutePath());
    for (const QLatin1String &key : {kFrom, kTo, kRestorePending, kRollbackOf, kDropping, kRemovalRecord, kRemovalBefore,
                                     kRemovalMounts, kConfirmedAt,
                                     kFailed, kFailedArchive, kFailedNoRoom, kActiveRemoved, kPack, kPackName, kPackRemove,
                                     kPackNote})
        closed.remove(key);
    return closed;
}

// The removal's record goes only once no journal on disk names it.
bool dropRecordOf(const QJsonObject &index)
{
    if (index.contains(kRemovalRecord))
        RemovalRecord::remove(RemovalRecord::path());
    return true;
}

} // namespace

bool writeClosed(const QJsonObject &index, int activeId, const QString &gameDir, CloseWrite how)
{
    const QJsonObject closed = closedIndex(index, activeId, gameDir);
    if (how == CloseWrite::OnDisk)
        return BuildStore::saveIndex(closed) && dropRecordOf(index);
    if (BuildStore::saveIndexOrHold(closed))
        return dropRecordOf(index);
    // The files are in place, so the operation has happened: this session goes on from the
    // closed journal it holds in memory and writes it with the next index write; a stop before
    // that leaves a journal the next start resumes or closes under the clear's proofs.
    qWarning().noquote() << BuildStore::indexSaveFailedText();
    return false;
}

bool stageClosed(StagedFile *staged, const QJsonObject &index, int activeId, const QString &gameDir)
{
    return BuildStore::stageIndex(staged, closedIndex(index, activeId, gameDir));
}

void closeRestored(StagedFile *staged, const QJsonObject &index, int activeId, const QString &gameDir)
{
    // The marker goes first, as in any close; with the journal staged, nothing but a removal and
    // a rename lies between the caller's last look and the close (the folder's sync, which makes
    // both durable, follows the rename).
    if (QFileInfo::exists(restoreMarkerPath()) && !QFile::remove(restoreMarkerPath()))
        qWarning() << "BuildSwitcher: could not remove" << restoreMarkerPath();
    if (BuildStore::commitStagedIndex(staged)) {
        dropRecordOf(index);
        return;
    }
    // The write of the closed journal failed (a full disk, or a file another program holds): the
    // files are in place, so this session goes on from the closed journal in memory, as
    // writeClosed does; the marker's absence tells a start that the journal on disk is complete.
    Durable::syncDirectory(Paths::buildsDir());
    BuildStore::holdIndex(closedIndex(index, activeId, gameDir));
    qWarning().noquote() << BuildStore::indexSaveFailedText();
}

} // namespace SwitchJournal
