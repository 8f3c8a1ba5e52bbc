#include "builds/buildswitcher.h"

#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "core/writefaults.h"
#include "core/durable.h"
#include "core/ziparchive.h"
#include "core/localization.h"
#include "core/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStorageInfo>
#include <QThread>
#include <QtDebug>

namespace {

const QLatin1String kFrom("from");
const QLatin1String kTo("to");
const QLatin1String kBuilds("builds");
const QLatin1String kActive("active");
const QLatin1String kGameDir("gameDir");
const QLatin1String kPack("pack");
const QLatin1String kPackName("packName");
const QLatin1String kPackRemove("packRemove");
const QLatin1String kPackNote("packNote");
// Set with "switching": the switch keeps the marker file below until its restore is complete.
const QLatin1String kRestorePending("restorePending");
// Set while a failed switch puts the saved build back: the id of the build that failed.
const QLatin1String kRollbackOf("rollbackOf");
// Set with "switching" when the active build is removed: the removed build, whose files the
// switch drops; the removal is completed by the next start when a stop cut it short.
const QLatin1String kDropping("dropping");
// Set with "switching" when that switch failed and left the journal unfinished: the next start
// says so instead of restoring again, and the user retries by choosing the build.
const QLatin1String kFailed("failed");
// Set with "failed" when the cause is known: the target's archive that its check found unusable,
// or the bytes it needs that the game volume had no room for.
const QLatin1String kFailedArchive("failedArchive");
const QLatin1String kFailedNoRoom("failedNoRoom");
const QLatin1String kActiveRemoved(BuildStore::kActiveRemoved);

QString stateOf(const QJsonObject &index) { return index.value(QLatin1String(BuildStore::kState)).toString(); }

// The marker exists from the journal's "switching" until the target is fully restored. When the
// final "idle" write fails, its absence tells the next start that nothing is left to redo, so
// a directory the user has played in since is never cleared a second time.
QString restoreMarkerPath() { return BuildStore::switchMarkerPath(); }

// Exists from the journal of a removal of the active build until the builds file no longer lists
// that build: while it does, the user has not been told the build is gone (a stop, or a builds
// file that refused the write), so the next start takes the removal back instead of completing it.
QString removalMarkerPath() { return Paths::buildsDir() + QStringLiteral("/.removal-pending"); }

// Whether the journal holds a switch whose clear or restore has not completed.
bool switchUnfinished(const QJsonObject &index)
{
    if (stateOf(index) != QLatin1String(BuildStore::kStateSwitching) || index.value(kTo).toInt(-1) < 0)
        return false; // nothing that could be resumed
    if (!index.value(kRestorePending).toBool())
        return true; // a journal without the marker scheme: assume the worst
    return QFileInfo::exists(restoreMarkerPath());
}

// The journal's pack file, when it is one the seasonal install wrote and it is still there.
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

bool writeRestoreMarker(QString *error)
{
    const QString marker = restoreMarkerPath();
    QFile markerFile(marker);
    if (WriteFaults::shouldFail(marker) || !markerFile.open(QIODevice::WriteOnly)) {
        *error = Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(marker));
        return false;
    }
    markerFile.close();
    return true;
}

// The work under the journal is complete and on disk: the marker goes first (a removal needs no
// free space), so a journal whose closing write fails is known to be complete at the next start.
void removeRestoreMarker()
{
    if (QFileInfo::exists(restoreMarkerPath()) && !QFile::remove(restoreMarkerPath()))
        qWarning() << "BuildSwitcher: could not remove" << restoreMarkerPath();
    Durable::syncDirectory(Paths::buildsDir());
}

// A pack application whose files were all written: its marker went before the journal's
// closing write, which then failed.
bool packApplied(const QJsonObject &index)
{
    return stateOf(index) == QLatin1String(BuildStore::kStateApplying) && index.value(kRestorePending).toBool()
           && !QFileInfo::exists(restoreMarkerPath());
}

void saveClosedIndex(const QJsonObject &index)
{
    if (!BuildStore::saveIndexOrHold(index)) {
        // The files are in place, so the operation has happened: this session goes on from the
        // closed journal it holds in memory and writes it with the next index write; a stop
        // before that leaves a journal the next start closes without touching the folder.
        qWarning().noquote() << Localization::tr("common.error.saveFailed")
                                    .arg(QDir::toNativeSeparators(BuildStore::indexPath()));
    }
}

} // namespace

BuildSwitcher::BuildSwitcher(QObject *parent) : QObject(parent)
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
    connect(m_worker, &BuildArchiveWorker::leftBehind, this, &BuildSwitcher::onLeftBehind);
    connect(m_worker, &BuildArchiveWorker::archiveRefused, this, &BuildSwitcher::onArchiveRefused);
    m_thread->start(QThread::InheritPriority);
    BuildStore::dropUnsavedIndex(); // a new session starts from the file
    BuildStore::removeStaleTempArchives();
    finalizeCompletedSwitch();
}

BuildSwitcher::~BuildSwitcher()
{
    m_worker->setCancelFlag(1);
    m_thread->quit();
    // The worker sees the flag between chunks; the thread object must never be destroyed while
    // it runs, so after the first grace period the wait goes on until the worker has stopped.
    if (!m_thread->wait(5000)) {
        qWarning() << "BuildSwitcher: waiting for the archive worker to stop";
        m_thread->wait();
    }
    // A `discard` still queued when the thread stopped never ran.
    for (const QString &path : std::as_const(m_setAside))
        BuildStore::deleteSetAside(path);
    BuildStore::dropUnsavedIndex();
}

void BuildSwitcher::discardLater(const QStringList &setAside)
{
    if (setAside.isEmpty())
        return;
    m_setAside.removeIf([](const QString &path) { return !QFileInfo::exists(path); });
    m_setAside += setAside;
    QMetaObject::invokeMethod(m_worker, "discard", Qt::QueuedConnection, Q_ARG(QStringList, setAside));
}

void BuildSwitcher::resetRun()
{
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
    if (m_stage != Idle) {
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
    m_rollbackId = -1;
    m_rollingBack = false;
    m_resuming = false;
    m_failure.clear();
    m_resumedText.clear();
    m_clearSaved = false;
    m_clearHeld = false;
    m_keepingLeftovers = false;
    m_leftoverId = -1;
    m_leftoverRounds = 0;
    m_keptArchives.clear();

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
    const QJsonObject index = BuildStore::loadIndex();
    if (switchUnfinished(index) && !BuildStore::archivePathFor(m_fromId).isEmpty()) {
        const QString journalDir = index.value(kGameDir).toString();
        if (journalDir.isEmpty() || sameDir(journalDir, gameDir))
            m_fromId = -1;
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

void BuildSwitcher::onMeasured(qint64 bytes)
{
    if (!m_measuring || m_stage != Verifying)
        return;
    m_measuring = false;
    QString error;
    if (m_fromId >= 0 && !BuildStore::hasSpaceForArchiveOf(bytes, m_fromName, &error)) {
        fail(error, true); // refused before anything was written
        return;
    }
    startVerify(bytes);
}

void BuildSwitcher::startVerify(qint64 gameDirBytes)
{
    const QString archive = BuildStore::archivePathFor(m_toId);
    if (archive.isEmpty()) {
        onVerified();
        return;
    }
    // The clear gives the game directory's bytes back on its volume; a save first puts about as
    // much into the archive when the builds live on the same volume.
    qint64 reclaimable = 0;
    if (QFileInfo(m_gameDir).isDir()) {
        const bool saving = m_fromId >= 0;
        const QStorageInfo builds(Paths::buildsDir());
        const QStorageInfo game(m_gameDir);
        const bool sameVolume = builds.isValid() && game.isValid() && builds.rootPath() == game.rootPath();
        if (!(saving && sameVolume))
            reclaimable = gameDirBytes;
    }
    m_stage = Verifying;
    m_status = Localization::tr("switch.progress.verifying").arg(m_toName);
    emit progressChanged();
    QMetaObject::invokeMethod(m_worker, "verify", Qt::QueuedConnection, Q_ARG(QString, archive),
                              Q_ARG(QString, m_gameDir), Q_ARG(QStringList, BuildStore::sharedEntries()),
                              Q_ARG(qint64, reclaimable));
}

void BuildSwitcher::onVerified()
{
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
    QMetaObject::invokeMethod(m_worker, "archive", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                              Q_ARG(QString, m_tempZipPath), Q_ARG(QStringList, BuildStore::sharedEntries()));
}

bool BuildSwitcher::writeSwitchJournal(const QJsonObject &savedRecord, QString *error, bool rollback,
                                       int droppingId)
{
    if (!writeRestoreMarker(error))
        return false;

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
    if (!rollback)
        index.remove(kRollbackOf);
    index.remove(kFailed);
    index.remove(kFailedArchive);
    index.remove(kFailedNoRoom);
    if (droppingId >= 0)
        index.insert(kDropping, droppingId);
    index.insert(kTo, m_toId);
    index.insert(kGameDir, QDir(m_gameDir).absolutePath());
    index.insert(kRestorePending, true);
    if (!BuildStore::saveIndex(index)) {
        *error = Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(BuildStore::indexPath()));
        return false;
    }
    return true;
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
    // Only what the archive holds is deleted: a file written into the folder since the save
    // began is no part of it.
    m_clearSaved = true;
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
    if (m_clearHeld) {
        m_clearHeld = false;
        QMetaObject::invokeMethod(m_worker, "clearHeld", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                                  Q_ARG(QStringList, BuildStore::sharedEntries()), Q_ARG(QStringList, m_heldArchives));
        return;
    }
    QMetaObject::invokeMethod(m_worker, m_clearSaved && !m_rollingBack ? "clearSaved" : "clear", Qt::QueuedConnection,
                              Q_ARG(QString, m_gameDir), Q_ARG(QStringList, BuildStore::sharedEntries()));
}

void BuildSwitcher::onLeftBehind(const QStringList &paths) { m_leftovers = paths; }

int BuildSwitcher::takeKeptId()
{
    if (m_keptIdSource)
        return m_keptIdSource();
    int id = 1;
    while (QFileInfo::exists(Paths::buildDir(id)) || QFileInfo(Paths::buildDir(id)).isSymLink() || BuildStore::indexNames(id))
        ++id;
    return BuildStore::reserveKeptId(id) ? id : -1;
}

void BuildSwitcher::startKeepingLeftovers()
{
    ++m_leftoverRounds;
    const int id = takeKeptId();
    if (id < 0) {
        fail(Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(BuildStore::indexPath())), false);
        return;
    }
    m_leftoverId = id;
    // Files that keep appearing while each batch is kept: the folder keeps them for the next switch.
    if (m_leftoverRounds > 3) {
        stopWithLeftovers(id, Localization::tr("switch.error.filesKeepChanging"));
        return;
    }
    // The folder now holds files of no build alone. It is recorded as held by the kept id before
    // they are saved, so that a stop from here on leaves them to the next switch to keep, and the
    // rest of this switch is a switch from that id to the target, journalled as any other.
    if (!recordLeftoverHolder(id)) {
        fail(Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(BuildStore::indexPath())), false);
        return;
    }
    const QString dir = Paths::buildDir(id);
    if (!QDir().mkpath(dir)) {
        stopWithLeftovers(id, Localization::tr("common.error.createFailed").arg(QDir::toNativeSeparators(dir)));
        return;
    }
    m_tempZipPath = BuildStore::newTempArchivePath(id);
    m_keepingLeftovers = true;
    m_stage = Saving;
    m_status = Localization::tr("switch.progress.saving").arg(Localization::tr("build.title.keptFiles"));
    emit progressChanged();
    QMetaObject::invokeMethod(m_worker, "archive", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                              Q_ARG(QString, m_tempZipPath), Q_ARG(QStringList, BuildStore::sharedEntries()));
}

void BuildSwitcher::onLeftoversSaved(bool ok, const QString &error)
{
    m_keepingLeftovers = false;
    if (!ok) {
        QFile::remove(m_tempZipPath);
        stopWithLeftovers(m_leftoverId, error);
        return;
    }
    QString finalPath;
    QString commitError;
    QStringList replaced;
    const QString name = Localization::tr("build.title.keptFiles");
    if (!BuildStore::commitArchive(m_leftoverId, name, m_tempZipPath, &finalPath, &commitError, &replaced)) {
        stopWithLeftovers(m_leftoverId, commitError);
        return;
    }
    discardLater(replaced);
    m_keptArchives.append(finalPath);
    const QJsonObject record{{QStringLiteral("archive"), QFileInfo(finalPath).fileName()},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    // The journal of a switch from the kept id; the build to fall back to stays the one saved
    // first (its archive holds the files the first clear deleted).
    const int source = m_fromId;
    m_fromId = m_leftoverId;
    QString journalError;
    const bool journalled = writeSwitchJournal(record, &journalError);
    m_fromId = source;
    if (!journalled) {
        stopWithLeftovers(m_leftoverId, journalError);
        return;
    }
    m_stage = Clearing;
    startClear(); // again only what this archive holds
}

bool BuildSwitcher::recordLeftoverHolder(int keptId)
{
    QJsonObject index = BuildStore::loadIndex();
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateIdle));
    index.insert(kActive, keptId);
    for (const QLatin1String &key : {kFrom, kTo, kGameDir, kRestorePending, kRollbackOf, kDropping, kFailed, kActiveRemoved})
        index.remove(key);
    if (keptId < 0 || !BuildStore::saveIndex(index))
        return false;
    // Only once the holder is on disk does the marker of the switch go.
    QFile::remove(restoreMarkerPath());
    return true;
}

void BuildSwitcher::stopWithLeftovers(int keptId, const QString &message)
{
    // Whatever the clears deleted is in the archives just saved; what is left is files of no
    // build (with, after a failed deletion, some that an archive also holds). The journal closes
    // on the kept id as their holder, so the next switch keeps them under it before it clears
    // anything.
    if (!recordLeftoverHolder(keptId)) {
        fail(message, false);
        return;
    }
    m_rollingBack = false;
    resetRun();
    emit progressChanged();
    emit failed(m_toId, message, false);
}

void BuildSwitcher::startRestore()
{
    const QString archive = BuildStore::archivePathFor(restoreTargetId());
    m_stage = Restoring;
    if (archive.isEmpty()) {
        // Nothing to restore: the worker still makes the clear durable before the journal closes.
        QMetaObject::invokeMethod(m_worker, "sync", Qt::QueuedConnection, Q_ARG(QString, m_gameDir));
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
        if (m_clearSaved && !m_leftovers.isEmpty() && (!ok || m_rollingBack)) {
            // Putting the saved build back would write its archive over files changed since it
            // was read. Nothing is lost by leaving the folder as it is: the saved build's archive
            // holds what was deleted, and the rest is kept before the next switch clears it.
            // (A resumed switch's rollback finds the same files of no build.)
            stopWithLeftovers(takeKeptId(), ok ? m_failure : error);
        } else if (!ok) {
            // Right after a save, what is left is the saved build's own files: putting its
            // archive back over them needs no second clear. A resumed switch found a mix.
            if (m_resuming || !startRollback(error, false))
                fail(error, false);
        } else if (m_clearSaved && !m_rollingBack && !m_leftovers.isEmpty()) {
            startKeepingLeftovers();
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

void BuildSwitcher::fail(const QString &message, bool gameDirIntact)
{
    // A switch journal this run leaves unfinished is not resumed by the next start as if a stop
    // had cut it short: the same failure would only repeat. It stays, so the folder still counts
    // as nobody's and choosing the build retries it.
    QJsonObject index = BuildStore::loadIndex();
    if (switchUnfinished(index) && !index.value(kFailed).toBool()) {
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
    m_rollingBack = true;
    // A resumed switch that has not cleared yet may hold files no archive holds: they stay.
    m_clearSaved = m_clearHeld && clearFirst;
    m_failure = reason;
    // The journal now names the saved build as the target, so a crash during the rollback is
    // finished by the next start like any switch; the marker written with "switching" stays.
    QJsonObject index = BuildStore::loadIndex();
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateSwitching));
    index.insert(kFrom, m_rollbackId);
    index.insert(kTo, m_rollbackId);
    index.insert(kRollbackOf, m_toId);
    index.insert(kGameDir, QDir(m_gameDir).absolutePath());
    index.insert(kRestorePending, true);
    if (!BuildStore::saveIndex(index)) {
        // The old journal still names the failed target with this build as "from": a crash now
        // makes the next start retry that target and fall back here again.
        qWarning().noquote() << Localization::tr("common.error.saveFailed")
                                    .arg(QDir::toNativeSeparators(BuildStore::indexPath()));
    }
    if (clearFirst) {
        m_stage = Clearing;
        startClear();
    } else {
        startRestore();
    }
    return true;
}

// The worker synced the game directory's volume before it reported the restore (or the clear)
// finished, so the files are on disk before the marker goes.
void BuildSwitcher::closeSwitchJournal(int activeId)
{
    removeRestoreMarker();
    QJsonObject index = BuildStore::loadIndex();
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateIdle));
    index.insert(kActive, activeId);
    // "gameDir" stays: the folder whose content the holder's files are.
    index.insert(kGameDir, QDir(m_gameDir).absolutePath());
    for (const QLatin1String &key : {kFrom, kTo, kRestorePending, kRollbackOf, kDropping, kFailed, kFailedArchive,
                                     kFailedNoRoom, kActiveRemoved})
        index.remove(key);
    saveClosedIndex(index);
}

void BuildSwitcher::finishSwitch()
{
    const int active = restoreTargetId();
    closeSwitchJournal(active);
    resetRun();
    emit progressChanged();
    if (m_rollingBack) {
        // The game directory holds the build it held before: the switch failed, nothing is lost.
        m_rollingBack = false;
        emit failed(m_toId, Localization::tr("switch.error.rolledBack").arg(m_toName, m_failure, m_fromName), true);
        return;
    }
    emit finished(active);
}

void BuildSwitcher::finalizeCompletedSwitch()
{
    QJsonObject index = BuildStore::loadIndex();
    const bool applied = packApplied(index);
    if (!applied && (stateOf(index) != QLatin1String(BuildStore::kStateSwitching) || switchUnfinished(index)))
        return;
    const int to = index.value(kTo).toInt(-1);
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateIdle));
    if (to >= 0)
        index.insert(kActive, to);
    for (const QLatin1String &key : {kFrom, kTo, kRestorePending, kRollbackOf, kDropping, kFailed, kFailedArchive,
                                     kFailedNoRoom, kActiveRemoved, kPack, kPackName, kPackRemove, kPackNote})
        index.remove(key);
    saveClosedIndex(index);
}

void BuildSwitcher::installPack(int toId, const QString &packName, const QString &zipPath,
                                const QStringList &removeList, const QJsonObject &note, const QString &gameDir)
{
    if (m_stage != Idle) {
        emit failed(toId, Localization::tr("switch.error.busy"), true);
        return;
    }
    m_resumedText.clear();
    QString error;
    if (!Paths::ensureLauncherDirs(&error) || !Paths::checkGameDir(gameDir, &error)) {
        emit failed(toId, error, true);
        return;
    }
    if (!QFileInfo::exists(zipPath)) {
        emit failed(toId, Localization::tr("switch.error.archiveMissing").arg(QDir::toNativeSeparators(zipPath)), true);
        return;
    }
    QJsonObject index = BuildStore::loadIndex();
    // A pack over a half-switched directory would bury the unfinished switch.
    if (switchUnfinished(index)) {
        emit failed(toId, Localization::tr("switch.error.busy"), true);
        return;
    }
    m_fromId = -1;
    m_toId = toId;
    m_toName = packName;
    m_gameDir = gameDir;
    m_zipPath = zipPath;
    m_removeList = removeList;
    m_note = note;
    m_packEntries.clear();
    m_lastNote = QJsonObject();
    m_failedArchive.clear();
    m_failedNoRoom = 0;
    m_refused = false;
    m_failedInPack = false;
    m_done = 0;
    m_total = 0;
    m_worker->setCancelFlag(0);

    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateApplying));
    index.insert(kTo, toId);
    index.insert(kPack, QFileInfo(zipPath).fileName());
    index.insert(kPackName, packName);
    index.insert(kPackRemove, QJsonArray::fromStringList(removeList));
    index.insert(kPackNote, note);
    index.insert(kGameDir, QDir(gameDir).absolutePath());
    // The marker lives until every file of the pack is written: a journal whose closing write
    // fails after that is known to be complete, and is never taken for one to roll forward.
    index.insert(kRestorePending, true);
    if (!writeRestoreMarker(&error)) {
        emit failed(toId, error, true);
        return;
    }
    if (!BuildStore::saveIndex(index)) {
        emit failed(toId, Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(BuildStore::indexPath())),
                    true);
        return;
    }
    m_stage = ApplyingPack;
    startApplyPack();
}

void BuildSwitcher::finishPackApply()
{
    // The pack's files were synced by the worker before it finished; only then does the pack go,
    // renamed out of the journal's sight here and deleted by the worker.
    QStringList retired;
    BuildStore::setArchiveAside(m_toId, m_zipPath, &retired);
    discardLater(retired);
    closePackJournal(true);
    m_lastNote = m_note;
    m_zipPath.clear();
    m_removeList.clear();
    m_note = QJsonObject();
    resetRun();
    emit progressChanged();
    emit finished(m_toId);
}

void BuildSwitcher::failPackApply(const QString &message)
{
    // The folder held the build's files when the pack began; what it holds now is still that
    // build's own, with part of the pack changed. The journal closes on that holder, so the next
    // switch saves it as the build's archive and nothing resumes a pack that fails this way.
    QStringList retired;
    BuildStore::setArchiveAside(m_toId, m_zipPath, &retired);
    discardLater(retired);
    closePackJournal(false);
    m_zipPath.clear();
    m_removeList.clear();
    m_note = QJsonObject();
    m_failedInPack = true;
    fail(message, !m_packTouched);
}

void BuildSwitcher::closePackJournal(bool applied)
{
    if (applied)
        removeRestoreMarker();
    QJsonObject index = BuildStore::loadIndex();
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateIdle));
    index.insert(kActive, m_toId);
    index.insert(kGameDir, QDir(m_gameDir).absolutePath());
    for (const QLatin1String &key : {kFrom, kTo, kPack, kPackName, kPackRemove, kPackNote, kActiveRemoved, kRestorePending})
        index.remove(key);
    // A failed application keeps its marker until the closed journal is on disk: its pack is gone,
    // so a start that finds the journal open says it cannot be rolled forward.
    if (BuildStore::saveIndexOrHold(index)) {
        if (!applied)
            removeRestoreMarker();
    } else {
        qWarning().noquote() << Localization::tr("common.error.saveFailed")
                                    .arg(QDir::toNativeSeparators(BuildStore::indexPath()));
    }
}

bool BuildSwitcher::removeBuild(int id)
{
    // Deleting a build's archive takes long (a few hundred milliseconds per GiB): its folder is
    // only renamed here, the worker deletes it.
    QStringList setAside;
    const bool removed = BuildStore::removeBuild(id, &setAside);
    discardLater(setAside);
    return removed;
}

bool BuildSwitcher::recordRemoval(int removedId, int toId, const QString &toName, const QString &gameDir,
                                  QString *error)
{
    if (m_stage != Idle) {
        *error = Localization::tr("common.error.switchInProgress");
        return false;
    }
    if (!Paths::ensureLauncherDirs(error) || !Paths::checkGameDir(gameDir, error))
        return false;
    // The same journal a switch without a save writes once its target is checked, written now so
    // that the removal and the activation it needs resume together.
    m_fromId = -1;
    m_toId = toId;
    m_toName = toName;
    m_gameDir = gameDir;
    m_rollbackId = -1;
    QFile marker(removalMarkerPath());
    if (WriteFaults::shouldFail(removalMarkerPath()) || !marker.open(QIODevice::WriteOnly)) {
        *error = Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(removalMarkerPath()));
        return false;
    }
    marker.close();
    return writeSwitchJournal(QJsonObject(), error, false, removedId);
}

void BuildSwitcher::confirmRemoval()
{
    if (QFileInfo::exists(removalMarkerPath()) && !QFile::remove(removalMarkerPath()))
        qWarning() << "BuildSwitcher: could not remove" << removalMarkerPath();
    Durable::syncDirectory(Paths::buildsDir());
}

bool BuildSwitcher::takeBackRemoval()
{
    QJsonObject index = BuildStore::loadIndex();
    const int removed = index.value(kDropping).toInt(-1);
    if (removed < 0 || !switchUnfinished(index) || !QFileInfo::exists(removalMarkerPath()))
        return false;
    // Nothing was cleared yet: the removal's switch starts only once the builds file is saved.
    index.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateIdle));
    index.insert(kActive, removed);
    for (const QLatin1String &key : {kFrom, kTo, kRestorePending, kRollbackOf, kDropping, kFailed, kFailedArchive,
                                     kFailedNoRoom, kActiveRemoved})
        index.remove(key);
    saveClosedIndex(index);
    if (!BuildStore::holdsUnsavedIndex()) {
        removeRestoreMarker();
        confirmRemoval();
    }
    return true;
}

QString BuildSwitcher::archivePathFor(int id) const { return BuildStore::archivePathFor(id); }

QString BuildSwitcher::lostArchiveText(int buildId, const QString &name) const
{
    if (buildId < 0 || !BuildStore::archivePathFor(buildId).isEmpty())
        return QString();
    const QJsonObject record = BuildStore::loadIndex().value(kBuilds).toObject().value(QString::number(buildId)).toObject();
    const QString archive = record.value(QLatin1String("archive")).toString();
    if (archive.isEmpty())
        return QString(); // never saved: a new build starts empty
    const QString shown = name.isEmpty() ? record.value(QLatin1String("name")).toString() : name;
    return Localization::tr("switch.error.archiveLost")
        .arg(shown, QDir::toNativeSeparators(Paths::buildDir(buildId) + QLatin1Char('/') + archive));
}

BuildSwitcher::RecordedFailure BuildSwitcher::recordedFailure() const
{
    const QJsonObject index = BuildStore::loadIndex();
    RecordedFailure failure;
    if (!switchUnfinished(index) || !index.value(kFailed).toBool())
        return failure;
    failure.toId = index.value(kTo).toInt(-1);
    failure.unusableArchive = index.value(kFailedArchive).toString();
    failure.noRoomBytes = qint64(index.value(kFailedNoRoom).toDouble());
    return failure;
}

QString BuildSwitcher::interruptedOperationText() const
{
    const QJsonObject index = BuildStore::loadIndex();
    const QString state = stateOf(index);
    if (state == QLatin1String(BuildStore::kStateApplying)) {
        const QString name = index.value(kPackName).toString();
        const QString suffix = name.isEmpty() ? QString() : Localization::tr("switch.status.nameSuffix").arg(name);
        // Only a pack still on disk can be rolled forward; without it the files stay as they are.
        return Localization::tr(journalPackPath(index).isEmpty() ? "switch.status.applyNotResumable"
                                                                 : "switch.status.applyInterrupted")
            .arg(suffix);
    }
    if (switchUnfinished(index)) {
        const QString name = targetName(index, index.value(kTo).toInt(-1));
        const QString suffix = name.isEmpty() ? QString() : Localization::tr("switch.status.targetSuffix").arg(name);
        return Localization::tr(index.value(kFailed).toBool() ? "switch.status.switchFailedBefore"
                                                              : "switch.status.switchInterrupted")
            .arg(suffix);
    }
    return QString();
}

void BuildSwitcher::resumeInterrupted(const QString &gameDir)
{
    if (m_stage == Idle)
        m_resumedText = interruptedOperationText();
    const QJsonObject index = BuildStore::loadIndex();
    // The journal acts on the directory it was written for, whatever the settings say now.
    const QString journalDir = index.value(kGameDir).toString();
    const QString dir = journalDir.isEmpty() ? gameDir : journalDir;
    const QString state = stateOf(index);
    if (state == QLatin1String(BuildStore::kStateApplying)) {
        resumePackApply(index, dir);
        return;
    }
    if (state != QLatin1String(BuildStore::kStateSwitching) || !switchUnfinished(index) || index.value(kFailed).toBool())
        return;
    const int to = index.value(kTo).toInt(-1);
    if (to < 0 || m_stage != Idle)
        return;
    QString error;
    if (!Paths::checkGameDir(dir, &error)) {
        emit failed(to, error, true); // the journal stays for a start with a usable folder
        return;
    }
    const bool rollback = index.contains(kRollbackOf);
    const int from = index.value(kFrom).toInt(-1);
    m_fromId = -1;
    m_toId = to;
    m_fromName = from >= 0 ? targetName(index, from) : QString();
    m_toName = targetName(index, to);
    m_gameDir = dir;
    m_done = 0;
    m_total = 0;
    m_worker->setCancelFlag(0);
    m_rollingBack = false;
    m_resuming = true;
    // The journal names a build saved by this switch (or the kept files saved in it): the folder
    // may still hold files written while that save ran, which no archive holds. Only files that
    // an archive read back holds are cleared; the others are kept before the target is restored.
    // A rollback's journal, once resumed, no longer names "from" (its target is that build).
    m_clearHeld = from >= 0 || rollback;
    m_clearSaved = m_clearHeld;
    m_heldArchives.clear();
    if (m_clearHeld) {
        for (const int id : {from, to, index.value(kRollbackOf).toInt(-1)}) {
            const QString archive = id >= 0 ? BuildStore::archivePathFor(id) : QString();
            if (!archive.isEmpty() && !m_heldArchives.contains(archive))
                m_heldArchives.append(archive);
        }
    }
    m_keepingLeftovers = false;
    m_leftoverId = -1;
    m_leftoverRounds = 0;
    m_keptArchives.clear();
    m_failure.clear();
    m_failedArchive.clear();
    m_failedNoRoom = 0;
    m_refused = false;
    m_failedInPack = false;
    // A resumed switch can still fall back to the build saved before it (never from a rollback).
    m_rollbackId = !rollback && from >= 0 && from != to ? from : -1;
    if (const QString lost = lostArchiveText(to, m_toName); !lost.isEmpty()) {
        fail(lost, true); // the folder stays as the stop left it; the journal is marked failed
        return;
    }
    if (!writeSwitchJournal(QJsonObject(), &error, rollback)) {
        emit failed(m_toId, error, true);
        return;
    }
    startMeasure();
}

void BuildSwitcher::resumePackApply(const QJsonObject &index, const QString &gameDir)
{
    const int to = index.value(kTo).toInt(-1);
    if (to < 0 || m_stage != Idle)
        return;
    QString error;
    if (!Paths::checkGameDir(gameDir, &error)) {
        emit failed(to, error, true); // the journal stays for a start with a usable folder
        return;
    }
    const QString path = journalPackPath(index);
    if (path.isEmpty()) {
        // Nothing to roll forward: the folder is the build's own, as the interrupted pack left it.
        QJsonObject reset = index;
        reset.insert(QLatin1String(BuildStore::kState), QLatin1String(BuildStore::kStateIdle));
        reset.insert(kActive, to);
        reset.insert(kGameDir, QDir(gameDir).absolutePath());
        for (const QLatin1String &key : {kPack, kPackName, kPackRemove, kPackNote, kTo, kActiveRemoved, kRestorePending})
            reset.remove(key);
        saveClosedIndex(reset);
        if (!BuildStore::holdsUnsavedIndex())
            removeRestoreMarker();
        return;
    }
    m_removeList.clear();
    const QJsonArray remove = index.value(kPackRemove).toArray();
    for (const QJsonValue &value : remove)
        m_removeList.append(value.toString());
    m_fromId = -1;
    m_toId = to;
    m_toName = index.value(kPackName).toString();
    m_gameDir = gameDir;
    m_zipPath = path;
    m_note = index.value(kPackNote).toObject();
    m_packEntries.clear();
    m_lastNote = QJsonObject();
    m_failedArchive.clear();
    m_failedNoRoom = 0;
    m_refused = false;
    m_failedInPack = false;
    m_done = 0;
    m_total = 0;
    m_worker->setCancelFlag(0);
    m_stage = ApplyingPack;
    startApplyPack();
}
