#pragma once

// The one place where the launcher says why it may delete a file of the game folder. Every
// deletion there names its proof right before it acts; the deletion then removes that very entry,
// or keeps it and names it when another entry took the name meanwhile or its folder left the
// game folder, and the deletion that happened is told once more right after it. Tests listen (the
// observers are unset otherwise, and then cost nothing but a test of an empty function).

#include <QString>

#include <functional>

namespace DeletionWatch {

enum class Proof {
    // The very file this operation's save read into an archive that was then read back whole:
    // same file id, size, modification and change time, and a link's text.
    Identity,
    // An archive the journal names holds the same bytes under the same name (a link: the text).
    Content,
    // The launcher wrote it itself in this operation (a restore's or a pack's own file).
    OwnOutput,
    // Its build's removal was confirmed by the user and is recorded on disk.
    Removal,
    // A file the previous revision of a seasonal pack wrote, named by the pack's removal list,
    // or a link standing where the pack writes one of its files.
    PackReplaced,
};

// `path`: absolute; `archive`: for Identity and Content, the archive that holds the file.
using Observer = std::function<void(const QString &path, Proof proof, const QString &archive)>;

// Tests only, set while no operation runs; it is called on the thread that deletes.
inline Observer &observer()
{
    static Observer instance;
    return instance;
}

inline void aboutToDelete(const QString &path, Proof proof, const QString &archive = QString())
{
    if (const Observer &watch = observer())
        watch(path, proof, archive);
}

// Tests only: hears `path` (absolute, as announced) right after the entry announced there is
// gone. An announced deletion can still not happen (the entry changed, its name was taken, or
// the system refused it): only what this hears has been deleted.
using DoneObserver = std::function<void(const QString &path)>;
inline DoneObserver &doneObserver()
{
    static DoneObserver instance;
    return instance;
}

inline void deleted(const QString &path)
{
    if (const DoneObserver &watch = doneObserver())
        watch(path);
}

} // namespace DeletionWatch
