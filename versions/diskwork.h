#pragma once

#include "core/background.h"

#include <functional>

// Disk work of the version services that would hold the GUI thread: reading a large asset
// index, and saves that wait for the disk (a save forces what was written before it out, which
// after a version's thousands of new files can take the better part of a second). It runs on a
// thread of its own, one piece after the other in the order handed over, so two saves of one
// file land in that order, and what is under way ends before the program does.

// The one thread of that work.
QThreadPool *diskWorkPool();
// Runs `task` there; nobody waits for it.
void startDiskWork(std::function<void()> task);

// Runs `work` there and hands its result to `done` on the GUI thread while `context` lives.
template <typename Result>
void runDiskWork(QObject *context, std::function<Result()> work, std::function<void(const Result &)> done)
{
    Background::run(diskWorkPool(), context, std::move(work), std::move(done));
}
