#pragma once

#include "builds/archivecheck.h"
#include "builds/workertree.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Does the file work inside the game directory for the build switcher, on the switcher's
// worker thread: archives the live build, clears the game directory, restores a build archive
// and applies a pack. A file of the game directory is deleted only with a proof that nothing is
// lost by it, named to DeletionWatch right before it goes (see `clear`). Operations are started by queued calls of the slots by name; each one
// reports `progress` and ends with exactly one `finished`. What `restore` and `applyPack` wrote
// is on disk before their `finished` (a sync of the game directory's volume), so the caller can
// close its journal right away without waiting for the disk itself; `restore` ends with the last
// look of the folder, whose marks the caller checks once more right before it closes.
//
// Zip files are streamed (see Zip::Reader / Zip::Writer): no file is ever held in memory whole.
// The cancel flag is looked at between chunks, so even a huge file stops promptly.
namespace Zip {
class Reader;
}

class BuildArchiveWorker : public QObject
{
    Q_OBJECT

public:
    explicit BuildArchiveWorker(QObject *parent = nullptr);

    // The only value both threads touch: set to 1 by the switcher when it goes away.
    void setCancelFlag(int value) { m_cancelFlag.storeRelease(value); }
    int cancelFlag() const { return m_cancelFlag.loadAcquire(); }

    // Relative paths ("/"-separated) of what an archive of `gameDir` holds: every regular file
    // and every symbolic link (as a link, never followed) outside the excluded top-level names,
    // as the one walk of the game folder finds them.
    static QStringList listEntries(const QString &gameDir, const QStringList &excludedTop);
    // The same, and what the walk could not read (a folder it could not list, ...) in
    // `unreadable` (when set), the system's words for the first of them in `error`, the files'
    // sizes summed in `fileBytes`.
    static QStringList listEntries(const QString &gameDir, const QStringList &excludedTop,
                                   QStringList *unreadable, QString *error, qint64 *fileBytes);
    // Removes the given relative directories under `baseDir` that are empty, deepest first.
    static void removeEmptyDirs(const QString &baseDir, const QStringList &relativeDirs);

signals:
    void progress(int done, int total, const QString &currentPath);
    void finished(bool ok, const QString &error);
    void packEntries(const QStringList &entries);
    // Sent by `applyPack` once it has put back what a stopped application left set aside, when
    // names were taken meanwhile: `taken[i]` (relative) holds another program's file, which the
    // pack neither removes nor writes over; its own old file went back as `placedAs[i]`.
    void packNamesTaken(const QStringList &taken, const QStringList &placedAs);
    // The answer of `measure`: the bytes of its files; what they and their folders take on their
    // volume (BuildStore::footprintOf), in bytes and in entries.
    void measured(qint64 bytes, qint64 allocatedBytes, qint64 entries);
    // The answer of `recordFolder` of that `generation`: the record is on disk, or `error` says
    // why not.
    void folderRecorded(bool ok, const QString &error, int generation);
    // Sent by `recordFolder` of that `generation` before it walks: the volumes mounted below the
    // game folder (RemovalRecord::mountsAt), read before the monotonic instant `readNs` of this
    // machine (Platform::Instant).
    void mountsRead(const QJsonArray &mounts, qint64 readNs, int generation);
    // While `recordFolder` of that `generation` walks: the entries recorded so far, the last of
    // them `currentPath`; at its first entry, then at most ten times a second.
    void recordProgress(int entries, const QString &currentPath, int generation);
    // Sent by `clear` before it deletes anything, and again before its `finished`: what it
    // leaves in the game directory (relative paths of the files and links no proof covers, of
    // what the walk could not read, and of folders that moved away while it ran).
    void leftBehind(const QStringList &paths);
    // Sent by `restore`, `sync` and `lookAgain` right before the `leftBehind` their last look ends
    // with: the folders it went through, as it left them, for one more look (FolderMarks::stand)
    // right before the caller's journal closes.
    void lookMarked(const WorkerTree::FolderMarks &marks);
    // Sent just before the failing `finished` of an operation whose whole-archive check refused
    // the archive (a cancel sends nothing): either the archive itself is unusable, so trying it
    // again cannot help, or the game volume has no room for the `neededBytes` it holds. Also sent
    // (not unusable) when a restore's write fails while the volume lacks room for the rest.
    void archiveRefused(bool unusable, qint64 neededBytes);
    // The file data a pass has moved so far out of all it moves, beside the per-entry `progress`,
    // so a large file moves the bar too: (0, total) when the pass begins, then at most ten
    // times a second while data moves, and once more when the pass is through. `checking`: the
    // pass reads data back to check it (the archive just written, or one about to be restored).
    void dataProgress(qint64 done, qint64 total, const QString &currentPath, bool checking);

// Every slot refuses a game directory that equals, contains or lies inside
// the data root (Paths::checkGameDir) before it touches anything.
public slots:
    // Measures the game directory (BuildStore::footprintOf) here, off the caller's thread: a
    // large one takes long to walk. Answers with `measured`.
    void measure(const QString &gameDir, const QStringList &excludedTop);
    // Ends with the archive read back whole (directory and every entry's CRC). Fails, naming
    // it, when the walk cannot read a part of the game folder: no archive could hold it. With
    // `only`, the archive holds just those relative paths of what the walk finds (files a
    // restore did not write, kept apart from the build it restored). With `leaveOutSameAs` (a
    // save of files of no build before a switch to a build with that archive), what holds the
    // same bytes under the same name as that archive is the target's own and stays out.
    void archive(const QString &gameDir, const QString &tempZipPath, const QStringList &excludeTop,
                 const QStringList &only = QStringList(), const QString &leaveOutSameAs = QString());
    // A new switch or pack application begins: what earlier ones archived or wrote proves nothing
    // any more.
    void beginOperation();
    // The one clear of the game directory. It deletes a file or link only with a proof, in this
    // order of cost: identity (the very file the last `archive` of this operation read into an
    // archive that was read back whole: same file id, size, modification and change time, link
    // text); own output (written by `restore` or `applyPack` in this operation and unchanged
    // since); removal (the folder's files belong to a build whose removal the user confirmed:
    // `removalRecord` names the record `recordFolder` made before, `removalRecordId` its id, both
    // empty for none; it covers the recorded entries that are still the very same and stood in
    // the folder at the confirmation, whose moment by the game volume's clock, less that volume's
    // time grain, is `removalBeforeNs`, and `removalMounts` the volumes then mounted below the
    // folder (RemovalCoverage), so nothing put in later, nothing moved out and back, nothing on a
    // volume mounted since and nothing changed since; a record that is missing or damaged covers
    // nothing); content (one of `archives` holds the same bytes under
    // the same name; each archive's entries are read once, and bytes are compared only for files
    // nothing else proves). Everything else stays and is named by `leftBehind` before anything is
    // deleted. Each file's status is read again through its folder's handle right before it goes,
    // and the deletion acts on that very entry in a folder still at its name
    // (Platform::walkTree); a link is never followed, not even one put in place meanwhile.
    // Folders left empty go.
    void clear(const QString &gameDir, const QStringList &keepTop, const QStringList &archives,
               const QString &removalRecord = QString(), const QString &removalRecordId = QString(),
               qint64 removalBeforeNs = 0, const QJsonArray &removalMounts = QJsonArray());
    // Records the game directory for a removal of the active build (RemovalRecord::write: one
    // walk, status only, `skipTop` left out, the whole folder) at `recordPath` under `recordId`,
    // here rather than on the caller's thread: a large folder takes long to walk. Tells first the
    // volumes mounted below the folder by `mountsRead`, then its count by `recordProgress`, and
    // answers with `folderRecorded`, all carrying `generation`.
    void recordFolder(const QString &gameDir, const QStringList &skipTop, const QString &recordPath,
                      const QString &recordId, int generation = 0);
    // Deletes the record at `recordPath` that a walk queued earlier wrote for a removal that will
    // not come (its question closed, its click refused): queued after that walk and before any
    // later one, it never meets a record a later walk writes.
    void dropRecord(const QString &recordPath);
    // Checks a build archive whole before the game directory is cleared for it: names, clashes,
    // links, what it declares against the room of the game volume in that volume's own units and
    // entries (counting the `reclaimableBytes` and `reclaimableEntries` that the clear gives back,
    // and what the launcher itself writes there meanwhile) and a CRC read of every entry. Writes
    // nothing; progress counts the entries read.
    void verify(const QString &zipPath, const QString &gameDir, const QStringList &forbiddenTop,
                qint64 reclaimableBytes, qint64 reclaimableEntries = 0);
    // Checks the archive whole before it writes anything, so a damaged or hostile archive
    // changes nothing: the directory always, and every entry's data (CRC and size) unless the
    // caller has just had it read through by `verify` (`dataVerified`). Links are placed only
    // when their target, resolved from their own folder, stays inside the game directory (the
    // others are left out). A file already standing where an entry goes is replaced only when
    // this operation archived or wrote it (unchanged since); any other stops the restore.
    // Every file written is recorded as this operation's own output (one cut short too, before it
    // goes). Ends with the sync of the volume and then the last look of the folder, status only:
    // one walk, then passes that read each folder's status again and list again only those that
    // changed, until a pass finds none (a folder whose status is too fresh to tell a change within
    // its time grain is waited for and listed once more). What is neither this operation's own
    // output nor the archive's bytes under the same name (written by another program meanwhile,
    // during the sync or the passes too, or into a folder the clear or the walk had already passed)
    // is named by `leftBehind` right before `finished`; so is each folder still changing after
    // a bounded number of passes that found a change (what comes into it later cannot be told
    // apart). `lookMarked` hands on the folders as the look left them.
    void restore(const QString &zipPath, const QString &gameDir, const QStringList &forbiddenTop,
                 bool dataVerified = false);
    // Checks the pack whole (as `verify`, plus the removal list's bytes as free space) before it
    // deletes anything; never deletes or writes below a folder that is a link. Every file written
    // is recorded as this operation's own output; `packEntries` lists them (a name another program
    // took since a stop is not among them, see packNamesTaken).
    void applyPack(const QString &zipPath, const QString &gameDir, const QStringList &removeRelative,
                   const QStringList &forbiddenTop);
    // Makes everything written to the game directory's volume durable (after a `clear` that no
    // `restore` follows), then, as at the end of `restore`, names by `leftBehind` what the folder
    // holds outside `keepTop` that this operation did not write (nor is, under its name, the same
    // bytes as in `zipPath`, when given), right before `finished`. Also the look anew after a
    // restore whose leftovers were gone before they could be kept.
    void sync(const QString &gameDir, const QStringList &keepTop, const QString &zipPath = QString());
    // Takes up the last look of `restore` or `sync` again once a folder it marked has changed
    // (FolderMarks::stand false): its passes go on from where it ended, listing again only the
    // folders that changed, and its passes that found a change count on. Ends as `restore` does
    // (lookMarked, leftBehind, finished); a look of another folder, or none, starts anew.
    void lookAgain(const QString &gameDir, const QStringList &keepTop, const QString &zipPath = QString());
    // Deletes archives and removed builds' folders the switcher set aside (temporary ".tmp-*.zip"
    // names and ".tmp-*" folders of the builds root, nothing else) here
    // rather than on its thread: deleting a large file takes long. The one slot that reports
    // nothing, so it can be queued before or after any operation; failures are left to the
    // start-up sweep.
    void discard(const QStringList &setAside);

private:
    bool cancelled() const { return m_cancelFlag.loadAcquire() != 0; }
    void fail(const QString &message);
    // Removes the private folder a restore held for its deletions, when it is empty: before the
    // restore's end is told.
    void releaseHeldSetAside();
    void syncWritten(const QString &gameDir);
    // Refuses a game folder among the launcher's files, then checks the archive whole with
    // `options` (its game folder filled in); false after reporting the failure.
    bool checkBeforeWriting(const QString &zipPath, const QString &gameDir, ArchiveCheck::Options options,
                            ArchiveCheck::Result *checked);
    // Writes the reader's current file entry to `target`, replacing a link standing there;
    // false after reporting the failure. `onData` hears of every chunk written. With
    // `stillToWrite` (this entry's bytes and those after it), a write that fails while the volume
    // has less room than that is reported as no room for the archive's `archiveBytes`
    // (archiveRefused) before the failure. `onCutShort` runs when the write stopped part-way,
    // before the failure is reported.
    bool writeFileEntry(Zip::Reader &reader, const QString &entryPath, const QString &target,
                        const QString &zipPath, const QString &cancelText,
                        const std::function<void(qint64)> &onData = {}, qint64 stillToWrite = 0,
                        qint64 archiveBytes = 0, const std::function<void()> &onCutShort = {});

    QAtomicInt m_cancelFlag{0};

    // Makes room for the records of `count` files about to be written in `cleanGameDir`.
    void expectWritten(const QString &cleanGameDir, int count);
    // Records a file this operation just wrote (or began to write) at `target`, unless it is
    // still what stood there before (`before`).
    void recordWritten(const QString &cleanGameDir, const QString &relativePath, const QString &target,
                       const Platform::FileStatus &before);
    // The last look that ends a restore (see `restore`): the relative paths below `cleanGameDir`
    // (outside `keepTop`) that are neither this operation's own output nor, under the same name,
    // the same bytes as in `zipPath` (none when empty), what the look could not read, and the
    // folders still changing when its passes ran out. `again`: goes on from the look held in
    // `m_look` (when it is of this folder), else looks anew.
    QStringList notWrittenHere(const QString &cleanGameDir, const QStringList &keepTop, const QString &zipPath,
                               bool again = false);
    // Emits what the last look of `cleanGameDir` found (lookMarked, leftBehind), then `finished`.
    void endWithLastLook(const QString &cleanGameDir, const QStringList &keepTop, const QString &zipPath, bool again);
    // One pass of the last look over `folder` ("" the root): its names listed again, each entry
    // judged afresh, new folders below it walked whole, and the look's records of it replaced.
    void lookInto(const QString &folder, qint64 passStartMs);
    // Of `candidates` (relative path -> status as walked, below `cleanGameDir`), those `zipPath`
    // holds with the same bytes (a link: the same text) under the same name, still as they were
    // walked; the archive is read once, and bytes are compared only where the sizes agree.
    QSet<QString> sameBytesIn(const QString &zipPath, const QString &cleanGameDir,
                              const QHash<QString, Platform::FileStatus> &candidates);
    // Deletes the file a restore was writing at `relativePath` when the write stopped part-way: its
    // own output (recorded as such first), whose archive still holds it whole.
    void dropCutShort(const QString &cleanGameDir, const QString &relativePath);
    // Makes way for an entry of a restore of `zipPath` (`forFile`: a file, else a link): a file or
    // link standing at `relativePath` is replaced only when this operation archived or wrote it (a
    // file by a file is written over in place); one this operation read into `zipPath` itself is
    // the entry already and stays (`inPlace`). False after reporting the failure.
    bool makeWay(const QString &cleanGameDir, const QString &relativePath, const QString &entryPath, bool forFile,
                 const QString &zipPath, bool *inPlace);

    // Identity proofs: what the last successful `archive` of this operation read back whole,
    // each file as it was when it was read.
    WorkerTree::FileRecords m_archived;
    QString m_archivedGameDir;
    QString m_archivedZip;
    // Own output: what `restore` and `applyPack` wrote in this operation.
    WorkerTree::FileRecords m_written;
    QString m_writtenGameDir;
    // The game folder whose private folder this restore made sure of; empty when none.
    QString m_heldSetAside;
    // The newest change time among the files this operation wrote, per volume (device): that
    // volume's clock had passed it when it was read (a floor for the clock that needs no probe
    // file in the folder).
    QHash<quint64, qint64> m_newestWrittenNs;

    // The last look of the game folder (see `restore`), kept from its end until the next
    // operation so that `lookAgain` goes on from it.
    struct LookedFolder {
        Platform::FileStatus status; // as read right before it was last listed
        qint64 sinceMs = 0;          // when that very status was first read (on `clock`)
        bool holds = false;          // no name in it can have changed since without moving it
    };
    struct LastLook {
        QString root;
        QStringList keepTop;
        bool writtenHere = false;                    // m_written speaks of this folder
        QHash<QString, LookedFolder> folders;
        QHash<QString, Platform::FileStatus> others; // neither own output nor the archive's
        QHash<QString, Platform::FileStatus> targets; // the archive's bytes under their name
        QSet<QString> unreadable;
        QHash<quint64, qint64> floorNs; // per volume, the newest change time read so far
        int changedPasses = 0;
        QElapsedTimer clock;
    };
    LastLook m_look;
};
