#pragma once

// What a removal of the active build covers: the game folder as it stood when the user
// confirmed the removal, recorded whole while the question was open (a confirmation waits for
// that walk to end; its moment says what of it counts). The removal's switch, or the start that
// resumes it, may drop exactly the recorded entries that are still the very same (file id, kind,
// size, modification and change time, link text, the place of their volume): anything put in
// later, on another volume, or changed since is kept and named.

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
// `id` at `recordPath`, synced, before it returns. Each entry is tied to the place of its
// volume's mount root below `gameDir`, not to a device number, so a volume attached again under
// another number still matches. `recorded` (when set) hears of each entry once it is in the
// record: how many are, and its relative path. False with `error` set when the walk was cancelled
// (`cancelled` answers true) or the record could not be written; nothing is left then.
bool write(const QString &recordPath, const QString &id, const QString &gameDir, const QStringList &skipTop,
           const std::function<bool()> &cancelled, QString *error,
           const std::function<void(quint64 entries, const QString &relativePath)> &recorded = {});

// Reads the record at `recordPath` into `records` (sealed), each entry with the device its place
// holds now; an entry whose place is no mount root any more is left out. False, with `records`
// left empty, when it is missing, damaged or cut short, of an older layout, or was made under
// another id or for another folder: such a record proves nothing.
bool read(const QString &recordPath, const QString &id, const QString &gameDir, WorkerTree::FileRecords *records);

// The volumes mounted below `gameDir` at this moment, for the journal of a confirmation
// (kRemovalMounts): read when the user confirms, so that an entry on a volume mounted only after
// it is not taken for one that stood at the confirmation.
QJsonArray mountsAt(const QString &gameDir);

// Removes the record once no journal names it any more.
void remove(const QString &recordPath);

} // namespace RemovalRecord
