#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class StagedFile;
namespace Platform {
struct VolumeRoom;
}

// The note handed in with a seasonal pack: which seasonal build, which revision and which
// download it was. The build switcher keeps it in the index while the pack is applied and
// hands it back after a successful application; it never looks inside.
struct PackNote {
    QString seasonalId;
    int revision = 0;
    QString sha256;

    bool isEmpty() const { return seasonalId.isEmpty() && revision == 0 && sha256.isEmpty(); }
    QJsonObject toJson() const;
    static PackNote fromJson(const QJsonObject &object);
};

// The store of build archives under "<data root>/builds": one folder per build id holding the
// build's zip archive, and "index.json" with the build records and the journal of the
// operation that is changing the game directory.
namespace BuildStore {

// Journal keys of "index.json".
inline constexpr char kState[] = "state";
inline constexpr char kStateIdle[] = "idle";
inline constexpr char kStateSwitching[] = "switching";
inline constexpr char kStateApplying[] = "applying";

QString indexPath();
// The index as it is on disk now; an unreadable or corrupt file reads as the empty object.
QJsonObject loadIndex();
// How the last read found the index file.
enum class IndexRead { Absent, Read, Unreadable };
// The same read, telling an index that exists but cannot be read or parsed from a missing one.
QJsonObject loadIndex(IndexRead *how);
// The marker a switch keeps beside the index from its journal until its restore is complete.
QString switchMarkerPath();
// An index that exists but cannot be read: its bytes are copied to "index.json.bak" (the path
// in `copyPath`; the index's own path when the copy fails) and, once copied, the index is
// written anew. `unknownHolderId` >= 0: the folder is recorded as held by that id, which is
// also kept from every build (keptIds), so the folder counts as files of no build. -1: the new
// index is empty (the folder counts as the active build's). Returns whether the index was
// replaced; false when it was readable or absent, or a step failed.
bool replaceUnreadableIndex(int unknownHolderId, QString *copyPath);

// Ids under which files of no build are kept as archives ("kept" of the index). No build is
// ever given one of them, and a builds file that names one is not taken at its word.
QList<int> keptIds();
bool isKeptId(int id);
// Records the id before anything is saved under it. Returns whether the index is on disk.
bool reserveKeptId(int id);
// Gives back an id reserved for an archive that was never written: its folder goes when empty.
void releaseKeptId(int id);
// Archives of files of no build that a version before "kept" recorded like a build's: an id of
// the index's "builds" whose record bears one of `keptNames` (the kept title, in whichever
// language it was written then), that "kept" lacks and that is not the holder "active" names.
// Each is recorded in "kept" now (when the index takes the write), so that no build is ever
// given its id and deletes the archive with it. Returns those ids, written or not.
QList<int> adoptOlderKeptArchives(const QStringList &keptNames);
// Archives of files of no build that exist: those of the kept ids, and those of numbered
// folders of the builds root whose id `isListed` does not know and no unfinished operation
// names (left by an older version, or by a build whose entry left the builds file).
QStringList keptArchives(const std::function<bool(int)> &isListed);
// Writes the index atomically (the previous file stays whole on any failure).
// Returns whether the new index is on disk.
bool saveIndex(const QJsonObject &index);
// The two halves of saveIndex, for a write whose slow part must come before a last check:
// stageIndex writes `index` beside the index file and makes it durable (the file itself is not
// changed); commitStagedIndex puts it in place with one rename and then syncs the folder.
// Each returns whether its half is done; a commit that fails leaves the old index whole. What a
// stop between the halves leaves goes with removeStaleTempArchives.
bool stageIndex(StagedFile *staged, const QJsonObject &index);
bool commitStagedIndex(StagedFile *staged);
// "Could not save <index>: <the system's reason>" for the last index write that failed.
QString indexSaveFailedText();
// For an index that states what has already happened in the game directory (an operation's work
// is done, or a journal was taken back before anything moved): when the write fails, this session
// holds the index in memory (loadIndex reads it, and the next index write that succeeds carries
// it to disk), so what it believes never rests on the stale file. Returns whether it is on disk.
bool saveIndexOrHold(const QJsonObject &index);
// The same for such an index whose write has just failed (stageIndex or commitStagedIndex): held
// without another write.
void holdIndex(const QJsonObject &index);
// Whether an index is held in memory that the file does not have yet.
bool holdsUnsavedIndex();
// Forgets a held index (a new session starts from the file).
void dropUnsavedIndex();

// Top-level names of the game directory that belong to every build: never archived,
// never cleared and never touched by a pack.
QStringList sharedEntries();

// The build's archive: the newest non-hidden "*.zip" of its folder; empty when there is none.
QString archivePathFor(int buildId);
// A build name turned into a file-name stem (letters, digits, "-" and "_"; at most 48 characters).
QString safeFileName(const QString &buildName);
// "yyyy-MM-dd_<safe name>.zip" for a save made today.
QString archiveFileName(const QString &buildName);
// A fresh "<build dir>/.tmp-<32 hex digits>.zip" for a save in progress.
QString newTempArchivePath(int buildId);

// Bytes of the regular files below `dir`, top-level names in `excludedTop` and symbolic
// links left out.
qint64 directorySize(const QString &dir, const QStringList &excludedTop);
// What the same files take on their volume, counted as `room` counts (Platform::VolumeRoom):
// their bytes, the bytes allocated to them and to their folders, and their entries (files,
// links and folders, the top folder left out): what a clear of them gives back.
struct Footprint {
    qint64 bytes = 0;
    qint64 allocated = 0;
    qint64 entries = 0;
};
Footprint footprintOf(const QString &dir, const QStringList &excludedTop, const Platform::VolumeRoom &room);
// Checks that the builds volume can take an archive of the game directory (its content plus a
// 256 MiB margin). On refusal `error` receives the translated message naming `buildName`.
bool hasSpaceForArchive(const QString &gameDir, const QString &buildName, QString *error);
// The same check for a game directory already measured (`contentBytes`, as directorySize gives).
bool hasSpaceForArchiveOf(qint64 contentBytes, const QString &buildName, QString *error);
// The free bytes that check asks for: the content and the margin.
qint64 roomForArchiveOf(qint64 contentBytes);

// Moves a finished temporary archive to its final name in the build's folder, makes it durable
// and deletes the build's older archives. On failure the temporary archive is deleted, nothing
// else is changed, and `error` receives the translated message.
// With `setAside`, the archives it replaces are not deleted here but renamed to fresh temporary
// names in the build's folder and listed there, for the caller to delete off its thread (a large
// file can take tens of milliseconds to delete); the start-up sweep removes any left behind.
bool commitArchive(int buildId, const QString &buildName, const QString &tempZipPath,
                   QString *finalPath, QString *error, QStringList *setAside = nullptr);

// Renames a file of the build's folder (an archive or a pack) to a fresh temporary name and lists
// it in `setAside`, for the caller to delete off its thread; without a list, for a file elsewhere
// or when the rename fails, deletes it at once.
void setArchiveAside(int buildId, const QString &path, QStringList *setAside);

// Deletes one file or folder set aside by `setArchiveAside`, `commitArchive` or `removeBuild`:
// only a ".tmp-*.zip" file, or a ".tmp-*" folder of the builds root; any other path is left alone.
void deleteSetAside(const QString &path);

// Deletes every ".tmp-*.zip" left in a build folder by a save that never finished, and every
// ".tmp-*" folder of the builds root left by a removal whose deletion never ran.
void removeStaleTempArchives();

// Whether a pack file name is one the seasonal install writes: ".pack-r<revision>.zip".
bool isPackFileName(const QString &fileName);

// The build whose files the game directory holds, as the index records it; -1 when it names
// none or while a switch or pack application is unfinished (its end decides).
int activeBuildId();

// What the index says about the game directory's content.
struct GameDirRecord {
    // A switch or pack application has not completed: the folder is a mix, or still holds the
    // files of a build being removed.
    bool unfinished = false;
    // "active": the build whose files it holds, possibly one removed since; -1 when the folder was
    // never switched (its content is the first build's).
    int activeId = -1;
    // "activeRemoved" equals "active": the user removed that build as the last one and its files
    // stayed in the folder. Without it, an "active" that no listed build has is an unknown holder
    // (an index of an older version, or a builds file that failed to save).
    bool holderRemoved = false;
    // The unfinished switch failed (it is not resumed at start): the folder is as the failure left
    // it, and the user may have written into it since.
    bool failed = false;
    // The folder whose content that holder's files are ("gameDir"); empty in an index written
    // before the key existed, which then speaks of the current game folder.
    QString gameDir;
    // The index exists but cannot be read while a switch's marker says one had not finished:
    // whose files the folder holds is unknown, and it is no build's for certain.
    bool unreadableDuringSwitch = false;
};
GameDirRecord gameDirRecord();
// Records that the game directory `gameDir` now holds this build's files (the game was started on
// them, or the build became the active one on leftovers it may take). Nothing is written while an
// operation is unfinished. A failed write is held for this session (saveIndexOrHold): the files
// are that build's either way. Returns whether the record stands (on disk or held).
bool setActiveBuild(int buildId, const QString &gameDir);
// Records that the user removed `buildId`, the holder of the files of `gameDir`, as the last
// build: its files stay and are nobody's until a build without an archive becomes active on
// them. Returns whether the index is on disk.
bool recordRemovedHolder(int buildId, const QString &gameDir);
// Key of that record; every write of "active" drops it.
inline constexpr char kActiveRemoved[] = "activeRemoved";
// The build whose removal an unfinished switch completes ("dropping"); -1 when there is none.
int pendingRemoval();
// Whether the index still names the id (as the holder of the game directory's files, in the
// journal, with a record, or as a kept id): such an id must not be given to a new build.
bool indexNames(int buildId);
// Whether an unfinished switch or pack application names this build (its folder is still needed).
bool journalNames(int buildId);

// Removes the build's record and folder. Refuses (false, nothing touched) a build that an
// unfinished operation in the journal still names. A negative id gives true.
// With `setAside`, the folder is not deleted here but renamed to a fresh ".tmp-<32 hex digits>"
// folder of the builds root and listed there, for the caller to delete off its thread (a build's
// archive can take hundreds of milliseconds to delete); the start-up sweep removes one left
// behind. When the rename fails, the folder is deleted at once.
bool removeBuild(int buildId, QStringList *setAside = nullptr);

} // namespace BuildStore
