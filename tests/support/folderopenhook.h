#pragma once

#include <QByteArray>

#include <functional>

// Runs `action` once, on the thread that is about to open a folder named `name` (relative to a
// folder handle, as the walk of the game folder opens each folder below its root), before the
// folder is opened: what the action puts into the folder is there when it is listed. Only
// threads other than the one that made the hook count (the switcher's worker, not the test).
// Linux only; tests that use it link the interposer in by naming this class.
class FolderOpenHook
{
public:
    FolderOpenHook(const QByteArray &name, std::function<void()> action);
    ~FolderOpenHook();
    FolderOpenHook(const FolderOpenHook &) = delete;
    FolderOpenHook &operator=(const FolderOpenHook &) = delete;
    // Whether the action has run.
    bool fired() const;
};
