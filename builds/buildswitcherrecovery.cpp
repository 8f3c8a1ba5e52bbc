// The build switcher: pack application, removal of a build, and what a start finds in the journal.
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
#include "core/writefaults.h"
#include "core/ziparchive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStorageInfo>
#include <QThread>
#include <QtDebug>

#include <utility>

using namespace SwitchJournal;

void BuildSwitcher::beginPackRun(int toId, const QString &packName, const QString &gameDir, const QString &zipPath,
                                 const QStringList &removeList, const QJsonObject &note)
{
    m_fromId = -1;
    m_toId = toId;
    m_toName = packName;
    m_gameDir = gameDir;
    m_zipPath = zipPath;
    m_removeList = removeList;
    m_note = note;
    m_packEntries.clear();
    m_packNamesTaken.clear();
    m_lastNote = QJsonObject();
    m_failedArchive.clear();
    m_failedNoRoom = 0;
    m_refused = false;
    m_failedInPack = false;
    m_done = 0;
    m_total = 0;
    m_worker->setCancelFlag(0);
    QMetaObject::invokeMethod(m_worker, "beginOperation", Qt::QueuedConnection);
}

void BuildSwitcher::installPack(int toId, const QString &packName, const QString &zipPath,
                                const QStringList &removeList, const QJsonObject &note, const QString &gameDir)
{
    if (isBusy()) {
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
    dropPreparedRemoval(); // the pack changes the folder the question's record is of
    beginPackRun(toId, packName, gameDir, zipPath, removeList, note);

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
    if (!writeOpenJournal(index, &error)) {
        emit failed(toId, error, true);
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
    // A failed application keeps its marker until the closed journal is on disk: its pack is gone,
    // so a start that finds the journal open says it cannot be rolled forward.
    if (writeClosed(BuildStore::loadIndex(), m_toId, m_gameDir, CloseWrite::MayBeHeld) && !applied)
        removeRestoreMarker();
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

void BuildSwitcher::prepareRemoval(int removedId, const QString &gameDir)
{
    QString error;
    // A journal that stands unfinished may name the record this would write over.
    if (removedId < 0 || isBusy() || switchUnfinished(BuildStore::loadIndex()) || !Paths::ensureLauncherDirs(&error)
        || !Paths::checkGameDir(gameDir, &error))
        return;
    dropPreparedRemoval();
    startRecordWalk(removedId, gameDir, Removal::Step::Record);
}

void BuildSwitcher::dropPreparedRemoval()
{
    if (m_removal.step == Removal::Step::Record)
        dropRemovalRecord();
}

void BuildSwitcher::dropRemovalRecord()
{
    m_removal.restart(Removal::Step::None);
    // No journal names a record before the click's is written: it goes once its walk is through,
    // which the worker runs first.
    QMetaObject::invokeMethod(m_worker, "dropRecord", Qt::QueuedConnection, Q_ARG(QString, RemovalRecord::path()));
}

void BuildSwitcher::startRecordWalk(int removedId, const QString &gameDir, Removal::Step step)
{
    // The record covers what the user put in the folder kept for the deletions like any entry.
    leaveKeptFolderToUser(gameDir);
    m_removal.restart(step);
    m_removal.removedId = removedId;
    m_removal.gameDir = gameDir;
    m_removal.recordId = RemovalRecord::newId();
    m_removal.walkTicket = m_removal.nextTicket();
    m_removal.walking = true;
    QMetaObject::invokeMethod(m_worker, "recordFolder", Qt::QueuedConnection, Q_ARG(QString, gameDir),
                              Q_ARG(QStringList, BuildStore::sharedEntries()), Q_ARG(QString, RemovalRecord::path()),
                              Q_ARG(QString, m_removal.recordId), Q_ARG(int, m_removal.walkTicket));
}

bool BuildSwitcher::recordRemoval(int removedId, int toId, const QString &toName, const QString &gameDir,
                                  QString *error, const Platform::Instant &clicked)
{
    if (isBusy()) {
        *error = Localization::tr("common.error.switchInProgress");
        return false;
    }
    if (!Paths::ensureLauncherDirs(error) || !Paths::checkGameDir(gameDir, error))
        return false;
    m_fromId = -1;
    m_toId = toId;
    m_toName = toName;
    m_gameDir = gameDir;
    m_rollbackId = -1;
    // The record the question started serves when it is of this build and folder and has not
    // failed; otherwise one is walked now. Either walk goes to its end: the removal covers every
    // entry that stood in the folder at the click, however soon the click came.
    const bool prepared = m_removal.step == Removal::Step::Record && m_removal.removedId == removedId
                          && sameDir(m_removal.gameDir, gameDir) && (m_removal.walking || m_removal.recorded);
    if (prepared) {
        m_removal.step = Removal::Step::Journal;
    } else {
        // The volumes the question's walk found below this folder were read before the click,
        // whatever became of that walk: they still tell which stood there through it.
        const bool sameFolder = m_removal.step == Removal::Step::Record && sameDir(m_removal.gameDir, gameDir);
        const QJsonArray mountsBefore = sameFolder ? m_removal.mountsBefore : QJsonArray();
        const qint64 mountsReadNs = sameFolder ? m_removal.mountsReadNs : -1;
        dropPreparedRemoval();
        startRecordWalk(removedId, gameDir, Removal::Step::Journal);
        m_removal.mountsBefore = mountsBefore;
        m_removal.mountsReadNs = mountsReadNs;
    }
    m_removal.clicked = clicked;
    // The click's moment is read now, by the game volume's own clock, on a thread of its own: not
    // behind the walk on the worker, and not on this thread, which a volume that hangs would hang.
    // However late it comes, it is taken back to the click.
    m_removal.momentTicket = m_removal.nextTicket();
    if (!m_clockThread->isRunning())
        m_clockThread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(
        m_momentReader,
        [reader = m_momentReader, gameDir, clicked, ticket = m_removal.momentTicket] {
            reader->readMoment(gameDir, clicked, ticket);
        },
        Qt::QueuedConnection);
    m_worker->setCancelFlag(0);
    resetCounts();
    m_status = Localization::tr("switch.progress.preparing").arg(toName);
    emit progressChanged();
    return true;
}

void BuildSwitcher::onClickMoment(int ticket, qint64 nowNs, qint64 grainNs, const QJsonArray &mounts, const QString &why)
{
    if (m_removal.step != Removal::Step::Journal || ticket != m_removal.momentTicket)
        return;
    m_removal.momentTicket = 0;
    if (nowNs < 0) {
        // Without its moment a removal could not tell what stood in the folder at the click from
        // what came in later: it does not go on.
        refuseClick(Localization::tr("switch.error.removalMomentUnreadable")
                        .arg(QDir::toNativeSeparators(m_removal.gameDir), why));
        return;
    }
    m_removal.beforeNs = nowNs - grainNs;
    m_removal.mounts = mounts;
    if (!m_removal.walking)
        journalRemoval();
}

void BuildSwitcher::onMountsRead(const QJsonArray &mounts, qint64 readNs, int generation)
{
    const bool awaited = m_removal.step == Removal::Step::Record || m_removal.step == Removal::Step::Journal;
    if (!awaited || generation != m_removal.walkTicket || !m_removal.walking)
        return;
    // A walk the click started reads the mounts after it: they prove nothing stood through it.
    if (m_removal.step == Removal::Step::Journal && readNs >= m_removal.clicked.monotonicNs)
        return;
    m_removal.mountsBefore = mounts;
    m_removal.mountsReadNs = readNs;
}

void BuildSwitcher::onRecordProgress(int entries, const QString &path, int generation)
{
    if (m_removal.step != Removal::Step::Journal || generation != m_removal.walkTicket || !m_removal.walking)
        return; // only a click waits for the walk: the question's shows nothing
    m_done = entries;
    m_total = entries;
    m_currentPath = path;
    emit progressChanged();
}

void BuildSwitcher::onFolderRecorded(bool ok, const QString &recordError, int generation)
{
    const bool awaited = m_removal.step == Removal::Step::Record || m_removal.step == Removal::Step::Journal;
    if (!awaited || generation != m_removal.walkTicket || !m_removal.walking)
        return; // a walk since superseded or dropped
    m_removal.walking = false;
    m_removal.recorded = ok;
    m_removal.recordError = recordError;
    if (m_removal.step == Removal::Step::Journal && m_removal.momentTicket == 0)
        journalRemoval();
}

void BuildSwitcher::journalRemoval()
{
    const int removedId = m_removal.removedId;
    // The same journal a switch without a save writes once its target is checked, written now so
    // that the removal and the activation it needs resume together; the record it names is on
    // disk before it.
    QString error = m_removal.recordError;
    const bool ok = m_removal.recorded;
    // A volume below the folder stood at the click only as the very mount found at its mount
    // point before the click and still after its moment was read: one mounted in between, or
    // unmounted and mounted again, is none of the removed build's. Without a read before the
    // click, none is covered.
    QJsonArray throughout;
    if (m_removal.mountsReadNs >= 0 && m_removal.mountsReadNs < m_removal.clicked.monotonicNs) {
        for (const QJsonValue &mount : std::as_const(m_removal.mounts)) {
            if (m_removal.mountsBefore.contains(mount))
                throughout.append(mount);
        }
    }
    m_removal.mounts = throughout;
    const bool journalled = ok && writeRemovalMarker(&error) && writeSwitchJournal(QJsonObject(), &error, false, removedId);
    if (!journalled && ok)
        RemovalRecord::remove(RemovalRecord::path()); // no journal names it
    m_removal.restart(Removal::Step::None);
    if (!journalled)
        releaseSetAside();
    m_status.clear();
    resetCounts();
    emit progressChanged();
    emit removalRecorded(journalled, journalled ? QString() : error);
}

void BuildSwitcher::stopRemovalForNextStart(const QString &message)
{
    // Part of the removed build is gone, and no build was saved to put back: the folder is the
    // removal's until it ends. Its journal stays unmarked and its removal unrevoked, as a stop
    // would leave them, so the next start resumes the removal under the same record (what is
    // written into the folder meanwhile is newer than the click: it stays, and is kept) instead
    // of asking which build the folder holds.
    m_rollingBack = false;
    m_removal.restart(Removal::Step::None);
    resetRun();
    emit progressChanged();
    emit failed(m_toId, message, false);
}

void BuildSwitcher::refuseClick(const QString &error)
{
    // A walk still running is let finish; what it leaves goes after it, on the worker.
    dropRemovalRecord();
    releaseSetAside();
    m_status.clear();
    resetCounts();
    emit progressChanged();
    emit removalRecorded(false, error);
}

void BuildSwitcher::confirmRemoval()
{
    const int confirmed = BuildStore::loadIndex().value(kDropping).toInt(-1);
    m_removal.restart(confirmed >= 0 ? Removal::Step::DropNext : Removal::Step::None);
    m_removal.removedId = confirmed;
    if (QFileInfo::exists(removalMarkerPath()) && !QFile::remove(removalMarkerPath()))
        qWarning() << "BuildSwitcher: could not remove" << removalMarkerPath();
    Durable::syncDirectory(Paths::buildsDir());
}

bool BuildSwitcher::takeBackRemoval()
{
    const QJsonObject index = BuildStore::loadIndex();
    const int removed = index.value(kDropping).toInt(-1);
    if (removed < 0 || !switchUnfinished(index) || !QFileInfo::exists(removalMarkerPath()))
        return false;
    // Nothing was cleared yet: the removal's switch starts only once the builds file is saved. The
    // holder the index recorded before stays (the removal's journal never writes "active").
    writeClosed(index, -1, QString(), CloseWrite::MayBeHeld);
    releaseSetAside();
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
        const QString name = resumedName(index, index.value(kTo).toInt(-1));
        const QString suffix = name.isEmpty() ? QString() : Localization::tr("switch.status.targetSuffix").arg(name);
        // The removal of the active build journals its switch with the build it drops.
        const bool removal = index.value(kDropping).toInt(-1) >= 0;
        return Localization::tr(index.value(kFailed).toBool() ? "switch.status.switchFailedBefore"
                                : removal                     ? "switch.status.removalInterrupted"
                                                              : "switch.status.switchInterrupted")
            .arg(suffix);
    }
    return QString();
}

QString BuildSwitcher::resumedName(const QJsonObject &index, int id) const
{
    const QString listed = m_buildNameSource && id >= 0 ? m_buildNameSource(id) : QString();
    return listed.isEmpty() ? targetName(index, id) : listed;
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
    m_fromName = from >= 0 ? resumedName(index, from) : QString();
    m_toName = resumedName(index, to);
    m_gameDir = dir;
    m_done = 0;
    m_total = 0;
    m_worker->setCancelFlag(0);
    m_rollingBack = false;
    m_resuming = true;
    // The folder may hold files written while the interrupted save ran, or a half-written file
    // of a restore: the one clear keeps whatever no proof covers before the target is restored.
    m_holderArchive.clear();
    const bool drop = removalStandsBehind(index, true);
    const bool keepWhole = !drop && index.value(kDropping).toInt(-1) >= 0 && !index.value(kFailed).toBool()
                        && QFileInfo::exists(removalMarkerPath());
    dropPreparedRemoval();
    m_removal.restart(drop ? Removal::Step::Drop : keepWhole ? Removal::Step::KeepWhole : Removal::Step::None);
    m_keepingLeftovers = false;
    m_leftoverId = -1;
    m_leftoverRounds = 0;
    m_keptArchives.clear();
    m_savedArchive.clear();
    m_failure.clear();
    m_failedClearing = false;
    m_failedArchive.clear();
    m_failedNoRoom = 0;
    m_refused = false;
    m_failedInPack = false;
    m_packNamesTaken.clear();
    // A resumed switch can still fall back to the build saved before it (never from a rollback).
    m_rollbackId = !rollback && from >= 0 && from != to ? from : -1;
    if (const QString lost = lostArchiveText(to, m_toName); !lost.isEmpty()) {
        fail(lost, true); // the folder stays as the stop left it; the journal is marked failed
        return;
    }
    QMetaObject::invokeMethod(m_worker, "beginOperation", Qt::QueuedConnection);
    if (!writeSwitchJournal(QJsonObject(), &error, rollback)) {
        // The resume did not start: the journal is marked failed (held in memory when the file
        // refuses that too), so nothing in this session takes the folder for a build's.
        fail(error, false);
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
        // Nothing to roll forward: the folder is the build's own, as the interrupted pack left it,
        // with whatever a stop left set aside back at its place.
        Platform::putBackSetAside(gameDir);
        writeClosed(index, to, gameDir, CloseWrite::MayBeHeld);
        if (!BuildStore::holdsUnsavedIndex())
            removeRestoreMarker();
        return;
    }
    QStringList removeList;
    const QJsonArray remove = index.value(kPackRemove).toArray();
    for (const QJsonValue &value : remove)
        removeList.append(value.toString());
    beginPackRun(to, index.value(kPackName).toString(), gameDir, path, removeList, index.value(kPackNote).toObject());
    m_stage = ApplyingPack;
    startApplyPack();
}
