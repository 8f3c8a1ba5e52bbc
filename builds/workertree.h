#pragma once

// Walks of the game directory's tree for the archive worker: listing what an archive would hold,
// its folders, and removing it. Links are never followed.

#include <QAtomicInt>
#include <QFileInfoList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace WorkerTree {

// The entries of one folder, hidden and system ones included, unsorted.
QFileInfoList childrenOf(const QString &dir);
// Relative paths (under `prefix`) of the regular files and links below `dir`.
void collect(const QString &dir, const QString &prefix, QStringList *out);
// Relative paths of the folders below `dir` (links not followed), top-level `skipTop` left out.
void collectDirs(const QString &dir, const QString &prefix, const QStringList &skipTop, QSet<QString> *out);
// Removes everything below `dir` that an archive would hold (regular files and links, links
// never followed), then the directories that became empty. Anything else stays in place.
bool clearTree(const QString &dir, const QAtomicInt &cancel, QString *failedPath, bool *cancelled,
               const std::function<void(const QString &path)> &removed);

} // namespace WorkerTree
