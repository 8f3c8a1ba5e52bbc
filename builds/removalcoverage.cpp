#include "builds/removalcoverage.h"

#include "builds/removalrecord.h"
#include "core/durable.h"
#include "core/localization.h"
#include "core/platform.h"
#include "core/savefile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonObject>

using Platform::FileStatus;

namespace {

// The folders' list: the magic and its version, the record's id, the folder, the number of
// folders, then each folder's relative path and file id; last the SHA-256 of all before it.
constexpr char kMagic[] = "QMREMOVALDIRS";
constexpr quint32 kVersion = 1;
constexpr int kDigestBytes = 32;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

QString cleanDir(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

QString parentOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

// The list at `path` made under the record `id` for `dir`; empty when it is missing, damaged, or
// another record's or folder's.
QHash<QString, quint64> readFolders(const QString &path, const QString &id, const QString &dir)
{
    QHash<QString, quint64> folders;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > (qint64(1) << 30))
        return folders;
    QByteArray bytes = file.readAll();
    if (bytes.size() <= kDigestBytes
        || QCryptographicHash::hash(bytes.left(bytes.size() - kDigestBytes), QCryptographicHash::Sha256)
               != bytes.right(kDigestBytes))
        return folders;
    bytes.chop(kDigestBytes);
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    QByteArray magic(int(sizeof kMagic - 1), '\0');
    quint32 version = 0;
    QString listedId;
    QString listedDir;
    quint64 count = 0;
    if (in.readRawData(magic.data(), magic.size()) != magic.size() || magic != kMagic)
        return folders;
    in >> version >> listedId >> listedDir >> count;
    if (in.status() != QDataStream::Ok || version != kVersion || listedId != id || listedDir != dir
        || count > quint64(bytes.size()))
        return folders;
    for (quint64 k = 0; k < count; ++k) {
        QString rel;
        quint64 inode = 0;
        in >> rel >> inode;
        if (in.status() != QDataStream::Ok) {
            folders.clear();
            return folders;
        }
        folders.insert(rel, inode);
    }
    if (!in.atEnd())
        folders.clear();
    return folders;
}

} // namespace

RemovalCoverage::RemovalCoverage(const QString &gameDir, const QString &recordPath, const QString &recordId,
                                 qint64 beforeNs, const QJsonArray &mounts)
    : m_gameDir(cleanDir(gameDir)), m_recordId(recordId), m_beforeNs(beforeNs)
{
    if (recordPath.isEmpty() || recordId.isEmpty() || beforeNs <= 0
        || !RemovalRecord::read(recordPath, recordId, m_gameDir, &m_recorded))
        return;
    m_foldersPath = RemovalRecord::foldersPath(recordPath);
    m_passedBefore = readFolders(m_foldersPath, m_recordId, m_gameDir);
    for (const QJsonValue &value : mounts) {
        const QJsonObject mount = value.toObject();
        const QString at = mount.value(QLatin1String(RemovalRecord::kMountPointKey)).toString();
        const QString identity = mount.value(QLatin1String(RemovalRecord::kMountKey)).toString();
        if (!at.isEmpty() && !identity.isEmpty())
            m_mounts.insert(at, identity);
    }
}

bool RemovalCoverage::settled(qint64 timeNs) const
{
    // The journal holds the confirmation's moment less the game volume's grain: each time is
    // judged by its own grain against it, so a volume of whole seconds below a folder of fine
    // times stamps its entries by its own clock's steps.
    return Platform::settledBeforeMark(timeNs, m_beforeNs);
}

void RemovalCoverage::enter(const QString &relativeFolder, const Platform::FolderStatus &status)
{
    if (coversNothing())
        return;
    Folder folder;
    folder.device = status.status.device;
    folder.mount = status.mount;
    const bool isFolder = status.status.kind == FileStatus::Folder;
    if (relativeFolder.isEmpty()) {
        // The game folder itself: the launcher's own steps change it from the confirmation on.
        folder.passes = isFolder;
        m_folders.insert(relativeFolder, folder);
        return;
    }
    const auto parent = m_folders.constFind(parentOf(relativeFolder));
    bool passes = isFolder && parent != m_folders.constEnd() && parent->passes;
    if (passes) {
        // Its volume: its parent's, or the very mount that stood at this mount point at the
        // confirmation. Where the system tells no mount identity, the device number stands for it.
        const bool parentsVolume = !folder.mount.isEmpty() && !parent->mount.isEmpty() ? folder.mount == parent->mount
                                                                                         : folder.device == parent->device;
        const auto mounted = m_mounts.constFind(relativeFolder);
        passes = mounted == m_mounts.constEnd() ? parentsVolume : !folder.mount.isEmpty() && folder.mount == *mounted;
    }
    const quint64 inode = status.status.inode;
    if (passes) {
        // Unchanged since before the confirmation, or found so by an earlier clear under this
        // record and still the same folder (that clear's own moves have changed its times since).
        const auto before = m_passedBefore.constFind(relativeFolder);
        passes = (settled(status.status.changedNs) && settled(status.status.modifiedNs))
                 || (before != m_passedBefore.constEnd() && *before == inode);
    }
    if (m_deleting) {
        const auto listed = m_passed.constFind(relativeFolder);
        passes = passes && listed != m_passed.constEnd() && *listed == inode;
    } else if (passes) {
        m_passed.insert(relativeFolder, inode);
    }
    folder.passes = passes;
    m_folders.insert(relativeFolder, folder);
}

bool RemovalCoverage::covers(const QString &relativePath, const FileStatus &status) const
{
    if (coversNothing())
        return false;
    const auto folder = m_folders.constFind(parentOf(relativePath));
    // An entry on another device than its folder is mounted on its own: no mount of the
    // confirmation is known to be it.
    if (folder == m_folders.constEnd() || !folder->passes || folder->device != status.device)
        return false;
    return settled(status.changedNs) && settled(status.modifiedNs) && m_recorded.contains(relativePath, status);
}

bool RemovalCoverage::beginDeleting(QString *error)
{
    m_deleting = true;
    m_folders.clear();
    if (coversNothing())
        return true;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out.writeRawData(kMagic, int(sizeof kMagic - 1));
    out << kVersion << m_recordId << m_gameDir << quint64(m_passed.size());
    for (auto it = m_passed.cbegin(); it != m_passed.cend(); ++it)
        out << it.key() << it.value();
    bytes.append(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QString why;
    if (!writeFileAtomically(m_foldersPath, bytes, &why)) {
        *error = why.isEmpty() ? Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(m_foldersPath))
                               : Localization::tr("storage.error.saveFailedWhy").arg(QDir::toNativeSeparators(m_foldersPath), why);
        return false;
    }
    // On disk, the rename included, before the first deletion it stands for.
    Durable::syncDirectory(QFileInfo(m_foldersPath).absolutePath());
    return true;
}
