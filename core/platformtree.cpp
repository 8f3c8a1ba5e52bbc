// The platform layer's walk of a folder tree: statuses read, and deletions done, through folder
// handles that never follow a link, so nothing outside the tree is ever reached through one.
#include "core/platform.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <vector>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <winioctl.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

namespace {

using Visit = std::function<WalkStep(const QString &, const FileStatus &)>;

const char kSetAside[] = ".quillmarsh-removing";

#ifdef Q_OS_WIN

// Handles are opened on a reparse point itself, never on what it points to. A folder's handle is
// held without FILE_SHARE_DELETE while its entries are walked: nobody can rename or replace the
// folder meanwhile, so a name below it stays below it.
std::wstring longPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    return (native.startsWith(QLatin1String("\\\\")) ? native : QStringLiteral("\\\\?\\") + native).toStdWString();
}

HANDLE openNoFollow(const std::wstring &path, DWORD access)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// What cannot be opened because it is not there (any more) is no failure to read it.
bool isGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

qint64 windowsTimeNs(const LARGE_INTEGER &t) { return (t.QuadPart - 116444736000000000LL) * 100; }

QByteArray linkTextOfHandle(HANDLE handle)
{
    QByteArray data(16 * 1024, Qt::Uninitialized); // MAXIMUM_REPARSE_DATA_BUFFER_SIZE
    DWORD got = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &got, nullptr))
        return QByteArray();
    data.truncate(int(got));
    return windowsLinkText(data).toUtf8();
}

FileStatus statusOfHandle(HANDLE handle)
{
    FileStatus status;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandle(handle, &info)
        || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        || !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return status;
    status.kind = kindOfWindowsEntry(tag.FileAttributes, tag.ReparseTag);
    status.device = info.dwVolumeSerialNumber;
    status.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.size = status.kind == FileStatus::File ? (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
    status.modifiedNs = windowsTimeNs(basic.LastWriteTime);
    status.changedNs = windowsTimeNs(basic.ChangeTime);
    if (status.kind == FileStatus::Link)
        status.linkText = linkTextOfHandle(handle);
    return status;
}

bool deleteByHandle(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

struct Walk {
    const Visit &visit;
    bool removeEmpty;
    WalkResult result;

    void unreadable(const QString &relative, DWORD error)
    {
        if (result.unreadable.isEmpty())
            result.unreadableError = qt_error_string(int(error));
        result.unreadable.append(relative.isEmpty() ? QStringLiteral(".") : relative);
    }

    bool folder(const QString &absolute, const QString &prefix, const QStringList *skipTop)
    {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((longPath(absolute) + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (!isGone(error))
                unreadable(prefix.chopped(qMin(1, int(prefix.size()))), error);
            return true;
        }
        std::vector<QString> names;
        do {
            const QString name = QString::fromWCharArray(found.cFileName);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.push_back(name);
        } while (FindNextFileW(find, &found));
        const DWORD listed = GetLastError();
        FindClose(find);
        if (listed != ERROR_NO_MORE_FILES) {
            unreadable(prefix.chopped(qMin(1, int(prefix.size()))), listed);
            return true; // a part of the names only: none of them is touched
        }
        // A deleting walk needs the right to delete; one that only reads asks for the
        // attributes alone, which a program holding the file open never refuses.
        const DWORD access = removeEmpty ? DELETE | FILE_READ_ATTRIBUTES : FILE_READ_ATTRIBUTES;
        for (const QString &name : names) {
            if (skipTop && (skipTop->contains(name) || name == QLatin1String(kSetAside)))
                continue;
            const QString path = absolute + QLatin1Char('/') + name;
            const HANDLE handle = openNoFollow(longPath(path), access);
            if (handle == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                if (!isGone(error))
                    unreadable(prefix + name, error); // held open by another program, or refused
                continue;
            }
            FileStatus status = statusOfHandle(handle);
            bool go = true;
            if (status.kind == FileStatus::Folder) {
                go = folder(path, prefix + name + QLatin1Char('/'), nullptr); // held open meanwhile
                if (go && removeEmpty)
                    deleteByHandle(handle); // refused while anything is inside
            } else if (status.kind == FileStatus::File || status.kind == FileStatus::Link) {
                const WalkStep step = visit(prefix + name, status);
                if (step == WalkStep::Stop) {
                    result.stopped = true;
                    go = false;
                } else if (step == WalkStep::Delete && !deleteByHandle(handle)) {
                    result.failedPath = path;
                    result.error = qt_error_string(int(GetLastError()));
                    go = false;
                }
            } else if (status.kind == FileStatus::Missing) {
                unreadable(prefix + name, GetLastError());
            }
            CloseHandle(handle);
            if (!go)
                return false;
        }
        return true;
    }
};

#else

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

// `name` relative to `dirFd` (AT_FDCWD: a path), never followed when it is a link. Missing with
// errno set when the system could not tell.
FileStatus statusAt(int dirFd, const char *name)
{
    FileStatus status;
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return status;
    status.kind = S_ISREG(st.st_mode)   ? FileStatus::File
                  : S_ISLNK(st.st_mode) ? FileStatus::Link
                  : S_ISDIR(st.st_mode) ? FileStatus::Folder
                                        : FileStatus::Other;
    status.device = quint64(st.st_dev);
    status.inode = quint64(st.st_ino);
    status.size = qint64(st.st_size);
    status.modifiedNs = nanoseconds(st.st_mtim);
    status.changedNs = nanoseconds(st.st_ctim);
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

// Moves `from` to `to` only when nothing stands at `to`.
bool renameNoReplace(int fromFd, const char *from, int toFd, const char *to)
{
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without that flag: a new link never replaces a name either.
    if (::linkat(fromFd, from, toFd, to, 0) != 0)
        return false;
    ::unlinkat(fromFd, from, 0);
    return true;
}

// The very entry a status was read of: moving a name changes its change time, nothing else.
bool sameEntry(const FileStatus &a, const FileStatus &b)
{
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size
           && a.modifiedNs == b.modifiedNs && a.linkText == b.linkText;
}

// The folders from the root down to the one a deletion acts in, each as it was opened, and the
// private folder at the root that a name is moved into before its entry is deleted.
struct Chain {
    struct Level {
        int fd;
        const char *name; // in the folder above; null for the root
        dev_t device;
        ino_t inode;
        QString relative; // "" for the root
    };
    std::vector<Level> levels;
    int aside = -1;

    // Closes the private folder and removes it when empty; before the root's handle is closed.
    void release()
    {
        if (aside >= 0) {
            ::close(aside);
            ::unlinkat(levels.front().fd, kSetAside, AT_REMOVEDIR); // refused while anything is inside
            aside = -1;
        }
    }

    // The first level that no longer stands at its name in the level above; 0 when all do.
    size_t broken() const
    {
        for (size_t k = 1; k < levels.size(); ++k) {
            struct stat st;
            if (::fstatat(levels[k - 1].fd, levels[k].name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
                || st.st_dev != levels[k].device || st.st_ino != levels[k].inode)
                return k;
        }
        return 0;
    }

    enum class Outcome { Deleted, Gone, Kept, Refused };
    // Deletes the entry `name` of the deepest level when it is still the one `proven` describes
    // and every folder of the chain still stands at its name. `keptAt`: where a kept entry now
    // lies, relative to the root; `brokenAt`: the level that left its place, 0 when none.
    Outcome remove(const char *name, const FileStatus &proven, QString *error, QString *keptAt, size_t *brokenAt)
    {
        *brokenAt = 0;
        const int dirFd = levels.back().fd;
        *keptAt = levels.back().relative + QFile::decodeName(name);
        if (aside < 0) {
            ::mkdirat(levels.front().fd, kSetAside, 0700);
            aside = ::openat(levels.front().fd, kSetAside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (aside < 0) {
                *error = systemWords(errno);
                return Outcome::Refused;
            }
        }
        // Under its own name, so that a stop before its deletion leaves it recoverable; a stopped
        // deletion's leftover that could not go back may hold that name already.
        QByteArray asideName(name);
        bool moved = renameNoReplace(dirFd, name, aside, asideName.constData());
        for (int k = 1; !moved && errno == EEXIST && k < 10; ++k) {
            asideName = QByteArray::number(k) + '~' + name;
            moved = renameNoReplace(dirFd, name, aside, asideName.constData());
        }
        if (!moved) {
            const int reason = errno;
            if (reason == ENOENT)
                return Outcome::Gone;
            if (reason == EEXIST || reason == ENAMETOOLONG)
                return Outcome::Kept;
            if (reason != EXDEV) {
                *error = systemWords(reason);
                return Outcome::Refused;
            }
            // A folder of another volume mounted below the root: the name cannot be moved, so the
            // entry is read again and deleted by its name at once.
            if (statusAt(dirFd, name) != proven || (*brokenAt = broken()) != 0)
                return Outcome::Kept;
            if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
                *error = systemWords(errno);
                return Outcome::Refused;
            }
            return Outcome::Deleted;
        }
        const bool same = sameEntry(statusAt(aside, asideName.constData()), proven);
        *brokenAt = broken();
        bool refused = false;
        if (same && *brokenAt == 0) {
            if (::unlinkat(aside, asideName.constData(), 0) == 0)
                return Outcome::Deleted;
            *error = systemWords(errno);
            refused = true;
        }
        // Not what was proven, or no longer below the root: back where it was, replacing nothing.
        if (!renameNoReplace(aside, asideName.constData(), dirFd, name))
            *keptAt = QLatin1String(kSetAside) + QLatin1Char('/') + QFile::decodeName(asideName);
        return refused ? Outcome::Refused : Outcome::Kept;
    }
};

// The names of one folder, read whole before any of them is deleted, in one buffer (a folder of
// thousands of files costs little more than their names' bytes).
struct Names {
    QByteArray bytes;         // each name followed by its NUL
    std::vector<int> starts;
    const char *at(size_t k) const { return bytes.constData() + starts[k]; }
};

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

struct Walk {
    const Visit &visit;
    bool removeEmpty;
    QString root; // absolute
    WalkResult result;
    Chain chain;
    size_t gone = 0; // a level that left its place: the walk goes back above it

    void unreadable(const QString &relative, int error)
    {
        if (result.unreadable.isEmpty())
            result.unreadableError = systemWords(error);
        result.unreadable.append(relative.isEmpty() ? QStringLiteral(".") : relative);
    }
    void leave(size_t level)
    {
        gone = level;
        result.kept.append(chain.levels[level].relative.chopped(1));
    }

    // The entries of the deepest level of the chain. False: the walk ends.
    bool folder(const QStringList *skipTop)
    {
        const int fd = chain.levels.back().fd;
        const QString prefix = chain.levels.back().relative;
        Names names;
        int error = 0;
        if (!namesIn(fd, &names, &error)) {
            unreadable(prefix.chopped(qMin(1, int(prefix.size()))), error);
            return true; // a part of the names only: none of them is touched
        }
        for (size_t k = 0; k < names.starts.size(); ++k) {
            const char *name = names.at(k);
            const QString fileName = QFile::decodeName(name);
            if (skipTop && (skipTop->contains(fileName) || std::strcmp(name, kSetAside) == 0))
                continue;
            errno = 0;
            FileStatus status = statusAt(fd, name);
            const QString relative = prefix + fileName;
            if (status.kind == FileStatus::Missing) {
                if (errno != ENOENT)
                    unreadable(relative, errno);
                continue;
            }
            if (status.kind == FileStatus::Folder) {
                const int child = openFolderAt(fd, name);
                if (child < 0) {
                    if (errno != ENOENT)
                        unreadable(relative, errno); // refused, or replaced by a link meanwhile
                    continue;
                }
                struct stat opened;
                if (::fstat(child, &opened) != 0 || quint64(opened.st_dev) != status.device
                    || quint64(opened.st_ino) != status.inode) {
                    ::close(child);
                    unreadable(relative, EAGAIN); // another folder took the name meanwhile
                    continue;
                }
                chain.levels.push_back({child, name, opened.st_dev, opened.st_ino, relative + QLatin1Char('/')});
                const bool go = folder(nullptr);
                chain.levels.pop_back();
                ::close(child);
                if (!go)
                    return false;
                const size_t here = chain.levels.size(); // the child's level
                if (gone && gone < here)
                    return true; // this folder left its place too
                if (gone == here) {
                    gone = 0; // the child left; its siblings are still ours
                    continue;
                }
                if (removeEmpty) {
                    if (const size_t level = chain.broken()) {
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
            case WalkStep::Stop:
                result.stopped = true;
                return false;
            case WalkStep::Delete: {
                QString failure;
                QString keptAt;
                size_t level = 0;
                switch (chain.remove(name, status, &failure, &keptAt, &level)) {
                case Chain::Outcome::Deleted:
                case Chain::Outcome::Gone:
                    break;
                case Chain::Outcome::Kept:
                    if (level && !keptAt.startsWith(QLatin1String(kSetAside))) {
                        leave(level); // back in its folder, which is named
                        return true;
                    }
                    result.kept.append(keptAt);
                    if (level) {
                        leave(level);
                        return true;
                    }
                    break;
                case Chain::Outcome::Refused:
                    result.error = failure;
                    result.failedPath = root + QLatin1Char('/') + relative;
                    return false;
                }
                break;
            }
            }
        }
        return true;
    }
};

#endif

} // namespace

QString FileStatus::linkTarget() const
{
#ifdef Q_OS_WIN
    return QString::fromUtf8(linkText);
#else
    return QFile::decodeName(linkText);
#endif
}

FileStatus::Kind kindOfWindowsEntry(quint32 attributes, quint32 reparseTag)
{
    constexpr quint32 kDirectory = 0x10, kDevice = 0x40, kReparsePoint = 0x400;
    constexpr quint32 kTagSymlink = 0xA000000C, kTagMountPoint = 0xA0000003;
    if ((attributes & kReparsePoint) && (reparseTag == kTagSymlink || reparseTag == kTagMountPoint))
        return FileStatus::Link;
    if (attributes & kDevice)
        return FileStatus::Other;
    return (attributes & kDirectory) ? FileStatus::Folder : FileStatus::File;
}

QString windowsLinkText(const QByteArray &data)
{
    constexpr quint32 kTagSymlink = 0xA000000C, kTagMountPoint = 0xA0000003;
    const auto word = [&](int at) { return int(qFromLittleEndian<quint16>(data.constData() + at)); };
    if (data.size() < 16)
        return QString();
    const quint32 tag = qFromLittleEndian<quint32>(data.constData());
    // Offsets and lengths in bytes, counted from the path buffer: after the four names' words,
    // and a symbolic link's flags.
    const int buffer = tag == kTagSymlink ? 20 : tag == kTagMountPoint ? 16 : -1;
    if (buffer < 0 || data.size() < buffer || data.size() < 8 + word(4)) // cut short of its own length
        return QString();
    const auto name = [&](int offsetAt) -> QString {
        const int offset = word(offsetAt), length = word(offsetAt + 2);
        if (length % 2 || buffer + offset + length > data.size())
            return QString();
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + buffer + offset), length / 2);
    };
    const QString print = name(12);
    QString text = print;
    if (text.isEmpty()) {
        text = name(8);
        if (text.startsWith(QLatin1String("\\??\\UNC\\")))
            text = QStringLiteral("\\\\") + text.mid(8);
        else if (text.startsWith(QLatin1String("\\??\\")))
            text = text.mid(4);
    }
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString setAsideFolderName() { return QLatin1String(kSetAside); }

FileStatus fileStatus(const QString &path)
{
#ifdef Q_OS_WIN
    const HANDLE handle = openNoFollow(longPath(path), FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return FileStatus();
    const FileStatus status = statusOfHandle(handle);
    CloseHandle(handle);
    return status;
#else
    return statusAt(AT_FDCWD, QFile::encodeName(path).constData());
#endif
}

WalkResult walkTree(const QString &root, const QStringList &skipTop, const Visit &visit, bool removeEmptyFolders)
{
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
#ifdef Q_OS_WIN
    Walk walk{visit, removeEmptyFolders, WalkResult()};
    // The root itself may be a link the user chose as the game folder: it is followed, once.
    const HANDLE handle = CreateFileW(longPath(absolute).c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!isGone(error))
            walk.unreadable(QString(), error);
        return walk.result; // no folder, nothing to walk
    }
    walk.folder(absolute, QString(), &skipTop);
    CloseHandle(handle);
    return walk.result;
#else
    Walk walk{visit, removeEmptyFolders, absolute, WalkResult(), Chain(), 0};
    // The root itself may be a link the user chose as the game folder: it is followed, once.
    const int fd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            walk.unreadable(QString(), errno);
        return walk.result; // no folder, nothing to walk
    }
    walk.chain.levels.push_back({fd, nullptr, 0, 0, QString()});
    walk.folder(&skipTop);
    walk.chain.release();
    ::close(fd);
    return walk.result;
#endif
}

bool removeBelow(const QString &root, const QString &relativePath,
                 const std::function<bool(const FileStatus &status)> &confirm, QString *error)
{
    const QStringList parts = QDir::cleanPath(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QLatin1String("..")))
        return true;
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
#ifdef Q_OS_WIN
    // Every folder on the way is held open on itself (never through a reparse point) until the
    // deletion is done, so none of them can be replaced by a link meanwhile.
    std::vector<HANDLE> held;
    QString path = absolute;
    bool reached = true;
    for (int k = 0; k + 1 < parts.size() && reached; ++k) {
        path += QLatin1Char('/') + parts.at(k);
        const HANDLE handle = openNoFollow(longPath(path), FILE_READ_ATTRIBUTES);
        reached = handle != INVALID_HANDLE_VALUE;
        if (reached) {
            held.push_back(handle);
            reached = statusOfHandle(handle).kind == FileStatus::Folder;
        }
    }
    bool ok = true;
    if (reached) {
        path += QLatin1Char('/') + parts.constLast();
        const HANDLE handle = openNoFollow(longPath(path), DELETE | FILE_READ_ATTRIBUTES);
        if (handle != INVALID_HANDLE_VALUE) {
            const FileStatus status = statusOfHandle(handle);
            if (status.kind == FileStatus::Folder) {
                *error = qt_error_string(ERROR_DIRECTORY_NOT_SUPPORTED); // a folder is never a file's to delete
                ok = false;
            } else if (status.exists() && confirm(status) && !deleteByHandle(handle)) {
                *error = qt_error_string(int(GetLastError()));
                ok = false;
            }
            CloseHandle(handle);
        }
    }
    for (const HANDLE handle : held)
        CloseHandle(handle);
    return ok;
#else
    std::vector<QByteArray> names;
    for (const QString &part : parts)
        names.push_back(QFile::encodeName(part));
    Chain chain;
    const int rootFd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    bool reached = rootFd >= 0;
    if (reached)
        chain.levels.push_back({rootFd, nullptr, 0, 0, QString()});
    for (size_t k = 0; reached && k + 1 < names.size(); ++k) {
        const int next = openFolderAt(chain.levels.back().fd, names[k].constData());
        reached = next >= 0 && ::fstat(next, &st) == 0;
        if (next >= 0)
            chain.levels.push_back({next, names[k].constData(), st.st_dev, st.st_ino,
                                    chain.levels.back().relative + parts.at(int(k)) + QLatin1Char('/')});
    }
    bool ok = true;
    if (reached) { // else a link or nothing on the way: nothing below it is ever reached
        const char *name = names.back().constData();
        const FileStatus status = statusAt(chain.levels.back().fd, name);
        if (status.kind == FileStatus::Folder) {
            *error = systemWords(EISDIR); // a folder is never a file's to delete
            ok = false;
        } else if (status.exists() && confirm(status)) {
            QString keptAt;
            size_t brokenAt = 0;
            ok = chain.remove(name, status, error, &keptAt, &brokenAt) != Chain::Outcome::Refused;
            if (ok && keptAt.startsWith(QLatin1String(kSetAside))) {
                // What was put there meanwhile could not go back: the name is free, and nothing
                // may be written at it as if it had been made way for.
                *error = systemWords(EEXIST);
                ok = false;
            }
        }
    }
    chain.release();
    for (auto level = chain.levels.rbegin(); level != chain.levels.rend(); ++level)
        ::close(level->fd);
    return ok;
#endif
}

QStringList putBackSetAside(const QString &root)
{
    QStringList stays;
#ifndef Q_OS_WIN // deletions there act on their handle and set nothing aside
    const int rootFd = ::open(QFile::encodeName(QDir::cleanPath(QDir(root).absolutePath())).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return stays;
    const int aside = openFolderAt(rootFd, kSetAside);
    Names names;
    int error = 0;
    if (aside >= 0 && namesIn(aside, &names, &error)) {
        for (size_t k = 0; k < names.starts.size(); ++k) {
            if (!renameNoReplace(aside, names.at(k), rootFd, names.at(k)))
                stays.append(QLatin1String(kSetAside) + QLatin1Char('/') + QFile::decodeName(names.at(k)));
        }
    }
    if (aside >= 0) {
        ::close(aside);
        ::unlinkat(rootFd, kSetAside, AT_REMOVEDIR);
    }
    ::close(rootFd);
#else
    Q_UNUSED(root)
#endif
    return stays;
}

} // namespace Platform
