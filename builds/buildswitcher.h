#pragma once

#include "builds/buildstore.h"
#include "builds/workertree.h"
#include "core/platform.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class BuildArchiveWorker;
class MomentReader;
class QThread;

// Changes what lies in the game directory: switches it from one build to another (save the
// live build's archive, clear, restore the target's archive), applies a seasonal pack over it,
// removes a build's store, and at start-up reports and resumes an operation a crash cut short.
//
// Every step that can leave the game directory half-changed runs under the journal in
// "builds/index.json", which records the game directory it acts on; no step changes the folder
// before the journal entry that names it is on disk. A game directory that equals, contains or
// lies inside the data root is refused before anything is written. The target's archive is read
// whole before the game directory is cleared. Every clear is the worker's one clear: a file goes
// only with a proof (the very file this switch saved, the same bytes in an archive the journal
// names, the launcher's own output in this switch, or a confirmed removal of its build, for the
// files that were there when the user confirmed it); files no proof covers are kept as an archive
// of files of no build before anything is restored, and so are files another program saved while
// the target was restored (found by the restore's last look, whose folders are read once more
// right before the journal closes) before the journal closes; the user is told where, and why.
// A target whose
// archive the index records but which is gone is refused before anything changes. When the
// target's extraction still fails, the build just saved is put back (a rollback, journalled like
// a switch, and run only once that journal is on disk). A switch that fails without a rollback
// leaves its journal marked as failed: the next start says so and does not run it again. A pack
// application that fails closes its journal with its build as the holder of the game directory
// (its files, part of the pack changed). The file work happens on a worker thread owned by the
// switcher; everything else runs on the caller's (GUI) thread.
class BuildSwitcher : public QObject
{
    Q_OBJECT

public:
    // Verifying: the target's archive is read whole before anything is written or cleared.
    enum SwitchStage { Idle = 0, Saving = 1, Clearing = 2, Restoring = 3, ApplyingPack = 4, Verifying = 5 };
    Q_ENUM(SwitchStage)

    // When a new switcher tidies the launcher's private folders (tidyPrivateFolders): at once,
    // for the folder builds were last switched in, or once the caller knows the game folder.
    enum class Tidy { Now, Later };
    explicit BuildSwitcher(QObject *parent = nullptr, Tidy tidy = Tidy::Now);
    ~BuildSwitcher() override;

    // At a start: what stops left of the launcher's private folders goes, and the one kept for
    // the deletions stands at the top of the folder builds were last switched in, when that is
    // `gameDir`, the game folder the settings name now (empty: taken to be that folder). A folder
    // the settings left without a switch keeps what stands in it, and none is made there again.
    void tidyPrivateFolders(const QString &gameDir);
    void switchBuild(int fromId, const QString &fromName, int toId, const QString &toName,
                     const QString &gameDir);
    void installPack(int toId, const QString &packName, const QString &zipPath,
                     const QStringList &removeList, const QJsonObject &note, const QString &gameDir);
    // Removes the build's record and store at once (BuildStore::removeBuild); the worker deletes
    // the store's folder, set aside under a temporary name, after whatever it was given before.
    bool removeBuild(int id);
    // The user is asked whether to remove the active build `removedId`, whose files fill
    // `gameDir`: the worker records the folder as it stands now (RemovalRecord), while the
    // question is open, so that the confirmation seldom waits for it. The switcher does not turn
    // busy for it. Nothing happens while an operation runs or a journal stands unfinished; a
    // later call for another build, or the same, records afresh.
    void prepareRemoval(int removedId, const QString &gameDir);
    // The question prepareRemoval recorded the folder for was answered No or closed without
    // removal: the answer of its walk no longer counts, and its record goes (on the worker, after
    // that walk). Nothing happens once the user confirmed. A switch or pack application that
    // starts drops it too: the folder changes.
    void dropPreparedRemoval();
    // Journals, before the build list changes, that the active build `removedId` is being removed
    // and its files are to be replaced by `toId`'s: a stop from here on makes the next start drop
    // them and restore `toId` (the caller then completes the removal, see pendingRemoval). This
    // is the user's confirmation, and it covers every entry that stood in the folder at it, the
    // click that came at `clicked` (noted on the window's thread as the click came in, before any
    // file is read): its moment is read by the game volume's own clock, off this thread, and taken
    // back by the time since the click, so that it is never later than the click however late the
    // read runs; the volumes mounted below the folder count only where they stood as the same
    // mount before the click (read as the question's walk began) and still after that read; the
    // record prepareRemoval started for that build and folder is walked to its end (without one, a
    // walk starts now, and no volume below the folder is covered); then the journal names the
    // record, that moment and those mounts, the record on disk before it. Only recorded entries
    // still the very same and settled before that moment are dropped; anything put in later is
    // kept as files of no build. The switcher is busy until then ("switch.progress.preparing",
    // with the count of entries recorded so far in done and total), and answers with
    // `removalRecorded` from the event loop in any case: refused, in words, when the moment cannot
    // be read (nothing is journalled then). Refused at once (false, `error` set) while an
    // operation runs or for an unusable folder.
    bool recordRemoval(int removedId, int toId, const QString &toName, const QString &gameDir, QString *error,
                       const Platform::Instant &clicked = Platform::instantNow());
    // The builds file no longer lists the build `recordRemoval` named: from now on the removal is
    // completed, never taken back.
    void confirmRemoval();
    // A removal journalled by recordRemoval that was never confirmed (the builds file still lists
    // the build: a stop before its save, or a save that failed): closes the journal with the holder
    // the index recorded before it, the folder untouched; its markers go once that is on disk.
    // False when there is none.
    bool takeBackRemoval();
    QString archivePathFor(int id) const;
    // Empty unless the index records a saved archive of the build that is no longer in its
    // folder: then the refusal naming it (a switch to it is refused before anything changes).
    QString lostArchiveText(int buildId, const QString &name) const;
    QString interruptedOperationText() const;
    void resumeInterrupted(const QString &gameDir);
    // The text interruptedOperationText gave for the operation resumeInterrupted took up last;
    // empty once another operation has started.
    QString resumedOperationText() const { return m_resumedText; }

    SwitchStage stage() const { return m_stage; }
    bool isBusy() const { return m_stage != Idle || m_removal.step == Removal::Step::Journal; }
    // The build whose files the running switch or pack application puts into the game directory
    // (the build put back while a rollback runs); -1 while none runs.
    int incomingId() const { return m_stage == Idle ? -1 : restoreTargetId(); }
    QString status() const { return m_status; }
    QString currentPath() const { return m_currentPath; }
    int done() const { return m_done; }
    int total() const { return m_total; }
    // The file data the running step has moved out of all it moves (both 0 in a step that moves
    // no data, such as the clear): the measure of progress when a few large files take the time.
    qint64 bytesDone() const { return m_bytesDone; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    // The note and the written files of the last successful pack application.
    QJsonObject lastNote() const { return m_lastNote; }
    QStringList packEntries() const { return m_packEntries; }
    // After `finished` or `failed` of a pack application that resumed one a stop cut short: the
    // names (relative to the game folder) another program saved a file at after the stop had set
    // the pack's old file there aside. The file at the name is that program's, kept as it is (the
    // pack neither removed nor wrote it); the pack's old file went back beside it as `placedAs`.
    struct TakenName {
        QString path;
        QString placedAs;
    };
    QList<TakenName> packNamesTaken() const { return m_packNamesTaken; }

    // After `failed`: the archive of the target build when its check found it unusable, so that
    // trying it again cannot help (empty when the failure lay elsewhere); the free bytes the retry
    // needs on the game volume when it had no room for the target's archive (0 otherwise: the
    // archive is then intact); and whether the failure was a pack application's.
    QString failedArchive() const { return m_failedArchive; }
    qint64 failedNoRoomBytes() const { return m_failedNoRoom; }
    bool failedInPack() const { return m_failedInPack; }

    // After `finished` or `failed` of a switch: the archives in which it kept files of the game
    // directory that no proof covered (written while it saved or restored the folder, or since a
    // failed switch; the clear left them, or the restore did not write them), kept as files of no
    // build before the journal closes.
    QStringList keptArchives() const { return m_keptArchives; }
    // Why a kept archive holds its files, recorded with it in the index ("keptFor" of its
    // record), so that a later session reads the same: written or changed while the switch saved
    // the folder (or since a switch that failed); in the folder and not covered by the removal of
    // the active build the user confirmed; left by such a removal that stopped and was resumed;
    // saved into the folder while the target was restored; the folder of a removed build whose
    // removal a stop cut short before it was marked as done (the builds file already without it),
    // so that no proof covered the build's own files. An archive saved from a folder that held
    // files of no build alone (saved whole, as a build's would be) records no reason.
    enum class KeptFor { DuringSave, NotCoveredByRemoval, LeftByStoppedRemoval, DuringRestore, UnconfirmedRemoval,
                         FolderOfNoBuild };
    Q_ENUM(KeptFor)
    // The reason recorded for `archive` (a path keptArchives or savedArchive gave, in this session
    // or an earlier one); FolderOfNoBuild when none is recorded (also an archive kept by an older
    // version: its files belong to no build, whatever brought them).
    static KeptFor keptFor(const QString &archive);
    // After `finished` or `failed` of a switch: the archive it saved the folder as under the
    // source id it was given, empty when it saved none (nothing to save, a failure before the
    // commit, or a folder whose journal stands unfinished, which is cleared under the proofs
    // instead of being saved over the archive that id already has).
    QString savedArchive() const { return m_savedArchive; }
    // Where such files are kept: a fresh id no build will ever be given, recorded as kept, or -1
    // when none can be had. Without a source the switcher takes the lowest id that names nothing
    // in the build store.
    void setKeptIdSource(std::function<int()> source) { m_keptIdSource = std::move(source); }
    // The name the user knows a build by now, for the texts of an operation a start resumes (the
    // journal holds a name only for a build it saved, as it was then); empty: the journal's.
    void setBuildNameSource(std::function<QString(int)> source) { m_buildNameSource = std::move(source); }
    // What the journal of a switch that failed and left the game directory unfinished says of
    // its cause, for a later start: the target, and the same two findings as above.
    struct RecordedFailure {
        int toId = -1;
        QString unusableArchive;
        qint64 noRoomBytes = 0;
    };
    RecordedFailure recordedFailure() const;

    // The worker, for observers of its signals in the same process.
    const BuildArchiveWorker *archiveWorker() const { return m_worker; }
    // Where a removal's click has its moment read, for observers of its signal in the same process.
    const MomentReader *momentReader() const { return m_momentReader; }

signals:
    void progressChanged();
    // The answer of `recordRemoval`: the record and the journal are on disk, or `error` says why
    // not (nothing names the removal then; the folder is as it was).
    void removalRecorded(bool ok, const QString &error);
    void finished(int toBuildId);
    void failed(int toBuildId, const QString &message, bool gameDirIntact);

private:
    // The removal of the active build under way, from its question to the switch that drops its
    // files, one step at a time.
    struct Removal {
        enum class Step {
            None,
            // The question is open: the worker records the folder for `removedId` (`walking`
            // until it answers, then `recorded`, or not with `recordError`); a click names that
            // record. Nothing shows as busy.
            Record,
            // The user clicked: the click's moment is read (`momentTicket` until it is in) while
            // the walk goes to its end; the journal is written once both are in. Busy.
            Journal,
            // Journalled, and the builds file no longer lists `removedId`: the switch that
            // follows drops the recorded files.
            DropNext,
            // The running switch drops the recorded files (the clear is handed the record).
            Drop,
            // The running switch keeps the folder whole: the removal was never marked as done.
            KeepWhole,
        };
        Step step = Step::None;
        int removedId = -1;
        QString gameDir;
        QString recordId;
        int walkTicket = 0;
        bool walking = false;
        bool recorded = false;
        QString recordError;
        int momentTicket = 0;
        Platform::Instant clicked;
        // The volumes below the folder as the walk that serves the click began, and the monotonic
        // instant they were read before (-1: none read before the click).
        QJsonArray mountsBefore;
        qint64 mountsReadNs = -1;
        qint64 beforeNs = 0; // kRemovalBefore
        QJsonArray mounts;   // read after the click's moment; journalled as kRemovalMounts those also before it
        // The last ticket given: the walks' and the moment's answers carry theirs, so an answer
        // of one no step waits for any more is told apart. Kept across steps.
        int tickets = 0;

        int nextTicket() { return ++tickets; }
        // The removal takes `to`, with nothing of the earlier step but the tickets.
        void restart(Step to)
        {
            const int given = tickets;
            *this = Removal();
            tickets = given;
            step = to;
        }
    };

    void onWorkerProgress(int done, int total, const QString &path);
    void onWorkerData(qint64 done, qint64 total, const QString &path, bool checking);
    // A new step begins: its counts start from nothing.
    void resetCounts();
    // The fields of a pack application about to start or resume, its counts and findings reset.
    void beginPackRun(int toId, const QString &packName, const QString &gameDir, const QString &zipPath,
                      const QStringList &removeList, const QJsonObject &note);
    void onWorkerFinished(bool ok, const QString &error);
    void onPackEntries(const QStringList &entries);
    void onArchiveRefused(bool unusable, qint64 neededBytes);
    // Files the last refusal of the target's archive as the failure's cause.
    void takeTargetRefusal();
    void onArchiveSaved();
    // The game directory's size is measured on the worker before the checks that need it.
    void startMeasure();
    void onMeasured(qint64 bytes, qint64 allocatedBytes, qint64 entries);
    void onFolderRecorded(bool ok, const QString &error, int generation);
    void onRecordProgress(int entries, const QString &path, int generation);
    void onMountsRead(const QJsonArray &mounts, qint64 readNs, int generation);
    // Starts the worker's walk of `gameDir` into a new record for the removal of `removedId`;
    // the removal takes `step`.
    void startRecordWalk(int removedId, const QString &gameDir, Removal::Step step);
    // The answer of the MomentReader to a click.
    void onClickMoment(int ticket, qint64 nowNs, qint64 grainNs, const QJsonArray &mounts, const QString &why);
    // The clicked removal has its moment and its record: journals it (or answers why not).
    void journalRemoval();
    // The click goes no further: `error` answers it; nothing names the removal.
    void refuseClick(const QString &error);
    // The removal goes no further: its record goes on the worker, after a walk still running.
    void dropRemovalRecord();
    void startVerify(qint64 gameDirBytes, qint64 allocatedBytes = 0, qint64 entries = 0);
    void onVerified();
    void startSaveOrClear();
    bool startRollback(const QString &reason, bool clearFirst);
    int restoreTargetId() const { return m_rollingBack ? m_rollbackId : m_toId; }
    void startClear();
    // What the one clear compares files with, and the id of the record of the removal that lets it
    // drop the recorded files (empty: no removal does).
    QStringList clearArchives() const;
    QString removalRecordId() const;
    // The journal's moment before which the removal's record covers entries (kRemovalBefore).
    qint64 removalBefore() const;
    // The volumes below the game folder at the confirmation (kRemovalMounts); none in a journal
    // without it: the removal then covers the folder's own volume alone.
    QJsonArray removalMounts() const;
    bool removalStandsBehind(const QJsonObject &index, bool resumed) const;
    void onLeftBehind(const QStringList &paths);
    void onLookMarked(const WorkerTree::FolderMarks &marks);
    // A folder the restore's last look marked has changed since: the worker looks again (its
    // passes go on from where they ended) before the journal may close.
    void lookOnceMore();
    // Saves what the clear after a save left (files written meanwhile), or, after a restore,
    // what it did not write (`only` those paths), as files of no build.
    void startKeepingLeftovers(KeptFor reason, const QStringList &only = QStringList());
    // Why what the last clear left (or, `afterRestore`, what the restore's last look found) is
    // kept: by whom the folder was being cleared or restored.
    KeptFor leftoversReason(bool afterRestore) const;
    void onLeftoversSaved(bool ok, const QString &error);
    // The leftovers' archive holds nothing (all of them went away meanwhile): no archive, and the
    // switch goes on from where it named them.
    void keptNothing();
    // The leftovers could not be kept: the switch ends with the folder holding them alone,
    // recorded as held by the kept id `keptId`, so nothing clears them unsaved.
    void stopWithLeftovers(int keptId, const QString &message);
    // Closes the journal with the kept id as the folder's holder; false when that is not on disk.
    bool recordLeftoverHolder(int keptId);
    int takeKeptId();
    void startRestore();
    void startApplyPack();
    // The free bytes a retry needs on the game volume once the target's archive (`archiveBytes`)
    // found no room there after the folder changed: what its checks will ask for.
    qint64 retryRoomFor(qint64 archiveBytes) const;
    void fail(const QString &message, bool gameDirIntact);
    // The clear of a confirmed removal stopped part-way on a deletion the volume refused: the
    // journal stays as a stop would leave it, and the next start goes on with the removal.
    void stopRemovalForNextStart(const QString &message);
    void finishSwitch();
    void finishPackApply();
    // A failed pack application: the journal closes with the target as the folder's holder.
    void failPackApply(const QString &message);
    // `applied`: every file of the pack is written (otherwise the application failed).
    void closePackJournal(bool applied);
    void resumePackApply(const QJsonObject &index, const QString &gameDir);
    // `droppingId`: the removed build whose files the switch drops (kept until the switch ends).
    bool writeSwitchJournal(const QJsonObject &savedRecord, QString *error, bool rollback = false,
                            int droppingId = -1);
    void finalizeCompletedSwitch();
    void resetRun();
    // The deletions' private folder at the top of the game folder, kept standing there between
    // runs (Platform::keepSetAside: made at a start, or at the first run, while there is room), so
    // that the clear still finds room to move the old files aside on a volume that a save or a
    // removal's record filled, or that was full before the run began; where none stands and none
    // can be made now, the clear moves each file aside within its own folder instead, and fails,
    // in words, only where even that cannot be done. Held from before the run writes anything
    // until it ends (`resetRun`).
    void holdSetAside(const QString &gameDir);
    void releaseSetAside();
    // Entries in the folder kept at the top of `gameDir` while no operation there is unfinished
    // are the user's (Platform::disownKeptSetAside).
    void leaveKeptFolderToUser(const QString &gameDir) const;
    // Has the worker delete archives set aside under temporary names, after whatever it was
    // given before; the destructor deletes any it never reached.
    void discardLater(const QStringList &setAside);

    QThread *m_thread = nullptr;
    BuildArchiveWorker *m_worker = nullptr;
    SwitchStage m_stage = Idle;
    bool m_measuring = false;   // Verifying, still waiting for the worker's `measured`
    QString m_status;
    QString m_currentPath;
    int m_done = 0;
    int m_total = 0;
    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = 0;
    int m_fromId = -1;
    int m_toId = -1;
    QString m_fromName;
    QString m_toName;
    QString m_gameDir;
    QString m_tempZipPath;
    QString m_zipPath;
    QStringList m_removeList;
    QJsonObject m_note;
    QStringList m_packEntries;
    QList<TakenName> m_packNamesTaken;
    QJsonObject m_lastNote;
    bool m_packTouched = false; // a pack application has begun to change the game directory
    // Rollback of a failed switch: the build whose archive was saved (and read back whole) in
    // this switch, -1 when there is none to go back to; whether the rollback is running.
    int m_rollbackId = -1;
    bool m_rollingBack = false;
    QString m_resumedText;
    bool m_resuming = false;     // the switch was resumed from the journal (the directory is a partial mix)
    QString m_failure;           // why the target could not be restored, for the rollback message
    bool m_failedClearing = false; // the rollback follows a clear that failed, not a restore
    QStringList m_setAside;      // handed to the worker's `discard`, perhaps not yet deleted
    QString m_heldSetAside;      // the game folder whose private folder this run holds; empty when none
    QString m_failedArchive;
    qint64 m_failedNoRoom = 0;
    bool m_failedInPack = false;
    // The archive of the folder's holder when the switch does not save the folder over it (an
    // unfinished switch's folder): the clear compares with it too.
    QString m_holderArchive;
    Removal m_removal;
    // The thread a click's moment is read on (MomentReader).
    QThread *m_clockThread = nullptr;
    MomentReader *m_momentReader = nullptr;
    // What the last clear left: files no proof covers, kept before anything is restored.
    QStringList m_leftovers;
    // The folders the restore's last look went through, as it left them: looked at once more
    // right before the journal closes.
    WorkerTree::FolderMarks m_lookMarks;
    int m_lookRounds = 0; // looks taken up again since the last one that started anew
    bool m_keepingLeftovers = false; // Saving: the leftovers, not the source build
    KeptFor m_keepingFor = KeptFor::DuringSave;
    bool m_keepingRestored = false; // the leftovers are what the restore's last look found
    int m_leftoverId = -1;
    int m_leftoverRounds = 0;
    QStringList m_keptArchives;
    QString m_savedArchive;
    std::function<int()> m_keptIdSource;
    std::function<QString(int)> m_buildNameSource;
    // The name of build `id` for the resumed operation's texts: the source's, else the journal's.
    QString resumedName(const QJsonObject &index, int id) const;
    // The worker's last `archiveRefused`, until the failure it precedes takes it.
    bool m_refused = false;
    bool m_refusedUnusable = false;
    qint64 m_refusedBytes = 0;
};
