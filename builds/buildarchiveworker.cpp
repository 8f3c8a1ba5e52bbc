#include "builds/buildarchiveworker.h"

#include "builds/archivecheck.h"
#include "builds/buildstore.h"
#include "builds/removalrecord.h"
#include "builds/workertree.h"
#include "core/deletionwatch.h"
#include "core/durable.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/ziparchive.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

using ArchiveCheck::firstSegment;
using ArchiveCheck::hasLinkedParent;
using ArchiveCheck::isLink;
using ArchiveCheck::staysInside;
using namespace WorkerTree;

namespace {

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

// Counts the bytes of one pass for `dataProgress`. A report costs a queued signal and a redraw of
// the window, so while data moves it goes out at most once per interval however small the chunks.
class DataMeter
{
public:
    static constexpr qint64 kIntervalMs = 100;

    DataMeter(BuildArchiveWorker *worker, qint64 total, bool checking)
        : m_worker(worker), m_total(total), m_checking(checking)
    {
        emit m_worker->dataProgress(0, m_total, QString(), m_checking);
        m_clock.start();
    }
    void add(qint64 bytes, const QString &path)
    {
        m_done += bytes;
        if (m_clock.elapsed() >= kIntervalMs) {
            m_clock.restart();
            emit m_worker->dataProgress(m_done, m_total, path, m_checking);
        }
    }
    void finish(const QString &path) { emit m_worker->dataProgress(m_done, m_total, path, m_checking); }
    // The data is all handed over, and the sync that follows may take seconds (a large file
    // still in the cache): said in place of a path, so the step does not look stuck at its end.
    void syncing() { emit m_worker->dataProgress(m_done, m_total, Localization::tr("switch.progress.writingToDisk"), m_checking); }

private:
    BuildArchiveWorker *m_worker;
    qint64 m_total;
    bool m_checking;
    qint64 m_done = 0;
    QElapsedTimer m_clock;
};

// Why extracting one entry stopped: a cancel, our own write (the target side), or the archive.
QString extractFailureText(const Zip::Reader &reader, const QString &entryPath, const QString &zipPath,
                           const QString &cancelText)
{
    if (reader.failure() == Zip::Failure::Cancelled)
        return cancelText;
    if (reader.failure() == Zip::Failure::Source)
        return Localization::tr("switch.error.writeFailed").arg(entryPath, reader.errorString());
    return Localization::tr("common.error.readFailed").arg(native(zipPath), reader.errorString());
}

// Places a symbolic link where nothing stands (the restore made way for it).
bool placeLink(const QString &target, const QString &linkPath, QString *error)
{
    QFile link(target);
    if (!link.link(linkPath)) {
        *error = link.errorString();
        return false;
    }
    return true;
}

// A symbolic link at the place of a pack's file is removed first: writes never go through a link.
bool dropPackLinkAt(const QString &cleanGameDir, const QString &relativePath, QString *error)
{
    return Platform::removeBelow(cleanGameDir, relativePath, [&](const Platform::FileStatus &status) {
        if (status.kind != Platform::FileStatus::Link)
            return false;
        DeletionWatch::aboutToDelete(cleanGameDir + QLatin1Char('/') + relativePath, DeletionWatch::Proof::PackReplaced);
        return true;
    }, error);
}

// The game directory among the launcher's own files: nothing is archived, cleared or written there.
bool refuseGameDir(const QString &gameDir, QString *error) { return !Paths::checkGameDir(gameDir, error); }

} // namespace

BuildArchiveWorker::BuildArchiveWorker(QObject *parent) : QObject(parent) {}

QStringList BuildArchiveWorker::listEntries(const QString &gameDir, const QStringList &excludedTop)
{
    return listEntries(gameDir, excludedTop, nullptr, nullptr, nullptr);
}

QStringList BuildArchiveWorker::listEntries(const QString &gameDir, const QStringList &excludedTop,
                                            QStringList *unreadable, QString *error, qint64 *fileBytes)
{
    QStringList out;
    qint64 bytes = 0;
    const Platform::WalkResult walked = Platform::walkTree(gameDir, excludedTop, [&](const QString &rel, const Platform::FileStatus &status) {
        out.append(rel);
        if (status.kind == Platform::FileStatus::File)
            bytes += status.size;
        return Platform::WalkStep::Keep;
    }, false);
    if (unreadable)
        *unreadable = walked.unreadable;
    if (error)
        *error = walked.unreadableError;
    if (fileBytes)
        *fileBytes = bytes;
    return out;
}

void BuildArchiveWorker::removeEmptyDirs(const QString &baseDir, const QStringList &relativeDirs)
{
    QStringList sorted = relativeDirs;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &rel : sorted) {
        if (rel.isEmpty() || rel == QLatin1String("."))
            continue;
        const QString path = baseDir + QLatin1Char('/') + rel;
        const QFileInfo info(path);
        if (!info.isDir() || isLink(info))
            continue;
        if (QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            QDir().rmdir(path);
    }
}

void BuildArchiveWorker::archive(const QString &gameDir, const QString &tempZipPath,
                                 const QStringList &excludeTop, const QStringList &only, const QString &leaveOutSameAs)
{
    if (!QFileInfo(gameDir).isDir()) {
        fail(Localization::tr("switch.error.gameDirMissing").arg(native(gameDir)));
        return;
    }
    QString refusal;
    if (refuseGameDir(gameDir, &refusal)) { // it would take the build store into the archive
        fail(refusal);
        return;
    }
    m_archived.clear();
    m_archivedGameDir.clear();
    m_archivedZip.clear();
    // The bytes the write (and the read-back) will move. Only the sum is kept: a list of file
    // records for a build of many files would cost more memory than the whole zip writer.
    qint64 totalBytes = 0;
    QStringList unreadable;
    QString unreadableError;
    QStringList entries = listEntries(gameDir, excludeTop, &unreadable, &unreadableError, &totalBytes);
    if (!only.isEmpty()) {
        const QSet<QString> wanted(only.cbegin(), only.cend());
        entries.removeIf([&](const QString &rel) { return !wanted.contains(rel); });
        totalBytes = 0;
        for (const QString &rel : std::as_const(entries))
            totalBytes += qMax<qint64>(0, Platform::fileStatus(gameDir + QLatin1Char('/') + rel).size);
    }
    if (!leaveOutSameAs.isEmpty() && unreadable.isEmpty()) {
        // Files of no build are saved before a switch to a build: what that build's archive holds
        // with the same bytes under the same name is its own (a restore that stopped part-way
        // wrote it), which the clear then deletes by that archive's proof and the restore writes
        // anew. Kept here, it would come back as files of no build at every such switch.
        const QString cleanGameDir = QDir::cleanPath(QDir(gameDir).absolutePath());
        QHash<QString, Platform::FileStatus> candidates;
        for (const QString &rel : std::as_const(entries))
            candidates.insert(rel, Platform::fileStatus(cleanGameDir + QLatin1Char('/') + rel));
        const QSet<QString> targetsOwn = sameBytesIn(leaveOutSameAs, cleanGameDir, candidates);
        if (!targetsOwn.isEmpty()) {
            entries.removeIf([&](const QString &rel) { return targetsOwn.contains(rel); });
            for (const QString &rel : targetsOwn)
                totalBytes -= qMax<qint64>(0, candidates.value(rel).size);
        }
    }
    // What cannot be read cannot be archived: the switch stops here, with the folder whole.
    if (!unreadable.isEmpty()) {
        const QString &first = unreadable.constFirst();
        fail(Localization::tr("common.error.readFailed")
                 .arg(first == QLatin1String(".") ? native(gameDir) : first, unreadableError));
        return;
    }
    // A name that a restore would refuse is refused now, while the game directory is whole.
    for (const QString &rel : entries) {
        if (!isSafeRelativePath(rel)) {
            fail(Localization::tr("switch.error.archiveUnsupportedName").arg(rel));
            return;
        }
    }
    const int total = int(entries.size());
    emit progress(0, total, QString());
    // Each file as it was read: kept as an identity proof once the archive is read back whole.
    WorkerTree::FileRecords saved;
    saved.reserve(total);

    Zip::Writer writer;
    if (!writer.open(tempZipPath)) {
        QFile::remove(tempZipPath);
        fail(Localization::tr("switch.error.archiveCreateFailed").arg(native(tempZipPath)));
        return;
    }
    const auto dropArchive = [&](const QString &message) {
        writer.abort();
        QFile::remove(tempZipPath);
        fail(message);
    };
    const QString cancelText = Localization::tr("switch.status.archivingCancelled");
    DataMeter written(this, totalBytes, false);
    const QString *current = nullptr;
    const auto onChunk = [&](qint64 bytes) {
        written.add(bytes, *current);
        return !cancelled();
    };

    // The moment the reads are compared with, by the game volume's own clock, taken before the
    // reads it covers and again every so many files (a probe costs about one file's status).
    constexpr int kFilesPerMoment = 256;
    qint64 readNs = -1;
    qint64 readGrainNs = 0;
    for (int k = 0; k < total; ++k) {
        if (cancelled()) {
            dropArchive(cancelText);
            return;
        }
        const QString &rel = entries.at(k);
        current = &rel;
        const QString path = gameDir + QLatin1Char('/') + rel;
        if (k % kFilesPerMoment == 0)
            readNs = Platform::volumeNow(gameDir, &readGrainNs);
        const Platform::FileStatus before = Platform::fileStatus(path);
        const bool link = before.kind == Platform::FileStatus::Link;
        const bool ok = link ? writer.addSymlink(rel, before.linkTarget()) : writer.addFile(rel, path, onChunk);
        // Only a file that did not change while it was read counts as saved (see clear): one
        // changed within a time stamp's grain before the read could change again unseen.
        if (ok && Platform::settledBefore(before.changedNs, readNs, readGrainNs) && Platform::fileStatus(path) == before)
            saved.add(rel, before);
        if (!ok) {
            switch (writer.failure()) {
            case Zip::Failure::Cancelled:
                dropArchive(cancelText);
                break;
            case Zip::Failure::Source:
                dropArchive(Localization::tr("common.error.readFailed").arg(rel, writer.errorString()));
                break;
            default:
                dropArchive(Localization::tr("switch.error.archiveWriteFailed").arg(rel));
                break;
            }
            return;
        }
        emit progress(k + 1, total, rel);
    }
    written.finish(total > 0 ? entries.constLast() : QString());
    written.syncing();
    if (!writer.close()) {
        QFile::remove(tempZipPath);
        fail(Localization::tr("switch.error.archiveWriteFailed").arg(native(tempZipPath)));
        return;
    }

    saved.seal();
    // The archive is on disk; read it back whole (central directory against what was written,
    // then every entry's data through its CRC) before the switcher may clear anything: it is
    // what a failed switch falls back to.
    Zip::Reader reader;
    bool verified = reader.open(tempZipPath);
    // A pass of its own, counted afresh: entries and bytes read back.
    if (total > 0)
        emit progress(0, total, QString());
    DataMeter checked(this, totalBytes, true);
    int index = 0;
    Zip::Entry entry;
    while (verified && reader.next(&entry)) {
        if (cancelled()) {
            reader.close();
            QFile::remove(tempZipPath);
            fail(cancelText);
            return;
        }
        if (index >= total || entry.path != entries.at(index)) {
            verified = false;
            break;
        }
        // A file still as it was read is checked against its kind and size; one changed since
        // stays in the folder (clear) and is no reason to refuse the archive: its entry is
        // checked against itself.
        const Platform::FileStatus now = Platform::fileStatus(gameDir + QLatin1Char('/') + entry.path);
        const bool asRead = saved.contains(entry.path, now);
        if (entry.kind == Zip::Entry::Symlink) {
            verified = !asRead || now.kind == Platform::FileStatus::Link;
        } else {
            qint64 seen = 0;
            verified = entry.kind == Zip::Entry::File && (!asRead || (now.kind == Platform::FileStatus::File && entry.size == now.size))
                       && reader.verifyData([&](qint64 bytes) {
                              seen += bytes;
                              checked.add(bytes, entry.path);
                              return seen <= entry.size && !cancelled();
                          })
                       && seen == entry.size;
        }
        ++index;
        if (verified)
            emit progress(index, total, entry.path);
    }
    verified = verified && reader.atEnd() && index == total;
    reader.close();
    if (verified)
        checked.finish(total > 0 ? entries.constLast() : QString());
    if (!verified) {
        QFile::remove(tempZipPath);
        fail(cancelled() ? cancelText : Localization::tr("switch.error.archiveWriteFailed").arg(native(tempZipPath)));
        return;
    }
    m_archived = std::move(saved);
    m_archivedGameDir = QDir::cleanPath(QDir(gameDir).absolutePath());
    m_archivedZip = tempZipPath;
    emit finished(true, QString());
}

void BuildArchiveWorker::measure(const QString &gameDir, const QStringList &excludedTop)
{
    Platform::VolumeRoom room;
    Platform::volumeRoom(gameDir, &room);
    const BuildStore::Footprint footprint = BuildStore::footprintOf(gameDir, excludedTop, room);
    emit measured(footprint.bytes, footprint.allocated, footprint.entries);
}

void BuildArchiveWorker::verify(const QString &zipPath, const QString &gameDir, const QStringList &forbiddenTop,
                                qint64 reclaimableBytes, qint64 reclaimableEntries)
{
    ArchiveCheck::Options options;
    options.kind = ArchiveCheck::Kind::BuildArchive;
    options.forbiddenTop = forbiddenTop;
    options.checkSpace = true;
    options.reclaimableBytes = reclaimableBytes;
    options.reclaimableEntries = reclaimableEntries;
    // What the launcher writes on the game volume while the folder changes: the private folder
    // where none is kept there (the restore's deletions need one), and, with its data on that
    // volume, each rewrite of the journal and of the private folders' list (the new copy stands
    // beside the old one until it replaces it) and the list of a removal's folders written beside
    // its record (no larger than the record).
    const QString cleanGameDir = QDir::cleanPath(QDir(gameDir).absolutePath());
    const QString kept = Platform::keptSetAside(cleanGameDir);
    if (kept.isEmpty() || Platform::fileStatus(cleanGameDir + QLatin1Char('/') + kept).kind != Platform::FileStatus::Folder)
        options.ownFolders = 1;
    const quint64 gameDevice = Platform::fileStatus(cleanGameDir).device;
    for (const QString &own : {BuildStore::indexPath(), Paths::privateFoldersFile(), RemovalRecord::path()}) {
        const QString folder = QFileInfo(own).absolutePath();
        if (Platform::fileStatus(folder).device != gameDevice)
            continue;
        ++options.ownFiles;
        options.ownFileBytes += qMax<qint64>(0, Platform::fileStatus(own).size);
    }
    options.cancel = &m_cancelFlag;
    options.cancelText = Localization::tr("switch.status.extractCancelled");
    bool announced = false;
    std::optional<DataMeter> read;
    options.onReadStart = [&](int total, qint64 bytes) {
        announced = true;
        emit progress(0, total, QString());
        read.emplace(this, bytes, true);
    };
    options.onData = [&](qint64 bytes, const QString &path) { read->add(bytes, path); };
    options.onEntry = [&](int done, int total, const QString &path) { emit progress(done, total, path); };
    ArchiveCheck::Result result;
    if (!checkBeforeWriting(zipPath, gameDir, options, &result))
        return;
    if (!announced)
        emit progress(0, 0, QString());
    if (read)
        read->finish(QString());
    emit finished(true, QString());
}

bool BuildArchiveWorker::checkBeforeWriting(const QString &zipPath, const QString &gameDir,
                                            ArchiveCheck::Options options, ArchiveCheck::Result *checked)
{
    QString error;
    if (refuseGameDir(gameDir, &error)) {
        fail(error);
        return false;
    }
    options.gameDir = QDir::cleanPath(QDir(gameDir).absolutePath());
    if (!ArchiveCheck::check(zipPath, options, checked, &error)) {
        if (!checked->cancelled)
            emit archiveRefused(checked->noRoomFor <= 0, checked->noRoomFor);
        fail(error);
        return false;
    }
    return true;
}

bool BuildArchiveWorker::writeFileEntry(Zip::Reader &reader, const QString &entryPath, const QString &target,
                                        const QString &zipPath, const QString &cancelText,
                                        const std::function<void(qint64)> &onData, qint64 stillToWrite,
                                        qint64 archiveBytes, const std::function<void()> &onCutShort)
{
    const QString parent = QFileInfo(target).path();
    if (!QDir().mkpath(parent)) {
        fail(Localization::tr("common.error.createFailed").arg(native(parent)));
        return false;
    }
    if (!reader.extractTo(target, [&](qint64 bytes) {
            if (onData)
                onData(bytes);
            return !cancelled();
        })) {
        // The volume filled up under the write: the archive is intact, and room is what it needs.
        if (reader.failure() == Zip::Failure::Source && stillToWrite > 0) {
            const qint64 free = Platform::bytesAvailable(parent);
            if (free >= 0 && free < stillToWrite)
                emit archiveRefused(false, archiveBytes);
        }
        if (onCutShort)
            onCutShort();
        fail(extractFailureText(reader, entryPath, zipPath, cancelText));
        return false;
    }
    return true;
}

void BuildArchiveWorker::restore(const QString &zipPath, const QString &gameDir, const QStringList &forbiddenTop,
                                 bool dataVerified)
{
    const auto openFailed = [&] { return Localization::tr("switch.error.archiveOpenFailed").arg(native(zipPath)); };
    const QString cleanGameDir = QDir::cleanPath(QDir(gameDir).absolutePath());
    const QString cancelText = Localization::tr("switch.status.extractCancelled");
    QString error;

    // The central directory is checked whole before anything is written (names, clashes,
    // links), and the data (each entry's CRC and size) too unless `verify` has just read it
    // through, so a damaged or hostile archive changes nothing.
    ArchiveCheck::Options options;
    options.kind = ArchiveCheck::Kind::BuildArchive;
    options.forbiddenTop = forbiddenTop;
    options.testRead = !dataVerified;
    options.cancel = &m_cancelFlag;
    options.cancelText = cancelText;
    std::optional<DataMeter> read;
    options.onReadStart = [&](int, qint64 bytes) { read.emplace(this, bytes, true); };
    options.onData = [&](qint64 bytes, const QString &path) { read->add(bytes, path); };
    ArchiveCheck::Result checked;
    if (!checkBeforeWriting(zipPath, gameDir, options, &checked))
        return;
    if (read)
        read->finish(QString());
    const int total = checked.total;

    emit progress(0, total, QString());
    m_look = LastLook(); // the folder changes from here on
    if (!QDir().mkpath(gameDir)) {
        fail(Localization::tr("common.error.createFailed").arg(native(gameDir)));
        return;
    }
    // The deletions' private folder stands before the first write: once the volume is full, the
    // file cut short by it can still be moved aside there and deleted. A restore that writes
    // nothing (a rollback over the very files it would put back, on a volume too full for a
    // folder) needs none: where none can be had now, it is asked for again at the first write,
    // and only that write fails without it.
    const auto holdForWrites = [&]() {
        if (!m_heldSetAside.isEmpty())
            return true;
        if (!Platform::holdSetAside(cleanGameDir, &error))
            return false;
        m_heldSetAside = cleanGameDir;
        return true;
    };
    holdForWrites();
    Zip::Reader reader;
    if (!reader.open(zipPath)) {
        fail(openFailed());
        return;
    }
    DataMeter written(this, checked.declaredBytes, false);
    expectWritten(cleanGameDir, total);
    Zip::Entry entry;
    int k = 0;
    qint64 writtenDeclared = 0; // declared bytes of the file entries written so far
    while (reader.next(&entry)) {
        ++k;
        if (cancelled()) {
            fail(cancelText);
            return;
        }
        const QString clean = QDir::cleanPath(entry.path);
        // Directory entries create nothing; a link whose target leaves the game directory is
        // not placed: the game would write through it (options.txt on exit) outside.
        const bool place = entry.kind == Zip::Entry::File
                           || (entry.kind == Zip::Entry::Symlink && checked.links.contains(clean));
        if (!place) {
            emit progress(k, total, entry.path);
            continue;
        }
        const QString target = cleanGameDir + QLatin1Char('/') + clean;
        if (!staysInside(cleanGameDir, entry.path) || hasLinkedParent(cleanGameDir, clean)) {
            fail(Localization::tr("switch.error.archiveBadPath").arg(entry.path));
            return;
        }
        bool inPlace = false;
        if (!makeWay(cleanGameDir, clean, entry.path, entry.kind == Zip::Entry::File, zipPath, &inPlace))
            return;
        if (inPlace) {
            if (entry.kind == Zip::Entry::File)
                writtenDeclared += entry.size;
            emit progress(k, total, entry.path);
            continue;
        }
        if (!holdForWrites()) {
            fail(Localization::tr("switch.error.writeFailed").arg(native(cleanGameDir), error));
            return;
        }
        if (entry.kind == Zip::Entry::Symlink) {
            const QString parent = QFileInfo(target).path();
            if (!QDir().mkpath(parent)) {
                fail(Localization::tr("common.error.createFailed").arg(native(parent)));
                return;
            }
            const bool placed = placeLink(checked.links.value(clean), target, &error);
            recordWritten(cleanGameDir, clean, target, Platform::FileStatus());
            if (!placed) {
                fail(Localization::tr("switch.error.writeFailed").arg(entry.path, error));
                return;
            }
        } else {
            // A file cut short is this restore's own, and goes before the failure is told: left
            // behind, a part-copy would be kept as the user's own file by the next switch.
            const bool wrote = writeFileEntry(reader, entry.path, target, zipPath, cancelText,
                                              [&](qint64 bytes) { written.add(bytes, entry.path); },
                                              checked.declaredBytes - writtenDeclared, checked.declaredBytes,
                                              [&] { dropCutShort(cleanGameDir, clean); });
            recordWritten(cleanGameDir, clean, target, Platform::FileStatus());
            if (!wrote)
                return;
            writtenDeclared += entry.size;
        }
        emit progress(k, total, entry.path);
    }
    if (!reader.atEnd() || k != total) {
        fail(Localization::tr("common.error.readFailed").arg(native(zipPath), reader.errorString()));
        return;
    }
    written.finish(QString());
    releaseHeldSetAside();
    // The last look comes after the sync, which can take seconds: a file another program saves
    // meanwhile is still found. The caller looks at the folders once more right before its
    // journal closes (lookMarked).
    written.syncing();
    syncWritten(gameDir);
    endWithLastLook(cleanGameDir, forbiddenTop, zipPath, false);
}

void BuildArchiveWorker::fail(const QString &message)
{
    releaseHeldSetAside();
    emit finished(false, message);
}

void BuildArchiveWorker::releaseHeldSetAside()
{
    if (m_heldSetAside.isEmpty())
        return;
    Platform::releaseSetAside(m_heldSetAside);
    m_heldSetAside.clear();
}

void BuildArchiveWorker::applyPack(const QString &zipPath, const QString &gameDir,
                                   const QStringList &removeRelative, const QStringList &forbiddenTop)
{
    const auto openFailed = [&] { return Localization::tr("switch.error.archiveOpenFailed").arg(native(zipPath)); };
    const QString cleanGameDir = QDir::cleanPath(QDir(gameDir).absolutePath());
    const QString cancelText = Localization::tr("switch.status.installCancelled");

    // 1. The whole pack is checked before anything is deleted: every name, clashes, links on
    // the way, each entry's CRC and size, and its declared total against the free space.
    ArchiveCheck::Options options;
    options.kind = ArchiveCheck::Kind::Pack;
    options.forbiddenTop = forbiddenTop;
    options.checkSpace = true;
    options.removeRelative = removeRelative;
    options.cancel = &m_cancelFlag;
    options.cancelText = cancelText;
    std::optional<DataMeter> read;
    options.onReadStart = [&](int, qint64 bytes) { read.emplace(this, bytes, true); };
    options.onData = [&](qint64 bytes, const QString &path) { read->add(bytes, path); };
    ArchiveCheck::Result checked;
    if (!checkBeforeWriting(zipPath, gameDir, options, &checked))
        return;
    if (read)
        read->finish(QString());
    const QStringList packFiles = checked.files;

    // 2. Preparation.
    if (!QDir().mkpath(gameDir)) {
        fail(Localization::tr("common.error.createFailed").arg(native(gameDir)));
        return;
    }
    // A pack application stopped between a file's move and its deletion left it set aside: it
    // goes back to its place first, where the removal below finds it again (or, when it is not
    // the previous pack's, it stays for the next clear to keep). Where another program saved a
    // file at its name since, that file is not the pack's: it is neither removed nor written
    // over, and both it and the name the old file went back as are named.
    QList<Platform::PutBackRenamed> renamed;
    Platform::putBackSetAside(cleanGameDir, &renamed);
    QStringList removeFolders; // where a file may lie aside that its lost record no longer names
    for (const QString &rel : removeRelative) {
        if (isSafeRelativePath(rel) && !forbiddenTop.contains(firstSegment(rel)))
            removeFolders.append(QFileInfo(QDir::cleanPath(rel)).path());
    }
    Platform::putBackLeftAsideIn(cleanGameDir, removeFolders, &renamed);
    QSet<QString> taken;
    if (!renamed.isEmpty()) {
        QStringList takenNames;
        QStringList placedAs;
        for (const Platform::PutBackRenamed &entry : std::as_const(renamed)) {
            taken.insert(entry.taken);
            takenNames.append(entry.taken);
            placedAs.append(entry.placedAs);
        }
        emit packNamesTaken(takenNames, placedAs);
    }
    const int total = int(packFiles.size() + removeRelative.size());
    emit progress(0, total, QString());

    // 3. Removal of the files the previous pack wrote. Before the first change of a unit its
    // path is announced with the count so far, so the switcher knows the directory is touched.
    // Nothing is deleted through a link: a path with a linked folder on the way is skipped.
    int k = 0;
    QStringList touchedDirs;
    for (const QString &rel : removeRelative) {
        ++k;
        if (cancelled()) {
            fail(cancelText);
            return;
        }
        if (!isSafeRelativePath(rel) || forbiddenTop.contains(firstSegment(rel))
            || !staysInside(cleanGameDir, rel) || hasLinkedParent(cleanGameDir, rel)
            || taken.contains(QDir::cleanPath(rel))) {
            emit progress(k, total, rel);
            continue;
        }
        const QString path = cleanGameDir + QLatin1Char('/') + QDir::cleanPath(rel);
        QString error;
        const bool removed = Platform::removeBelow(cleanGameDir, rel, [&](const Platform::FileStatus &) {
            emit progress(k - 1, total, rel);
            DeletionWatch::aboutToDelete(path, DeletionWatch::Proof::PackReplaced);
            return true;
        }, &error);
        if (!removed) {
            fail(Localization::tr("switch.error.removeFailedWhy").arg(native(path), error));
            return;
        }
        const int slash = rel.lastIndexOf(QLatin1Char('/'));
        const QString dir = slash < 0 ? QStringLiteral(".") : rel.left(slash);
        if (!touchedDirs.contains(dir))
            touchedDirs.append(dir);
        emit progress(k, total, rel);
    }
    removeEmptyDirs(cleanGameDir, touchedDirs);

    // 4. Extraction, in zip order.
    Zip::Reader reader;
    if (!reader.open(zipPath)) {
        fail(openFailed());
        return;
    }
    DataMeter written(this, checked.declaredBytes, false);
    expectWritten(cleanGameDir, int(packFiles.size()));
    int fileIndex = 0;
    Zip::Entry entry;
    while (reader.next(&entry)) {
        if (entry.kind != Zip::Entry::File)
            continue;
        ++k;
        if (cancelled()) {
            fail(cancelText);
            return;
        }
        if (fileIndex >= packFiles.size() || packFiles.at(fileIndex) != entry.path) {
            fail(Localization::tr("switch.error.packBadPath").arg(entry.path)); // the zip changed under us
            return;
        }
        ++fileIndex;
        const QString target = cleanGameDir + QLatin1Char('/') + QDir::cleanPath(entry.path);
        if (!staysInside(cleanGameDir, entry.path) || hasLinkedParent(cleanGameDir, entry.path)) {
            fail(Localization::tr("switch.error.packEscapesGameDir").arg(entry.path));
            return;
        }
        const QString clean = QDir::cleanPath(entry.path);
        if (taken.contains(clean)) {
            emit progress(k, total, entry.path);
            continue;
        }
        emit progress(k - 1, total, entry.path);
        QString error;
        if (!dropPackLinkAt(cleanGameDir, clean, &error)) {
            fail(Localization::tr("switch.error.writeFailed").arg(entry.path, error));
            return;
        }
        const Platform::FileStatus before = Platform::fileStatus(target);
        const bool wrote = writeFileEntry(reader, entry.path, target, zipPath, cancelText,
                                          [&](qint64 bytes) { written.add(bytes, entry.path); });
        recordWritten(cleanGameDir, clean, target, before);
        if (!wrote)
            return;
        emit progress(k, total, entry.path);
    }
    if (!reader.atEnd() || fileIndex != packFiles.size()) {
        fail(Localization::tr("common.error.readFailed").arg(native(zipPath), reader.errorString()));
        return;
    }
    written.finish(QString());
    syncWritten(gameDir);
    QStringList wrote = packFiles;
    wrote.removeIf([&](const QString &path) { return taken.contains(QDir::cleanPath(path)); });
    emit packEntries(wrote);
    emit finished(true, QString());
}

void BuildArchiveWorker::sync(const QString &gameDir, const QStringList &keepTop, const QString &zipPath)
{
    syncWritten(gameDir);
    endWithLastLook(QDir::cleanPath(QDir(gameDir).absolutePath()), keepTop, zipPath, false);
}

void BuildArchiveWorker::discard(const QStringList &setAside)
{
    for (const QString &path : setAside)
        BuildStore::deleteSetAside(path);
}

void BuildArchiveWorker::syncWritten(const QString &gameDir)
{
    // One sync of the volume instead of one per file: a build holds thousands of them.
    if (!Durable::syncFileSystem(gameDir))
        qWarning() << "BuildArchiveWorker: could not sync" << gameDir;
}
