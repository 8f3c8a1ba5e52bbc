// Which mount a folder lies on, and the volumes mounted below a folder: what tells a volume that
// stood below the game folder at a moment from one mounted there since, the same volume mounted
// again included.
#include "core/platform.h"
#include "core/platformposixtree.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace Platform {

#ifdef Q_OS_WIN

QList<MountPoint> mountedBelow(const QString &folder)
{
    // A volume below a folder is reached through a mount point, a reparse point that no walk
    // follows: nothing of it is ever below the folder as the walk sees it.
    Q_UNUSED(folder)
    return {};
}

#else

namespace {

#if defined(Q_OS_LINUX)
// The kernel's mount id that is never given to another mount while the system runs (Linux 6.8
// and later); the C library's headers may not know it yet.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

// The boot the unique ids belong to: they start again with each boot.
QString bootId()
{
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
    }();
    return id;
}

qint64 nanoseconds(const struct statx_timestamp &t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Asks for the unique id and the older one at once: a kernel that knows the unique id answers
// with it alone, an older one with the other.
constexpr unsigned kMountIdMask = STATX_MNT_ID_UNIQUE | STATX_MNT_ID;

QString identityOf(const struct statx &sx)
{
    const QString boot = bootId();
    if (boot.isEmpty())
        return QString();
    if (sx.stx_mask & STATX_MNT_ID_UNIQUE)
        return boot + QStringLiteral(":u") + QString::number(sx.stx_mnt_id);
    // A kernel without the unique id (before Linux 6.8): the older one is given to another mount
    // once this one is gone, so a volume unmounted and mounted again may get it back and pass for
    // the mount that stood there. (The device number would tell some of those apart, but a folder's
    // device is its subvolume's, not its mount's.)
    if (sx.stx_mask & STATX_MNT_ID)
        return boot + QStringLiteral(":m") + QString::number(sx.stx_mnt_id);
    return QString();
}

// A mount point as /proc/self/mountinfo writes it: blanks, tabs, newlines and backslashes as
// octal escapes (\040 ...).
QByteArray unescaped(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype k = 0; k < field.size(); ++k) {
        const char c = field.at(k);
        if (c == '\\' && k + 3 < field.size()) {
            const QByteArray digits = field.mid(k + 1, 3);
            bool octal = digits.size() == 3;
            for (const char d : digits)
                octal = octal && d >= '0' && d <= '7';
            if (octal) {
                out.append(char(digits.toInt(nullptr, 8)));
                k += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}
#endif

} // namespace

namespace PosixTree {

FolderStatus folderStatusOf(int fd)
{
    FolderStatus out;
#if defined(Q_OS_LINUX)
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | kMountIdMask, &sx) == 0) {
        FileStatus &status = out.status;
        status.kind = S_ISDIR(sx.stx_mode) ? FileStatus::Folder : S_ISREG(sx.stx_mode) ? FileStatus::File : FileStatus::Other;
        status.device = quint64(makedev(sx.stx_dev_major, sx.stx_dev_minor));
        status.inode = quint64(sx.stx_ino);
        status.size = qint64(sx.stx_size);
        status.modifiedNs = nanoseconds(sx.stx_mtime);
        status.changedNs = nanoseconds(sx.stx_ctime);
        out.mount = identityOf(sx);
        return out;
    }
#endif
    // No mount id here: the volume's device number stands for its mount, so a volume mounted again
    // under the same number is not told apart.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return out;
    FileStatus &status = out.status;
    status.kind = S_ISDIR(st.st_mode) ? FileStatus::Folder : S_ISREG(st.st_mode) ? FileStatus::File : FileStatus::Other;
    status.device = quint64(st.st_dev);
    status.inode = quint64(st.st_ino);
    status.size = qint64(st.st_size);
    status.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    status.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    out.mount = QStringLiteral("d") + QString::number(status.device);
    return out;
}

} // namespace PosixTree

QList<MountPoint> mountedBelow(const QString &folder)
{
    QList<MountPoint> mounts;
#if defined(Q_OS_LINUX)
    // The mount table names mount points as the system resolves them, links followed.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return mounts;
    const QByteArray prefix = QFile::encodeName(canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/'));
    // The mounts this thread sees (a thread may have a mount namespace of its own).
    QFile table(QStringLiteral("/proc/thread-self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        table.setFileName(QStringLiteral("/proc/self/mountinfo"));
        if (!table.open(QIODevice::ReadOnly))
            return mounts;
    }
    // Each line: mount id, parent id, major:minor, root, mount point, ...
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray point = unescaped(fields.at(4));
        if (point.size() <= prefix.size() || !point.startsWith(prefix))
            continue;
        const QString at = QFile::decodeName(point.mid(prefix.size()));
        if (std::any_of(mounts.cbegin(), mounts.cend(), [&](const MountPoint &m) { return m.at == at; }))
            continue; // mounted over: the one on top is the one seen
        struct statx sx;
        if (::statx(AT_FDCWD, point.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | kMountIdMask, &sx) != 0)
            continue;
        // A mount point below another mount put over it later is no mount root any more.
        if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
            continue;
        const QString mount = identityOf(sx);
        if (!mount.isEmpty())
            mounts.append({at, mount});
    }
    std::sort(mounts.begin(), mounts.end(), [](const MountPoint &a, const MountPoint &b) { return a.at < b.at; });
#else
    // No mount table to read: the volumes below stay unknown, and nothing on them is taken for
    // what stood there.
    Q_UNUSED(folder)
#endif
    return mounts;
}

#endif

} // namespace Platform
