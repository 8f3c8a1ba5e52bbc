/*
 * Installs a Java runtime described by a catalog entry into the launcher's runtime store,
 * assembling it in a hidden staging folder beside the store first. Entries whose archive is
 * "mojang" take the per-file road: a manifest whose SHA-1 must match the catalog checksum lists
 * folders, links and files, and files are downloaded up to four at a time against their own
 * SHA-1s. Other entries go through installFromArchive. Either road ends in verifyAndRegister,
 * which checks the tree, swaps it into the store and writes the runtime record. Every stop bumps
 * m_generation, so replies and callbacks captured for an ended installation are dropped when they
 * arrive.
 */
#include "java/javainstaller.h"

#include "core/localization.h"
#include "core/digest.h"
#include "core/network.h"
#include "core/paths.h"
#include "core/progressbatch.h"
#include "core/transfer.h"
#include "java/catalogsize.h"
#include "java/javainstaller_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Passed to the transfer policy as the number of files downloaded at the same time.
constexpr int kMaxParallel = 4;
// Passed to the transfer policy as the number of tries per file, the first included.
constexpr int kMaxAttempts = 3;

// Turns a path into the platform's separators for messages shown to the user.
QString native(const QString &path) { return QDir::toNativeSeparators(path); }


// Four files at a time, each tried three times in all, at once; 429 and a cut connection
// are final for this road.
TransferPolicy filePolicy(int timeoutMs)
{
    TransferPolicy policy;
    policy.parallel = kMaxParallel;
    policy.attempts = kMaxAttempts;
    policy.retryStepMs = 0;
    policy.retryFirst = false;
    policy.retryTooManyRequests = false;
    policy.retryConnectionCut = false;
    policy.timeoutMs = timeoutMs;
    return policy;
}


} // namespace

// The manifest request and the file transfers both start with a 30000 ms timeout until
// setTransferTimeout changes it. markProgress only marks m_progress; progressChanged is emitted
// when m_progress reports due, so bursts of marks give fewer signals.
JavaInstaller::JavaInstaller(QObject *parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_transfers(new Transfers(filePolicy(30000), this)),
      m_extractTimer(new QTimer(this)),
      m_progress(new ProgressBatch(100, this))
{
    // A zero interval fires as soon as the event loop is free, so extraction runs in batches
    // between other events rather than blocking.
    m_extractTimer->setInterval(0);
    connect(m_extractTimer, &QTimer::timeout, this, &JavaInstaller::extractZipBatch);
    connect(m_progress, &ProgressBatch::due, this, &JavaInstaller::progressChanged);
    connect(m_transfers, &Transfers::progressed, this, [this]() {
        // For an entry without a size the archive's total is what the server announces.
        if (m_running && m_bytesTotal <= 0 && m_filesTotal == 0)
            m_bytesTotal = m_transfers->announcedBytes();
        markProgress();
    });
    // Each freed transfer slot pulls the next queued file, which keeps the queue moving without
    // polling.
    connect(m_transfers, &Transfers::slotFreed, this, &JavaInstaller::pumpDownloads);
}

// Affects requests started afterwards; the manifest request reads m_transferTimeoutMs, and the
// file transfers get a rebuilt policy with the other fields unchanged.
void JavaInstaller::setTransferTimeout(int ms)
{
    m_transferTimeoutMs = ms;
    m_transfers->setPolicy(filePolicy(ms));
}

JavaInstaller::~JavaInstaller()
{
    // Everything in flight is stopped without a signal; a runtime half assembled when the
    // launcher quits would otherwise stay in the store for good.
    const bool wasRunning = m_running;
    stopOperations();
    if (wasRunning)
        removeWorkDir();
}

// Finished files plus the partial bytes of transfers still running. The sum is capped at the known
// total, so the shown amount never passes it: done 900, in flight 200 and total 1000 give 1000.
// With no total yet the raw sum is returned.
qint64 JavaInstaller::receivedBytes() const
{
    const qint64 total = m_bytesDone + m_transfers->bytesInFlight();
    return m_bytesTotal > 0 ? qMin(total, m_bytesTotal) : total;
}

// A call while an installation runs is ignored without a signal. Failures before m_label is set
// report entry.version as the label.
void JavaInstaller::install(const JavaCatalogEntry &entry)
{
    if (m_running)
        return;
    if (entry.id.isEmpty() || entry.major <= 0 || !Net::isHttps(entry.url)) {
        emit failed(entry.version, Localization::tr("java.error.buildUnavailable"));
        return;
    }
    // Without a published digest nothing downloaded could be verified.
    if (entry.checksum.trimmed().isEmpty()) {
        emit failed(entry.version, Localization::tr("java.error.noChecksum").arg(entry.version));
        return;
    }
    QString dirError;
    if (!Paths::ensureLauncherDirs(&dirError)) {
        emit failed(entry.version, Localization::tr("java.error.launcherDirUnavailable").arg(dirError));
        return;
    }
    const QString label = Localization::tr("java.status.nameAndVersion")
                              .arg(javaKindLabel(entry.kind), entry.version);
    // An empty answer means the id yields no usable folder name, so nothing is written.
    const QString targetDir = managedRuntimeDir(entry.id);
    if (targetDir.isEmpty()) {
        emit failed(label, Localization::tr("java.error.invalidBuildId"));
        return;
    }
    // The runtime is assembled beside the store in a hidden folder (sanitised ids never start
    // with a dot, so it can be no runtime's folder) and moved into place once complete.
    const QString workDir =
        Paths::javaRuntimesDir() + QStringLiteral("/.staging-") + sanitizeRuntimeId(entry.id);
    // A symbolic link at the staging path is removed as a link, so the recursive removal never
    // follows it into another folder.
    const QFileInfo workInfo(workDir);
    if (workInfo.isSymLink() ? !QFile::remove(workDir)
                             : (workInfo.exists() && !QDir(workDir).removeRecursively())) {
        emit failed(label, Localization::tr("common.error.removeFailed").arg(native(workDir)));
        return;
    }
    if (!QDir().mkpath(workDir)) {
        emit failed(label, Localization::tr("common.error.createFailed").arg(native(workDir)));
        return;
    }

    // From here the entry is the running installation; the copied generation tells whether a
    // signal handler below started or ended another one.
    ++m_generation;
    const quint64 generation = m_generation;
    m_entry = entry;
    m_label = label;
    m_targetDir = targetDir;
    m_workDir = workDir;
    m_archivePath.clear();
    m_running = true;
    m_canceling = false;
    m_bytesDone = m_bytesTotal = 0;
    m_filesDone = m_filesTotal = 0;
    m_currentFile.clear();
    m_links.clear();
    m_queue.clear();
    emit started(label);
    // A handler of `started` may have cancelled already.
    if (!m_running || generation != m_generation)
        return;
    if (m_entry.archive == QLatin1String("mojang"))
        fetchManifest();
    else
        installFromArchive();
}

void JavaInstaller::cancel()
{
    if (!m_running || m_canceling)
        return;
    m_canceling = true;
    m_extractTimer->stop();
    // Only m_request is aborted without bumping m_generation, so its finished handler still
    // matches and ends the cancel through stoppedMeanwhile.
    if (m_request)
        m_request->abort();
    m_transfers->cancelAll(); // the files' transfers end at once, without an answer
    if (m_tar)
        m_tar->kill();
    // Nothing left that would end on its own (between two zip batches): complete now.
    if (m_running && m_canceling && !m_request && !m_tar)
        completeCancel();
}

// ---- Per-file road -----------------------------------------------------------------------

void JavaInstaller::fetchManifest()
{
    // A false answer means a handler of progressChanged stopped the installation; fail or the
    // cancel has then already cleaned up.
    if (!setStatus(Localization::tr("java.progress.fileList").arg(m_entry.version)))
        return;
    m_currentFile = QStringLiteral("manifest.json");
    QNetworkReply *reply = m_manager->get(Net::request(m_entry.url, m_transferTimeoutMs));
    m_request = reply;
    // Captured so that a reply belonging to an earlier installation is recognised and dropped.
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { onManifestReply(reply, generation); });
    markProgress();
}

void JavaInstaller::onManifestReply(QNetworkReply *reply, quint64 generation)
{
    // Deleted before the generation check, so a stale reply is freed as well.
    reply->deleteLater();
    if (generation != m_generation)
        return;
    // Cleared before stoppedMeanwhile, because completeCancel would otherwise abort a reply that
    // has already finished.
    m_request = nullptr;
    if (stoppedMeanwhile())
        return;
    if (reply->error() != QNetworkReply::NoError) {
        fail(Localization::tr("java.error.manifestFetchFailed").arg(Net::errorText(reply)));
        return;
    }
    const QByteArray body = reply->readAll();
    // The runtime list publishes the manifest's SHA-1; the manifest in turn vouches for every
    // file, so it must be the one the list named.
    if (!Digest::sameHex(Digest::hex(body, QCryptographicHash::Sha1), m_entry.checksum)) {
        fail(Localization::tr("java.error.manifestChecksum"));
        return;
    }
    // A body that is not JSON, or has no "files" object, gives an empty object and ends here as
    // unparsable.
    const QJsonObject files =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("files")).toObject();
    if (files.isEmpty()) {
        fail(Localization::tr("java.error.manifestUnparsable"));
        return;
    }
    if (!readFileList(files))
        return;
    if (!setStatus(Localization::tr("java.progress.downloadingBuild").arg(m_entry.version)))
        return;
    // A manifest with only folders and links leaves the queue empty, so no transfer will end to
    // call pumpDownloads; links and verification are started directly.
    if (!m_queue.isEmpty())
        pumpDownloads();
    else if (createLinks())
        verifyAndRegister();
}

// Fills m_queue, m_links and m_bytesTotal from the manifest, creating folders on the way. It
// returns false after calling fail, and callers must stop then. Entries of any other type are
// ignored.
bool JavaInstaller::readFileList(const QJsonObject &files)
{
    m_bytesTotal = 0;
    const QString root = QDir::cleanPath(m_workDir);
    QHash<QString, QString> links;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString key = it.key();
        const QString dest = m_workDir + QLatin1Char('/') + key;
        // A key such as "../x" cleans to a path outside the staging folder and ends the
        // installation before anything is written there.
        if (!isInsideFolder(QDir::cleanPath(dest), root)) {
            fail(Localization::tr("java.error.manifestBadPath").arg(key));
            return false;
        }
        const QJsonObject item = it.value().toObject();
        const QString type = item.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("directory")) {
            if (!QDir().mkpath(dest)) {
                fail(Localization::tr("common.error.createFailed").arg(native(dest)));
                return false;
            }
        } else if (type == QLatin1String("link")) {
            const QString target = item.value(QStringLiteral("target")).toString();
            // Keyed by the cleaned relative path so linkStaysInside can resolve links through one
            // another.
            links.insert(QDir::cleanPath(key), target);
            m_links.append({dest, target});
        } else if (type == QLatin1String("file")) {
            const QJsonObject raw = item.value(QStringLiteral("downloads")).toObject()
                                        .value(QStringLiteral("raw")).toObject();
            JavaDownloadTask task;
            task.url = QUrl(raw.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
            task.path = dest;
            task.sha1 = raw.value(QStringLiteral("sha1")).toString();
            // No value is returned when the size is missing or invalid, and the whole manifest is
            // then refused.
            const std::optional<qint64> size = catalogByteSize(raw.value(QStringLiteral("size")));
            if (!size) {
                fail(Localization::tr("java.error.manifestUnparsable"));
                return false;
            }
            task.size = *size;
            task.executable = item.value(QStringLiteral("executable")).toBool(false);
            // A runtime missing a file would not work, and an unverifiable file must not be
            // run: both end the installation rather than being skipped.
            if (!Net::isHttps(task.url)) {
                fail(Localization::tr("java.error.insecureUrl").arg(key));
                return false;
            }
            if (task.sha1.trimmed().isEmpty()) {
                fail(Localization::tr("java.error.noChecksum").arg(key));
                return false;
            }
            m_queue.append(task);
            // The sum of the file sizes is the total that receivedBytes caps at.
            m_bytesTotal += task.size;
        }
    }
    // Each link is read through the others, as the kernel will follow them once they exist.
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        if (!linkStaysInside(m_workDir, it.key(), it.value(), links)) {
            fail(Localization::tr("java.error.manifestBadPath").arg(it.key()));
            return false;
        }
    }
    m_filesTotal = int(m_queue.size());
    m_filesDone = 0;
    return true;
}

void JavaInstaller::pumpDownloads()
{
    // The archive road's one transfer frees a slot too; only the file road is pumped.
    if (!m_running || m_canceling || m_entry.archive != QLatin1String("mojang"))
        return;
    // startFileDownload can fail and end the installation, which bumps the generation; the check
    // after each start leaves the loop then.
    const quint64 generation = m_generation;
    while (m_transfers->hasFreeSlot() && !m_queue.isEmpty()) {
        startFileDownload(m_queue.takeFirst());
        if (!m_running || generation != m_generation)
            return;
    }
    // Reached once the last transfer has ended and nothing is queued. It can be reached from both
    // onFileDone and slotFreed; after verifyAndRegister or fail resets the state, m_running is
    // false and later calls return early.
    if (m_transfers->isIdle() && m_queue.isEmpty() && createLinks())
        verifyAndRegister();
}

void JavaInstaller::startFileDownload(const JavaDownloadTask &task)
{
    // The file's folder may be missing from the manifest's folder entries, so it is created here.
    const QString folder = QFileInfo(task.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(Localization::tr("common.error.createFailed").arg(native(folder)));
        return;
    }
    // The job gets the expected SHA-1 and size from the manifest for this file.
    const TransferJob job = TransferJob::sha1File(task.url, task.path, task.sha1, task.size);
    // Holds the most recently started file, not every file in flight.
    m_currentFile = relativeToWork(task.path);
    const quint64 generation = m_generation;
    m_transfers->start(job, [this, task, generation](const TransferOutcome &outcome) {
        onFileDone(task, generation, outcome);
    });
    markProgress();
}

void JavaInstaller::onFileDone(const JavaDownloadTask &task, quint64 generation,
                               const TransferOutcome &outcome)
{
    // cancelAll ends transfers without an answer; this guard also drops an outcome of an
    // installation that has already stopped.
    if (generation != m_generation || !m_running || m_canceling)
        return;
    switch (outcome.result) {
    case TransferOutcome::Done:
        break;
    case TransferOutcome::OpenFailed:
        fail(Localization::tr("common.error.openForWriteFailed").arg(native(task.path)));
        return;
    case TransferOutcome::SaveFailed:
        fail(Localization::tr("common.error.saveFailed").arg(native(task.path)));
        return;
    case TransferOutcome::WriteFailed:
    case TransferOutcome::Failed:
        fail(Localization::tr("common.error.downloadFailed").arg(relativeToWork(task.path), outcome.reason));
        return;
    }
    // The mode is set from the manifest's executable flag, for owner, group and others.
    if (task.executable) {
        QFile::setPermissions(task.path, QFile::permissions(task.path) | QFileDevice::ExeOwner
                                             | QFileDevice::ExeUser | QFileDevice::ExeGroup
                                             | QFileDevice::ExeOther);
    }
    // Counted only after success, so a failed file never raises the done bytes.
    m_bytesDone += outcome.bytes;
    m_filesDone += 1;
    markProgress();
    pumpDownloads();
}

bool JavaInstaller::createLinks()
{
    for (const auto &link : std::as_const(m_links)) {
        const QString &path = link.first;
        const QString &target = link.second;
        const QFileInfo info(path);
        // Existing entries are skipped, so running this a second time does not redo links.
        if (info.exists() || info.isSymLink())
            continue;
        const QString folder = info.absolutePath();
        if (!QDir().mkpath(folder))
            continue;
        // When a link cannot be made, the target is copied instead, read relative to the link's
        // own folder: a link "bin/x" with target "../lib/y" copies "<work>/lib/y".
        if (QFile::link(target, path))
            continue;
        const QString source = QDir::cleanPath(folder + QLatin1Char('/') + target);
        if (!QFile::copy(source, path)) {
            fail(Localization::tr("java.error.linkFailed").arg(relativeToWork(path)));
            return false;
        }
    }
    return true;
}

// ---- Shared ------------------------------------------------------------------------------

// Walks the filled folder without following links: every link must stay inside when read
// through the others (whether its target exists or not), only files, folders and links may
// be there, and no file keeps a set-user-id, set-group-id or sticky bit or write access for
// the group or others. Runs as root too, where tar would keep such modes.
bool JavaInstaller::treeIsSafe(QString *bad) const
{
    namespace fs = std::filesystem;
    const QString root = QDir::cleanPath(m_workDir);
    const fs::path rootPath(root.toStdU16String());
    QHash<QString, QString> links;
    std::error_code error;
    // Any filesystem error stops the walk and is reported as the error's message in place of a
    // path.
    for (fs::recursive_directory_iterator it(rootPath, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path path = it->path();
        const QString relative =
            QString::fromStdU16String(path.lexically_relative(rootPath).generic_u16string());
        const fs::file_status status = fs::symlink_status(path, error);
        if (error)
            break;
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(path, error);
            if (error)
                break;
            links.insert(relative, QString::fromStdU16String(target.generic_u16string()));
            continue;
        }
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
            *bad = relative;
            return false;
        }
        const fs::perms unsafe = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit
                                 | fs::perms::group_write | fs::perms::others_write;
        if ((status.permissions() & unsafe) != fs::perms::none) {
            // Unsafe bits are cleared rather than refused: a mode of 4775 is replaced by 0755.
            fs::permissions(path, status.permissions() & ~unsafe, fs::perm_options::replace, error);
            if (error)
                break;
        }
    }
    if (error) {
        *bad = QString::fromStdString(error.message());
        return false;
    }
    // Links are checked only after the walk, because a link can be read through others the walk
    // reaches later.
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        if (!linkStaysInside(m_workDir, it.key(), it.value(), links)) {
            *bad = it.key();
            return false;
        }
    }
    return true;
}

void JavaInstaller::verifyAndRegister()
{
    if (!setStatus(Localization::tr("java.progress.verifying")))
        return;
    // Checked before anything looks into the tree, which could lead outside through a link.
    QString bad;
    if (!treeIsSafe(&bad)) {
        fail(m_entry.archive == QLatin1String("mojang")
                 ? Localization::tr("java.error.manifestBadPath").arg(bad)
                 : Localization::tr("java.error.archiveBadPath").arg(bad));
        return;
    }
    // The executable is searched only after treeIsSafe, so no link can lead the search outside.
    const QString found = findJavaExeUnder(m_workDir);
    if (found.isEmpty()) {
        fail(Localization::tr("java.error.noExecutable"));
        return;
    }
    // Kept relative so the final path can be rebuilt under the target folder after the move.
    const QString relativeJava = QDir(m_workDir).relativeFilePath(found);

    // Move the complete runtime into place; an installed one of the same id is set aside first
    // and comes back if anything below fails.
    const QString backup =
        Paths::javaRuntimesDir() + QStringLiteral("/.previous-") + sanitizeRuntimeId(m_entry.id);
    // A backup left from an earlier run is cleared first, so the rename below has a free name.
    if (QFileInfo(backup).isSymLink())
        QFile::remove(backup);
    else if (QFileInfo::exists(backup))
        QDir(backup).removeRecursively();
    const QFileInfo targetInfo(m_targetDir);
    const bool hadOld = targetInfo.exists() || targetInfo.isSymLink();
    if (hadOld && !QDir().rename(m_targetDir, backup)) {
        fail(Localization::tr("common.error.removeFailed").arg(native(m_targetDir)));
        return;
    }
    // If moving the new runtime fails, the old one is moved back before failing.
    if (!QDir().rename(m_workDir, m_targetDir)) {
        if (hadOld)
            QDir().rename(backup, m_targetDir);
        fail(Localization::tr("common.error.createFailed").arg(native(m_targetDir)));
        return;
    }

    ManagedJavaRuntime runtime;
    runtime.id = m_entry.id;
    runtime.kind = javaKindName(m_entry.kind);
    runtime.major = m_entry.major;
    runtime.version = m_entry.version;
    runtime.javaPath = m_targetDir + QLatin1Char('/') + relativeJava;
    // The catalog's size is preferred; without it the sum of the manifest's file sizes is used.
    runtime.size = m_entry.size > 0 ? m_entry.size : m_bytesTotal;
    QString error;
    if (!writeManagedRuntime(runtime, &error)) {
        // A record that cannot be written undoes the swap: the new folder goes and the old one
        // returns.
        QDir(m_targetDir).removeRecursively();
        if (hadOld)
            QDir().rename(backup, m_targetDir);
        fail(error);
        return;
    }
    if (hadOld)
        QDir(backup).removeRecursively();
    if (!m_archivePath.isEmpty())
        QFile::remove(m_archivePath);
    // Copied because resetState clears m_entry before the signal is emitted.
    const QString id = m_entry.id;
    resetState();
    emit finished(id, runtime.javaPath);
}

QString JavaInstaller::relativeToWork(const QString &path) const
{
    return QDir(m_workDir).relativeFilePath(path);
}

// Returns whether the caller may go on. Unchanged text returns true without a signal and without
// checking the state.
bool JavaInstaller::setStatus(const QString &text)
{
    if (text == m_status)
        return true;
    m_status = text;
    const quint64 generation = m_generation;
    emit progressChanged();
    // A handler may have cancelled (or failed) the installation: the caller must stop then.
    return m_running && !m_canceling && generation == m_generation;
}

void JavaInstaller::markProgress() { m_progress->mark(); }

void JavaInstaller::fail(const QString &message)
{
    // Copied before resetState clears m_label.
    const QString label = m_label;
    stopOperations();
    removeWorkDir();
    if (!m_archivePath.isEmpty())
        QFile::remove(m_archivePath);
    resetState();
    emit failed(label, message);
}

// True when the caller must stop: a pending cancel is completed here, or the installation has
// already ended.
bool JavaInstaller::stoppedMeanwhile()
{
    if (m_canceling) {
        completeCancel();
        return true;
    }
    return !m_running;
}

void JavaInstaller::completeCancel()
{
    const QString label = m_label;
    stopOperations();
    removeWorkDir();
    resetState();
    emit canceled(label);
}

void JavaInstaller::stopOperations()
{
    // Whatever is still in flight belongs to an installation that is over.
    ++m_generation;
    m_extractTimer->stop();
    m_zip.reset();
    if (QNetworkReply *reply = std::exchange(m_request, nullptr))
        reply->abort();
    m_transfers->cancelAll();
    if (QProcess *process = std::exchange(m_tar, nullptr)) {
        // Disconnected before the kill, so the process's finished signal can no longer reach this
        // object's handlers; the wait is at most 2000 ms.
        process->disconnect(this);
        process->kill();
        process->waitForFinished(2000);
        process->deleteLater();
    }
}

void JavaInstaller::removeWorkDir()
{
    // An empty m_workDir means no installation owns a staging folder, so nothing is removed.
    if (m_workDir.isEmpty())
        return;
    const QFileInfo info(m_workDir);
    // A link in place of the folder is removed as a link and never followed.
    if (info.isSymLink())
        QFile::remove(m_workDir);
    else if (info.exists())
        QDir(m_workDir).removeRecursively();
}

void JavaInstaller::resetState()
{
    // Calling stopOperations again bumps the generation once more, which changes nothing for
    // callbacks already dropped.
    stopOperations();
    m_running = false;
    m_canceling = false;
    m_progress->stop();
    m_queue.clear();
    m_links.clear();
    m_tarNames.clear();
    m_archivePath.clear();
    m_status.clear();
    m_currentFile.clear();
    m_label.clear();
    m_targetDir.clear();
    m_workDir.clear();
    m_bytesDone = m_bytesTotal = 0;
    m_filesDone = m_filesTotal = 0;
    m_entry = JavaCatalogEntry();
    // Emitted directly, not through m_progress, so views see the cleared state at once.
    emit progressChanged();
}
