/*
 * Pushes written data to disk: one file through its own handle, one folder's entries through a
 * directory descriptor on Unix, or a whole file system through syncfs on Linux.
 */
#include "core/durable.h"

#include "core/platform.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Durable {

bool syncFile(QFileDevice &file)
{
    // Qt's buffer must reach the handle before the platform flush, or its tail would escape the
    // sync.
    if (!file.isOpen() || !file.isWritable() || !file.flush())
        return false;
    return Platform::flushToDisk(file.handle());
}

bool syncDirectory(const QString &dirPath)
{
#if defined(Q_OS_UNIX)
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#else
    Q_UNUSED(dirPath);
    return true; // the rename itself is durable on the platforms without directory handles
#endif
}

bool syncFileSystem(const QString &path)
{
#if defined(Q_OS_LINUX)
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
#else
    Q_UNUSED(path);
    return true;
#endif
}

} // namespace Durable
