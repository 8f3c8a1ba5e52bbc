#pragma once

// What a confirmed removal of the active build covers, entry by entry, as the clear walks the game
// folder: a recorded entry (RemovalRecord), still the very same, that stood in the folder at the
// confirmation. An entry stood there when its own change time and that of every folder on its
// way below the game folder lie clearly before the confirmation's moment, each by its own time
// grain (a folder moved out and back, or one that anything was moved into, has a new change time;
// modification times, which copies and unzip set at will, are not asked), and
// every volume on its way below the game folder is the very mount that stood at its mount point
// then. The record alone cannot tell: a world moved out of the folder while the question was open
// and back after the confirmation matches it entry by entry, and so does a volume unmounted before
// the confirmation and mounted again after it.

#include "builds/workertree.h"

#include <QHash>
#include <QJsonArray>
#include <QString>

namespace Platform {
struct FileStatus;
struct FolderStatus;
}

class RemovalCoverage
{
public:
    // Covers nothing.
    RemovalCoverage() = default;
    // The removal journalled with the record `recordId` at `recordPath` (both empty: none), the
    // moment `beforeNs` of the confirmation (by the game volume's clock, less that volume's grain;
    // 0: unknown) and `mounts`, the volumes below the folder at the confirmation
    // (RemovalRecord::mountsAt; empty: the folder's own volume alone). A record that cannot be
    // read whole covers nothing. What an earlier clear under the same record found standing
    // (RemovalRecord::foldersPath) is read too.
    RemovalCoverage(const QString &gameDir, const QString &recordPath, const QString &recordId, qint64 beforeNs,
                    const QJsonArray &mounts);

    bool coversNothing() const { return m_recorded.isEmpty(); }

    // The walk goes into the folder `relativeFolder` ("" for the game folder itself), whose status
    // is read before anything in it changes (Platform::walkTree's `entered`): whether entries
    // below it can stand since the confirmation is decided here, after its parent's.
    void enter(const QString &relativeFolder, const Platform::FolderStatus &status);
    // Whether the removal covers the file or link `relativePath` with `status`, in the folder the
    // walk entered last on its way.
    bool covers(const QString &relativePath, const Platform::FileStatus &status) const;

    // Between the clear's walk that lists and the one that deletes: puts the folders that passed
    // on disk beside the record (synced), so that a clear stopped after its first deletion and
    // resumed still knows them, though its own moves have changed their times since. From then on
    // a folder passes only when it passed in the listing walk too, still the same folder (file
    // id). False when the list could not be written: a resumed clear then keeps what its folders'
    // times no longer show.
    bool beginDeleting(QString *error);

private:
    bool settled(const Platform::FileStatus &status) const;

    struct Folder {
        bool passes = false;
        quint64 device = 0;
        QString mount;
    };
    WorkerTree::FileRecords m_recorded;
    QString m_gameDir;
    QString m_recordPath;
    QString m_recordId;
    qint64 m_beforeNs = 0;
    QHash<QString, QString> m_mounts;     // mount point -> identity, at the confirmation
    QHash<QString, Folder> m_folders;     // this walk's folders
    QHash<QString, quint64> m_passed;     // folders that passed in the listing walk -> file id
    QHash<QString, quint64> m_passedBefore; // what an earlier clear under this record found standing
    bool m_deleting = false;
};
