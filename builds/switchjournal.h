#pragma once

// The journal of the build switcher in the build index: its keys and the markers beside it, shared
// by the switch itself, the leftovers it keeps, and pack application, removal and recovery.

#include "builds/buildstore.h"

#include <QJsonObject>
#include <QLatin1String>
#include <QString>

class StagedFile;

namespace SwitchJournal {

inline const QLatin1String kFrom("from");
inline const QLatin1String kTo("to");
inline const QLatin1String kBuilds("builds");
inline const QLatin1String kActive("active");
inline const QLatin1String kGameDir("gameDir");
inline const QLatin1String kPack("pack");
inline const QLatin1String kPackName("packName");
inline const QLatin1String kPackRemove("packRemove");
inline const QLatin1String kPackNote("packNote");
// Set with "switching": the switch keeps the marker file below until its restore is complete.
inline const QLatin1String kRestorePending("restorePending");
// Set while a failed switch puts the saved build back: the id of the build that failed.
inline const QLatin1String kRollbackOf("rollbackOf");
// Set with "switching" when the active build is removed: the removed build, whose files the
// switch drops; the removal is completed by the next start when a stop cut it short.
inline const QLatin1String kDropping("dropping");
// Set with "dropping": the id of the record of the folder made at the user's confirmation
// (RemovalRecord). The removal covers only the entries it holds, still the very same; without a
// readable record of that id it covers nothing.
inline const QLatin1String kRemovalRecord("removalRecord");
// Set with "removalRecord": the moment the user confirmed the removal by the game volume's own
// clock, less that volume's time grain (nanoseconds since the epoch, as decimal text). The record
// covers only entries whose change times lie before it; a journal without it
// (written by an older version) covers nothing.
inline const QLatin1String kRemovalBefore("removalBefore");
// Set with "removalBefore": the volumes mounted below the game folder at the confirmation
// (RemovalRecord::mountsAt). An entry on a volume that was not mounted at its mount point then
// is no entry that stood at the confirmation, and the removal does not cover it.
inline const QLatin1String kRemovalMounts("removalMounts");
// What older versions set with "dropping" instead (the time of the confirmation): it proves
// nothing now, and goes when the journal closes.
inline const QLatin1String kConfirmedAt("removalConfirmedAt");
// Set with "switching" when that switch failed and left the journal unfinished: the next start
// says so instead of restoring again, and the user retries by choosing the build.
inline const QLatin1String kFailed("failed");
// Set with "failed" when the cause is known: the target's archive that its check found unusable,
// or the bytes it needs that the game volume had no room for.
inline const QLatin1String kFailedArchive("failedArchive");
inline const QLatin1String kFailedNoRoom("failedNoRoom");
inline const QLatin1String kActiveRemoved(BuildStore::kActiveRemoved);

QString stateOf(const QJsonObject &index);

// The marker exists from the journal's "switching" until the target is fully restored. When the
// final "idle" write fails, its absence tells the next start that nothing is left to redo, so
// a directory the user has played in since is never cleared a second time.
QString restoreMarkerPath();

// Exists from the journal of a removal of the active build until the builds file no longer lists
// that build: while it does, the user has not been told the build is gone (a stop, or a builds
// file that refused the write), so the next start takes the removal back instead of completing it.
QString removalMarkerPath();

// Writes the removal marker (an empty file: it needs no room for data). Besides a removal not yet
// confirmed, it stands for a removal's switch that failed: the files in the folder are then no
// longer only the removed build's, so the removal proves nothing of them.
bool writeRemovalMarker(QString *error);

// Whether the journal holds a switch whose clear or restore has not completed.
bool switchUnfinished(const QJsonObject &index);

// The journal's pack file, when it is one the seasonal install wrote and it is still there.
QString journalPackPath(const QJsonObject &index);

QString targetName(const QJsonObject &index, int to);

bool sameDir(const QString &a, const QString &b);

bool writeRestoreMarker(QString *error);

// Writes `index`, a journal that opens an operation ("restorePending"), with its marker written
// first so that the journal is never on disk without it. The marker revives whatever journal the
// file holds: a close this session holds in memory goes to disk before it, and a marker this call
// put in place goes again when the journal cannot be written, so a refused step leaves the file
// as it found it. False, with `error` set, when either write is refused.
bool writeOpenJournal(const QJsonObject &index, QString *error);

// The work under the journal is complete and on disk: the marker goes first (a removal needs no
// free space), so a journal whose closing write fails is known to be complete at the next start.
void removeRestoreMarker();

// A pack application whose files were all written: its marker went before the journal's
// closing write, which then failed.
bool packApplied(const QJsonObject &index);

// How a closing write may end: only on disk (the folder is about to change on its word), or held
// in memory when the file refuses it (the work it records has happened; the older journal on
// disk is safe to resume under the clear's proofs).
enum class CloseWrite { OnDisk, MayBeHeld };
// The one way a journal is closed: `index` with no operation left in it, the folder `gameDir`
// recorded as holding `activeId`'s files ("active" left as it is for -1, "gameDir" for an empty
// one). Returns whether it is on disk; the record of a removal the journal named goes once it is.
bool writeClosed(const QJsonObject &index, int activeId, const QString &gameDir, CloseWrite how);
// The close of a switch whose files are in place, in two halves, so that a last look at the
// folder can come between the slow write and the close: stageClosed writes the closed journal
// (as writeClosed would) beside the index and makes it durable, nothing changed yet; closeRestored
// then removes the marker and renames the staged journal into place. Without a staged journal (its
// write failed), or when its rename is refused, the closed journal is held in memory, as
// writeClosed(MayBeHeld) holds one whose write fails.
bool stageClosed(StagedFile *staged, const QJsonObject &index, int activeId, const QString &gameDir);
void closeRestored(StagedFile *staged, const QJsonObject &index, int activeId, const QString &gameDir);

} // namespace SwitchJournal
