// The archive worker's one clear of the game directory, and the proofs every deletion carries.
#include "builds/buildarchiveworker.h"

#include "builds/removalcoverage.h"
#include "builds/removalrecord.h"
#include "core/deletionwatch.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/ziparchive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <functional>

using DeletionWatch::Proof;
using Platform::FileStatus;
using WorkerTree::FileRecords;

namespace {

constexpr qint64 kRecordProgressMs = 100;

QString cleanDir(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// Whether the reader's current entry holds the very bytes (or link text) of the entry at `path`,
// whose status was `status`, under the same name, and the entry stayed as it was from before the
// comparison to after it: the bytes compared are the file's.
bool holdsSameBytes(Zip::Reader &reader, const Zip::Entry &entry, const QString &path, const FileStatus &status)
{
    bool same = false;
    if (status.kind == FileStatus::Link)
        same = entry.kind == Zip::Entry::Symlink && entry.linkTarget == status.linkTarget();
    else if (entry.kind == Zip::Entry::File && entry.size == status.size)
        same = reader.sameAsFile(path);
    return same && Platform::fileStatus(path) == status;
}

} // namespace

void BuildArchiveWorker::beginOperation()
{
    m_archived.clear();
    m_archivedGameDir.clear();
    m_archivedZip.clear();
    m_written.clear();
    m_writtenGameDir.clear();
    m_newestWrittenNs.clear();
    m_look = LastLook();
}

void BuildArchiveWorker::recordFolder(const QString &gameDir, const QStringList &skipTop, const QString &recordPath,
                                      const QString &recordId, int generation)
{
    QString error;
    // The count shows that the removal prepares while the user waits for it: told at once, then
    // at most ten times a second (a queued signal per entry would cost more than the walk).
    QElapsedTimer sinceTold;
    const auto recorded = [&](quint64 entries, const QString &rel) {
        if (entries == 1 || sinceTold.elapsed() >= kRecordProgressMs) {
            sinceTold.start();
            emit recordProgress(int(qMin<quint64>(entries, INT_MAX)), rel, generation);
        }
    };
    const bool usable = Paths::checkGameDir(gameDir, &error);
    if (usable) {
        // Read while the question is open, before the walk: a volume the click then finds mounted
        // as the same mount stood at its mount point through the click.
        const QJsonArray mounts = RemovalRecord::mountsAt(gameDir);
        emit mountsRead(mounts, Platform::instantNow().monotonicNs, generation);
    }
    const bool ok = usable
                    && RemovalRecord::write(recordPath, recordId, gameDir, skipTop, [this] { return cancelled(); }, &error,
                                            recorded);
    emit folderRecorded(ok, ok ? QString() : error, generation);
}

void BuildArchiveWorker::dropRecord(const QString &recordPath) { RemovalRecord::remove(recordPath); }

void BuildArchiveWorker::clear(const QString &gameDir, const QStringList &keepTop, const QStringList &archives,
                               const QString &removalRecord, const QString &removalRecordId, qint64 removalBeforeNs,
                               const QJsonArray &removalMounts)
{
    QString refusal;
    if (!Paths::checkGameDir(gameDir, &refusal)) {
        fail(refusal);
        return;
    }
    const QString dir = cleanDir(gameDir);
    const QString cancelText = Localization::tr("switch.status.extractCancelled");
    m_look = LastLook(); // the folder changes from here on
    const bool archivedHere = m_archivedGameDir == dir;
    const bool writtenHere = m_writtenGameDir == dir;
    m_written.seal();
    // The archive the identity proofs stand for: the save's temporary archive has been moved to
    // its build's folder under its final name since.
    QString archivedAs = m_archivedZip;
    for (const QString &path : archives) {
        if (!m_archivedZip.isEmpty() && QFileInfo(path).absolutePath() == QFileInfo(m_archivedZip).absolutePath())
            archivedAs = path;
    }

    // A confirmed removal covers what its record holds and stood in the folder at the
    // confirmation: each entry only while it is still the very same, changed last clearly before
    // the confirmation's moment by its own volume's grain (a rewrite right after it, within one
    // time stamp, could leave the times as recorded), with every folder on its way unchanged
    // since before that moment and every volume on its way the mount that stood there then
    // (RemovalCoverage; each folder is judged as the walk enters it). A world put in later, with
    // whatever times it carries, is not covered, nor is anything in the folder it came into; the
    // removed build's files elsewhere still go. A record that cannot be read whole covers nothing.
    RemovalCoverage removal(dir, removalRecord, removalRecordId, removalBeforeNs, removalMounts);
    std::function<void(const QString &, const Platform::FolderStatus &)> entered;
    if (!removal.coversNothing()) // a status read per folder, only where a removal asks for it
        entered = [&](const QString &relativeFolder, const Platform::FolderStatus &status) {
            removal.enter(relativeFolder, status);
        };
    // Proven by content: the file's status when its bytes were found in an archive.
    FileRecords sameBytes;
    QHash<quint64, int> sameBytesArchive; // path key -> index in `archives`
    const auto proofOf = [&](const QString &rel, const FileStatus &status, QString *archive) -> int {
        if (archivedHere && m_archived.contains(rel, status)) {
            *archive = archivedAs;
            return int(Proof::Identity);
        }
        if (writtenHere && m_written.contains(rel, status))
            return int(Proof::OwnOutput);
        if (removal.covers(rel, status))
            return int(Proof::Removal);
        if (!sameBytes.isEmpty() && sameBytes.contains(rel, status)) {
            *archive = archives.value(sameBytesArchive.value(FileRecords::pathKey(rel), -1));
            return int(Proof::Content);
        }
        return -1;
    };

    // 0. What a clear that stopped between a file's move and its deletion left set aside goes
    // back into the folder first, to be proven (or kept) like any other file.
    const QStringList setAside = Platform::putBackSetAside(dir);

    // 1. What the cheap proofs cover, read once through the walk; the rest is compared with the
    // archives, each read once from its start to its end.
    int total = 0;
    QHash<QString, FileStatus> unproven;
    QString ignored;
    const Platform::WalkResult listed = Platform::walkTree(dir, keepTop, [&](const QString &rel, const FileStatus &status) {
        if (proofOf(rel, status, &ignored) >= 0)
            ++total;
        else
            unproven.insert(rel, status);
        return Platform::WalkStep::Keep;
    }, false, entered);
    for (int a = 0; a < archives.size() && !unproven.isEmpty(); ++a) {
        Zip::Reader reader;
        if (archives.at(a).isEmpty() || !reader.open(archives.at(a)))
            continue; // nothing of an unreadable archive proves anything
        Zip::Entry entry;
        while (reader.next(&entry)) {
            if (cancelled()) {
                fail(cancelText);
                return;
            }
            const auto found = unproven.constFind(entry.path);
            if (found == unproven.constEnd())
                continue;
            const FileStatus status = *found;
            if (!holdsSameBytes(reader, entry, dir + QLatin1Char('/') + entry.path, status))
                continue;
            sameBytes.add(entry.path, status);
            sameBytesArchive.insert(FileRecords::pathKey(entry.path), a);
            unproven.erase(found);
            ++total;
        }
    }
    sameBytes.seal();
    // What the walk could not read stays and is named with what no proof covers.
    QStringList left = unproven.keys() + listed.unreadable + setAside;
    std::sort(left.begin(), left.end());
    const QSet<QString> announced(left.cbegin(), left.cend());
    unproven.clear();
    // What stays is named before anything is deleted, so a deletion that fails half-way still
    // leaves the caller knowing which files no proof covers.
    emit leftBehind(left);

    // Which folders stood since the confirmation is on disk before anything goes: the deletions
    // change their times, and a stop between them leaves the rest to a resumed clear.
    QString unlisted;
    if (!removal.beginDeleting(&unlisted))
        qWarning().noquote() << "BuildArchiveWorker: a resumed removal would keep more than it must:" << unlisted;

    // 2. The deletions, each proven again on the status read right before it.
    emit progress(0, total, QString());
    int done = 0;
    const Platform::WalkResult walked = Platform::walkTree(dir, keepTop, [&](const QString &rel, const FileStatus &status) {
        if (cancelled())
            return Platform::WalkStep::Stop;
        QString archive;
        const int proof = proofOf(rel, status, &archive);
        if (proof < 0) {
            if (!announced.contains(rel))
                left.append(rel); // written or changed a moment ago
            return Platform::WalkStep::Keep;
        }
        DeletionWatch::aboutToDelete(dir + QLatin1Char('/') + rel, Proof(proof), archive);
        done = qMin(done + 1, total);
        emit progress(done, total, rel);
        return Platform::WalkStep::Delete;
    }, true, entered);
    if (walked.stopped) {
        fail(cancelText);
        return;
    }
    if (!walked.failedPath.isEmpty()) {
        fail(Localization::tr("switch.error.removeFailedWhy").arg(QDir::toNativeSeparators(walked.failedPath), walked.error));
        return;
    }
    if (done < total) // files that went away meanwhile: the count still ends whole
        emit progress(total, total, QString());
    // Entries another program put at a proven name meanwhile, folders that moved away,
    // and what became unreadable since the first walk: all of it stays, named.
    for (const QString &rel : walked.kept + walked.unreadable) {
        if (!announced.contains(rel) && !left.contains(rel))
            left.append(rel);
    }
    // Every file the save's records stand for is gone now (what stays was never proven by them),
    // so they can prove nothing more: their memory goes before the restore needs its own.
    m_archived.clear();
    m_archivedGameDir.clear();
    emit leftBehind(left);
    emit finished(true, QString());
}

QSet<QString> BuildArchiveWorker::sameBytesIn(const QString &zipPath, const QString &cleanGameDir,
                                              const QHash<QString, FileStatus> &candidates)
{
    QSet<QString> same;
    // A reader holds its buffers from its construction: made only when something is to be compared.
    if (candidates.isEmpty() || zipPath.isEmpty())
        return same;
    Zip::Reader reader;
    Zip::Entry entry;
    const bool opened = reader.open(zipPath);
    while (opened && same.size() < candidates.size() && reader.next(&entry)) {
        const auto found = candidates.constFind(entry.path);
        if (found != candidates.constEnd() && !same.contains(entry.path)
            && holdsSameBytes(reader, entry, cleanGameDir + QLatin1Char('/') + entry.path, *found))
            same.insert(entry.path);
    }
    return same;
}

void BuildArchiveWorker::expectWritten(const QString &cleanGameDir, int count)
{
    if (m_writtenGameDir != cleanGameDir) {
        m_written.clear();
        m_newestWrittenNs.clear();
        m_writtenGameDir = cleanGameDir;
    }
    m_written.reserve(count);
}

void BuildArchiveWorker::recordWritten(const QString &cleanGameDir, const QString &relativePath,
                                       const QString &target, const FileStatus &before)
{
    if (m_writtenGameDir != cleanGameDir)
        expectWritten(cleanGameDir, 1);
    const FileStatus after = Platform::fileStatus(target);
    if (after.exists() && (!before.exists() || after != before)) {
        m_written.add(relativePath, after);
        qint64 &newest = m_newestWrittenNs[after.device];
        newest = qMax(newest, after.changedNs);
    }
}

void BuildArchiveWorker::dropCutShort(const QString &cleanGameDir, const QString &relativePath)
{
    const QString target = cleanGameDir + QLatin1Char('/') + relativePath;
    recordWritten(cleanGameDir, relativePath, target, FileStatus());
    m_written.seal();
    QString error;
    Platform::removeBelow(cleanGameDir, relativePath, [&](const FileStatus &status) {
        if (!m_written.contains(relativePath, status))
            return false; // changed since the write stopped: not only ours any more
        DeletionWatch::aboutToDelete(target, Proof::OwnOutput);
        return true;
    }, &error);
}

bool BuildArchiveWorker::makeWay(const QString &cleanGameDir, const QString &relativePath, const QString &entryPath,
                                 bool forFile, const QString &zipPath, bool *inPlace)
{
    *inPlace = false;
    const QString target = cleanGameDir + QLatin1Char('/') + relativePath;
    const FileStatus standing = Platform::fileStatus(target);
    if (standing.kind != FileStatus::File && standing.kind != FileStatus::Link)
        return true; // nothing there (a folder makes the write itself fail)
    m_written.seal();
    const auto proofOf = [&](const FileStatus &status, QString *archive) -> int {
        if (m_archivedGameDir == cleanGameDir && m_archived.contains(relativePath, status)) {
            *archive = m_archivedZip;
            return int(Proof::Identity);
        }
        if (m_writtenGameDir == cleanGameDir && m_written.contains(relativePath, status))
            return int(Proof::OwnOutput);
        return -1;
    };
    const QString inTheWay = QString::fromLocal8Bit(std::strerror(EEXIST));
    QString archive;
    const int proof = proofOf(standing, &archive);
    if (proof < 0) {
        // Written there by someone else while the folder was being changed: it stays, and so
        // does the restore.
        fail(Localization::tr("switch.error.writeFailed").arg(entryPath, inTheWay));
        return false;
    }
    // The very file (or link) this operation read into the archive being restored holds the
    // entry already: it stays as it is (a rollback over a folder whose entries cannot be moved,
    // a read-only mount below the game folder, writes nothing there).
    if (proof == int(Proof::Identity) && !m_archivedZip.isEmpty()
        && (zipPath == m_archivedZip || QFileInfo(zipPath).absolutePath() == QFileInfo(m_archivedZip).absolutePath())) {
        *inPlace = true;
        return true;
    }
    if (forFile && standing.kind == FileStatus::File) {
        // Written over in place (its folder may refuse new names); its content ends here all the same.
        DeletionWatch::aboutToDelete(target, Proof(proof), archive);
        DeletionWatch::deleted(target);
        return true;
    }
    QString error;
    const bool removed = Platform::removeBelow(cleanGameDir, relativePath, [&](const FileStatus &status) {
        QString provenBy;
        const int again = proofOf(status, &provenBy);
        if (again < 0)
            return false;
        DeletionWatch::aboutToDelete(target, Proof(again), provenBy);
        return true;
    }, &error);
    if (!removed) {
        fail(Localization::tr("switch.error.writeFailed").arg(entryPath, error));
        return false;
    }
    if (Platform::fileStatus(target).exists()) { // changed right before its deletion: it stays
        fail(Localization::tr("switch.error.writeFailed").arg(entryPath, inTheWay));
        return false;
    }
    return true;
}
