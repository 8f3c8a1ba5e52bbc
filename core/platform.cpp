/*
 * Answers every operating-system question from what the build targets, unless tests have forced
 * another OS, CPU architecture or free space. The OS and architecture are then turned into the
 * names Mojang, Adoptium and the java command line expect. File flush, replace, program start and
 * folder opening wrap the system calls of each platform. Free-space queries first look in a
 * mutex-guarded table of forced answers, matched by path prefix, and only then ask the volume at
 * the nearest existing ancestor. The forced OS and architecture globals are read without a lock,
 * unlike the space table.
 */
#include "core/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStorageInfo>
#include <QSysInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <io.h>
#include <shellapi.h>
#else
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace Platform {

namespace {

// g_forced alone decides whether g_forcedOs and g_forcedArch are read; resetForced only clears the
// flag and the architecture, and the old g_forcedOs then goes unread.
bool g_forced = false;
Os g_forcedOs = Os::Windows;
QString g_forcedArch;

Os nativeOs()
{
#if defined(Q_OS_WIN)
    return Os::Windows;
#elif defined(Q_OS_MACOS)
    return Os::MacOs;
#else
    return Os::Linux;
#endif
}

#ifdef Q_OS_WIN
// The "\\?\" form of an absolute path, which the file functions take beyond 260 characters
// whether or not long paths are enabled for the process.
std::wstring longNativePath(const QString &path)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    // Only absolute paths get the prefix, after cleanPath, because "\\?\" paths skip the system's
    // own normalising of ".." and "/". Example: "C:/a/../b" becomes "\\?\C:\b", and
    // "//srv/share/x" becomes "\\?\UNC\srv\share\x".
    if (QDir::isAbsolutePath(path) && !native.startsWith(QLatin1String("\\\\?\\"))) {
        native = native.startsWith(QLatin1String("\\\\"))
                     ? QStringLiteral("\\\\?\\UNC\\") + native.mid(2)
                     : QStringLiteral("\\\\?\\") + native;
    }
    return native.toStdWString();
}
#endif

} // namespace

Os currentOs() { return g_forced ? g_forcedOs : nativeOs(); }

void force(Os os, const QString &cpuArchitecture)
{
    g_forced = true;
    g_forcedOs = os;
    g_forcedArch = cpuArchitecture;
}

void resetForced()
{
    g_forced = false;
    g_forcedArch.clear();
}

QString osKey()
{
    switch (currentOs()) {
    case Os::Windows: return QStringLiteral("windows");
    case Os::MacOs: return QStringLiteral("osx");
    case Os::Linux: break;
    }
    return QStringLiteral("linux");
}

QString cpuArchitecture()
{
    // An empty forced architecture falls back to the real one, so force(os) alone changes only the
    // OS.
    return g_forced && !g_forcedArch.isEmpty() ? g_forcedArch : QSysInfo::currentCpuArchitecture();
}

QString classPathSeparator()
{
    return currentOs() == Os::Windows ? QStringLiteral(";") : QStringLiteral(":");
}

QString javaExecutableName()
{
    return currentOs() == Os::Windows ? QStringLiteral("java.exe") : QStringLiteral("java");
}

QString windowlessJavaName()
{
    return currentOs() == Os::Windows ? QStringLiteral("javaw.exe") : QString();
}

QStringList javaVendorFolders()
{
    if (currentOs() != Os::Windows) {
        return currentOs() == Os::MacOs
                   ? QStringList{QStringLiteral("/Library/Java/JavaVirtualMachines")}
                   : QStringList{QStringLiteral("/usr/lib/jvm")};
    }
    // Each vendor name is joined under every Program Files root found; the last entry is a nested
    // path, not one folder name.
    static const char *const vendors[] = {"Java",         "Eclipse Adoptium", "Eclipse Foundation",
                                          "AdoptOpenJDK", "Amazon Corretto",  "Zulu",
                                          "BellSoft",     "Microsoft",        "Semeru",
                                          "Android/Android Studio/jbr"};
    QStringList out;
    // A root that is unset gives an empty string and is skipped. Two variables naming the same
    // folder yield the same vendor folders twice.
    for (const char *variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        QString root = qEnvironmentVariable(variable);
        root.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (root.isEmpty())
            continue;
        for (const char *vendor : vendors)
            out.append(root + QLatin1Char('/') + QLatin1String(vendor));
    }
    return out;
}

QString adoptiumArchitecture()
{
    // Qt's names are mapped to Adoptium's; any other value, such as "riscv64", passes through
    // unchanged.
    const QString arch = cpuArchitecture();
    if (arch == QLatin1String("arm64"))
        return QStringLiteral("aarch64");
    if (arch == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (arch == QLatin1String("i386"))
        return QStringLiteral("x86");
    return arch;
}

QString mojangPlatformKey()
{
    const QString arch = cpuArchitecture();
    switch (currentOs()) {
    case Os::Windows:
        // On Windows every architecture other than arm64 and i386 is taken as x64; on macOS every
        // one other than arm64 is plain "mac-os".
        if (arch == QLatin1String("arm64"))
            return QStringLiteral("windows-arm64");
        if (arch == QLatin1String("i386"))
            return QStringLiteral("windows-x86");
        return QStringLiteral("windows-x64");
    case Os::MacOs:
        return arch == QLatin1String("arm64") ? QStringLiteral("mac-os-arm64")
                                              : QStringLiteral("mac-os");
    case Os::Linux:
        break;
    }
    return arch == QLatin1String("i386") ? QStringLiteral("linux-i386") : QStringLiteral("linux");
}

QString adoptiumOs()
{
    switch (currentOs()) {
    case Os::Windows: return QStringLiteral("windows");
    case Os::MacOs: return QStringLiteral("mac");
    case Os::Linux: break;
    }
    return QStringLiteral("linux");
}

bool flushToDisk(int handle)
{
    // A closed QFile reports handle -1, which is refused here before any system call.
    if (handle < 0)
        return false;
#ifdef Q_OS_WIN
    const auto native = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    return native != INVALID_HANDLE_VALUE && FlushFileBuffers(native) != 0;
#else
    return ::fsync(handle) == 0;
#endif
}

bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    const std::wstring source = longNativePath(from);
    const std::wstring target = longNativePath(to);
    // Up to 11 attempts with 10 pauses of 100 ms between them, about one second. Only the three
    // "held open" errors are retried; any other fails at once.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
            return true;
        const DWORD error = GetLastError();
        const bool heldOpen = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                              || error == ERROR_LOCK_VIOLATION;
        if (!heldOpen || attempt >= 10)
            return false;
        Sleep(100);
    }
#else
    // rename replaces an existing target in one step when both names are on the same file system.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

bool startProgram(const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    const auto result = reinterpret_cast<quintptr>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(native.utf16()), nullptr,
                      nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; a value of 32 or less is an error code,
    // put into the message as a number.
    if (result > 32)
        return true;
    if (error)
        *error = QStringLiteral("ShellExecute error %1").arg(result);
    return false;
#else
    // A downloaded program arrives without the execute bit; the user chose to run it.
    QFile file(path);
    // Only the owner's execute bit is added; the group and other bits stay as they were.
    if (file.exists() && !(file.permissions() & QFileDevice::ExeOwner))
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    // Started directly (no shell), so nothing in the path can become a command.
    QProcess process;
    // The absolute path keeps QProcess from searching PATH for a bare file name. The program runs
    // in its own folder.
    process.setProgram(QFileInfo(path).absoluteFilePath());
    process.setWorkingDirectory(QFileInfo(path).absolutePath());
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
#endif
}

bool canStartSetupProgram()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

bool runsAsRoot()
{
#ifdef Q_OS_WIN
    return false;
#else
    return geteuid() == 0;
#endif
}

bool openFolder(const QString &path)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    const auto result = reinterpret_cast<quintptr>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(native.utf16()), nullptr,
                      nullptr, SW_SHOWNORMAL));
    return result > 32;
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {path});
#else
    // xdg-open gets a file URL rather than a raw path.
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   {QUrl::fromLocalFile(path).toString()});
#endif
}

namespace {

QMutex g_spaceMutex;
QHash<QString, qint64> g_forcedSpace; // cleaned absolute root -> bytes

QString cleanAbsolute(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// The answer forced for `dir` (a clean absolute path); -1 when none is.
qint64 forcedBytes(const QString &dir)
{
    QMutexLocker lock(&g_spaceMutex);
    // Matching on key + "/" means a forced "/mnt/a" covers "/mnt/a/b" but not "/mnt/ab". With
    // nested forced roots, the one found first in hash order wins.
    for (auto it = g_forcedSpace.cbegin(); it != g_forcedSpace.cend(); ++it) {
        if (dir == it.key() || dir.startsWith(it.key() + QLatin1Char('/')))
            return it.value();
    }
    return -1;
}

QString nearestExisting(QString dir)
{
    // Climbs until something exists. Example: "/home/u/new/deep" gives "/home/u" when only that
    // exists. At the top, where the parent equals the path, it stops even if nothing exists.
    while (!QFileInfo::exists(dir)) {
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    return dir;
}

} // namespace

qint64 bytesAvailable(const QString &path)
{
    const QString dir = cleanAbsolute(path);
    if (const qint64 forced = forcedBytes(dir); forced >= 0)
        return forced;
    const QStorageInfo volume(nearestExisting(dir));
    // Any negative answer from QStorageInfo is reported as -1.
    return volume.isValid() ? qMax<qint64>(-1, volume.bytesAvailable()) : -1;
}

bool volumeRoom(const QString &path, VolumeRoom *room)
{
    *room = VolumeRoom();
    const QString dir = cleanAbsolute(path);
    // A forced answer leaves unit at 1, so freeUnits counts bytes and freeEntries stays -1 (no
    // limit).
    if (const qint64 forced = forcedBytes(dir); forced >= 0) {
        room->freeUnits = forced;
        return true;
    }
    const QString existing = nearestExisting(dir);
#ifdef Q_OS_WIN
    // Clusters as the volume counts them (asked of its root); the bytes this user may still take
    // (quotas included). Its entries are not counted out.
    const QStorageInfo volume(existing);
    QString root = QDir::toNativeSeparators(volume.rootPath());
    if (!volume.isValid() || root.isEmpty())
        return false;
    if (!root.endsWith(QLatin1Char('\\')))
        root += QLatin1Char('\\');
    const std::wstring native = root.toStdWString();
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(native.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return false;
    // Example: 8 sectors of 512 bytes give a 4096-byte unit. 10000 available bytes then give 2
    // free units, since the division rounds down.
    room->unit = qMax<qint64>(1, qint64(sectorsPerCluster) * qint64(bytesPerSector));
    room->freeUnits = qMax<qint64>(0, volume.bytesAvailable()) / room->unit;
    return true;
#else
    struct statvfs vfs;
    struct stat folder;
    const QByteArray encoded = QFile::encodeName(existing);
    if (::statvfs(encoded.constData(), &vfs) != 0 || ::stat(encoded.constData(), &folder) != 0)
        return false;
    // f_frsize is the fragment size that f_bavail counts in; f_bsize is used only when it is zero.
    room->unit = qMax<qint64>(1, qint64(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize));
    room->freeUnits = qint64(vfs.f_bavail);
    // A volume reporting zero total inodes keeps no count of them, hence -1 rather than 0 free.
    room->freeEntries = vfs.f_files == 0 ? -1 : qint64(vfs.f_favail);
    // A volume whose folders hold blocks of their own shows it on any folder (tmpfs' show none).
    room->folderBytes = folder.st_blocks > 0 ? room->unit : 0;
    return true;
#endif
}

void forceBytesAvailable(const QString &root, qint64 bytes)
{
    QMutexLocker lock(&g_spaceMutex);
    // A negative byte count removes the forced answer for that root instead of storing it.
    if (bytes < 0)
        g_forcedSpace.remove(cleanAbsolute(root));
    else
        g_forcedSpace.insert(cleanAbsolute(root), bytes);
}

void resetForcedBytesAvailable()
{
    QMutexLocker lock(&g_spaceMutex);
    g_forcedSpace.clear();
}

} // namespace Platform
