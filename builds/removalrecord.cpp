#include "builds/removalrecord.h"

#include "builds/workertree.h"
#include "core/durable.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/savefile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QIODevice>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtDebug>

using Platform::FileStatus;

namespace RemovalRecord {

namespace {

// The layout: the magic and its version, the id, the folder, then per entry a tag (1), its
// relative path, its kind, the mount point of its volume (below), its file id, size, times and
// link text; a closing tag (0) with the number of entries; last the SHA-256 of all that came
// before it. A record that fails any of it proves nothing. Version 1 kept the volume's raw device
// number, which a volume attached again may not get back: such a record is refused (covers
// nothing).
constexpr char kMagic[] = "QMREMOVALREC";
constexpr quint32 kVersion = 2;
constexpr quint8 kEntryTag = 1;
constexpr quint8 kEndTag = 0;
constexpr int kDigestBytes = 32;
// The folders' list beside it: the magic and its version, the record's id, the folder, the number
// of folders, then each folder's relative path and file id; last the SHA-256 of all before it.
constexpr char kFoldersMagic[] = "QMREMOVALDIRS";
constexpr quint32 kFoldersVersion = 1;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

QString cleanDir(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

QString parentOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

// The status of the folder `dir` itself, through a link where the folder setting names one.
FileStatus rootStatus(const QString &dir)
{
    const FileStatus status = Platform::fileStatus(dir);
    return status.kind == FileStatus::Link ? Platform::fileStatus(dir + QStringLiteral("/.")) : status;
}

// Where the volumes below the game folder are: an entry is tied to the mount point of its
// volume below the folder, relative to it ("" for the folder's own volume), not to a device
// number, which a volume attached again (a disk plugged in again, a network volume after a
// restart) may not get back. Each folder is looked at once.
class MountPoints
{
public:
    explicit MountPoints(const QString &dir) : m_dir(dir) {}

    // The mount point of the volume that holds the entry `relativePath` whose device is `device`;
    // an entry mounted on its own (a bind-mounted file) is its own mount point.
    QString of(const QString &relativePath, quint64 device)
    {
        const Folder &folder = folderAt(parentOf(relativePath));
        return folder.known && folder.device == device ? folder.mountPoint : relativePath;
    }

private:
    struct Folder {
        bool known = false;
        quint64 device = 0;
        QString mountPoint; // of the volume the folder lies on
    };
    const Folder &folderAt(const QString &rel)
    {
        const auto found = m_folders.constFind(rel);
        if (found != m_folders.constEnd())
            return *found;
        Folder folder;
        const FileStatus status = rel.isEmpty() ? rootStatus(m_dir) : Platform::fileStatus(m_dir + QLatin1Char('/') + rel);
        if (status.kind == FileStatus::Folder) {
            folder.known = true;
            folder.device = status.device;
            folder.mountPoint = rel;
            if (!rel.isEmpty()) {
                const Folder &parent = folderAt(parentOf(rel));
                if (parent.known && parent.device == status.device)
                    folder.mountPoint = parent.mountPoint;
            }
        }
        return *m_folders.insert(rel, folder);
    }

    QString m_dir;
    QHash<QString, Folder> m_folders;
};

// The device mounted at each recorded mount point now: it must still be a mount root (its volume
// differs from its parent's), reached through folders that are no links, as the walk reaches it.
// An entry whose volume stands elsewhere now, or not at all, is tied to no device and matches
// nothing.
class DevicesNow
{
public:
    explicit DevicesNow(const QString &dir) : m_dir(dir) {}

    bool at(const QString &mountPoint, quint64 *device)
    {
        auto found = m_devices.constFind(mountPoint);
        if (found == m_devices.constEnd())
            found = m_devices.insert(mountPoint, look(mountPoint));
        *device = found->second;
        return found->first;
    }

private:
    QPair<bool, quint64> look(const QString &mountPoint) const
    {
        const FileStatus root = rootStatus(m_dir);
        if (root.kind != FileStatus::Folder)
            return {false, 0};
        if (mountPoint.isEmpty())
            return {true, root.device};
        FileStatus parent = root;
        FileStatus status = root;
        QString walked;
        const QStringList parts = mountPoint.split(QLatin1Char('/'));
        for (qsizetype k = 0; k < parts.size(); ++k) {
            parent = status;
            walked += QLatin1Char('/') + parts.at(k);
            status = Platform::fileStatus(m_dir + walked);
            const bool last = k + 1 == parts.size();
            if (status.kind != FileStatus::Folder && !(last && status.kind == FileStatus::File))
                return {false, 0};
        }
        if (status.device == parent.device)
            return {false, 0}; // no mount root there any more
        return {true, status.device};
    }

    QString m_dir;
    QHash<QString, QPair<bool, quint64>> m_devices;
};

} // namespace

QString path() { return Paths::buildsDir() + QStringLiteral("/removal-record"); }

QString newId()
{
    quint64 words[2];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

bool write(const QString &recordPath, const QString &id, const QString &gameDir, const QStringList &skipTop,
           const std::function<bool()> &cancelled, QString *error,
           const std::function<void(quint64 entries, const QString &relativePath)> &recorded)
{
    const QString dir = cleanDir(gameDir);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out.writeRawData(kMagic, int(sizeof kMagic - 1));
    out << kVersion << id << dir;
    quint64 count = 0;
    MountPoints mountPoints(dir);
    // The walk the save lists the folder with: what it cannot read is not recorded, so the removal
    // never covers it.
    const Platform::WalkResult walked = Platform::walkTree(dir, skipTop, [&](const QString &rel, const FileStatus &status) {
        if (cancelled && cancelled())
            return Platform::WalkStep::Stop;
        out << kEntryTag << rel << quint8(status.kind) << mountPoints.of(rel, status.device) << status.inode << status.size
            << status.modifiedNs << status.changedNs << status.linkText;
        ++count;
        if (recorded)
            recorded(count, rel);
        return Platform::WalkStep::Keep;
    }, false);
    if (walked.stopped) {
        *error = Localization::tr("switch.status.extractCancelled");
        return false;
    }
    out << kEndTag << count;
    bytes.append(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QString why;
    if (!Paths::ensureLauncherDirs(&why) || !writeFileAtomically(recordPath, bytes, &why)) {
        *error = why.isEmpty() ? Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(recordPath))
                               : Localization::tr("storage.error.saveFailedWhy").arg(QDir::toNativeSeparators(recordPath), why);
        return false;
    }
    // On disk before the journal that names it, the rename included.
    Durable::syncDirectory(QFileInfo(recordPath).absolutePath());
    return true;
}

bool read(const QString &recordPath, const QString &id, const QString &gameDir, WorkerTree::FileRecords *records)
{
    records->clear();
    if (id.isEmpty())
        return false;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 bodyBytes = file.size() - kDigestBytes;
    if (bodyBytes <= 0)
        return false;
    // The digest first, over the whole body, so nothing of a damaged record is believed.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QByteArray chunk;
    for (qint64 left = bodyBytes; left > 0; left -= chunk.size()) {
        chunk = file.read(qMin<qint64>(left, 1 << 20));
        if (chunk.isEmpty())
            return false;
        digest.addData(chunk);
    }
    if (file.read(kDigestBytes) != digest.result() || !file.seek(0))
        return false;

    QDataStream in(&file);
    in.setVersion(kStreamVersion);
    QByteArray magic(int(sizeof kMagic - 1), '\0');
    quint32 version = 0;
    QString recordedId;
    QString recordedDir;
    if (in.readRawData(magic.data(), magic.size()) != magic.size() || magic != kMagic)
        return false;
    in >> version >> recordedId >> recordedDir;
    if (in.status() != QDataStream::Ok || version != kVersion || recordedId != id || recordedDir != cleanDir(gameDir))
        return false;
    quint64 count = 0;
    DevicesNow devices(cleanDir(gameDir));
    for (;;) {
        quint8 tag = kEndTag;
        in >> tag;
        if (in.status() != QDataStream::Ok || file.pos() > bodyBytes)
            break;
        if (tag == kEndTag) {
            quint64 recorded = 0;
            in >> recorded;
            if (in.status() != QDataStream::Ok || recorded != count || file.pos() != bodyBytes)
                break;
            records->seal();
            return true;
        }
        if (tag != kEntryTag)
            break;
        QString rel;
        quint8 kind = 0;
        QString mountPoint;
        FileStatus status;
        in >> rel >> kind >> mountPoint >> status.inode >> status.size >> status.modifiedNs >> status.changedNs
            >> status.linkText;
        if (in.status() != QDataStream::Ok || file.pos() > bodyBytes
            || (kind != FileStatus::File && kind != FileStatus::Link))
            break;
        status.kind = FileStatus::Kind(kind);
        if (devices.at(mountPoint, &status.device))
            records->add(rel, status);
        ++count;
    }
    records->clear();
    return false;
}

QString foldersPath(const QString &recordPath) { return recordPath + QStringLiteral("-folders"); }

bool writeFolders(const QString &recordPath, const QString &id, const QString &gameDir,
                  const QHash<QString, quint64> &folders, QString *error)
{
    const QString path = foldersPath(recordPath);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out.writeRawData(kFoldersMagic, int(sizeof kFoldersMagic - 1));
    out << kFoldersVersion << id << cleanDir(gameDir) << quint64(folders.size());
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        out << it.key() << it.value();
    bytes.append(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QString why;
    if (!writeFileAtomically(path, bytes, &why)) {
        *error = why.isEmpty() ? Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(path))
                               : Localization::tr("storage.error.saveFailedWhy").arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    // On disk, the rename included, before the first deletion it stands for.
    Durable::syncDirectory(QFileInfo(path).absolutePath());
    return true;
}

QHash<QString, quint64> readFolders(const QString &recordPath, const QString &id, const QString &gameDir)
{
    const QString dir = cleanDir(gameDir);
    QHash<QString, quint64> folders;
    QFile file(foldersPath(recordPath));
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
    QByteArray magic(int(sizeof kFoldersMagic - 1), '\0');
    quint32 version = 0;
    QString listedId;
    QString listedDir;
    quint64 count = 0;
    if (in.readRawData(magic.data(), magic.size()) != magic.size() || magic != kFoldersMagic)
        return folders;
    in >> version >> listedId >> listedDir >> count;
    if (in.status() != QDataStream::Ok || version != kFoldersVersion || listedId != id || listedDir != dir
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

void remove(const QString &recordPath)
{
    bool removed = false;
    // The folders' list first: without its record it is never read.
    for (const QString &path : {foldersPath(recordPath), recordPath}) {
        if (!QFileInfo::exists(path))
            continue;
        removed = true;
        if (!QFile::remove(path))
            qWarning().noquote() << "Could not remove" << QDir::toNativeSeparators(path);
    }
    if (removed)
        Durable::syncDirectory(QFileInfo(recordPath).absolutePath());
}

QJsonArray mountsAt(const QString &gameDir)
{
    QJsonArray mounts;
    for (const Platform::MountPoint &mount : Platform::mountedBelow(cleanDir(gameDir)))
        mounts.append(QJsonObject{{QLatin1String(kMountPointKey), mount.at}, {QLatin1String(kMountKey), mount.mount}});
    return mounts;
}

} // namespace RemovalRecord
