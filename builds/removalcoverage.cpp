#include "builds/removalcoverage.h"

#include "builds/removalrecord.h"
#include "core/platform.h"

#include <QDir>
#include <QJsonObject>

using Platform::FileStatus;

namespace {

QString cleanDir(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

QString parentOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

} // namespace

RemovalCoverage::RemovalCoverage(const QString &gameDir, const QString &recordPath, const QString &recordId,
                                 qint64 beforeNs, const QJsonArray &mounts)
    : m_gameDir(cleanDir(gameDir)), m_recordId(recordId), m_beforeNs(beforeNs)
{
    if (recordPath.isEmpty() || recordId.isEmpty() || beforeNs <= 0
        || !RemovalRecord::read(recordPath, recordId, m_gameDir, &m_recorded))
        return;
    m_recordPath = recordPath;
    m_passedBefore = RemovalRecord::readFolders(recordPath, m_recordId, m_gameDir);
    for (const QJsonValue &value : mounts) {
        const QJsonObject mount = value.toObject();
        const QString at = mount.value(QLatin1String(RemovalRecord::kMountPointKey)).toString();
        const QString identity = mount.value(QLatin1String(RemovalRecord::kMountKey)).toString();
        if (!at.isEmpty() && !identity.isEmpty())
            m_mounts.insert(at, identity);
    }
}

bool RemovalCoverage::settled(const FileStatus &status) const
{
    // Judged by the change time alone: the system stamps it at every write, rename or move of the
    // entry, and no program can set it. The modification time is whatever unzip or a copy that
    // keeps times puts there: hours ahead for a world zipped in a time zone east of the user's,
    // years back for an old world moved in; neither tells when it came into the folder.
    // A volume that keeps no change time (FAT, exFAT) reports its modification time in that
    // place (Platform::fileStatus does the same on Windows): there the rule judges by the
    // modification time, so an entry dated ahead of the confirmation is kept, never deleted, and
    // one dated back is covered only as the very entry recorded (file id, size, times).
    // The journal holds the confirmation's moment less the game volume's grain: each time is
    // judged by its own grain against it, so a volume of whole seconds below a folder of fine
    // times stamps its entries by its own clock's steps.
    return Platform::settledBeforeMark(status.changedNs, m_beforeNs);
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
        passes = settled(status.status)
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
    return settled(status) && m_recorded.contains(relativePath, status);
}

bool RemovalCoverage::beginDeleting(QString *error)
{
    m_deleting = true;
    m_folders.clear();
    if (coversNothing())
        return true;
    return RemovalRecord::writeFolders(m_recordPath, m_recordId, m_gameDir, m_passed, error);
}
