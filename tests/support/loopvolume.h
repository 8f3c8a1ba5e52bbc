#pragma once

// A small ext2 file system in an image file (128-byte inodes: file times on whole seconds, as
// FAT-family and many network volumes keep them), mounted through a loop device in this
// process's own mount namespace. Linux, as root; tests skip where any step is refused.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

class LoopVolume
{
public:
    // Gives this process a mount namespace of its own, so nothing it mounts is seen outside.
    static bool privateMounts()
    {
#if defined(Q_OS_LINUX)
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
#else
        return false;
#endif
    }

    explicit LoopVolume(const QString &image) : m_image(image) {}
    ~LoopVolume()
    {
        unmount();
        for (const QString &device : std::as_const(m_devices))
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    }
    LoopVolume(const LoopVolume &) = delete;
    LoopVolume &operator=(const LoopVolume &) = delete;

    // Makes the file system in the image (8 MiB unless told; 1 KiB blocks at such sizes), with no
    // blocks reserved for root: what the volume reports free is what a test may fill.
    bool make(qint64 bytes = 8 << 20)
    {
        QFile file(m_image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
            return false;
        file.close();
        return QProcess::execute(QStringLiteral("mkfs.ext2"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"),
                                                               QStringLiteral("128"), QStringLiteral("-m"), QStringLiteral("0"), m_image})
               == 0;
    }

    // Attaches the image to a loop device of its own (those it was attached to before stay
    // attached, so the volume gets another device number each time) and mounts it at `at`.
    bool mountAt(const QString &at)
    {
#if defined(Q_OS_LINUX)
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), m_image});
        if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0)
            return false;
        const QString device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        if (device.isEmpty())
            return false;
        m_devices.append(device);
        if (::mount(QFile::encodeName(device).constData(), QFile::encodeName(at).constData(), "ext2", 0, nullptr) != 0)
            return false;
        m_at = at;
        return true;
#else
        Q_UNUSED(at)
        return false;
#endif
    }

    void unmount()
    {
#if defined(Q_OS_LINUX)
        if (!m_at.isEmpty())
            ::umount2(QFile::encodeName(m_at).constData(), 0);
#endif
        m_at.clear();
    }

private:
    QString m_image;
    QString m_at;
    QStringList m_devices;
};

#if defined(Q_OS_LINUX)
// A folder bind-mounted over itself (in this process's own mount namespace): a mount of its own
// below the game folder, made read-only or writable again as the same mount; gone at the end.
class BindMount
{
public:
    explicit BindMount(const QString &folder) : m_at(QFile::encodeName(folder))
    {
        m_mounted = ::mount(m_at.constData(), m_at.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (m_mounted)
            ::umount2(m_at.constData(), MNT_DETACH);
    }
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;
    bool mounted() const { return m_mounted; }
    bool setReadOnly(bool readOnly)
    {
        return ::mount(nullptr, m_at.constData(), nullptr, MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }

private:
    QByteArray m_at;
    bool m_mounted = false;
};

// Fills the volume mounted at `volume` (with a folder "filler" at its top) until it has no free
// block and no free inode left; returns what a new folder there then meets (ENOSPC: it is full).
inline int fillVolume(const QByteArray &volume)
{
    const QByteArray filler = volume + "/filler";
    ::mkdir(filler.constData(), 0755);
    const int big = ::open((filler + "/big").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const QByteArray chunk(4096, 'f');
    while (big >= 0 && ::write(big, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    ::close(big);
    for (int n = 0;; ++n) {
        const int fd = ::open((filler + "/e" + QByteArray::number(n)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            break;
        ::close(fd);
    }
    return ::mkdir((volume + "/probe").constData(), 0755) == 0 ? 0 : errno;
}

// Fills the volume mounted at `volume` (with folders "filler" and "spare" at its top) so that
// exactly `blocks` units and `entries` inodes stay free for this user: the entries are taken
// first, then the units, and the spare files' units and entries are given back as asked. True
// when the volume then reports exactly that.
inline bool fillLeaving(const QByteArray &volume, int blocks, int entries)
{
    struct statvfs vfs;
    if (::statvfs(volume.constData(), &vfs) != 0)
        return false;
    const QByteArray filler = volume + "/filler", spare = volume + "/spare";
    ::mkdir(filler.constData(), 0755);
    ::mkdir(spare.constData(), 0755);
    const int big = ::open((filler + "/big").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const QByteArray unit(int(vfs.f_frsize), 's');
    const auto make = [](const QByteArray &path, const QByteArray &bytes) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool made = fd >= 0 && (bytes.isEmpty() || ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
        if (fd >= 0)
            ::close(fd);
        return made;
    };
    for (int k = 0; k < blocks; ++k) {
        if (!make(spare + "/s" + QByteArray::number(k), unit))
            return false;
    }
    int empties = 0;
    while (make(filler + "/e" + QByteArray::number(empties), QByteArray()))
        ++empties;
    for (const int chunk : {1 << 16, int(vfs.f_frsize)}) {
        const QByteArray bytes(chunk, 'f');
        while (big >= 0 && ::write(big, bytes.constData(), size_t(bytes.size())) > 0) {
        }
    }
    ::close(big);
    for (int k = 0; k < blocks; ++k)
        ::unlink((spare + "/s" + QByteArray::number(k)).constData());
    for (int k = entries; k < blocks; ++k) // entries taken back in the listing the spare files left
        make(spare + "/t" + QByteArray::number(k), QByteArray());
    for (int k = blocks; k < entries && empties > 0; ++k)
        ::unlink((filler + "/e" + QByteArray::number(--empties)).constData());
    return ::statvfs(volume.constData(), &vfs) == 0 && vfs.f_bavail == fsblkcnt_t(blocks) && vfs.f_favail == fsfilcnt_t(entries);
}
#endif
