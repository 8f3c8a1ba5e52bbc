/*
 * Keeps each file name's failure window and one-shot action in mutex-guarded hashes, with an
 * atomic flag so `shouldFail` costs one relaxed load while nothing is armed.
 */
#include "core/writefaults.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <atomic>

namespace {

struct Arming {
    int nth = 1;
    int times = 1;
    int seen = 0;
};

std::atomic<bool> g_armed{false};
QMutex g_mutex;
QHash<QString, Arming> g_armings;
QHash<QString, std::function<void()>> g_actions;

} // namespace

namespace WriteFaults {

void failWrite(const QString &fileName, int nth, int times)
{
    QMutexLocker lock(&g_mutex);
    g_armings.insert(fileName, Arming{qMax(1, nth), qMax(1, times), 0});
    g_armed.store(true);
}

void beforeWrite(const QString &fileName, std::function<void()> action)
{
    QMutexLocker lock(&g_mutex);
    g_actions.insert(fileName, std::move(action));
    g_armed.store(true);
}

void clear()
{
    QMutexLocker lock(&g_mutex);
    g_armings.clear();
    g_actions.clear();
    g_armed.store(false);
}

int writesSeen(const QString &fileName)
{
    QMutexLocker lock(&g_mutex);
    // An unarmed name yields a default `Arming`, so the count is 0.
    return g_armings.value(fileName).seen;
}

bool shouldFail(const QString &path)
{
    if (!g_armed.load(std::memory_order_relaxed))
        return false;
    const QString name = QFileInfo(path).fileName();
    QMutexLocker lock(&g_mutex);
    if (const std::function<void()> action = g_actions.take(name)) {
        // The action runs unlocked, so it can call `failWrite` or `clear` without deadlocking on
        // the non-recursive mutex.
        lock.unlock();
        action();
        lock.relock();
    }
    const auto it = g_armings.find(name);
    if (it == g_armings.end())
        return false;
    const int n = ++it->seen;
    // Every ask is counted. With nth=2 and times=2, asks 2 and 3 fail, since 2>=2 and 3<4.
    return n >= it->nth && n < it->nth + it->times;
}

} // namespace WriteFaults
