// The platform layer's walk of a folder tree: statuses read, and deletions done, through folder
// handles that never follow a link, so nothing outside the tree is ever reached through one.
#include "core/platform.h"

#include <QDir>
#include <QFile>

#include <vector>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

namespace {

using Visit = std::function<WalkStep(const QString &, const FileStatus &)>;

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

qint64 windowsTimeNs(const LARGE_INTEGER &t) { return (t.QuadPart - 116444736000000000LL) * 100; }

FileStatus statusOfHandle(HANDLE handle)
{
    FileStatus status;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(handle, &info)
        || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return status;
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileStatus::Link
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileStatus::Folder
                                                                          : FileStatus::File;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.size = status.kind == FileStatus::File ? (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
    status.modifiedNs = windowsTimeNs(basic.LastWriteTime);
    status.changedNs = windowsTimeNs(basic.ChangeTime);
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

    bool folder(const QString &absolute, const QString &prefix, const QStringList *skipTop)
    {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((longPath(absolute) + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return true;
        std::vector<QString> names;
        do {
            const QString name = QString::fromWCharArray(found.cFileName);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.push_back(name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        for (const QString &name : names) {
            if (skipTop && skipTop->contains(name))
                continue;
            const QString path = absolute + QLatin1Char('/') + name;
            const HANDLE handle = openNoFollow(longPath(path), DELETE | FILE_READ_ATTRIBUTES);
            if (handle == INVALID_HANDLE_VALUE)
                continue;
            const FileStatus status = statusOfHandle(handle);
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

// `name` relative to `dirFd` (AT_FDCWD: a path), never followed when it is a link.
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

// The names of one folder, read whole before any of them is deleted, in one buffer (a folder of
// thousands of files costs little more than their names' bytes).
struct Names {
    QByteArray bytes;         // each name followed by its NUL
    std::vector<int> starts;
    const char *at(size_t k) const { return bytes.constData() + starts[k]; }
};

Names namesIn(int dirFd)
{
    Names names;
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.starts.push_back(int(names.bytes.size()));
        names.bytes.append(entry->d_name, qsizetype(std::strlen(entry->d_name)) + 1);
    }
    ::closedir(dir);
    return names;
}

struct Walk {
    const Visit &visit;
    bool removeEmpty;
    WalkResult result;

    bool folder(int fd, const QString &absolute, const QString &prefix, const QStringList *skipTop)
    {
        const Names names = namesIn(fd);
        for (size_t k = 0; k < names.starts.size(); ++k) {
            const char *name = names.at(k);
            const QString fileName = QFile::decodeName(name);
            if (skipTop && skipTop->contains(fileName))
                continue;
            const FileStatus status = statusAt(fd, name);
            const QString path = absolute + QLatin1Char('/') + fileName;
            if (status.kind == FileStatus::Folder) {
                const int child = openFolderAt(fd, name);
                if (child < 0)
                    continue; // replaced by a link meanwhile, or unreadable: what lies there stays
                struct stat opened;
                bool go = true;
                if (::fstat(child, &opened) == 0 && quint64(opened.st_dev) == status.device
                    && quint64(opened.st_ino) == status.inode)
                    go = folder(child, path, prefix + fileName + QLatin1Char('/'), nullptr);
                ::close(child);
                if (!go)
                    return false;
                if (removeEmpty)
                    ::unlinkat(fd, name, AT_REMOVEDIR); // refused while anything is inside
                continue;
            }
            if (status.kind != FileStatus::File && status.kind != FileStatus::Link)
                continue;
            switch (visit(prefix + fileName, status)) {
            case WalkStep::Keep:
                break;
            case WalkStep::Stop:
                result.stopped = true;
                return false;
            case WalkStep::Delete:
                if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
                    result.error = QString::fromLocal8Bit(std::strerror(errno));
                    result.failedPath = path;
                    return false;
                }
                break;
            }
        }
        return true;
    }
};

#endif

} // namespace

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
    Walk walk{visit, removeEmptyFolders, WalkResult()};
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
#ifdef Q_OS_WIN
    // The root itself may be a link the user chose as the game folder: it is followed, once.
    const HANDLE handle = CreateFileW(longPath(absolute).c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return walk.result;
    walk.folder(absolute, QString(), &skipTop);
    CloseHandle(handle);
#else
    // The root itself may be a link the user chose as the game folder: it is followed, once.
    const int fd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return walk.result; // no folder, nothing to walk
    walk.folder(fd, absolute, QString(), &skipTop);
    ::close(fd);
#endif
    return walk.result;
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
    int fd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int k = 0; fd >= 0 && k + 1 < parts.size(); ++k) {
        const int next = openFolderAt(fd, QFile::encodeName(parts.at(k)).constData());
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return true; // a link or nothing on the way: nothing below it is ever reached
    const QByteArray name = QFile::encodeName(parts.constLast());
    const FileStatus status = statusAt(fd, name.constData());
    bool ok = true;
    if (status.kind == FileStatus::Folder) {
        *error = QString::fromLocal8Bit(std::strerror(EISDIR)); // a folder is never a file's to delete
        ok = false;
    } else if (status.exists() && confirm(status) && ::unlinkat(fd, name.constData(), 0) != 0 && errno != ENOENT) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    ::close(fd);
    return ok;
#endif
}

} // namespace Platform
