// The platform layer's walk of a folder tree on POSIX systems: statuses read, and deletions done,
// through folder handles that never follow a link, each deletion acting on the entry its name was
// moved into a private folder of the launcher's own.
#include "core/platform.h"

#ifndef Q_OS_WIN

#include "core/platformposixaside.h"
#include "core/platformposixtree.h"

#include "core/deletionwatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace Platform {

namespace PosixTree {

namespace {

qint64 nanoseconds(const struct timespec &t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; }

QByteArray linkTextAt(int dirFd, const char *name, qint64 size)
{
    QByteArray text(int(qBound(qint64(64), size + 1, qint64(1) << 20)), Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::readlinkat(dirFd, name, text.data(), size_t(text.size()));
        if (got < 0)
            return QByteArray();
        if (got < text.size()) {
            text.truncate(int(got));
            return text;
        }
        text.resize(text.size() * 2); // grew since the status was read
    }
}

FileStatus statusOf(const struct stat &st)
{
    FileStatus status;
    status.kind = S_ISREG(st.st_mode)   ? FileStatus::File
                  : S_ISLNK(st.st_mode) ? FileStatus::Link
                  : S_ISDIR(st.st_mode) ? FileStatus::Folder
                                        : FileStatus::Other;
    status.device = quint64(st.st_dev);
    status.inode = quint64(st.st_ino);
    status.size = qint64(st.st_size);
    status.modifiedNs = nanoseconds(st.st_mtim);
    status.changedNs = nanoseconds(st.st_ctim);
    return status;
}

} // namespace

// `name` relative to `dirFd` (AT_FDCWD: a path), never followed when it is a link. Missing with
// errno set when the system could not tell.
FileStatus statusAt(int dirFd, const char *name)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FileStatus();
    FileStatus status = statusOf(st);
    if (status.kind == FileStatus::Link)
        status.linkText = linkTextAt(dirFd, name, status.size);
    return status;
}

// A folder below `dirFd`, opened only when the name is a folder and not a link to one.
int openFolderAt(int dirFd, const char *name)
{
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

QString systemWords(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// False with `error` set when the folder could not be listed to its end.
bool namesIn(int dirFd, Names *names, int *error)
{
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        *error = errno;
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names->starts.push_back(int(names->bytes.size()));
        names->bytes.append(entry->d_name, qsizetype(std::strlen(entry->d_name)) + 1);
    }
    *error = errno;
    ::closedir(dir);
    return *error == 0;
}

} // namespace PosixTree

using namespace PosixTree;

namespace {

using Visit = std::function<WalkStep(const QString &, const FileStatus &)>;

// The status of what the handle `fd` stands for (the root of a walk, opened to be listed).
FileStatus statusOfHandle(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? statusOf(st) : FileStatus();
}

using Entered = FolderEntered;

struct Walk {
    const Visit &visit;
    const Entered &entered;
    bool removeEmpty;
    QString root; // absolute
    WalkResult result;
    Chain chain;
    size_t gone = 0; // a level that moved away from its name: the walk goes back above it
    const FolderSeen *seen = nullptr;

    // How many moved names wait for their deletion at most: the way is checked once for them all.
    static constexpr size_t kBatch = 256;

    void unreadable(const QString &relative, int error)
    {
        if (result.unreadable.isEmpty())
            result.unreadableError = systemWords(error);
        result.unreadable.append(relative.isEmpty() ? QStringLiteral(".") : relative);
    }
    void leave(size_t level)
    {
        gone = level;
        result.kept.append(chain.way.levels[level].relative.chopped(1));
    }

    enum class Next { Go, Leave, Stop };
    // The deletions waiting in the deepest level.
    Next settle()
    {
        Moves::Settled settled;
        chain.settle(&settled);
        for (const QString &relative : std::as_const(settled.deleted))
            DeletionWatch::deleted(root + QLatin1Char('/') + relative);
        // What went back into a folder that moved away is named by that folder.
        if (!settled.broken)
            result.kept += settled.putBack;
        result.kept += settled.stuck;
        if (!settled.error.isEmpty()) {
            result.error = settled.error;
            result.failedPath = root + QLatin1Char('/') + chain.way.deepest().relative + settled.failedName;
            return Next::Stop;
        }
        if (settled.broken) {
            leave(settled.broken);
            return Next::Leave;
        }
        return Next::Go;
    }

    // The entries of the deepest level of the chain. False: the walk ends.
    bool folder(const QStringList *skipTop)
    {
        const size_t depth = chain.way.levels.size() - 1;
        const int fd = chain.way.deepest().fd;
        const QString prefix = chain.way.deepest().relative;
        const bool volumeTop = chain.way.deepest().volumeTop;
        Names names;
        int error = 0;
        if (!namesIn(fd, &names, &error)) {
            unreadable(prefix.chopped(qMin(1, int(prefix.size()))), error);
            return true; // a part of the names only: none of them is touched
        }
        if (removeEmpty && depth > 0 && volumeTop && holdsSetAsideName(names)) {
            // A stop left names in this volume's private folder: back to their paths first.
            putBackFrom(fd, prefix, &result.kept);
            names = Names();
            if (!namesIn(fd, &names, &error)) {
                unreadable(prefix.chopped(1), error);
                return true;
            }
        }
        // What an earlier run left aside within this folder (a full volume) gets its own name
        // back here, wherever the folder went since, and is walked under it as any other entry.
        if (putBackLeftInPlace(fd, names)) {
            names = Names();
            if (!namesIn(fd, &names, &error)) {
                unreadable(prefix.chopped(qMin(1, int(prefix.size()))), error);
                return true;
            }
        }
        // Read once its names are listed: what came in after that is not among them, and this
        // walk has changed nothing in it yet.
        if (entered)
            entered(prefix.chopped(qMin(1, int(prefix.size()))), folderStatusOf(fd));
        for (size_t k = 0; k < names.starts.size(); ++k) {
            const char *name = names.at(k);
            const QString fileName = QFile::decodeName(name);
            if (skipTop && skipTop->contains(fileName))
                continue;
            errno = 0;
            FileStatus status = statusAt(fd, name);
            const QString relative = prefix + fileName;
            if (status.kind == FileStatus::Missing) {
                if (errno != ENOENT)
                    unreadable(relative, errno);
                continue;
            }
            // A private folder is the launcher's; a file or a link of such a name is not, unless
            // this run moved it aside there itself and has yet to delete it.
            if (volumeTop && status.kind == FileStatus::Folder && isSetAsideFolderName(name))
                continue;
            if ((status.kind == FileStatus::File || status.kind == FileStatus::Link) && isInPlaceAside(name))
                continue;
            if (status.kind == FileStatus::Folder) {
                // What this folder's visits moved goes before the walk goes deeper.
                const Next next = settle();
                if (next != Next::Go)
                    return next == Next::Leave;
                // Heard with the status read before it is opened: what changes in it from here on
                // shows in its change time.
                if (seen && *seen && !(*seen)(relative, status))
                    continue;
                const int child = openFolderAt(fd, name);
                if (child < 0) {
                    if (errno != ENOENT)
                        unreadable(relative, errno); // refused, or replaced by a link meanwhile
                    continue;
                }
                FolderId opened;
                if (!folderIdOf(child, &opened) || quint64(opened.device) != status.device
                    || quint64(opened.inode) != status.inode) {
                    ::close(child);
                    unreadable(relative, EAGAIN); // another folder took the name meanwhile
                    continue;
                }
                chain.push(child, name, opened, relative + QLatin1Char('/'));
                const bool go = folder(nullptr);
                chain.pop();
                ::close(child);
                if (!go)
                    return false;
                const size_t here = chain.way.levels.size(); // the child's level
                if (gone && gone < here)
                    return true; // this folder moved away too
                if (gone == here) {
                    gone = 0; // the child left; its siblings are still ours
                    continue;
                }
                if (removeEmpty) {
                    if (const size_t level = chain.way.broken()) {
                        leave(level);
                        return true;
                    }
                    ::unlinkat(fd, name, AT_REMOVEDIR); // refused while anything is inside
                }
                continue;
            }
            if (status.kind != FileStatus::File && status.kind != FileStatus::Link)
                continue;
            switch (visit(relative, status)) {
            case WalkStep::Keep:
                break;
            case WalkStep::Stop: {
                settle(); // what was moved already is deleted or put back first
                result.stopped = true;
                return false;
            }
            case WalkStep::Delete: {
                Moves::Move move = chain.moveAside(name, status);
                if (move == Moves::Move::Full) {
                    // What waits is deleted first: then the name is moved once more (where the
                    // aside folder still takes none, within its own folder).
                    const Next next = settle();
                    if (next != Next::Go)
                        return next == Next::Leave;
                    move = chain.moveAside(name, status);
                }
                switch (move) {
                case Moves::Move::Moved:
                    if (chain.moves.moved.size() >= kBatch) {
                        const Next next = settle();
                        if (next != Next::Go)
                            return next == Next::Leave;
                    }
                    break;
                case Moves::Move::MovedInPlace: {
                    const Next next = settle();
                    if (next != Next::Go)
                        return next == Next::Leave;
                    if (hasRoom(fd))
                        chain.aside.retry();
                    break;
                }
                case Moves::Move::Gone:
                    break;
                case Moves::Move::Full: // none wait after a settle: not met
                case Moves::Move::NoRoom: // it stays at its name: the step fails once, in words
                case Moves::Move::Refused: {
                    const int reason = chain.moves.failure;
                    if (settle() == Next::Stop)
                        return false;
                    result.error = systemWords(reason);
                    result.failedPath = root + QLatin1Char('/') + relative;
                    return false;
                }
                }
                break;
            }
            }
        }
        // The moved names point into this folder's listing: their deletions come before it goes.
        return settle() != Next::Stop;
    }
};

} // namespace

QString FileStatus::linkTarget() const
{
    return QFile::decodeName(linkText);
}

FileStatus fileStatus(const QString &path)
{
    return statusAt(AT_FDCWD, QFile::encodeName(path).constData());
}

WalkResult walkTree(const QString &root, const QStringList &skipTop, const Visit &visit, bool removeEmptyFolders,
                    const Entered &entered, const FolderSeen &seen)
{
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
    Walk walk{visit, entered, removeEmptyFolders, absolute, WalkResult(), {}, 0, &seen};
    // The root itself may be a link the user chose as the game folder: it is followed, once.
    const int fd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            walk.unreadable(QString(), errno);
        return walk.result; // no folder, nothing to walk
    }
    FolderId id;
    if (!folderIdOf(fd, &id)) {
        walk.unreadable(QString(), errno);
        ::close(fd);
        return walk.result;
    }
    if (seen && !seen(QString(), statusOfHandle(fd))) {
        ::close(fd);
        return walk.result;
    }
    walk.chain.aside.heldTop = heldSetAside(absolute);
    walk.chain.aside.rootPath = absolute;
    walk.chain.push(fd, nullptr, id, QString());
    walk.folder(&skipTop);
    walk.chain.release();
    ::close(fd);
    return walk.result;
}

WalkResult walkBelow(const QString &root, const QString &relativeFolder, const QStringList &skipTop, const Visit &visit,
                     const FolderSeen &seen)
{
    const QStringList parts = relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return walkTree(root, skipTop, visit, false, {}, seen);
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
    const Entered none;
    Walk walk{visit, none, false, absolute, WalkResult(), {}, 0, &seen};
    if (parts.contains(QLatin1String(".")) || parts.contains(QLatin1String(".."))) {
        walk.result.absent = true; // no place below the root
        return walk.result;
    }
    std::vector<QByteArray> names;
    for (const QString &part : parts)
        names.push_back(QFile::encodeName(part));
    const int rootFd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FolderId id;
    if (rootFd < 0 || !folderIdOf(rootFd, &id)) {
        if (rootFd >= 0 || errno != ENOENT)
            walk.unreadable(QString(), errno);
        else
            walk.result.absent = true;
        if (rootFd >= 0)
            ::close(rootFd);
        return walk.result;
    }
    std::vector<int> fds{rootFd};
    walk.chain.push(rootFd, nullptr, id, QString());
    bool reached = true;
    QString relative;
    for (size_t k = 0; k < names.size() && reached; ++k) {
        relative += parts.at(int(k));
        const int parent = walk.chain.way.deepest().fd;
        errno = 0;
        const FileStatus status = statusAt(parent, names[k].constData());
        reached = status.kind == FileStatus::Folder;
        if (!reached) {
            // Nothing there, a link or a file: no folder of the tree stands at that place.
            if (status.kind == FileStatus::Missing && errno != ENOENT)
                walk.unreadable(relative, errno);
            else
                walk.result.absent = true;
            break;
        }
        if (k + 1 == names.size() && seen && !seen(relative, status))
            break;
        const int child = openFolderAt(parent, names[k].constData());
        reached = child >= 0 && folderIdOf(child, &id) && quint64(id.device) == status.device
                  && quint64(id.inode) == status.inode;
        if (!reached) {
            if (child < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR))
                walk.result.absent = true; // gone, or a link put in its place meanwhile
            else
                walk.unreadable(relative, child < 0 ? errno : EAGAIN); // refused, or another folder took the name
            if (child >= 0)
                ::close(child);
            break;
        }
        fds.push_back(child);
        relative += QLatin1Char('/');
        walk.chain.push(child, names[k].constData(), id, relative);
        if (k + 1 == names.size())
            walk.folder(nullptr);
    }
    walk.chain.release();
    for (auto fd = fds.rbegin(); fd != fds.rend(); ++fd)
        ::close(*fd);
    return walk.result;
}

bool removeBelow(const QString &root, const QString &relativePath,
                 const std::function<bool(const FileStatus &status)> &confirm, QString *error)
{
    const QStringList parts = QDir::cleanPath(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QLatin1String("..")))
        return true;
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
    std::vector<QByteArray> names;
    for (const QString &part : parts)
        names.push_back(QFile::encodeName(part));
    Chain chain;
    chain.aside.heldTop = heldSetAside(absolute);
    chain.aside.rootPath = absolute;
    const int rootFd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FolderId id;
    bool reached = rootFd >= 0 && folderIdOf(rootFd, &id);
    if (reached)
        chain.push(rootFd, nullptr, id, QString());
    else if (rootFd >= 0)
        ::close(rootFd);
    for (size_t k = 0; reached && k + 1 < names.size(); ++k) {
        const int next = openFolderAt(chain.way.deepest().fd, names[k].constData());
        reached = next >= 0 && folderIdOf(next, &id);
        if (next >= 0 && !reached)
            ::close(next);
        if (reached)
            chain.push(next, names[k].constData(), id,
                       chain.way.deepest().relative + parts.at(int(k)) + QLatin1Char('/'));
    }
    bool ok = true;
    if (reached) { // else a link or nothing on the way: nothing below it is ever reached
        const char *name = names.back().constData();
        const FileStatus status = statusAt(chain.way.deepest().fd, name);
        if (status.kind == FileStatus::Folder) {
            *error = systemWords(EISDIR); // a folder is never a file's to delete
            ok = false;
        } else if (status.exists() && confirm(status)) {
            switch (chain.moveAside(name, status)) {
            case Moves::Move::Moved:
            case Moves::Move::MovedInPlace: {
                Moves::Settled settled;
                chain.settle(&settled);
                for (const QString &relative : std::as_const(settled.deleted))
                    DeletionWatch::deleted(absolute + QLatin1Char('/') + relative);
                if (!settled.error.isEmpty()) {
                    *error = settled.error;
                    ok = false;
                } else if (!settled.stuck.isEmpty()
                           || (!settled.putBack.isEmpty()
                               && settled.putBack.constFirst() != chain.way.deepest().relative + parts.constLast())) {
                    // What was put there meanwhile could not go back under its name: the name is
                    // free, and nothing may be written at it as if it had been made way for.
                    *error = systemWords(EEXIST);
                    ok = false;
                }
                break;
            }
            case Moves::Move::Gone:
                break;
            case Moves::Move::Full: // nothing waits in a single move: not met
            case Moves::Move::NoRoom:
            case Moves::Move::Refused:
                *error = systemWords(chain.moves.failure);
                ok = false;
                break;
            }
        }
    }
    std::vector<int> fds;
    for (const Way::Level &level : chain.way.levels)
        fds.push_back(level.fd);
    chain.release();
    for (auto fd = fds.rbegin(); fd != fds.rend(); ++fd)
        ::close(*fd);
    return ok;
}

} // namespace Platform

#endif
