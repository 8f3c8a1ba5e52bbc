/*
 * Records files compactly as a 64-bit path hash paired with a 64-bit status digest, kept in one
 * vector. `add` appends a record and unseals the vector, `seal` sorts it and drops exact
 * duplicates, and `contains` binary-searches it, so it must not be called between an `add` and a
 * `seal`. `folderStatus` and `FolderMarks::stand` re-read folder statuses and compare them with
 * ones recorded earlier.
 */
#include "builds/workertree.h"

#include "core/platform.h"

#include <QFileInfo>

#include <algorithm>

namespace WorkerTree {

namespace {

// splitmix64's finaliser: every input bit moves every output bit.
quint64 mix(quint64 h, quint64 value)
{
    quint64 z = h ^ (value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

quint64 bytesKey(quint64 h, const char *data, qsizetype size)
{
    // FNV-1a over the bytes, then mixed in whole.
    quint64 f = 0xcbf29ce484222325ULL;
    for (qsizetype k = 0; k < size; ++k)
        f = (f ^ quint8(data[k])) * 0x100000001b3ULL;
    // The byte count is folded in together with the byte hash.
    return mix(h, f ^ quint64(size));
}

} // namespace

quint64 FileRecords::pathKey(const QString &relativePath)
{
    // The raw UTF-16 units are hashed, two bytes per character, so "ab" is hashed as 4 bytes.
    return bytesKey(0, reinterpret_cast<const char *>(relativePath.constData()), relativePath.size() * 2);
}

quint64 FileRecords::statusKey(const Platform::FileStatus &status)
{
    // The fields are mixed in a fixed order (kind first, link text last), so changing that order
    // changes every digest.
    quint64 h = mix(0, quint64(status.kind));
    for (const quint64 value : {status.device, status.inode, quint64(status.size), quint64(status.modifiedNs),
                                quint64(status.changedNs)})
        h = mix(h, value);
    return bytesKey(h, status.linkText.constData(), status.linkText.size());
}

void FileRecords::add(const QString &relativePath, const Platform::FileStatus &status)
{
    m_items.push_back({pathKey(relativePath), statusKey(status)});
    // Any `add` makes `contains` invalid until the next `seal`.
    m_sealed = false;
}

void FileRecords::seal()
{
    if (m_sealed)
        return;
    // In place: a copy to shrink it would double the memory for a moment.
    std::sort(m_items.begin(), m_items.end());
    // Only identical pairs collapse; the same path with two different statuses keeps both records.
    m_items.erase(std::unique(m_items.begin(), m_items.end()), m_items.end());
    m_sealed = true;
}

bool FileRecords::contains(const QString &relativePath, const Platform::FileStatus &status) const
{
    Q_ASSERT(m_sealed);
    const Item wanted{pathKey(relativePath), statusKey(status)};
    // The search relies on the ordering by path and then status that `seal` produced.
    return std::binary_search(m_items.cbegin(), m_items.cend(), wanted);
}

void FileRecords::clear()
{
    // Swapping with an empty vector releases the capacity, which clearing would keep; an empty
    // list counts as sealed.
    std::vector<Item>().swap(m_items);
    m_sealed = true;
}

Platform::FileStatus folderStatus(const QString &root, const QString &relative)
{
    if (relative.isEmpty()) {
        // The root's own name is followed through a link; a root that cannot be resolved gives a
        // default status.
        const QString resolved = QFileInfo(root).canonicalFilePath();
        return resolved.isEmpty() ? Platform::FileStatus() : Platform::fileStatus(resolved);
    }
    return Platform::fileStatus(root + QLatin1Char('/') + relative);
}

bool FolderMarks::stand() const
{
    for (int k = 0; k < folders.size(); ++k) {
        // The check stops at the first folder whose status differs.
        if (folderStatus(root, folders.at(k)) != statuses.at(k))
            return false;
    }
    return true;
}

} // namespace WorkerTree
