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
#include <QRandomGenerator>
#include <QtDebug>

using Platform::FileStatus;

namespace RemovalRecord {

namespace {

// The layout: the magic and its version, the id, the folder, then per entry a tag (1), its
// relative path, its kind, the place of its volume (below), its file id, size, times and link
// text; a closing tag (0) with the number of entries; last the SHA-256 of all that came before
// it. A record that fails any of it proves nothing. Version 1 kept the volume's raw device
// number, which a volume attached again may not get back: such a record is refused (covers
// nothing).
constexpr char kMagic[] = "QMREMOVALREC";
constexpr quint32 kVersion = 2;
constexpr quint8 kEntryTag = 1;
constexpr quint8 kEndTag = 0;
constexpr int kDigestBytes = 32;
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

// Where the volumes below the game folder are: an entry is tied to the place of its volume's
// mount root below the folder ("" for the folder's own volume), not to a device number, which a
// volume attached again (a disk plugged in again, a network volume after a restart) may not get
// back. Each folder is looked at once.
class Places
{
public:
    explicit Places(const QString &dir) : m_dir(dir) {}

    // The place of the volume that holds the entry `relativePath` whose device is `device`; an
    // entry mounted on its own (a bind-mounted file) is its own place.
    QString of(const QString &relativePath, quint64 device)
    {
        const Folder &folder = folderAt(parentOf(relativePath));
        return folder.known && folder.device == device ? folder.place : relativePath;
    }

private:
    struct Folder {
        bool known = false;
        quint64 device = 0;
        QString place;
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
            folder.place = rel;
            if (!rel.isEmpty()) {
                const Folder &parent = folderAt(parentOf(rel));
                if (parent.known && parent.device == status.device)
                    folder.place = parent.place;
            }
        }
        return *m_folders.insert(rel, folder);
    }

    QString m_dir;
    QHash<QString, Folder> m_folders;
};

// The device each recorded place has now: the place must still be a mount root (its volume
// differs from its parent's), reached through folders that are no links, as the walk reaches it.
// An entry whose volume stands elsewhere now, or not at all, is tied to no device and matches
// nothing.
class Devices
{
public:
    explicit Devices(const QString &dir) : m_dir(dir) {}

    bool at(const QString &place, quint64 *device)
    {
        auto found = m_places.constFind(place);
        if (found == m_places.constEnd())
            found = m_places.insert(place, look(place));
        *device = found->second;
        return found->first;
    }

private:
    QPair<bool, quint64> look(const QString &place) const
    {
        const FileStatus root = rootStatus(m_dir);
        if (root.kind != FileStatus::Folder)
            return {false, 0};
        if (place.isEmpty())
            return {true, root.device};
        FileStatus parent = root;
        FileStatus status = root;
        QString walked;
        const QStringList parts = place.split(QLatin1Char('/'));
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
    QHash<QString, QPair<bool, quint64>> m_places;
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
    Places places(dir);
    // The walk the save lists the folder with: what it cannot read is not recorded, so the removal
    // never covers it.
    const Platform::WalkResult walked = Platform::walkTree(dir, skipTop, [&](const QString &rel, const FileStatus &status) {
        if (cancelled && cancelled())
            return Platform::WalkStep::Stop;
        out << kEntryTag << rel << quint8(status.kind) << places.of(rel, status.device) << status.inode << status.size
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
    Devices devices(cleanDir(gameDir));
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
        QString place;
        FileStatus status;
        in >> rel >> kind >> place >> status.inode >> status.size >> status.modifiedNs >> status.changedNs
            >> status.linkText;
        if (in.status() != QDataStream::Ok || file.pos() > bodyBytes
            || (kind != FileStatus::File && kind != FileStatus::Link))
            break;
        status.kind = FileStatus::Kind(kind);
        if (devices.at(place, &status.device))
            records->add(rel, status);
        ++count;
    }
    records->clear();
    return false;
}

void remove(const QString &recordPath)
{
    if (!QFileInfo::exists(recordPath))
        return;
    if (!QFile::remove(recordPath))
        qWarning().noquote() << "Could not remove" << QDir::toNativeSeparators(recordPath);
    Durable::syncDirectory(QFileInfo(recordPath).absolutePath());
}

QJsonArray mountsAt(const QString &gameDir)
{
    Q_UNUSED(gameDir)
    return QJsonArray(); // filled in by the coverage work
}

} // namespace RemovalRecord
