#pragma once

// What a removal of the active build covers: the game folder as it stood when the user
// confirmed the removal, recorded whole while the question was open (a confirmation waits for
// that walk to end). The removal's switch, or the start that resumes it, may drop only recorded
// entries that are still the very same (file id, kind, size, modification and change time, link
// text, the mount point of their volume) and that stood in the folder at the confirmation
// (RemovalCoverage): anything put in later, on another volume, or changed since is kept and named.

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace WorkerTree {
class FileRecords;
}

namespace RemovalRecord {

// The record beside the switch journal in the builds folder: one at a time, named by the journal
// of the removal it stands for.
QString path();
// A fresh id for a new record: the journal names it, the record repeats it, so neither is ever
// read with another's partner.
QString newId();

// Walks `gameDir` (status only, the walk of the save, leaving out `skipTop`) and writes the record
// `id` at `recordPath`, synced, before it returns. Each entry is tied to the mount point of its
// volume below `gameDir` ("" for the folder's own volume), not to a device number, so a volume
// attached again under another number still matches (whether a volume below the folder is
// covered at all, its identity tells: see mountsAt). `recorded` (when set) hears of each entry
// once it is in the record: how many are, and its relative path. False with `error` set when the
// walk was cancelled (`cancelled` answers true) or the record could not be written; nothing is
// left then.
bool write(const QString &recordPath, const QString &id, const QString &gameDir, const QStringList &skipTop,
           const std::function<bool()> &cancelled, QString *error,
           const std::function<void(quint64 entries, const QString &relativePath)> &recorded = {});

// Reads the record at `recordPath` into `records` (sealed), each entry with the device mounted at
// its mount point now; an entry whose mount point is no mount root any more is left out. False, with `records`
// left empty, when it is missing, damaged or cut short, of an older layout, or was made under
// another id or for another folder: such a record proves nothing.
bool read(const QString &recordPath, const QString &id, const QString &gameDir, WorkerTree::FileRecords *records);

// The volumes mounted strictly below `gameDir` at this moment, for the journal of a confirmation
// (kRemovalMounts): read before the click and again after it, so that an entry on a volume
// mounted in between or after, the same volume mounted again included, is not taken for one that
// stood at the confirmation. Each is an object with its mount point relative to the folder (kMountPointKey,
// "/"-separated) and an identity no other mount shares (kMountKey, Platform::MountPoint).
inline constexpr char kMountPointKey[] = "at";
inline constexpr char kMountKey[] = "mount";
QJsonArray mountsAt(const QString &gameDir);

// Beside the record: the folders a clear under it found standing since before the confirmation
// (RemovalCoverage), bound to the record's id, so that a clear stopped part-way and resumed still
// knows them once its own deletions have changed them. Goes with the record.
QString foldersPath(const QString &recordPath);
// Writes that list (relative folder path -> file id) for the record `id` of `gameDir`, synced with
// its rename; false with `error` set when it could not be.
bool writeFolders(const QString &recordPath, const QString &id, const QString &gameDir,
                  const QHash<QString, quint64> &folders, QString *error);
// The list beside the record at `recordPath`, made under `id` for `gameDir`; empty when it is
// missing, damaged, or another record's or folder's.
QHash<QString, quint64> readFolders(const QString &recordPath, const QString &id, const QString &gameDir);

// Removes the record (and the folders' list beside it) once no journal names it any more.
void remove(const QString &recordPath);

} // namespace RemovalRecord
