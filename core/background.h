#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// Work that would hold the GUI thread (a Java probe, a large read, a save that waits for the
// disk), run on a pool's thread with its result handed back to the GUI thread.
namespace Background {

// Runs `work` on `pool` and hands its result to `done` on the GUI thread while `context` lives.
// The result is posted to the application object, which outlives every context, and the guard is
// only read there. Nothing is handed back once `abandoned` (when given) is set: the program is
// ending.
template <typename Result>
void run(QThreadPool *pool, QObject *context, std::function<Result()> work,
         std::function<void(const Result &)> done, const std::atomic<bool> *abandoned = nullptr)
{
    const QPointer<QObject> guard(context);
    pool->start([work = std::move(work), done = std::move(done), guard, abandoned]() {
        const auto result = std::make_shared<const Result>(work());
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || (abandoned && *abandoned))
            return;
        QMetaObject::invokeMethod(
            app, [done, guard, result]() {
                if (guard)
                    done(*result);
            },
            Qt::QueuedConnection);
    });
}

} // namespace Background
