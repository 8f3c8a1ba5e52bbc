#include "folderopenhook.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdarg>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <fcntl.h>
#endif

namespace {

QMutex g_lock;
QByteArray g_name;
std::function<void()> g_action;
QThread *g_owner = nullptr;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_fired{false};

void maybeFire(const char *name, int flags)
{
    if (!g_armed.load() || !name || !(flags & O_DIRECTORY))
        return;
    std::function<void()> action;
    {
        QMutexLocker lock(&g_lock);
        if (!g_armed.load() || g_name != name || QThread::currentThread() == g_owner)
            return;
        g_armed = false;
        action = std::move(g_action);
    }
    if (action)
        action();
    g_fired = true;
}

} // namespace

FolderOpenHook::FolderOpenHook(const QByteArray &name, std::function<void()> action)
{
    QMutexLocker lock(&g_lock);
    g_name = name;
    g_action = std::move(action);
    g_owner = QThread::currentThread();
    g_fired = false;
    g_armed = true;
}

FolderOpenHook::~FolderOpenHook()
{
    QMutexLocker lock(&g_lock);
    g_armed = false;
    g_action = nullptr;
}

bool FolderOpenHook::fired() const { return g_fired.load(); }

#if defined(Q_OS_LINUX)
extern "C" int openat(int dirFd, const char *name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    maybeFire(name, flags);
    using Real = int (*)(int, const char *, int, ...);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "openat"));
    return real(dirFd, name, flags, mode);
}

extern "C" int openat64(int dirFd, const char *name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    maybeFire(name, flags);
    using Real = int (*)(int, const char *, int, ...);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "openat64"));
    return real(dirFd, name, flags, mode);
}
#endif
