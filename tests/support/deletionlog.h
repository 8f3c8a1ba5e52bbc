#pragma once

// Hears every deletion in the game folder, with the proof it carried, while it lives: only
// deletions that happened, each told by its announcement (the proof) and then by the deletion
// itself. A proof that names an archive is checked at the announcement, while the file is still
// there: the archive must hold the same bytes (a link, the same text) under the file's name below
// `gameDir`. An announcement that no deletion follows (the entry changed or was put back, the
// system refused) is no deletion.

#include "core/deletionwatch.h"
#include "treeutil.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

class DeletionLog
{
public:
    struct Item {
        QString path;
        DeletionWatch::Proof proof;
        QString archive;
    };

    explicit DeletionLog(const QString &gameDir = QString()) : m_gameDir(gameDir)
    {
        DeletionWatch::observer() = [this](const QString &path, DeletionWatch::Proof proof, const QString &archive) {
            const QString falsity = checked(path, proof, archive);
            QMutexLocker lock(&m_mutex);
            m_announced.insert(path, {{path, proof, archive}, falsity});
        };
        DeletionWatch::doneObserver() = [this](const QString &path) {
            QMutexLocker lock(&m_mutex);
            const auto found = m_announced.constFind(path);
            if (found == m_announced.constEnd()) {
                m_falsities.append(QStringLiteral("%1 deleted without a proof").arg(path));
                return;
            }
            m_items.append(found->item);
            if (!found->falsity.isEmpty())
                m_falsities.append(found->falsity);
            m_announced.erase(found);
        };
    }
    ~DeletionLog()
    {
        DeletionWatch::observer() = nullptr;
        DeletionWatch::doneObserver() = nullptr;
    }
    DeletionLog(const DeletionLog &) = delete;
    DeletionLog &operator=(const DeletionLog &) = delete;

    QList<Item> items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
    // Paths relative to `root`, each with its proof's name ("identity" ...), sorted.
    QStringList relative(const QString &root) const
    {
        QStringList out;
        for (const Item &item : items())
            out.append(item.path.mid(root.size() + 1) + QLatin1Char(':') + proofName(item.proof));
        out.sort();
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_items.clear();
        m_falsities.clear();
        m_announced.clear();
    }
    // Deletions whose named archive did not hold the file as it was (with `gameDir` only).
    QStringList falsities() const
    {
        QMutexLocker lock(&m_mutex);
        return m_falsities;
    }
    static QString proofName(DeletionWatch::Proof proof)
    {
        switch (proof) {
        case DeletionWatch::Proof::Identity: return QStringLiteral("identity");
        case DeletionWatch::Proof::Content: return QStringLiteral("content");
        case DeletionWatch::Proof::OwnOutput: return QStringLiteral("own");
        case DeletionWatch::Proof::Removal: return QStringLiteral("removal");
        case DeletionWatch::Proof::PackReplaced: return QStringLiteral("pack");
        }
        return QString();
    }

private:
    QString checked(const QString &path, DeletionWatch::Proof proof, const QString &archive) const
    {
        if (m_gameDir.isEmpty())
            return QString();
        const QString root = QDir::cleanPath(QDir(m_gameDir).absolutePath()) + QLatin1Char('/');
        if (!path.startsWith(root))
            return QStringLiteral("%1 deleted outside the game folder").arg(path);
        if (proof != DeletionWatch::Proof::Identity && proof != DeletionWatch::Proof::Content)
            return QString();
        // Compared in place, nothing written: the disk may be full.
        const QString rel = path.mid(root.size());
        const bool link = QFileInfo(path).isSymLink();
        Zip::Reader reader;
        Zip::Entry entry;
        bool held = false;
        if (reader.open(archive)) {
            while (!held && reader.next(&entry)) {
                if (entry.path != rel)
                    continue;
                held = link ? entry.kind == Zip::Entry::Symlink && entry.linkTarget == TreeUtil::linkTextOf(path)
                            : entry.kind == Zip::Entry::File && reader.sameAsFile(path);
                break;
            }
        }
        if (!held)
            return QStringLiteral("%1 deleted as held by %2, which does not hold it as it was").arg(path, archive);
        return QString();
    }

    struct Announced {
        Item item;
        QString falsity;
    };

    QString m_gameDir;
    mutable QMutex m_mutex;
    QList<Item> m_items;
    QStringList m_falsities;
    // Announced, the deletion not yet told: by absolute path.
    QHash<QString, Announced> m_announced;
};
