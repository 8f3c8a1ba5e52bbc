#pragma once

// The records of the files a step of the archive worker saw (the game folder itself is walked
// through Platform::walkTree).

#include "core/platform.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <vector>

namespace WorkerTree {

// Files as a step of the worker saw them, kept compact for builds of many thousands of files:
// per file a 64-bit hash of its relative path and a 64-bit digest of its whole status (file id,
// size, modification and change time in nanoseconds, a link's text). A file matches only while
// every one of those is still as recorded.
class FileRecords
{
public:
    void add(const QString &relativePath, const Platform::FileStatus &status);
    // Sorts what was added; `contains` needs it after the last `add`.
    void seal();
    bool contains(const QString &relativePath, const Platform::FileStatus &status) const;
    void clear();
    // Room for `more` records besides those held.
    void reserve(qsizetype more) { m_items.reserve(m_items.size() + size_t(more)); }
    bool isEmpty() const { return m_items.empty(); }

    static quint64 pathKey(const QString &relativePath);
    static quint64 statusKey(const Platform::FileStatus &status);

private:
    struct Item {
        quint64 path;
        quint64 status;
        bool operator<(const Item &o) const { return path != o.path ? path < o.path : status < o.status; }
        bool operator==(const Item &o) const { return path == o.path && status == o.status; }
    };
    std::vector<Item> m_items;
    bool m_sealed = true;
};

// The folders the last look of a game folder went through, each with its status as read right
// before it was listed, once no name in it could have changed since without moving that status
// (BuildArchiveWorker::restore): while every one of them still shows it, nothing was added,
// removed or renamed in any of them since the look.
struct FolderMarks {
    QString root;          // the game folder, clean and absolute
    QStringList folders;   // relative paths, "" for the root itself
    QList<Platform::FileStatus> statuses;

    // Whether every folder still shows its status (re-read now, folders only). True when none
    // is marked.
    bool stand() const;
};

// The status of the folder `relative` below `root` ("" for the root itself, whose own name is
// followed once where it is a link, as a walk does) as it is now.
Platform::FileStatus folderStatus(const QString &root, const QString &relative);

} // namespace WorkerTree

Q_DECLARE_METATYPE(WorkerTree::FolderMarks)
