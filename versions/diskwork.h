#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Disk work of the version services that would hold the GUI thread: reading a large asset
// index, and saves that wait for the disk (a save forces what was written before it out, which
// after a version's thousands of new files can take the better part of a second). It runs on a
// thread of its own, one piece after the other in the order handed over, so two saves of one
// file land in that order, and what is under way ends before the program does.

// Runs `task` there; nobody waits for it.
void startDiskWork(std::function<void()> task);

// Runs `work` there and hands its result to `done` on the GUI thread while `context` lives.
// The result goes through the application object, which outlives every context; the guard is
// read on the GUI thread only.
template <typename Result>
void runDiskWork(QObject *context, std::function<Result()> work, std::function<void(const Result &)> done)
{
    const QPointer<QObject> guard(context);
    startDiskWork([work = std::move(work), done = std::move(done), guard]() {
        const auto result = std::make_shared<const Result>(work());
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [done, guard, result]() {
                if (guard)
                    done(*result);
            }, Qt::QueuedConnection);
        }
    });
}
