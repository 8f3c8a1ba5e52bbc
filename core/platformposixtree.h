#pragma once

// What the POSIX walk of a folder tree (platformtreeposix.cpp), the private folders and the put-back
// of what a stopped deletion left in one (platformsetaside.cpp), their record
// (platformsetasiderecord.cpp), the volume's clock (platformclock.cpp) and the mounts
// (platformmounts.cpp) share: reading an entry and a folder through folder handles that never
// follow a link, and what the record knows. Only
// those files include it.

#include "core/platform.h"

#ifndef Q_OS_WIN

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstring>
#include <vector>

namespace Platform {
namespace PosixTree {

// The deletions' private folders at the top of a walked root and of each other volume below it
// (see setAsideFolderName): a new one at the top of `topFd` (the folder `topPath`) under a name
// nothing holds, its token recorded first (as the one kept there, with `kept`), opened; -1 with
// errno set when none can be made, and the words for it in `why` (the system's, or the record's).
int makeSetAside(int topFd, const QString &topPath, QByteArray *name, bool kept = false, QString *why = nullptr);
// The record: the token of a private folder about to be made at the top of `cleanTop`, recorded
// (durably, where the record has a file) before it is made; false with `why` set when that could
// not be done.
bool recordSetAside(quint64 token, const QString &cleanTop, bool kept, QString *why);
// The private name under which the entry `own` of the folder `folderFd`, whose file id is
// `fileId`, goes aside within that folder: the private folders' form with `token`, followed by a
// check bound to the file id and its own name, so that the name tells its own name even where the
// record is lost; the token's name alone where that would be longer than the folder takes.
QByteArray inPlaceAsideName(int folderFd, quint64 token, const char *own, quint64 fileId);
// The same for an entry about to be moved aside within its own folder `cleanFolder` (no private
// folder could be had on a full volume) under the name `aside` (inPlaceAsideName), with its own
// name `entry`.
bool recordInPlace(quint64 token, const QString &cleanFolder, const QByteArray &entry, const QByteArray &aside,
                   QString *why);
// What `token` named is gone (or was never made): only in memory, the next write leaves it out.
void forgetSetAside(quint64 token);
// The token in a name of the private folders' form, or of an entry's private name within its own
// folder; false for any other name.
bool tokenOfName(const char *name, quint64 *token);
// Whether `name` is that of an entry this process moved aside within its own folder and has not
// deleted or put back yet: no walk visits it meanwhile.
bool isInPlaceAside(const char *name);
// Whether the file or link `name` (of `status`) is what an earlier run moved aside within its own
// folder, wherever that folder is now: a private name the record names with its token, or one
// that proves itself (its check bound to this very entry's file id and the own name it carries).
// Its own name goes to `own`, its token to `token`. A name that only looks like one is a user's.
bool leftAsideInPlace(const char *name, const FileStatus &status, QByteArray *own, quint64 *token);
struct RecordedSetAside {
    quint64 token = 0;
    QString root;  // where the folder was made, or the folder that holds the entry
    bool kept = false;
    QByteArray entry; // an entry moved aside in its own folder: its own name; empty for a folder
    QByteArray aside; // the private name: the folder's, or the entry's within its own folder
};
QList<RecordedSetAside> recordedSetAside();
// Drops the records of `drop` and makes `demote` leftovers, and writes the record.
void amendSetAside(const QList<quint64> &drop, const QList<quint64> &demote);
// The name of the private folder a deletion at the top of `cleanRoot` uses without making one:
// the one held there (holdSetAside), else the one kept there (keepSetAside); empty when neither.
QByteArray heldSetAside(const QString &cleanRoot);

// `name` relative to `dirFd` (AT_FDCWD: a path), never followed when it is a link. Missing with
// errno set when the system could not tell.
FileStatus statusAt(int dirFd, const char *name);
// The folder open at `fd`, with the identity of the mount it lies on.
FolderStatus folderStatusOf(int fd);
// A folder below `dirFd`, opened only when the name is a folder and not a link to one; -1 else.
int openFolderAt(int dirFd, const char *name);
// The system's words for an error number.
QString systemWords(int error);

// The names of one folder, read whole before any of them is deleted, in one buffer (a folder of
// thousands of files costs little more than their names' bytes).
struct Names {
    QByteArray bytes;         // each name followed by its NUL
    std::vector<int> starts;
    const char *at(size_t k) const { return bytes.constData() + starts[k]; }
    bool contains(const char *name) const
    {
        for (size_t k = 0; k < starts.size(); ++k) {
            if (std::strcmp(at(k), name) == 0)
                return true;
        }
        return false;
    }
};
// False with `error` set when the folder could not be listed to its end.
bool namesIn(int dirFd, Names *names, int *error);

// Puts `from` back into the folder `toFd` under `name`, or, where that is taken, under the first
// free "1~name" ... "9~name", never replacing anything. The name it now has goes to `placedAs`.
bool putBackNamed(int fromFd, const char *from, int toFd, const char *name, QByteArray *placedAs);
// Empties the private folders at the top of `topFd` (a walked root, or the first folder of another
// volume below it) back into the tree below `topFd`, and removes each when nothing stays in it,
// but for those in `standing` (the held and the kept one). What stays is named in `stays`,
// relative to the root (`topRelative`: where `topFd` lies); what went back under another name, in
// `renamed` (when set).
void putBackFrom(int topFd, const QString &topRelative, QStringList *stays, QList<PutBackRenamed> *renamed = nullptr,
                 const QList<QByteArray> &standing = {});
// Whether `names` (of a volume's first folder) hold a private folder's name.
bool holdsSetAsideName(const Names &names);
// Gives each entry among `names` of the folder `folderFd` that an earlier run left aside within
// its own folder (leftAsideInPlace) its own name back, never replacing anything ("1~name" and so
// on where it is taken); its record goes. What cannot go back stays under its private name, an
// entry as any other. True when anything went back. With `renamed`, what went back under another
// name is told there, with `relative` (where the folder lies below the root, "" or ending in "/").
bool putBackLeftInPlace(int folderFd, const Names &names, const QString &relative = QString(),
                        QList<PutBackRenamed> *renamed = nullptr);

} // namespace PosixTree
} // namespace Platform

#endif
