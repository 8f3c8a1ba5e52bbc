#include "builds/archivecheck.h"

#include "core/ziparchive.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"

#include <QDir>
#include <QSet>

#include <limits>

namespace ArchiveCheck {

namespace {

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

// Names that the file system would take for the same file.
QString clashKey(const QString &cleanPath)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return cleanPath.toCaseFolded();
#else
    return cleanPath;
#endif
}

// Bytes of the regular file at `relative` below the game directory (0 when there is none,
// when it is a link, or when the path would leave the game directory).
qint64 replacedBytes(const QString &cleanGameDir, const QString &relative)
{
    if (!isSafeRelativePath(relative) || !staysInside(cleanGameDir, relative)
        || hasLinkedParent(cleanGameDir, relative))
        return 0;
    const Platform::FileStatus status = Platform::fileStatus(cleanGameDir + QLatin1Char('/') + QDir::cleanPath(relative));
    return status.kind == Platform::FileStatus::File ? status.size : 0;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

} // namespace

QString firstSegment(const QString &path)
{
    const int slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

bool staysInside(const QString &cleanGameDir, const QString &relative)
{
    const QString target = QDir::cleanPath(cleanGameDir + QLatin1Char('/') + relative);
    return target.startsWith(cleanGameDir + QLatin1Char('/'));
}

bool isLink(const QFileInfo &info)
{
#if defined(Q_OS_WIN)
    // By its reparse tag, as the walk classifies it (Qt's own answer differs for other tags).
    return Platform::fileStatus(info.absoluteFilePath()).kind == Platform::FileStatus::Link;
#else
    return info.isSymLink(); // the same lstat the walk reads
#endif
}

bool hasLinkedParent(const QString &cleanGameDir, const QString &relative)
{
    const QStringList parts = QDir::cleanPath(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = cleanGameDir;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        const Platform::FileStatus status = Platform::fileStatus(path);
        if (status.kind == Platform::FileStatus::Link)
            return true;
        if (!status.exists())
            return false; // nothing below a missing folder can be a link yet
    }
    return false;
}

bool check(const QString &zipPath, const Options &o, Result *r, QString *error)
{
    const bool pack = o.kind == Kind::Pack;
    const auto refuse = [&](const QString &message) {
        *error = message;
        return false;
    };
    const auto badPath = [&](const QString &path) {
        return refuse(Localization::tr(pack ? "switch.error.packBadPath" : "switch.error.archiveBadPath").arg(path));
    };
    const auto readFailed = [&](const Zip::Reader &reader) {
        return refuse(Localization::tr("common.error.readFailed").arg(native(zipPath), reader.errorString()));
    };
    *r = Result();

    // 1. The central directory.
    Zip::Reader reader;
    if (!reader.open(zipPath))
        return refuse(Localization::tr("switch.error.archiveOpenFailed").arg(native(zipPath)));
    QSet<QString> leaves;     // files and links, by clash key
    QSet<QString> folders;    // every folder the leaves need, by clash key
    QList<QPair<QString, QString>> linkEntries;
    // A build archive's files in the game volume's own units, read before anything else of it.
    Platform::VolumeRoom room;
    const bool countRoom = o.checkSpace && !pack && Platform::volumeRoom(o.gameDir, &room);
    qint64 allocated = 0;
    Zip::Entry entry;
    while (reader.next(&entry)) {
        ++r->total;
        const bool file = entry.kind == Zip::Entry::File;
        const bool link = entry.kind == Zip::Entry::Symlink;
        if (!file && !(link && !pack))
            continue; // nothing is created for it
        if (!isSafeRelativePath(entry.path))
            return badPath(entry.path);
        if (o.forbiddenTop.contains(firstSegment(entry.path)))
            return refuse(pack ? Localization::tr("switch.error.packTouchesLauncher").arg(entry.path)
                               : Localization::tr("switch.error.archiveBadPath").arg(entry.path));
        if (!staysInside(o.gameDir, entry.path))
            return refuse(Localization::tr(pack ? "switch.error.packEscapesGameDir" : "switch.error.archiveBadPath")
                              .arg(entry.path));
        if (link && entry.linkTarget.isEmpty())
            return badPath(entry.path);
        // Two entries for one file, or a file where another entry needs a folder: extraction
        // would stop half-way or silently keep only one of them.
        const QString clean = QDir::cleanPath(entry.path);
        const QString key = clashKey(clean);
        if (leaves.contains(key) || folders.contains(key))
            return badPath(entry.path);
        leaves.insert(key);
        for (int slash = key.indexOf(QLatin1Char('/')); slash > 0; slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString folder = key.left(slash);
            if (leaves.contains(folder))
                return badPath(entry.path);
            folders.insert(folder);
        }
        // A pack never writes through a link that is already in the game directory.
        if (pack && hasLinkedParent(o.gameDir, clean))
            return refuse(Localization::tr("switch.error.packEscapesGameDir").arg(entry.path));
        if (file) {
            if (entry.size < 0)
                return refuse(Localization::tr("switch.error.archiveEntryDamaged").arg(native(zipPath), entry.path));
            r->files.append(entry.path);
            r->declaredBytes = saturatingAdd(r->declaredBytes, entry.size);
            allocated = saturatingAdd(allocated, room.allocated(entry.size));
        } else {
            linkEntries.append({clean, entry.linkTarget});
        }
    }
    if (!reader.atEnd())
        return readFailed(reader);
    reader.close();

    // Links are placed only when the system would resolve them inside the game directory, also
    // through the other links of the archive and through links among the shared entries.
    QHash<QString, QString> allLinks;
    for (const auto &link : std::as_const(linkEntries))
        allLinks.insert(link.first, link.second);
    for (const auto &link : std::as_const(linkEntries)) {
        if (linkStaysInside(o.gameDir, link.first, link.second, allLinks, o.forbiddenTop,
                            LinkToFolder::Allowed))
            r->links.insert(link.first, link.second);
        else
            r->skippedLinks.append(link.first);
    }

    if (countRoom) {
        // Counted as the volume counts: each file in whole units, each folder made and the
        // launcher's own writes too, and an entry for every file, link and folder; what the
        // clear gives back (counted the same way) is free by the time the restore writes.
        qint64 needed = saturatingAdd(allocated, qint64(folders.size() + o.ownFolders) * room.folderBytes);
        needed = saturatingAdd(needed, room.allocated(o.ownFileBytes) + qint64(o.ownFiles) * room.unit);
        const qint64 entries = qint64(r->files.size()) + linkEntries.size() + folders.size() + o.ownFolders + o.ownFiles;
        const qint64 available = saturatingAdd(room.availableBytes(), qMax<qint64>(0, o.reclaimableBytes));
        const bool entriesShort =
            room.freeEntries >= 0 && saturatingAdd(room.freeEntries, qMax<qint64>(0, o.reclaimableEntries)) < entries;
        if (available < needed || entriesShort) {
            const qint64 mb = needed / 1048576 + (needed % 1048576 ? 1 : 0);
            r->noRoomFor = qMax<qint64>(1, r->declaredBytes);
            return refuse(entriesShort ? Localization::tr("switch.error.notEnoughEntriesToExtract")
                                             .arg(native(zipPath), QString::number(entries))
                                       : Localization::tr("switch.error.notEnoughSpaceToExtract")
                                             .arg(native(zipPath), QString::number(mb)));
        }
    }
    if (o.checkSpace && pack) {
        const qint64 free = Platform::bytesAvailable(o.gameDir);
        if (free >= 0) {
            qint64 available = saturatingAdd(free, qMax<qint64>(0, o.reclaimableBytes));
            QSet<QString> counted;
            for (const QString &rel : o.removeRelative + r->files) {
                const QString clean = QDir::cleanPath(rel);
                if (!counted.contains(clean)) {
                    counted.insert(clean);
                    available = saturatingAdd(available, replacedBytes(o.gameDir, rel));
                }
            }
            if (available < r->declaredBytes) {
                const qint64 mb = r->declaredBytes / 1048576 + (r->declaredBytes % 1048576 ? 1 : 0);
                r->noRoomFor = r->declaredBytes;
                return refuse(Localization::tr("switch.error.notEnoughSpaceToExtract")
                                  .arg(native(zipPath), QString::number(mb)));
            }
        }
    }

    // 2. Every file entry read through: CRC and size.
    if (!o.testRead)
        return true;
    const auto cancelled = [&] { return o.cancel && o.cancel->loadAcquire() != 0; };
    if (!reader.open(zipPath))
        return refuse(Localization::tr("switch.error.archiveOpenFailed").arg(native(zipPath)));
    if (o.onReadStart)
        o.onReadStart(r->total, r->declaredBytes);
    int k = 0;
    while (reader.next(&entry)) {
        ++k;
        if (cancelled()) {
            r->cancelled = true;
            return refuse(o.cancelText);
        }
        if (entry.kind == Zip::Entry::File) {
            qint64 seen = 0;
            bool oversize = false;
            const bool ok = reader.verifyData([&](qint64 bytes) {
                seen += bytes;
                oversize = seen > entry.size; // more data than declared: stop inflating at once
                if (o.onData)
                    o.onData(bytes, entry.path);
                return !oversize && !cancelled();
            });
            if (!ok && !oversize && reader.failure() == Zip::Failure::Cancelled) {
                r->cancelled = true;
                return refuse(o.cancelText);
            }
            if (!ok && !oversize)
                return readFailed(reader);
            if (oversize || seen != entry.size)
                return refuse(Localization::tr("switch.error.archiveEntryDamaged").arg(native(zipPath), entry.path));
        }
        if (o.onEntry)
            o.onEntry(k, r->total, entry.path);
    }
    if (!reader.atEnd())
        return readFailed(reader);
    if (k != r->total) // the file changed between the two passes
        return refuse(Localization::tr("switch.error.archiveOpenFailed").arg(native(zipPath)));
    return true;
}

} // namespace ArchiveCheck
