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
#include <QIODevice>
#include <QRandomGenerator>
#include <QtDebug>

using Platform::FileStatus;

namespace RemovalRecord {

namespace {

// The layout: the magic and its version, the id, the folder, then per entry a tag (1), its
// relative path and its status; a closing tag (0) with the number of entries; last the SHA-256
// of all that came before it. A record that fails any of it proves nothing.
constexpr char kMagic[] = "QMREMOVALREC";
constexpr quint32 kVersion = 1;
constexpr quint8 kEntryTag = 1;
constexpr quint8 kEndTag = 0;
constexpr int kDigestBytes = 32;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

QString cleanDir(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

} // namespace

QString path() { return Paths::buildsDir() + QStringLiteral("/removal-record"); }

QString newId()
{
    quint64 words[2];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

bool write(const QString &recordPath, const QString &id, const QString &gameDir, const QStringList &skipTop,
           const std::function<bool()> &cancelled, QString *error)
{
    const QString dir = cleanDir(gameDir);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out.writeRawData(kMagic, int(sizeof kMagic - 1));
    out << kVersion << id << dir;
    quint64 count = 0;
    // The walk the save lists the folder with: what it cannot read is not recorded, so the removal
    // never covers it.
    const Platform::WalkResult walked = Platform::walkTree(dir, skipTop, [&](const QString &rel, const FileStatus &status) {
        if (cancelled && cancelled())
            return Platform::WalkStep::Stop;
        out << kEntryTag << rel << quint8(status.kind) << status.device << status.inode << status.size
            << status.modifiedNs << status.changedNs << status.linkText;
        ++count;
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
        FileStatus status;
        in >> rel >> kind >> status.device >> status.inode >> status.size >> status.modifiedNs >> status.changedNs
            >> status.linkText;
        if (in.status() != QDataStream::Ok || file.pos() > bodyBytes
            || (kind != FileStatus::File && kind != FileStatus::Link))
            break;
        status.kind = FileStatus::Kind(kind);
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

} // namespace RemovalRecord
