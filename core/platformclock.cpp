// The time by the clock of the volume that holds a folder: the stamp that volume puts on an entry
// the launcher makes there. File times on that volume are compared with it, never with this
// process's clock, which may run ahead of or behind the volume's (another machine's clock for a
// network volume, a wrong system clock, a test that moves it).
#include "core/platform.h"
#include "core/platformposixtree.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <QUuid>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

// A stamp on a whole second is taken for a volume that keeps whole (or two) seconds (FAT keeps
// two for the modification time); anything finer is the kernel's coarse clock, which moves by a
// few milliseconds.
qint64 timeGrainNs(qint64 stampNs)
{
    return stampNs % 1000000000LL == 0 ? 2100000000LL : kFinestTimeGrainNs;
}

bool settledBefore(qint64 timeNs, qint64 instantNs, qint64 instantGrainNs)
{
    const qint64 grain = qMax(timeGrainNs(timeNs), instantGrainNs);
    return instantNs >= 0 && timeNs < instantNs - grain;
}

bool settledBeforeMark(qint64 timeNs, qint64 markNs)
{
    // The mark is the moment less a grain of at least the finest one: taken as a moment one
    // finest grain later with that grain, it asks no less than the moment itself would.
    return markNs > 0 && settledBefore(timeNs, markNs + kFinestTimeGrainNs, kFinestTimeGrainNs);
}

#ifdef Q_OS_WIN

namespace {

qint64 fileTimeToNs(const LARGE_INTEGER &time)
{
    // 100-nanosecond ticks since 1601-01-01.
    constexpr qint64 kEpochTicks = 116444736000000000LL;
    return (time.QuadPart - kEpochTicks) * 100;
}

// A volume too full for any new entry: the folder `handle` stands for, touched (its attributes set
// to what they are, every time left as it is: only its change time moves, as an entry made in it
// would move it).
bool touchFolder(HANDLE handle)
{
    FILE_BASIC_INFO info = {};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
        return false;
    FILE_BASIC_INFO same = {}; // a time of 0 is not set
    same.FileAttributes = info.FileAttributes;
    return SetFileInformationByHandle(handle, FileBasicInfo, &same, sizeof same) != 0;
}

} // namespace

qint64 volumeNow(const QString &root, qint64 *grainNs, QString *why)
{
    const QString folder = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(QDir::cleanPath(root));
    // A probe file that the system deletes with its last handle: its change time is the volume's.
    const std::wstring wide = (folder + QStringLiteral("\\.quillmarsh-clock-")
                               + QUuid::createUuid().toString(QUuid::Id128)).toStdWString();
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD refused = GetLastError();
        handle = CreateFileW(folder.toStdWString().c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE && !touchFolder(handle)) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        if (handle == INVALID_HANDLE_VALUE) {
            if (why)
                *why = qt_error_string(int(refused));
            return -1;
        }
    }
    FILE_BASIC_INFO info = {};
    const bool read = GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info);
    const DWORD readError = read ? 0 : GetLastError();
    CloseHandle(handle);
    if (!read) {
        if (why)
            *why = qt_error_string(int(readError));
        return -1;
    }
    const qint64 stamp = fileTimeToNs(info.ChangeTime.QuadPart ? info.ChangeTime : info.LastWriteTime);
    if (grainNs)
        *grainNs = timeGrainNs(stamp);
    return stamp;
}

#else

namespace {

qint64 changedNs(const struct stat &st) { return qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec; }

} // namespace

qint64 volumeNow(const QString &root, qint64 *grainNs, QString *why)
{
    // What the last refused step met: the volume's reason when no stamp can be had.
    int refused = 0;
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        if (why)
            *why = qt_error_string(errno);
        return -1;
    }
    qint64 stamp = -1;
    struct stat st = {};
#ifdef O_TMPFILE
    // A file without a name: nothing else ever sees it, and it goes with its descriptor.
    const int probe = ::openat(rootFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) {
        refused = errno;
    } else {
        if (::fstat(probe, &st) == 0)
            stamp = changedNs(st);
        else
            refused = errno;
        ::close(probe);
    }
#endif
    if (stamp < 0) {
        // A volume without nameless files (or without room for one): the private folder held or
        // kept at the top of `root` where one stands, touched (a change of its mode to the same
        // needs no room); else one made for the moment under a name nothing holds, read, and
        // removed again.
        const QByteArray standing = PosixTree::heldSetAside(QDir::cleanPath(QDir(root).absolutePath()));
        const int fd = standing.isEmpty() ? -1 : PosixTree::openFolderAt(rootFd, standing.constData());
        if (fd >= 0) {
            if (::fstat(fd, &st) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fstat(fd, &st) == 0)
                stamp = changedNs(st);
            ::close(fd);
        }
    }
    if (stamp < 0) {
        QByteArray aside;
        const int fd = PosixTree::makeSetAside(rootFd, root, &aside);
        if (fd < 0)
            refused = errno;
        if (fd >= 0) {
            if (::fstat(fd, &st) == 0)
                stamp = changedNs(st);
            ::close(fd);
            ::unlinkat(rootFd, aside.constData(), AT_REMOVEDIR);
        }
    }
    if (stamp < 0 && ::fstat(rootFd, &st) == 0 && ::fchmod(rootFd, st.st_mode & 07777) == 0 && ::fstat(rootFd, &st) == 0) {
        // A volume too full for any new entry: the folder itself, touched the same way (its mode
        // stays as it is; only its change time moves, as any entry made in it would move it).
        stamp = changedNs(st);
    }
    ::close(rootFd);
    if (stamp >= 0 && grainNs)
        *grainNs = timeGrainNs(stamp);
    if (stamp < 0 && why)
        *why = qt_error_string(refused);
    return stamp;
}

#endif

} // namespace Platform
