#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The few places where the launcher depends on the operating system. Everything else asks
// here, so the Windows values can be checked on any machine by forcing them in tests.
namespace Platform {

enum class Os { Windows, Linux, MacOs };

Os currentOs();
// Tests only: answer as if running on `os` (and, when not empty, on that CPU architecture).
void force(Os os, const QString &cpuArchitecture = QString());
void resetForced();

// "windows", "linux" or "osx": the OS name of version rules and natives maps.
QString osKey();
// The CPU architecture as Qt reports it ("x86_64", "arm64", "i386", ...).
QString cpuArchitecture();
// Separator of class-path entries on a java command line.
QString classPathSeparator();
// File name of the java executable ("java.exe" on Windows).
QString javaExecutableName();
// File name of the java executable without a console window; empty where there is none.
QString windowlessJavaName();
// Folders whose subfolders are Java installations (S/bin/java): the vendor folders under the
// Program Files roots on Windows, the distribution's JVM folder elsewhere.
QStringList javaVendorFolders();
// Key of this machine in Mojang's Java runtime list.
QString mojangPlatformKey();
// Operating system and architecture names of the Adoptium API.
QString adoptiumOs();
QString adoptiumArchitecture();

// Forces what was written through `handle` (a C runtime descriptor, as QFileDevice::handle()
// gives it, of a file open for writing) to the disk: FlushFileBuffers on Windows, which
// refuses a handle without write access, fsync elsewhere. False when the system refused.
bool flushToDisk(int handle);

// Puts the file `from` in the place of `to` in one step (same folder, same volume); the old
// `to`, if any, is replaced. On Windows a target that another program (a virus scanner, the
// game) holds open for a moment is tried again for about a second, and paths longer than the
// classic 260 characters are passed in their long form. False when it could not be done;
// `to` then keeps what it held.
bool replaceFile(const QString &from, const QString &to);

// Starts a downloaded program on its own, without a shell and without waiting for it.
bool startProgram(const QString &path, QString *error = nullptr);
// Whether startProgram can run the launcher's published setup program, a Windows executable.
// Decided by the system the launcher was built for, not by force(): forcing another OS does
// not make this machine able to run it.
bool canStartSetupProgram();
// Whether this process runs as the superuser (effective user id 0). Never on Windows, where the
// question does not arise in this form. Decided by the running system, not by force().
bool runsAsRoot();
// Shows a folder in the desktop's file manager.
bool openFolder(const QString &path);

// What the file system says of one name, never through a link: a link is reported as the link.
// Two statuses of the same kind whose every field of the entry's own agrees are the very same
// file, unchanged: the change time moves with every write and cannot be put back by a copy tool.
struct FileStatus {
    enum Kind { Missing, File, Link, Folder, Other };
    Kind kind = Missing;
    quint64 device = 0;     // the volume serial number on Windows
    quint64 inode = 0;      // the file index on Windows
    qint64 size = -1;
    qint64 modifiedNs = 0;  // nanoseconds since the epoch
    // The status change time (Windows: the change time of the entry): set by the system at every
    // change, never by a program. A volume that keeps none (FAT, exFAT) gives its modification
    // time here.
    qint64 changedNs = 0;
    QByteArray linkText;    // a link's own text, as stored
    bool exists() const { return kind != Missing; }
    bool operator==(const FileStatus &o) const
    {
        return kind == o.kind && device == o.device && inode == o.inode && size == o.size
               && modifiedNs == o.modifiedNs && changedNs == o.changedNs && linkText == o.linkText;
    }
    bool operator!=(const FileStatus &o) const { return !(*this == o); }
    // A link's text as the name of its target ("/"-separated where the system keeps it so).
    QString linkTarget() const;
};
FileStatus fileStatus(const QString &path);

// The one classification of an entry on Windows, from its attributes and its reparse tag (as
// the system reports them; kept here as numbers so the rule is checked on any machine): a reparse
// point whose tag is a name surrogate (a symbolic link, a mount point or junction, a WSL link,
// any tag of that class) is a link. Any other reparse point (a cloud placeholder, a deduplicated
// file) is the file or folder it stands for; a device is Other.
FileStatus::Kind kindOfWindowsEntry(quint32 attributes, quint32 reparseTag);
// A deletion on Windows first asks for the extended disposition (delete at once with POSIX
// semantics, read-only or not). Given the system's error of that try (0: it succeeded): done, the
// classic disposition where the volume does not know the extended one, or a failure to report.
enum class WindowsDeleteNext { Done, TryClassic, Fail };
WindowsDeleteNext windowsDeleteAfter(quint32 extendedError);
// The text of a symbolic link or a junction from the reparse data the system returns for it
// (FSCTL_GET_REPARSE_POINT): the name as the user sees it, with "/" for "\"; empty for data of
// any other kind or cut short.
QString windowsLinkText(const QByteArray &reparseData);

// What a walk does with the file or link it has just read the status of.
enum class WalkStep { Keep, Delete, Stop };
struct WalkResult {
    bool stopped = false;   // a visit said Stop
    // A deletion the system refused, or an entry no private folder could take (absolute): it
    // stays at its name. Empty when none.
    QString failedPath;
    QString error;          // the system's words for that refusal
    // What the walk could not go through, relative paths: an entry it could not open or read the
    // status of, a folder it could not list, a folder that moved away below the root while
    // the walk was inside it. All of it stays as it was.
    QStringList unreadable;
    QString unreadableError; // the system's words for the first of them
    // Files and links a Delete left, relative paths: the name no longer held the entry the visit
    // was given (another file was put there meanwhile), or its folder moved away; also what a
    // stop had left in a private folder below the root that could not go back.
    QStringList kept;
    // walkBelow: nothing, or something other than a folder (a link included), stands at the
    // place of the folder to walk.
    bool absent = false;
};
// What a walk hears of each folder it comes to, before it lists it: its path relative to the root
// ("" for the root itself) and its status, read before its names are (through its parent's handle
// before it is opened where folders are reached so, through its own handle on Windows and for the
// root): a name added, removed or renamed in it after that moves its change time away from the one
// heard. The answer says whether to go in; a folder not gone into is neither listed nor walked.
using FolderSeen = std::function<bool(const QString &relativeFolder, const FileStatus &status)>;
// The walk of the game folder that serves the save, the clear and the restore: one
// classification of an entry (fileStatus) and one answer for what cannot be read (`unreadable`).
// Walks the tree below the folder `root` (top-level names in `skipTop` and the deletions'
// private folders left out), depth first, and never through a link: each folder is opened
// through its parent's handle without following a link, so a folder replaced by a link while
// the walk runs is never entered. For every regular file and link, `visit(relativePath,
// status)` hears its status as just read through its folder's handle and answers; Delete
// removes that very entry: on Windows through
// the handle whose status was read; elsewhere the name is first moved into a private folder (a
// plain rename to a free name there: nothing else puts names there), and the entry is deleted
// there only when it is still the one whose status the visit was given and the folders on its
// way still stand at their names below the root, checked once per folder visit after that
// visit's moves and before their deletions. Otherwise it goes back without replacing anything
// (as "1~name" and so on where its name was taken meanwhile) and is named in `kept`. Each
// volume met below the root (a mount, a bind mount, a subvolume) has a private folder of its
// own at the top of its first folder (the root's: the one held or kept there, where one
// stands). The private folders keep each entry's path below their folder, and a deleting walk
// puts back what a stop left in one below the root before it walks that folder. Where a full
// volume has no room for a private folder, the name is moved aside within its own folder instead
// (a rename needs no room), under a private name that carries the name it had (bound to the
// entry's file id where it fits), recorded first with that name, and deleted there the same way;
// the run that moved it never visits it, and putBackSetAside, or any later walk that meets it
// wherever its folder went (also with the record lost), gives it its name back before visiting. Other kinds (devices, pipes) are not visited and stay. With `removeEmptyFolders`, a
// folder found empty once its own walk is through goes as well. Stops at the first deletion the
// system refuses and at the first entry that cannot be moved aside (no private folder can be made
// on its volume and the rename in place is refused too, a read-only volume, ...): it stays.
// `entered` (when set) hears every folder the walk goes into, the root first (relative path ""):
// its status, read through the walk's own handle once its names are listed and before any entry
// in it is visited or anything in it changes, and the identity of the mount it lies on.
// `seen`, when given, hears each folder before it is listed and may keep the walk out of it.
struct FolderStatus {
    FileStatus status;
    QString mount; // MountPoint::mount of the mount it lies on; empty where the system cannot tell
};
using FolderEntered = std::function<void(const QString &relativeFolder, const FolderStatus &status)>;
WalkResult walkTree(const QString &root, const QStringList &skipTop,
                    const std::function<WalkStep(const QString &relativePath, const FileStatus &status)> &visit,
                    bool removeEmptyFolders, const FolderEntered &entered = {}, const FolderSeen &seen = FolderSeen());
// A reading walk, as walkTree's, of the one folder `relativeFolder` below `root` and what lies
// below it ("" the root itself, with `skipTop` left out; elsewhere nothing is skipped), reached
// from the root through folder handles that never follow a link (the root's own name is followed
// once, as by walkTree). `seen` hears that folder first, then each folder below it. Nothing, or
// something other than a folder, at its place (a link on the way too): `absent`, nothing walked.
WalkResult walkBelow(const QString &root, const QString &relativeFolder, const QStringList &skipTop,
                     const std::function<WalkStep(const QString &relativePath, const FileStatus &status)> &visit,
                     const FolderSeen &seen);
// Removes the one file or link `relativePath` below `root`, reaching it through folder handles
// that never follow a link (a path with a link on the way is left alone, true). `confirm` hears
// its status right before the deletion and may refuse it (true, nothing deleted); the deletion
// then acts on that very entry, as in walkTree (an entry put there meanwhile stays: true, nothing
// deleted). False with `error` set when the system refused the deletion, or when a folder
// stands there.
bool removeBelow(const QString &root, const QString &relativePath,
                 const std::function<bool(const FileStatus &status)> &confirm, QString *error);
// The deletions' private folders, at the top of a walked tree (and at the top of the first
// folder of each other volume below it), hold a file only between its move and its deletion; a
// stop in between leaves it there, never in an archive. Each takes a name nothing holds: a fixed
// lead and 16 hexadecimal digits drawn when it is made (`token`).
QString setAsideFolderName(quint64 token);
// Whether `name` (one name, no path) is the name of a private folder this launcher made: the
// form above with a token it recorded before it made the folder, or before it moved an entry
// aside under that name within the entry's own folder (see walkTree, useSetAsideRecord). An
// entry a user named like it (or like an older version's), even with the very lead and digits,
// stays the user's: walked, saved and cleared as any other. Only a folder of that name, never a
// link or a file, is the launcher's.
bool isSetAsideFolderName(const QString &name);
bool isSetAsideFolderName(const char *name); // the same for a name as the system gives it
// The file of the launcher's own data (in its builds folder) where each private folder's token
// and place are recorded, and written to the disk, before the folder is made, so that a later
// start knows its own folders from a user's of the same name. An empty path (or a file whose
// folder does not exist) keeps the record in this process's memory only: then only the folders
// this process made are its own. Named by the build switcher when it is made; it stays named for
// the process, as the data root does.
void useSetAsideRecord(const QString &file);
// Tests only: count `token` as one the launcher recorded, as if it had made a folder under it
// (to put in place what a stop of an earlier run would leave).
void adoptSetAsideToken(quint64 token);
// Keeps a private folder standing at the top of `root` (never through a link) from now on,
// between operations too: made when none stands (its token recorded as the one kept there, any
// other recorded for `root` then only a leftover), and reused by every later hold, walk and
// removal below `root`, which then never need a new folder. A volume that is full by the time
// a switch starts still has it, and a rename into it needs no room. False when none stands and
// none can be made (`error`, when given: the system's words).
bool keepSetAside(const QString &root, QString *error = nullptr);
// The name of the folder kept standing at the top of `root` (keepSetAside), as recorded; empty
// when none is.
QString keptSetAside(const QString &root);
// The folder kept at the top of `root` (keepSetAside) when something stands in it while the
// caller knows that no stopped deletion can have left anything there (no operation on `root` is
// unfinished): a user put it there, or made a folder of the very name again. It is the user's from
// now on: its record goes, so it is walked, saved and cleared at its place like any entry of the
// user's, and the next keepSetAside makes another. Nothing is moved. Returns whether it was given
// up; false for an empty one, one held right now, or none.
bool disownKeptSetAside(const QString &root);
// At a start: of the launcher's recorded private folders, each that stands empty and is not the
// one kept for `keptRoot` goes (a stop left it, or a game folder left since); one with something
// in it stays for the put-back of the next deletion there; records of folders that are gone go.
// With a `keptRoot` that is a folder, its kept folder stands again when there is room. An empty
// `keptRoot` leaves every kept folder as it is.
void tidySetAside(const QString &keptRoot);
// Makes the private folder at the top of `root` (never through a link) and holds it until
// `releaseSetAside`: a deletion below `root` then still finds room to move a name aside once the
// volume is full, and no put-back or walk removes it meanwhile. The folder kept at `root`
// (keepSetAside), where one stands, is the one held. Holds nest; the folder of an earlier hold
// that still stands serves a later one. False when none could be made (`error`, when given: the
// system's words).
bool holdSetAside(const QString &root, QString *error = nullptr);
// Lets go of a hold; the last one removes the held folder when it is empty (it stays while
// anything is in it, and always when it is the folder kept there).
void releaseSetAside(const QString &root);
// Puts what a stopped deletion left in the private folder of `root`, in those at the top of the
// mounts below it, and aside within its own folder below `root`, back where it was (making
// missing folders on its way, never through a link), never replacing anything:
// where its name is taken it goes back as "1~name", "2~name" and so on. Removes the emptied
// folder. Returns the relative paths of what could not go back (it stays in the private folder).
// With `renamed`, what went back under another name is told there, each as its own relative path
// (the name now taken by another entry) and the one it went back as.
struct PutBackRenamed {
    QString taken;
    QString placedAs;
};
QStringList putBackSetAside(const QString &root, QList<PutBackRenamed> *renamed = nullptr);
// What an earlier run moved aside within one of the folders `relativeFolders` below `root` (each
// reached never through a link) and that its private name or the record still tells, back under
// its own name, as every walk of such a folder does: for a step that deletes named paths without
// a walk, where the record that putBackSetAside goes by is lost or names another place.
void putBackLeftAsideIn(const QString &root, const QStringList &relativeFolders, QList<PutBackRenamed> *renamed = nullptr);

// An instant by this machine's own clocks, read without touching any volume (so on any thread,
// the window's included): its monotonic clock, which nothing sets, and its system clock, which a
// setting or a suspend of the machine moves on. Nanoseconds.
struct Instant {
    qint64 monotonicNs = 0;
    qint64 systemNs = 0;
};
Instant instantNow();
// How long after `earlier` `later` came, by the longer of the two clocks' spans (0 when neither
// moved on): a volume's clock moves on by no more between them, be it this machine's system
// clock (set forward, or run on through a suspend) or another machine's that keeps time with it.
qint64 spanBetween(const Instant &earlier, const Instant &later);

// The time now by the clock of the volume that holds the folder `root`, in nanoseconds since the
// epoch: the change time the volume stamps on an entry made there for the moment (a file without
// a name where the system has them, else the deletions' private folder at the top of `root`,
// touched, or made and removed again; on a volume too full for any of them, `root` itself,
// touched: its mode set to what it is). Never this process's clock, which may run ahead of or
// behind the volume's. `grainNs` (when set) gets how far apart two stamps of that volume may lie
// for the same moment: about two seconds for a volume that keeps whole (or two) seconds, some
// milliseconds for the kernel's coarse clock. -1 when no entry can be made or read there, with
// the system's words for why in `why` (when set).
qint64 volumeNow(const QString &root, qint64 *grainNs, QString *why = nullptr);

// The one rule for file times against a moment of a volume's clock (volumeNow). How far apart two
// stamps of the volume that gave `stampNs` may lie for one moment: about two seconds for a stamp on
// a whole second (a volume that keeps whole, or two, seconds), kFinestTimeGrainNs (the kernel's
// coarse clock) for any other.
constexpr qint64 kFinestTimeGrainNs = 20000000;
qint64 timeGrainNs(qint64 stampNs);
// Whether the change time `timeNs` of an entry (FileStatus::changedNs; never its modification
// time, which programs set at will) lies clearly before `instantNs` (a moment by the volume's own
// clock; -1, unknown: never), by the larger of the time's own grain and the moment's
// (`instantGrainNs`): a change made within that grain of the moment could leave the times as they
// were before it. Each time is judged by its own grain: a volume with whole-second times mounted
// below a folder whose volume keeps fine ones stamps its own entries.
bool settledBefore(qint64 timeNs, qint64 instantNs, qint64 instantGrainNs);
// The same against a moment kept already less its volume's grain (`markNs`, as a journal keeps
// it; 0 or less: unknown, never), that grain no longer known but at least the finest: a time of
// the finest grain lies before the mark, a coarser one as much further before it as its grain is
// coarser. Never later than the rule itself asks, earlier by up to one coarse grain.
bool settledBeforeMark(qint64 timeNs, qint64 markNs);

// A volume mounted below a folder: its mount point relative to that folder ("/"-separated), and
// an identity that no other mount shares, not even the same volume mounted there again (on Linux
// the kernel's unique mount id, never reused while the system runs, with the boot it belongs to).
struct MountPoint {
    QString at;
    QString mount;
};
// The volumes mounted strictly below `folder` now (on Linux from the calling thread's mount table), sorted by
// their mount points; a mount hidden under another one is not among them. Empty where the system
// cannot tell, and on Windows, where a volume below a folder is reached through a mount point (a
// link, which no walk follows).
QList<MountPoint> mountedBelow(const QString &folder);

// Bytes available to this user on the volume that holds `path` (or, when it does not exist yet,
// its nearest existing parent); -1 when the system cannot tell. Every free-space rule asks here.
qint64 bytesAvailable(const QString &path);
// The room on the volume that holds `path` (or its nearest existing parent) in the volume's own
// terms, for what must fit whole: files take whole allocation units, and every file, link and
// folder takes an entry. False when the system cannot tell.
struct VolumeRoom {
    qint64 unit = 1;           // bytes of one allocation unit (a block, a cluster)
    qint64 freeUnits = 0;      // units available to this user
    qint64 freeEntries = -1;   // entries (inodes) available to this user; -1: the volume counts none
    qint64 folderBytes = 0;    // what a new, empty folder takes: a unit where folders hold blocks
    qint64 availableBytes() const { return freeUnits > (qint64(1) << 62) / unit ? qint64(1) << 62 : freeUnits * unit; }
    // `bytes` of a file as the volume allocates them.
    qint64 allocated(qint64 bytes) const { return bytes <= 0 ? 0 : (bytes + unit - 1) / unit * unit; }
};
bool volumeRoom(const QString &path, VolumeRoom *room);
// Tests only: answer `bytes` for `root` and every path below it, as if that volume were that
// full (volumeRoom then counts bytes, with no limit on entries); a negative `bytes` takes the
// answer back. Safe to call while another thread asks.
void forceBytesAvailable(const QString &root, qint64 bytes);
void resetForcedBytesAvailable();

} // namespace Platform
