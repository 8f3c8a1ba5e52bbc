#pragma once

#include <QByteArray>

#include <QSemaphore>

#include <atomic>

#include <functional>
#include <memory>

// Runs `action` once, on the thread that is about to open a folder named `name` (relative to a
// folder handle, as the walk of the game folder opens each folder below its root), before the
// folder is opened: what the action puts into the folder is there when it is listed. Only
// threads other than the one that made the hook count (the switcher's worker, not the test).
// Linux only; tests that use it link the interposer in by naming this class.
class FolderOpenHook
{
public:
    FolderOpenHook(const QByteArray &name, std::function<void()> action);
    // The same, run at every such open (on that thread, one at a time per open) until the end of
    // this object, when `everyTime` is set.
    FolderOpenHook(const QByteArray &name, std::function<void()> action, bool everyTime);
    ~FolderOpenHook();
    FolderOpenHook(const FolderOpenHook &) = delete;
    FolderOpenHook &operator=(const FolderOpenHook &) = delete;
    // Whether the action has run.
    bool fired() const;
};

// Holds the first walk of another thread that opens a folder named `name`, until `release` (or
// the end of this object): the test acts meanwhile, while that walk stands just before the
// folder. What the held thread touches is shared with it, so nothing of it goes before that
// thread is through.
class FolderOpenHold
{
public:
    explicit FolderOpenHold(const QByteArray &name);
    // Holds the first walk that opens such a folder while `when` (asked on that walk's thread)
    // answers true; the opens before pass.
    FolderOpenHold(const QByteArray &name, std::function<bool()> when);
    ~FolderOpenHold();
    FolderOpenHold(const FolderOpenHold &) = delete;
    FolderOpenHold &operator=(const FolderOpenHold &) = delete;
    // Whether a walk is held, waiting up to `timeoutMs` for one to come (0: not at all).
    bool reached(int timeoutMs = 0);
    // Lets the held walk go on (once; a walk that comes later passes at once).
    void release();
    // Holds no walk that has not come yet; a walk held already stays held until `release`.
    void disarm();

private:
    struct Gates {
        QSemaphore reached;
        QSemaphore go;
        std::atomic<bool> taken{false};
    };
    std::shared_ptr<Gates> m_gates;
    std::unique_ptr<FolderOpenHook> m_hook;
    bool m_held = false;
    bool m_released = false;
};
