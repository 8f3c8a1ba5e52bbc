#pragma once

// How a deleting walk of the POSIX tree (platformtreeposix.cpp) moves each entry aside before it
// deletes it: the way down from the root to the folder it is in, that way's aside folders in the
// volumes' private folders, and the moves that wait in its deepest level. Only that file
// includes it.

#include "core/deletionwatch.h"
#include "core/platform.h"
#include "core/platformposixtree.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace PosixTree {

// Whether the volume of the folder `fd` has a free block and a free entry (inode) for this user
// (a volume that counts no entries has no limit on them): a new private folder may be made there
// again.
inline bool hasRoom(int fd)
{
    struct statvfs vfs;
    return ::fstatvfs(fd, &vfs) == 0 && vfs.f_bavail > 0 && (vfs.f_files == 0 || vfs.f_favail > 0);
}

// The very entry a status was read of: moving a name changes its change time, nothing else.
inline bool sameEntry(const FileStatus &a, const FileStatus &b)
{
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size
           && a.modifiedNs == b.modifiedNs && a.linkText == b.linkText;
}


// Which folder a handle holds, and the volume it lies on as a rename sees it: its device (a btrfs
// subvolume has its own) and its mount (a bind mount of the same device is another one to a
// rename).
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    quint64 mount = 0; // 0 where the system cannot tell
};

inline bool folderIdOf(int fd, FolderId *id)
{
#if defined(Q_OS_LINUX) && defined(STATX_MNT_ID)
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) == 0) {
        id->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        id->inode = sx.stx_ino;
        id->mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
        return true;
    }
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    id->mount = 0;
    return true;
}

// The folders from the root down to the one a walk is in, each as it was opened: the way a
// deletion checks before it acts.
struct Way {
    struct Level {
        int fd;
        const char *name; // in the folder above; null for the root
        FolderId id;
        QString relative; // "" for the root
        bool volumeTop;   // its volume's private folder lies at its top (the root's too)
    };
    std::vector<Level> levels;

    static bool sameVolume(const FolderId &a, const FolderId &b) { return a.device == b.device && a.mount == b.mount; }
    void push(int fd, const char *name, const FolderId &id, const QString &relative)
    {
        const bool top = levels.empty() || !sameVolume(levels.back().id, id);
        levels.push_back({fd, name, id, relative, top});
    }
    const Level &deepest() const { return levels.back(); }

    // The first level that no longer stands at its name in the level above; 0 when all do.
    size_t broken() const
    {
        for (size_t k = 1; k < levels.size(); ++k) {
            struct stat st;
            if (::fstatat(levels[k - 1].fd, levels[k].name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
                || st.st_dev != levels[k].id.device || st.st_ino != levels[k].id.inode)
                return k;
        }
        return 0;
    }
};

// Where the names of each level of the way are moved before their entries are deleted: its aside
// folder in its volume's private folder (one per volume met below the root, at the top of that
// volume's first folder), each mirroring the relative paths below that folder, so that whatever
// a stop leaves there goes back to its own path.
struct AsideFolders {
    enum class Placement {
        Untried,  // not needed yet
        None,     // none could be had (`failure` says why)
        Made,     // made by this walk: every name in it is free; it goes once empty
        Standing, // stood before (the root's held private folder, or one a stop left): names checked
        Borrowed, // a full volume had no room for it: the aside folder of a level above, not its to close
    };
    struct Spot {
        int fd = -1;
        Placement placement = Placement::Untried;
        QByteArray asideName = {}; // at a volume's top: the name of its private folder
    };
    explicit AsideFolders(const Way &walked) : way(walked) {}
    const Way &way;
    std::vector<Spot> spots;  // one per level of the way
    QByteArray heldTop;       // the root's private folder held for the whole operation (or kept); empty when none
    QString rootPath;         // the walked root, absolute
    int failure = 0;          // why the last aside folder could not be had

    void push() { spots.emplace_back(); }
    // The aside folder of level `k`, had on first use; -1 (and `failure` set) where none can be had.
    int of(size_t k)
    {
        Spot &spot = spots[k];
        if (spot.placement != Placement::Untried)
            return spot.fd;
        const Way::Level &level = way.levels[k];
        if (level.volumeTop)
            return topOf(k);
        const int parent = of(k - 1);
        spot.placement = Placement::None;
        if (parent < 0)
            return -1;
        errno = 0;
        const bool made = ::mkdirat(parent, level.name, 0700) == 0;
        const int notMade = made ? 0 : errno;
        spot.fd = openFolderAt(parent, level.name);
        if (spot.fd >= 0) {
            spot.placement = made ? Placement::Made : Placement::Standing;
        } else if (notMade == ENOSPC || notMade == EDQUOT) {
            // A full volume still takes a rename into a folder that stands: the nearest aside
            // folder above, up to the private folder itself, under a free name there. A stop before the
            // deletion then puts the entry back one or more folders higher than it was: kept and
            // named, never lost.
            spot.fd = parent;
            spot.placement = Placement::Borrowed;
        } else {
            failure = notMade != 0 && notMade != EEXIST ? notMade : errno; // why none stands there
        }
        return spot.fd;
    }
    // Whether every name in the aside folder of level `k` is free.
    bool fresh(size_t k) const { return spots[k].placement == Placement::Made; }
    // The folder of level `k`, absolute.
    QString folderPath(size_t k) const
    {
        const QString &relative = way.levels[k].relative;
        return relative.isEmpty() ? rootPath : rootPath + QLatin1Char('/') + relative.chopped(1);
    }
    // The places that could not be had are tried again at their next use (room was given back).
    void retry()
    {
        for (Spot &spot : spots) {
            if (spot.placement == Placement::None)
                spot.placement = Placement::Untried;
        }
        failure = 0;
    }

    // Lets go of the deepest level's aside folder, removing it when empty (the private folder itself at
    // its volume's top only when this walk made it); before that level's handle is closed.
    void pop()
    {
        const size_t k = spots.size() - 1;
        const Spot spot = spots.back();
        spots.pop_back();
        if (spot.fd < 0 || spot.placement == Placement::Borrowed)
            return;
        ::close(spot.fd);
        // Only the private folder this walk made goes: one that stood before is held by whoever
        // made it (a switch keeps it for deletions on a volume without room for a new folder).
        if (way.levels[k].volumeTop) {
            if (spot.placement == Placement::Made)
                ::unlinkat(way.levels[k].fd, spot.asideName.constData(), AT_REMOVEDIR); // refused while anything is inside
        } else if (k > 0 && spots[k - 1].fd >= 0) {
            ::unlinkat(spots[k - 1].fd, way.levels[k].name, AT_REMOVEDIR);
        }
    }

    // Where the deepest level's aside folder lies, relative to the root.
    QString relative() const
    {
        size_t top = way.levels.size() - 1;
        while (!way.levels[top].volumeTop)
            --top;
        QString path = way.levels[top].relative + QFile::decodeName(spots[top].asideName) + QLatin1Char('/');
        for (size_t k = top + 1; k < way.levels.size(); ++k) {
            if (spots[k].placement != Placement::Borrowed)
                path += QFile::decodeName(way.levels[k].name) + QLatin1Char('/');
        }
        return path;
    }

private:
    // A volume's private folder: the root's held (or kept) one where it still stands, else one
    // made here under a name nothing holds.
    int topOf(size_t k)
    {
        Spot &spot = spots[k];
        const int fd = way.levels[k].fd;
        if (k == 0 && !heldTop.isEmpty()) {
            spot.fd = openFolderAt(fd, heldTop.constData());
            if (spot.fd >= 0) {
                spot.asideName = heldTop;
                spot.placement = Placement::Standing;
                return spot.fd;
            }
        }
        spot.fd = makeSetAside(fd, folderPath(k), &spot.asideName);
        spot.placement = spot.fd >= 0 ? Placement::Made : Placement::None;
        if (spot.fd < 0)
            failure = errno;
        return spot.fd;
    }
};

// The names moved from the deepest level into its aside folder, waiting for the check of the way and
// their deletions; what is not the entry proven any more goes back to its name.
struct Moves {
    struct Moved {
        const char *name; // in the listing of the deepest level, which outlives its deletions
        QByteArray asideName; // empty: the same name
        FileStatus proven;
        bool inPlace = false; // aside within its own folder: no private folder could be had
        const char *aside() const { return asideName.isEmpty() ? name : asideName.constData(); }
    };
    // MovedInPlace: aside within its own folder; its deletion comes at once, as the room it gives
    // back may let a private folder be made for the next one. Full: the aside folder cannot take
    // another name until the names moved there so far are deleted (its own entries need room a
    // full volume does not have); nothing moved.
    enum class Move { Moved, MovedInPlace, Full, Gone, NoRoom, Refused };
    struct Settled {
        QStringList putBack;   // relative paths: entries that went back to their folder
        QStringList stuck;     // relative paths: entries left in the private folder
        size_t broken = 0;     // the level that moved away from its name, 0 when none
        QString failedName;    // the entry whose deletion the system refused
        QString error;
        QStringList deleted;   // relative paths: what went, only while a test listens
    };
    std::vector<Moved> moved;
    int failure = 0; // why the last move could not be done

    // Moves the name `name` of the way's deepest level into its aside folder under a free name: a
    // plain rename, since nothing but this walk puts names there, so it moves exactly the entry
    // the name holds at that moment. NoRoom: no private folder on its volume could take it.
    Move aside(const Way &way, AsideFolders &folders, const char *name, const FileStatus &proven)
    {
        const size_t k = way.levels.size() - 1;
        const int asideFd = folders.of(k);
        if (asideFd < 0) {
            failure = folders.failure;
            if (failure == ENOSPC || failure == EDQUOT)
                return asideInPlace(way, folders, name, proven);
            return Move::NoRoom;
        }
        QByteArray asideName; // empty: the name itself
        if (!folders.fresh(k)) {
            asideName = name;
            // A stop's leftover that could not go back may hold the name already.
            for (int n = 1;; ++n) {
                struct stat st;
                if (::fstatat(asideFd, asideName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                    break;
                if (n == 10) {
                    failure = EEXIST;
                    return Move::NoRoom;
                }
                asideName = QByteArray::number(n) + '~' + name;
            }
        }
        if (::renameat(way.deepest().fd, name, asideFd, asideName.isEmpty() ? name : asideName.constData()) != 0) {
            failure = errno;
            if (failure == ENOENT)
                return Move::Gone;
            if (failure == ENOSPC || failure == EDQUOT) {
                // The aside folder's listing would have to grow: the deletions of what waits there
                // give its entries (and their blocks) back first; with none waiting, the name goes
                // aside within its own folder.
                if (!moved.empty())
                    return Move::Full;
                return asideInPlace(way, folders, name, proven);
            }
            // Another volume the private folder is not on, or a name too long for it.
            return failure == EXDEV || failure == ENAMETOOLONG ? Move::NoRoom : Move::Refused;
        }
        moved.push_back({name, asideName, proven});
        return Move::Moved;
    }

    // A volume without room for a new folder still takes a rename within the entry's own folder
    // (no new entry is made): the name goes aside there under a private name of its own that
    // carries the name it had, recorded first with that name, and its deletion follows as for any
    // other move. NoRoom keeps the
    // volume's own words (`failure`) where even that cannot be done.
    Move asideInPlace(const Way &way, const AsideFolders &folders, const char *name, const FileStatus &proven)
    {
        const int fd = way.deepest().fd;
        bool shortName = false;
        for (int tries = 0; tries < 8; ++tries) {
            const quint64 token = QRandomGenerator::system()->generate64();
            const QByteArray aside = shortName ? QFile::encodeName(setAsideFolderName(token))
                                               : inPlaceAsideName(fd, token, name, proven.inode);
            struct stat st;
            if (::fstatat(fd, aside.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            QString why;
            if (errno != ENOENT
                || !recordInPlace(token, folders.folderPath(way.levels.size() - 1), QByteArray(name), aside, &why))
                return Move::NoRoom;
            if (!renameNoReplace(fd, name, aside.constData())) {
                const int refused = errno;
                forgetSetAside(token);
                if (refused == EEXIST)
                    continue;
                // A longer name than the entry's own needs a slot its folder's listing may not
                // have on a full volume: the short private name, which the record alone ties to
                // the entry's own, asks for less.
                if ((refused == ENOSPC || refused == EDQUOT) && !shortName
                    && aside != QFile::encodeName(setAsideFolderName(token))) {
                    shortName = true;
                    continue;
                }
                failure = refused;
                return refused == ENOENT ? Move::Gone : Move::Refused;
            }
            moved.push_back({name, aside, proven, true});
            return Move::MovedInPlace;
        }
        return Move::NoRoom;
    }

    // Renames `from` to `to` within the folder `fd`, replacing nothing.
    static bool renameNoReplace(int fd, const char *from, const char *to)
    {
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
        if (::renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
#endif
        // The name was free a moment ago and is one nothing else draws.
        return ::renameat(fd, from, fd, to) == 0;
    }

    // The deletions of what was moved from the deepest level: once the way is checked, after
    // every one of those moves, each entry that is still the one proven goes; anything else goes
    // back to its name, replacing nothing.
    void settle(const Way &way, const AsideFolders &folders, Settled *out)
    {
        if (moved.empty())
            return;
        const Way::Level &level = way.deepest();
        const int asideFd = folders.spots.back().fd;
        out->broken = way.broken();
        for (const Moved &entry : moved) {
            const char *aside = entry.aside();
            const int from = entry.inPlace ? level.fd : asideFd;
            quint64 token = 0;
            if (out->error.isEmpty() && out->broken == 0 && sameEntry(statusAt(from, aside), entry.proven)) {
                if (::unlinkat(from, aside, 0) == 0) {
                    if (entry.inPlace && tokenOfName(aside, &token))
                        forgetSetAside(token);
                    if (DeletionWatch::doneObserver())
                        out->deleted.append(level.relative + QFile::decodeName(entry.name));
                    continue;
                }
                out->error = systemWords(errno);
                out->failedName = QFile::decodeName(entry.name);
            }
            QByteArray placedAs;
            if (putBackNamed(from, aside, level.fd, entry.name, &placedAs)) {
                if (entry.inPlace && tokenOfName(aside, &token))
                    forgetSetAside(token);
                out->putBack.append(level.relative + QFile::decodeName(placedAs));
            } else {
                out->stuck.append((entry.inPlace ? level.relative : folders.relative()) + QFile::decodeName(aside));
            }
        }
        moved.clear();
    }
};

// The way, its aside folders in the private folders and the moves that wait in its deepest level.
struct Chain {
    Way way;
    AsideFolders aside{way};
    Moves moves;

    Chain() = default;
    Chain(const Chain &) = delete; // its aside folders refer to its way
    Chain &operator=(const Chain &) = delete;

    void push(int fd, const char *name, const FolderId &id, const QString &relative)
    {
        way.push(fd, name, id, relative);
        aside.push();
    }
    // The deepest level goes (its handle is the caller's to close).
    void pop()
    {
        aside.pop();
        way.levels.pop_back();
    }
    void release()
    {
        while (!way.levels.empty())
            pop();
    }
    Moves::Move moveAside(const char *name, const FileStatus &proven) { return moves.aside(way, aside, name, proven); }
    void settle(Moves::Settled *out) { moves.settle(way, aside, out); }
};

} // namespace PosixTree
} // namespace Platform
