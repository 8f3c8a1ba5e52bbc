/*
 * Gathers, from a non-blocking inotify descriptor, the names of files closed in one folder, filing
 * each close as read-only or written; both getters drain waiting events first, so the lists only
 * grow over the life of the watch.
 */
#include "openwatch.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

OpenWatch::OpenWatch(const QString &dir)
{
    // Non-blocking: when no event waits, read fails at once and drain returns instead of stalling.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0)
        m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(dir).constData(),
                                      IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
}

OpenWatch::~OpenWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList OpenWatch::closedReadOnly()
{
    drain();
    return m_readOnly;
}

QStringList OpenWatch::closedAfterWriting()
{
    drain();
    return m_written;
}

void OpenWatch::drain()
{
    if (m_fd < 0)
        return;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const QString name = event.len ? QFile::decodeName(buffer + at + sizeof event) : QString();
            if (!(event.mask & IN_ISDIR)) {
                if (event.mask & IN_CLOSE_NOWRITE)
                    m_readOnly << name;
                if (event.mask & IN_CLOSE_WRITE)
                    m_written << name;
            }
            // Each record is the fixed header followed by len bytes of NUL-padded name, so this
            // reaches the next one.
            at += ssize_t(sizeof event) + ssize_t(event.len);
        }
    }
}
