/*
 * Lets a test act on, or stall, another thread just before that thread opens a folder of a given
 * name. The hook state is process-wide (one name, action, owner thread and two flags under one
 * mutex), so a new FolderOpenHook replaces the settings of any earlier one still alive. On Linux,
 * openat and openat64 call maybeFire before handing the call to the C library's own.
 * FolderOpenHold builds on the hook with two semaphores: the held thread signals that it has
 * arrived, then waits for the go.
 */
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
bool g_everyTime = false;

void maybeFire(const char *name, int flags)
{
    // The unlocked check keeps ordinary opens, with no directory flag or no armed hook, away from
    // the mutex; the armed flag is checked again under the lock.
    if (!g_armed.load() || !name || !(flags & O_DIRECTORY))
        return;
    std::function<void()> action;
    {
        QMutexLocker lock(&g_lock);
        if (!g_armed.load() || g_name != name || QThread::currentThread() == g_owner)
            return;
        // A one-shot hook disarms itself under the lock, so only the first matching open takes the
        // action; an every-time hook copies the action and stays armed.
        if (g_everyTime) {
            action = g_action;
        } else {
            g_armed = false;
            action = std::move(g_action);
        }
    }
    // The action runs outside the lock, so a held action may block here while other threads' opens
    // and the destructor can still take the lock.
    if (action)
        action();
    g_fired = true;
}

} // namespace

FolderOpenHook::FolderOpenHook(const QByteArray &name, std::function<void()> action)
    : FolderOpenHook(name, std::move(action), false)
{
}

FolderOpenHook::FolderOpenHook(const QByteArray &name, std::function<void()> action, bool everyTime)
{
    QMutexLocker lock(&g_lock);
    g_name = name;
    g_action = std::move(action);
    g_everyTime = everyTime;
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

FolderOpenHold::FolderOpenHold(const QByteArray &name) : m_gates(std::make_shared<Gates>())
{
    const std::shared_ptr<Gates> gates = m_gates;
    m_hook = std::make_unique<FolderOpenHook>(name, [gates] {
        gates->reached.release();
        gates->go.acquire();
    });
}

FolderOpenHold::~FolderOpenHold()
{
    disarm();
    release();
}

FolderOpenHold::FolderOpenHold(const QByteArray &name, std::function<bool()> when) : m_gates(std::make_shared<Gates>())
{
    const std::shared_ptr<Gates> gates = m_gates;
    m_hook = std::make_unique<FolderOpenHook>(name, [gates, when] {
        // The taken flag lets only the first open for which when answers true stop here; every
        // later open returns at once.
        if (!when() || gates->taken.exchange(true))
            return;
        gates->reached.release();
        gates->go.acquire();
    }, true);
}

bool FolderOpenHold::reached(int timeoutMs)
{
    if (!m_held)
        m_held = m_gates->reached.tryAcquire(1, timeoutMs);
    return m_held;
}

void FolderOpenHold::release()
{
    if (m_released)
        return;
    m_released = true;
    m_gates->go.release();
}

void FolderOpenHold::disarm() { m_hook.reset(); }

#if defined(Q_OS_LINUX)
namespace {

using RealOpen = int (*)(int, const char *, int, ...);

// Hears the open, then hands it on with the mode the caller passed (only with O_CREAT or
// O_TMPFILE is there one).
int passOn(RealOpen real, int dirFd, const char *name, int flags, va_list args)
{
    // The mode is read only when the flags say the caller passed one, since otherwise there is no
    // such argument to read.
    const mode_t mode = (flags & (O_CREAT | __O_TMPFILE)) ? mode_t(va_arg(args, int)) : mode_t(0);
    maybeFire(name, flags);
    return real(dirFd, name, flags, mode);
}

} // namespace

extern "C" int openat(int dirFd, const char *name, int flags, ...)
{
    static const auto real = reinterpret_cast<RealOpen>(dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const int fd = passOn(real, dirFd, name, flags, args);
    va_end(args);
    return fd;
}

extern "C" int openat64(int dirFd, const char *name, int flags, ...)
{
    static const auto real = reinterpret_cast<RealOpen>(dlsym(RTLD_NEXT, "openat64"));
    va_list args;
    va_start(args, flags);
    const int fd = passOn(real, dirFd, name, flags, args);
    va_end(args);
    return fd;
}
#endif
