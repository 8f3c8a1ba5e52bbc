#include "builds/buildswitcher.h"

#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "builds/momentreader.h"
#include "builds/removalrecord.h"
#include "builds/switchjournal.h"
#include "core/durable.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/savefile.h"
#include "core/ziparchive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStorageInfo>
#include <QThread>
#include <QtDebug>

using namespace SwitchJournal;

namespace {

// Whether the builds live on the volume of the game directory: a save there takes room the
// restore that follows needs too.
bool buildsOnVolumeOf(const QString &gameDir)
{
    const QStorageInfo builds(Paths::buildsDir());
    const QStorageInfo game(gameDir);
    return builds.isValid() && game.isValid() && builds.rootPath() == game.rootPath();
}

} // namespace

BuildSwitcher::BuildSwitcher(QObject *parent, Tidy tidy) : QObject(parent)
{
    m_thread = new QThread(this);
    m_worker = new BuildArchiveWorker();
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &BuildArchiveWorker::finished, this, &BuildSwitcher::onWorkerFinished);
    connect(m_worker, &BuildArchiveWorker::progress, this, &BuildSwitcher::onWorkerProgress);
    connect(m_worker, &BuildArchiveWorker::dataProgress, this, &BuildSwitcher::onWorkerData);
    connect(m_worker, &BuildArchiveWorker::packEntries, this, &BuildSwitcher::onPackEntries);
    connect(m_worker, &BuildArchiveWorker::measured, this, &BuildSwitcher::onMeasured);
    connect(m_worker, &BuildArchiveWorker::folderRecorded, this, &BuildSwitcher::onFolderRecorded);
    connect(m_worker, &BuildArchiveWorker::recordProgress, this, &BuildSwitcher::onRecordProgress);
    connect(m_worker, &BuildArchiveWorker::mountsRead, this, &BuildSwitcher::onMountsRead);
    connect(m_worker, &BuildArchiveWorker::leftBehind, this, &BuildSwitcher::onLeftBehind);
    qRegisterMetaType<WorkerTree::FolderMarks>();
    connect(m_worker, &BuildArchiveWorker::lookMarked, this, &BuildSwitcher::onLookMarked);
    connect(m_worker, &BuildArchiveWorker::packNamesTaken, this, [this](const QStringList &taken, const QStringList &placedAs) {
        for (int k = 0; k < taken.size() && k < placedAs.size(); ++k)
            m_packNamesTaken.append({taken.at(k), placedAs.at(k)});
    });
    connect(m_worker, &BuildArchiveWorker::archiveRefused, this, &BuildSwitcher::onArchiveRefused);
    m_thread->start(QThread::InheritPriority);
    m_clockThread = new QThread(this);
    m_momentReader = new MomentReader();
    m_momentReader->moveToThread(m_clockThread);
    connect(m_clockThread, &QThread::finished, m_momentReader, &QObject::deleteLater);
    connect(m_momentReader, &MomentReader::read, this, &BuildSwitcher::onClickMoment);
    // Started by the first confirmation that needs it: a session that removes no active build
    // keeps no thread (nor its memory) for it.
    BuildStore::dropUnsavedIndex(); // a new session starts from the file
    BuildStore::removeStaleTempArchives();
    finalizeCompletedSwitch();
    // Only the private folders the launcher recorded are its own.
    Platform::useSetAsideRecord(Paths::privateFoldersFile());
    if (tidy == Tidy::Now)
        tidyPrivateFolders(QString());
    // A record of the folder that no journal names (a stop between its write and the journal's,
    // or a journal closed while the record could not go) proves nothing and only takes room.
    if (!BuildStore::loadIndex().contains(kRemovalRecord))
        RemovalRecord::remove(RemovalRecord::path());
}

void BuildSwitcher::tidyPrivateFolders(const QString &gameDir)
{
    // What a stop left of the private folders empty goes; the one kept at the top of the game
    // folder builds were last switched in stands again where it went, while there is room (its
    // volume may be full by the time a switch starts), but only while that is the game folder
    // still: one the settings left since is no longer the launcher's to change, so none is made
    // there again (the one standing there stays as the user has it). A folder the index names that
    // is no usable game folder (the data root, say) gets none.
    const QString lastGameDir = BuildStore::loadIndex().value(kGameDir).toString();
    const bool current = gameDir.isEmpty() || sameDir(gameDir, lastGameDir);
    Platform::tidySetAside(current && !lastGameDir.isEmpty() && Paths::checkGameDir(lastGameDir) ? lastGameDir : QString());
}

BuildSwitcher::~BuildSwitcher()
{
    m_worker->setCancelFlag(1);
    // A reader whose thread never started is deleted here; otherwise its thread's end does it.
    const bool clockStarted = m_clockThread->isRunning() || m_clockThread->isFinished();
    m_thread->quit();
    m_clockThread->quit();
    // The worker sees the flag between chunks; the thread object must never be destroyed while
    // it runs, so after the first grace period the wait goes on until the worker has stopped.
    // So for a moment's read on a volume that answers late.
    for (QThread *thread : {m_thread, m_clockThread}) {
        if (!thread->wait(5000)) {
            qWarning() << "BuildSwitcher: waiting for" << (thread == m_thread ? "the archive worker" : "a clock read")
                       << "to stop";
            thread->wait();
        }
    }
    if (!clockStarted)
        delete m_momentReader;
    // A `discard` still queued when the thread stopped never ran.
    for (const QString &path : std::as_const(m_setAside))
        BuildStore::deleteSetAside(path);
    BuildStore::dropUnsavedIndex();
    releaseSetAside();
}

void BuildSwitcher::discardLater(const QStringList &setAside)
{
    if (setAside.isEmpty())
        return;
    m_setAside.removeIf([](const QString &path) { return !QFileInfo::exists(path); });
    m_setAside += setAside;
    QMetaObject::invokeMethod(m_worker, "discard", Qt::QueuedConnection, Q_ARG(QStringList, setAside));
}

void BuildSwitcher::holdSetAside(const QString &gameDir)
{
    // The folder kept standing there since a start or an earlier run, so this costs no more than
    // a look; made here (a mkdir of an empty folder) only where it is missing, before the worker
    // is handed anything that writes.
    const QString dir = QDir::cleanPath(QDir(gameDir).absolutePath());
    if (m_heldSetAside == dir)
        return;
    releaseSetAside();
    if (!QFileInfo(dir).isDir())
        return;
    leaveKeptFolderToUser(dir);
    if (Platform::keepSetAside(dir) && Platform::holdSetAside(dir))
        m_heldSetAside = dir;
}

void BuildSwitcher::leaveKeptFolderToUser(const QString &gameDir) const
{
    // A stop between a move aside and its deletion leaves a journal that a start resumes, whose
    // clear puts the entry back at its own place. With none unfinished, whatever stands in the
    // folder kept for the deletions is the user's (put in by hand, or a folder made again at its
    // very name): it stays where it is, the user's entry from now on, saved and restored with the
    // build there, never moved to the top of the folder as if a deletion had left it.
    const QJsonObject index = BuildStore::loadIndex();
    if (!switchUnfinished(index) && stateOf(index) != QLatin1String(BuildStore::kStateApplying))
        Platform::disownKeptSetAside(gameDir);
}

void BuildSwitcher::releaseSetAside()
{
    if (m_heldSetAside.isEmpty())
        return;
    Platform::releaseSetAside(m_heldSetAside);
    m_heldSetAside.clear();
}

void BuildSwitcher::resetRun()
{
    // The run is over (the worker is through with it): its hold ends, and the folder kept at the
    // top of the game folder stays for the next run.
    releaseSetAside();
    m_stage = Idle;
    m_measuring = false;
    m_status.clear();
    resetCounts();
}

void BuildSwitcher::resetCounts()
{
    m_currentPath.clear();
    m_done = 0;
    m_total = 0;
    m_bytesDone = 0;
    m_bytesTotal = 0;
}

void BuildSwitcher::switchBuild(int fromId, const QString &fromName, int toId, const QString &toName,
                                const QString &gameDir)
{
    if (isBusy()) {
        emit failed(toId, Localization::tr("common.error.switchInProgress"), true);
        return;
    }
    QString error;
    if (!Paths::ensureLauncherDirs(&error) || !Paths::checkGameDir(gameDir, &error)) {
        emit failed(toId, error, true);
        return;
    }
    m_fromId = fromId;
    m_toId = toId;
    m_fromName = fromName;
    m_toName = toName;
    m_gameDir = gameDir;
    m_done = 0;
    m_total = 0;
    m_worker->setCancelFlag(0);
    m_lastNote = QJsonObject();
    m_failedArchive.clear();
    m_failedNoRoom = 0;
    m_refused = false;
    m_failedInPack = false;
    m_packEntries.clear();
    m_packNamesTaken.clear();
    m_rollbackId = -1;
    m_rollingBack = false;
    m_resuming = false;
    m_failure.clear();
    m_failedClearing = false;
    m_resumedText.clear();
    m_holderArchive.clear();
    m_keepingLeftovers = false;
    m_leftoverId = -1;
    m_leftoverRounds = 0;
    m_keptArchives.clear();
    m_savedArchive.clear();

    // A target whose archive the index records but which is gone would come back as an empty
    // folder without a word: refused before anything is saved or cleared.
    if (const QString lost = lostArchiveText(toId, toName); !lost.isEmpty()) {
        m_failedArchive.clear();
        emit failed(toId, lost, true);
        return;
    }

    // After a clear or restore that failed, the game directory is a partial mix that belongs to
    // no build: it must never be saved over the source build's good archive.
    // Saving it under an id that has no archive (files kept aside, not a build's) loses nothing.
    // Its files are not lost: the clear deletes only what a proof covers, and with the holder's
    // archive among those it compares with, keeps anything written since before the target is
    // restored.
    const QJsonObject index = BuildStore::loadIndex();
    const int confirmed = m_removal.step == Removal::Step::DropNext ? m_removal.removedId : -1;
    const bool drop = fromId < 0 && removalStandsBehind(index, false);
    // The confirmed removal whose mark as done could not go: the folder is kept whole, for that
    // reason, as at a start that finds it so.
    const bool keepWhole = fromId < 0 && !drop && confirmed >= 0 && index.value(kDropping).toInt(-1) == confirmed
                           && !index.value(kFailed).toBool() && QFileInfo::exists(removalMarkerPath());
    // The one switch that follows the confirmation; a question's record is of no use once the
    // folder changes.
    dropPreparedRemoval();
    m_removal.restart(drop ? Removal::Step::Drop : keepWhole ? Removal::Step::KeepWhole : Removal::Step::None);
    if (switchUnfinished(index) && !BuildStore::archivePathFor(m_fromId).isEmpty()) {
        const QString journalDir = index.value(kGameDir).toString();
        if (journalDir.isEmpty() || sameDir(journalDir, gameDir)) {
            m_holderArchive = BuildStore::archivePathFor(m_fromId);
            m_fromId = -1;
        }
    }
    if (!QFileInfo(gameDir).isDir())
        m_fromId = -1;
    if (m_fromId >= 0) {
        // Refusals that need no file work come at once, before the target is read.
        const QString dir = Paths::buildDir(m_fromId);
        if (!QDir().mkpath(dir)) {
            emit failed(toId, Localization::tr("common.error.createFailed").arg(QDir::toNativeSeparators(dir)), true);
            return;
        }
    }
    QMetaObject::invokeMethod(m_worker, "beginOperation", Qt::QueuedConnection);
    startMeasure();
}

void BuildSwitcher::startMeasure()
{
    // Both the room for the save and the bytes a clear gives back need the size of the game
    // directory; nothing needs it when there is neither a save nor a target archive.
    if (m_fromId < 0 && (BuildStore::archivePathFor(m_toId).isEmpty() || !QFileInfo(m_gameDir).isDir())) {
        startVerify(0);
        return;
    }
    m_stage = Verifying;
    m_measuring = true;
    m_status = Localization::tr("switch.progress.verifying").arg(m_toName);
    emit progressChanged();
    QMetaObject::invokeMethod(m_worker, "measure", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                              Q_ARG(QStringList, BuildStore::sharedEntries()));
}

void BuildSwitcher::onMeasured(qint64 bytes, qint64 allocatedBytes, qint64 entries)
{
    if (!m_measuring || m_stage != Verifying)
        return;
    m_measuring = false;
    QString error;
    if (m_fromId >= 0 && !BuildStore::hasSpaceForArchiveOf(bytes, m_fromName, &error)) {
        fail(error, true); // refused before anything was written
        return;
    }
    startVerify(bytes, allocatedBytes, entries);
}

void BuildSwitcher::startVerify(qint64 gameDirBytes, qint64 allocatedBytes, qint64 entries)
{
    const QString archive = BuildStore::archivePathFor(m_toId);
    if (archive.isEmpty()) {
        onVerified();
        return;
    }
    // The clear gives the room the game directory's files and folders take back on its volume
    // (its blocks and its entries); a save first puts about as much into the archive when the
    // builds live on the same volume.
    qint64 reclaimable = 0;
    qint64 reclaimableEntries = 0;
    if (QFileInfo(m_gameDir).isDir()) {
        const bool saving = m_fromId >= 0;
        if (!(saving && buildsOnVolumeOf(m_gameDir))) {
            reclaimable = qMax(gameDirBytes, allocatedBytes);
            reclaimableEntries = entries;
        }
    }
    m_stage = Verifying;
    m_status = Localization::tr("switch.progress.verifying").arg(m_toName);
    emit progressChanged();
    QMetaObject::invokeMethod(m_worker, "verify", Qt::QueuedConnection, Q_ARG(QString, archive),
                              Q_ARG(QString, m_gameDir), Q_ARG(QStringList, BuildStore::sharedEntries()),
                              Q_ARG(qint64, reclaimable), Q_ARG(qint64, reclaimableEntries));
}

void BuildSwitcher::onVerified()
{
    // The target is checked and nothing is written yet: the private folder stands before the save
    // (or anything else this switch writes) can fill the volume. A switch refused before this
    // point leaves the folder as it found it.
    holdSetAside(m_gameDir);
    if (m_resuming) {
        m_stage = Clearing;
        startClear();
        return;
    }
    startSaveOrClear();
}

void BuildSwitcher::startSaveOrClear()
{
    QString error;
    if (m_fromId < 0) {
        if (!writeSwitchJournal(QJsonObject(), &error)) {
            fail(error, true);
            return;
        }
        m_stage = Clearing;
        startClear();
        return;
    }

    m_tempZipPath = BuildStore::newTempArchivePath(m_fromId);
    m_stage = Saving;
    m_status = Localization::tr("switch.progress.saving").arg(m_fromName);
    resetCounts();
    emit progressChanged();
    // Files of no build (a kept id) leave out what is the target's own: the same bytes under the
    // same name as in its archive.
    const QString targetsOwn = BuildStore::isKeptId(m_fromId) ? BuildStore::archivePathFor(m_toId) : QString();
    QMetaObject::invokeMethod(m_worker, "archive", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                              Q_ARG(QString, m_tempZipPath), Q_ARG(QStringList, BuildStore::sharedEntries()),
                              Q_ARG(QStringList, QStringList()), Q_ARG(QString, targetsOwn));
}

bool BuildSwitcher::writeSwitchJournal(const QJsonObject &savedRecord, QString *error, bool rollback,
                                       int droppingId)
{
    QJsonObject index = BuildStore::loadIndex();
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateSwitching));
    if (m_fromId >= 0) {
        index.insert(kFrom, m_fromId);
        QJsonObject builds = index.value(kBuilds).toObject();
        builds.insert(QString::number(m_fromId), savedRecord);
        index.insert(kBuilds, builds);
    } else if (m_rollbackId >= 0) {
        index.insert(kFrom, m_rollbackId); // a resumed switch keeps what it can fall back to
    } else {
        index.remove(kFrom);
    }
    // A rollback's journal names the build put back as its target and the one that failed.
    if (m_rollingBack)
        index.insert(kRollbackOf, m_toId);
    else if (!rollback)
        index.remove(kRollbackOf);
    index.remove(kFailed);
    index.remove(kFailedArchive);
    index.remove(kFailedNoRoom);
    if (droppingId >= 0) {
        index.insert(kDropping, droppingId);
        index.insert(kRemovalRecord, m_removal.recordId);
        index.insert(kRemovalBefore, QString::number(m_removal.beforeNs));
        index.insert(kRemovalMounts, m_removal.mounts);
    }
    index.insert(kTo, restoreTargetId());
    index.insert(kGameDir, QDir(m_gameDir).absolutePath());
    index.insert(kRestorePending, true);
    return writeOpenJournal(index, error);
}

void BuildSwitcher::onArchiveSaved()
{
    QString finalPath;
    QString error;
    QStringList replaced;
    if (!BuildStore::commitArchive(m_fromId, m_fromName, m_tempZipPath, &finalPath, &error, &replaced)) {
        fail(error, true);
        return;
    }
    discardLater(replaced);
    m_savedArchive = finalPath;
    QJsonObject record;
    record.insert(QStringLiteral("archive"), QFileInfo(finalPath).fileName());
    record.insert(QStringLiteral("name"), m_fromName);
    record.insert(QStringLiteral("savedAt"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // Nothing is cleared unless the journal that lets the next start finish the switch is on disk.
    if (!writeSwitchJournal(record, &error)) {
        fail(error, true);
        return;
    }
    m_rollbackId = m_fromId; // read back whole by the worker: what a failed restore falls back to
    m_leftoverRounds = 0;
    m_stage = Clearing;
    startClear();
}

void BuildSwitcher::startClear()
{
    m_status = m_rollingBack ? Localization::tr("switch.progress.rollingBack").arg(m_fromName)
                             : Localization::tr("switch.progress.preparing").arg(m_toName);
    resetCounts();
    emit progressChanged();
    m_leftovers.clear();
    // The one clear: a file goes only with a proof (see BuildArchiveWorker::clear).
    QMetaObject::invokeMethod(m_worker, "clear", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                              Q_ARG(QStringList, BuildStore::sharedEntries()), Q_ARG(QStringList, clearArchives()),
                              Q_ARG(QString, RemovalRecord::path()), Q_ARG(QString, removalRecordId()),
                              Q_ARG(qint64, removalBefore()), Q_ARG(QJsonArray, removalMounts()));
}

QStringList BuildSwitcher::clearArchives() const
{
    // The archives the journal names (the build saved, the target, the build a rollback puts
    // back, the files kept in this switch) and the archive the folder's holder already has.
    const QJsonObject index = BuildStore::loadIndex();
    QStringList archives;
    const auto add = [&](const QString &path) {
        if (!path.isEmpty() && !archives.contains(path))
            archives.append(path);
    };
    for (const int id : {index.value(kFrom).toInt(-1), index.value(kTo).toInt(-1), index.value(kRollbackOf).toInt(-1),
                         m_fromId, m_toId, m_rollbackId, m_leftoverId})
        add(id >= 0 ? BuildStore::archivePathFor(id) : QString());
    for (const QString &path : m_keptArchives)
        add(path);
    add(m_holderArchive);
    return archives;
}

QString BuildSwitcher::removalRecordId() const
{
    // Only the removal's own switch, which saves nothing: a later one (after it failed, the user
    // may have written into the folder) has proofs of its own or keeps the files.
    if (m_removal.step != Removal::Step::Drop || m_fromId >= 0 || m_rollingBack)
        return QString();
    // A journal without a record, or without the moment of the confirmation (both written by
    // older versions), proves nothing: the files are kept.
    const QJsonObject index = BuildStore::loadIndex();
    if (!index.contains(kRemovalBefore))
        return QString();
    return index.value(kRemovalRecord).toString();
}

qint64 BuildSwitcher::removalBefore() const
{
    bool number = false;
    const qint64 before = BuildStore::loadIndex().value(kRemovalBefore).toString().toLongLong(&number);
    return number ? before : 0;
}

QJsonArray BuildSwitcher::removalMounts() const
{
    return BuildStore::loadIndex().value(kRemovalMounts).toArray();
}

bool BuildSwitcher::removalStandsBehind(const QJsonObject &index, bool resumed) const
{
    // The journal of the removal of the build whose files the folder holds, the removal confirmed
    // (the builds file no longer lists it: its marker is gone) and nothing failed since: by this
    // session's confirmation, or a stop cut it short and this start resumes it.
    const int dropping = index.value(kDropping).toInt(-1);
    const bool confirmedHere = m_removal.step == Removal::Step::DropNext && dropping == m_removal.removedId;
    return dropping >= 0 && switchUnfinished(index) && !index.value(kFailed).toBool()
           && !QFileInfo::exists(removalMarkerPath()) && (resumed || confirmedHere);
}

void BuildSwitcher::startRestore()
{
    const QString archive = BuildStore::archivePathFor(restoreTargetId());
    m_stage = Restoring;
    m_leftovers.clear();
    m_lookMarks = WorkerTree::FolderMarks();
    m_lookRounds = 0;
    if (archive.isEmpty()) {
        // Nothing to restore: the worker still makes the clear durable before the journal
        // closes, and names what came into the folder since the clear passed.
        QMetaObject::invokeMethod(m_worker, "sync", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                                  Q_ARG(QStringList, BuildStore::sharedEntries()));
        return;
    }
    m_status = m_rollingBack ? Localization::tr("switch.progress.rollingBack").arg(m_fromName)
                             : Localization::tr("switch.progress.restoring").arg(m_toName);
    resetCounts();
    emit progressChanged();
    // The target's data was read through by `verify` before the clear; a rollback's archive
    // is read through again by the restore itself.
    QMetaObject::invokeMethod(m_worker, "restore", Qt::QueuedConnection, Q_ARG(QString, archive),
                              Q_ARG(QString, m_gameDir), Q_ARG(QStringList, BuildStore::sharedEntries()),
                              Q_ARG(bool, !m_rollingBack));
}

void BuildSwitcher::startApplyPack()
{
    m_packTouched = false;
    m_status = Localization::tr("switch.progress.installing").arg(m_toName);
    resetCounts();
    emit progressChanged();
    QMetaObject::invokeMethod(m_worker, "applyPack", Qt::QueuedConnection, Q_ARG(QString, m_zipPath),
                              Q_ARG(QString, m_gameDir), Q_ARG(QStringList, m_removeList),
                              Q_ARG(QStringList, BuildStore::sharedEntries()));
}

void BuildSwitcher::onWorkerProgress(int done, int total, const QString &path)
{
    if (done == 0 && path.isEmpty()) {
        // An operation's first report: the bytes of an earlier pass are no measure for it.
        m_bytesDone = 0;
        m_bytesTotal = 0;
    }
    m_done = done;
    m_total = total;
    m_currentPath = path;
    if (m_stage == ApplyingPack && !path.isEmpty())
        m_packTouched = true;
    emit progressChanged();
}

void BuildSwitcher::onWorkerData(qint64 done, qint64 total, const QString &path, bool checking)
{
    if (m_stage == Idle)
        return;
    m_bytesDone = done;
    m_bytesTotal = total;
    if (!path.isEmpty())
        m_currentPath = path;
    // The save reads its archive back whole before anything is cleared: a step of its own.
    if (checking && m_stage == Saving)
        m_status = Localization::tr("switch.progress.verifying").arg(m_fromName);
    emit progressChanged();
}

void BuildSwitcher::onPackEntries(const QStringList &entries) { m_packEntries = entries; }

void BuildSwitcher::onArchiveRefused(bool unusable, qint64 neededBytes)
{
    m_refused = true;
    m_refusedUnusable = unusable;
    m_refusedBytes = neededBytes;
}

void BuildSwitcher::takeTargetRefusal()
{
    // Only a refusal of the archive by its check says anything of it: a failure to clear or to
    // write, or a cancel, leaves the archive as good as it was.
    if (m_refused) {
        if (m_refusedUnusable)
            m_failedArchive = BuildStore::archivePathFor(m_toId);
        else
            m_failedNoRoom = m_refusedBytes;
    }
    m_refused = false;
}

void BuildSwitcher::onWorkerFinished(bool ok, const QString &error)
{
    switch (m_stage) {
    case Saving:
        if (m_keepingLeftovers) {
            onLeftoversSaved(ok, error);
        } else if (!ok) {
            QFile::remove(m_tempZipPath);
            fail(error, true);
        } else if (m_total == 0 && BuildStore::isKeptId(m_fromId)) {
            // Files of no build that were all the target's own: nothing is kept, and the switch
            // goes on as one that saves nothing.
            QFile::remove(m_tempZipPath);
            m_fromId = -1;
            startSaveOrClear();
        } else {
            onArchiveSaved();
        }
        break;
    case Verifying:
        if (!ok)
            takeTargetRefusal();
        if (ok) {
            onVerified();
        } else if (m_resuming) {
            // The directory is already a partial mix: go back to the saved build if there is one.
            if (!startRollback(error, true))
                fail(error, false);
        } else {
            fail(error, true); // refused before anything was written
        }
        break;
    case Clearing:
        if (!ok && !m_leftovers.isEmpty()) {
            // A deletion failed, and the folder holds files no proof covers: putting a build back
            // would write over them. Nothing is lost by leaving the folder as it is: what the clear
            // deleted is in an archive, and the rest is kept before the next switch clears it.
            stopWithLeftovers(takeKeptId(), error);
        } else if (!ok && m_removal.step == Removal::Step::Drop && m_fromId < 0 && !m_rollingBack) {
            stopRemovalForNextStart(error); // nothing saved to fall back to: the removal goes on
        } else if (!ok) {
            // What is left is files an archive holds: putting the saved build back over them
            // needs no second clear. A resumed switch found a mix.
            m_failedClearing = !m_rollingBack;
            if (m_resuming || !startRollback(error, false))
                fail(error, false);
        } else if (!m_leftovers.isEmpty()) {
            // Kept before anything is restored, in a switch and in a rollback alike.
            startKeepingLeftovers(leftoversReason(false));
        } else {
            startRestore();
        }
        break;
    case Restoring:
        if (!ok) {
            if (!m_rollingBack)
                takeTargetRefusal();
            if (!startRollback(error, true))
                fail(error, false);
        } else if (!m_leftovers.isEmpty()) {
            // Saved into the folder while it was restored (or into a folder the clear had passed):
            // never part of the build restored. Kept apart before the journal closes; the
            // restore then runs again on the cleared folder.
            startKeepingLeftovers(leftoversReason(true), m_leftovers);
        } else {
            finishSwitch();
        }
        break;
    case ApplyingPack:
        if (!ok)
            failPackApply(error);
        else
            finishPackApply();
        break;
    case Idle:
        break;
    }
}

qint64 BuildSwitcher::retryRoomFor(qint64 archiveBytes) const
{
    // The retry saves what the folder holds now (files of no build, or the build put back) before
    // it checks the target's archive; with the builds on the game volume, that save asks first.
    if (archiveBytes <= 0 || !QFileInfo(m_gameDir).isDir() || !buildsOnVolumeOf(m_gameDir))
        return archiveBytes;
    const qint64 content = BuildStore::directorySize(m_gameDir, BuildStore::sharedEntries());
    if (content <= 0)
        return archiveBytes;
    return qMax(archiveBytes, BuildStore::roomForArchiveOf(content));
}

void BuildSwitcher::fail(const QString &message, bool gameDirIntact)
{
    if (!gameDirIntact)
        m_failedNoRoom = retryRoomFor(m_failedNoRoom);
    // A switch journal this run leaves unfinished is not resumed by the next start as if a stop
    // had cut it short: the same failure would only repeat. It stays, so the folder still counts
    // as nobody's and choosing the build retries it.
    QJsonObject index = BuildStore::loadIndex();
    if (switchUnfinished(index) && !index.value(kFailed).toBool()) {
        // A removal's switch that failed: the user may write into the folder from now on, so the
        // removal no longer proves its files are only the removed build's. Its marker says so
        // on disk before the mark below, which a full disk may keep in memory only: a start that
        // finds the journal then resumes it under the other proofs, never dropping the folder.
        QString markerError;
        if (index.value(kDropping).toInt(-1) >= 0 && !QFileInfo::exists(removalMarkerPath())
            && !writeRemovalMarker(&markerError))
            qWarning().noquote() << markerError;
        index.insert(kFailed, true);
        // The cause goes with it, so that a later start gives the same instruction.
        if (!m_failedArchive.isEmpty())
            index.insert(kFailedArchive, m_failedArchive);
        if (m_failedNoRoom > 0)
            index.insert(kFailedNoRoom, double(m_failedNoRoom));
        // The failure has happened either way: this session acts on it even when the file lags.
        BuildStore::saveIndexOrHold(index);
    }
    m_rollingBack = false;
    resetRun();
    emit progressChanged();
    emit failed(m_toId, message, gameDirIntact);
}

bool BuildSwitcher::startRollback(const QString &reason, bool clearFirst)
{
    if (m_rollingBack || m_rollbackId < 0 || BuildStore::archivePathFor(m_rollbackId).isEmpty())
        return false;
    // The journal names the saved build as the target before anything changes, so a stop during
    // the rollback is finished by the next start like any switch; the marker written with
    // "switching" stays. When it cannot be written the rollback does not run: the journal on
    // disk still names the unfinished switch, and the folder, as it is, counts as no build's.
    QJsonObject index = BuildStore::loadIndex();
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateSwitching));
    index.insert(kFrom, m_rollbackId);
    index.insert(kTo, m_rollbackId);
    index.insert(kRollbackOf, m_toId);
    index.insert(kGameDir, QDir(m_gameDir).absolutePath());
    index.insert(kRestorePending, true);
    QString error;
    if (!writeOpenJournal(index, &error)) {
        qWarning().noquote() << error;
        return false;
    }
    m_rollingBack = true;
    m_failure = reason;
    m_leftoverRounds = 0;
    if (clearFirst) {
        m_stage = Clearing;
        startClear();
    } else {
        startRestore();
    }
    return true;
}

void BuildSwitcher::finishSwitch()
{
    // The last look's folders once more, right before the journal closes: a name added, removed
    // or renamed in any of them since the worker's last pass is looked into before the folder is
    // taken as the target's. The closing journal is on disk before the last such read (its write
    // syncs, which takes long on a busy volume), so that only its rename follows it; when that
    // read finds a change, the staged journal goes and the worker looks again. A change found
    // already before the write costs no write.
    if (!m_lookMarks.stand()) {
        lookOnceMore();
        return;
    }
    const int active = restoreTargetId();
    const QJsonObject index = BuildStore::loadIndex();
    StagedFile closing(BuildStore::indexPath());
    stageClosed(&closing, index, active, m_gameDir);
    if (!m_lookMarks.stand()) {
        lookOnceMore();
        return;
    }
    m_lookMarks = WorkerTree::FolderMarks();
    // The worker synced the game directory's volume before it reported the restore (or the
    // clear) finished, so the files are on disk before the marker goes.
    closeRestored(&closing, index, active, m_gameDir);
    // An id taken for leftovers that were gone before they were kept holds nothing.
    if (m_leftoverId >= 0)
        BuildStore::releaseKeptId(m_leftoverId);
    resetRun();
    emit progressChanged();
    if (m_rollingBack) {
        // The game directory holds the build it held before: the switch failed, nothing is lost.
        m_rollingBack = false;
        m_failedNoRoom = retryRoomFor(m_failedNoRoom);
        // The folder could not be made ready for the target, or the target could not be put in.
        const char *key = m_failedClearing ? "switch.error.clearRolledBack" : "switch.error.rolledBack";
        m_failedClearing = false;
        emit failed(m_toId, Localization::tr(key).arg(m_toName, m_failure, m_fromName), true);
        return;
    }
    emit finished(active);
}

void BuildSwitcher::finalizeCompletedSwitch()
{
    const QJsonObject index = BuildStore::loadIndex();
    const bool applied = packApplied(index);
    if (!applied && (stateOf(index) != QLatin1String(BuildStore::kStateSwitching) || switchUnfinished(index)))
        return;
    writeClosed(index, index.value(kTo).toInt(-1), QString(), CloseWrite::MayBeHeld);
}
