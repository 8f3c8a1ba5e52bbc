#include "builds/workertree.h"

#include "builds/archivecheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using ArchiveCheck::isLink;

namespace WorkerTree {

QFileInfoList childrenOf(const QString &dir)
{
    return QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Unsorted);
}

void collect(const QString &dir, const QString &prefix, QStringList *out)
{
    for (const QFileInfo &info : childrenOf(dir)) {
        const QString rel = prefix + info.fileName();
        if (isLink(info))
            out->append(rel);
        else if (info.isDir())
            collect(info.filePath(), rel + QLatin1Char('/'), out);
        else if (info.isFile())
            out->append(rel);
    }
}

void collectDirs(const QString &dir, const QString &prefix, const QStringList &skipTop, QSet<QString> *out)
{
    for (const QFileInfo &info : childrenOf(dir)) {
        if ((prefix.isEmpty() && skipTop.contains(info.fileName())) || isLink(info) || !info.isDir())
            continue;
        const QString rel = prefix + info.fileName();
        out->insert(rel);
        collectDirs(info.filePath(), rel + QLatin1Char('/'), skipTop, out);
    }
}

bool clearTree(const QString &dir, const QAtomicInt &cancel, QString *failedPath, bool *cancelled,
               const std::function<void(const QString &path)> &removed)
{
    for (const QFileInfo &info : childrenOf(dir)) {
        if (cancel.loadAcquire()) {
            *cancelled = true;
            return false;
        }
        if (isLink(info) || info.isFile()) {
            QFile file(info.filePath());
            if (!file.remove()) {
                *failedPath = info.filePath();
                return false;
            }
            removed(info.filePath());
        } else if (info.isDir()) {
            if (!clearTree(info.filePath(), cancel, failedPath, cancelled, removed))
                return false;
            QDir().rmdir(info.filePath()); // stays when something unarchivable is left inside
        }
    }
    return true;
}

} // namespace WorkerTree
