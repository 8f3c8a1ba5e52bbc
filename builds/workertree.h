#pragma once

// The records of the files a step of the archive worker saw (the game folder itself is walked
// through Platform::walkTree).

#include <QString>

#include <vector>

namespace Platform {
struct FileStatus;
}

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

} // namespace WorkerTree
