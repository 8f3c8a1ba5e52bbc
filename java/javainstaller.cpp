#include "java/javainstaller.h"

#include "core/localization.h"
#include "core/digest.h"
#include "core/network.h"
#include "core/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

constexpr int kMaxParallel = 4;
constexpr int kMaxAttempts = 3;
constexpr int kZipBatch = 24;

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

bool sameDigest(const QByteArray &hex, const QString &expected)
{
    return Digest::sameHex(QString::fromLatin1(hex), expected);
}

// Qt reports a transfer time-out as "operation cancelled", like an abort. Our own aborts
// (cancel, a failed write) are told apart before this is asked, so here it means a time-out.
bool timedOut(const QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::OperationCanceledError;
}

QString replyErrorText(const QNetworkReply *reply) { return Net::errorText(reply); }

bool isTransient(const QNetworkReply *reply)
{
    if (Net::httpStatus(reply) >= 500 || timedOut(reply))
        return true;
    switch (reply->error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// An archive's mode bits as this runtime keeps them: never writable by the group or others
// (a world-writable bin/java could be replaced by any local user), never set-user-id.
QFileDevice::Permissions permissionsFromMode(int mode)
{
    mode &= 0755;
    QFileDevice::Permissions p;
    if (mode & 0400) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100) p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 0040) p |= QFileDevice::ReadGroup;
    if (mode & 0020) p |= QFileDevice::WriteGroup;
    if (mode & 0010) p |= QFileDevice::ExeGroup;
    if (mode & 0004) p |= QFileDevice::ReadOther;
    if (mode & 0002) p |= QFileDevice::WriteOther;
    if (mode & 0001) p |= QFileDevice::ExeOther;
    return p;
}

// True when `path` (already cleaned) lies strictly inside `root` (already cleaned).
bool isInside(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/'));
}

archive *openZipReader(const QString &path)
{
    archive *reader = archive_read_new();
    archive_read_support_format_zip(reader);
#ifdef Q_OS_WIN
    const int opened = archive_read_open_filename_w(
        reader, reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), 64 * 1024);
#else
    const int opened = archive_read_open_filename(reader, QFile::encodeName(path).constData(), 64 * 1024);
#endif
    if (opened != ARCHIVE_OK) {
        archive_read_free(reader);
        return nullptr;
    }
    return reader;
}

// Number of entries of a zip, or -1 when it cannot be read through.
int countZipEntries(const QString &path)
{
    archive *reader = openZipReader(path);
    if (!reader)
        return -1;
    int count = 0;
    archive_entry *entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(reader, &entry)) == ARCHIVE_OK
           || result == ARCHIVE_WARN) {
        ++count;
        if (archive_read_data_skip(reader) < ARCHIVE_WARN) {
            result = ARCHIVE_FATAL;
            break;
        }
    }
    archive_read_free(reader);
    return result == ARCHIVE_EOF ? count : -1;
}

} // namespace

struct JavaInstaller::ActiveDownload {
    JavaDownloadTask task;
    QNetworkReply *reply = nullptr;
    std::unique_ptr<QSaveFile> file;
    QCryptographicHash hash{QCryptographicHash::Sha1};
    qint64 received = 0;
    qint64 written = 0;
    bool writeFailed = false; // the reply was aborted because the file could not be written
    bool tooLong = false;     // more arrived than the manifest's size: aborted, a mismatch
};

struct JavaInstaller::ZipState {
    archive *reader = nullptr;
    int next = 0;
    int total = 0;
    QString lastPath;
    ~ZipState()
    {
        if (reader)
            archive_read_free(reader);
    }
};

JavaInstaller::JavaInstaller(QObject *parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_extractTimer(new QTimer(this)),
      m_progressTimer(new QTimer(this))
{
    m_extractTimer->setInterval(0);
    connect(m_extractTimer, &QTimer::timeout, this, &JavaInstaller::extractZipBatch);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, &JavaInstaller::onProgressTick);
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

qint64 JavaInstaller::receivedBytes() const
{
    qint64 total = m_bytesDone;
    for (const ActivePtr &d : m_active)
        total += d->received;
    return m_bytesTotal > 0 ? qMin(total, m_bytesTotal) : total;
}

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
    const QString targetDir = managedRuntimeDir(entry.id);
    if (targetDir.isEmpty()) {
        emit failed(label, Localization::tr("java.error.invalidBuildId"));
        return;
    }
    // The runtime is assembled beside the store in a hidden folder (sanitised ids never start
    // with a dot, so it can be no runtime's folder) and moved into place once complete.
    const QString workDir =
        Paths::javaRuntimesDir() + QStringLiteral("/.staging-") + sanitizeRuntimeId(entry.id);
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
    if (m_request)
        m_request->abort();
    const QList<ActivePtr> snapshot = m_active;
    for (const ActivePtr &d : snapshot) {
        if (d->reply)
            d->reply->abort();
    }
    if (m_tar)
        m_tar->kill();
    // Nothing left that would end on its own (between two zip batches): complete now.
    if (m_running && m_canceling && !m_request && m_active.isEmpty() && !m_tar)
        completeCancel();
}

// ---- Per-file road -----------------------------------------------------------------------

void JavaInstaller::fetchManifest()
{
    if (!setStatus(Localization::tr("java.progress.fileList").arg(m_entry.version)))
        return;
    m_currentFile = QStringLiteral("manifest.json");
    QNetworkReply *reply = m_manager->get(Net::request(m_entry.url, m_transferTimeoutMs));
    m_request = reply;
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { onManifestReply(reply, generation); });
    markProgress();
}

void JavaInstaller::onManifestReply(QNetworkReply *reply, quint64 generation)
{
    reply->deleteLater();
    if (generation != m_generation)
        return;
    m_request = nullptr;
    if (m_canceling) {
        completeCancel();
        return;
    }
    if (!m_running)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        fail(Localization::tr("java.error.manifestFetchFailed").arg(replyErrorText(reply)));
        return;
    }
    const QByteArray body = reply->readAll();
    // The runtime list publishes the manifest's SHA-1; the manifest in turn vouches for every
    // file, so it must be the one the list named.
    if (!sameDigest(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex(), m_entry.checksum)) {
        fail(Localization::tr("java.error.manifestChecksum"));
        return;
    }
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
    if (!m_queue.isEmpty())
        pumpDownloads();
    else if (createLinks())
        verifyAndRegister();
}

bool JavaInstaller::readFileList(const QJsonObject &files)
{
    m_bytesTotal = 0;
    const QString root = QDir::cleanPath(m_workDir);
    QHash<QString, QString> links;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString key = it.key();
        const QString dest = m_workDir + QLatin1Char('/') + key;
        if (!isInside(QDir::cleanPath(dest), root)) {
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
            links.insert(QDir::cleanPath(key), target);
            m_links.append({dest, target});
        } else if (type == QLatin1String("file")) {
            const QJsonObject raw = item.value(QStringLiteral("downloads")).toObject()
                                        .value(QStringLiteral("raw")).toObject();
            JavaDownloadTask task;
            task.url = QUrl(raw.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
            task.path = dest;
            task.sha1 = raw.value(QStringLiteral("sha1")).toString();
            task.size = qint64(raw.value(QStringLiteral("size")).toDouble());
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
            m_bytesTotal += task.size;
        }
    }
    // Each link is read through the others, as the kernel will follow them once they exist.
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        if (!linkStaysInside(it.key(), it.value(), links)) {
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
    if (!m_running || m_canceling)
        return;
    const quint64 generation = m_generation;
    while (m_active.size() < kMaxParallel && !m_queue.isEmpty()) {
        startFileDownload(m_queue.takeFirst());
        if (!m_running || generation != m_generation)
            return;
    }
    if (m_active.isEmpty() && m_queue.isEmpty() && createLinks())
        verifyAndRegister();
}

void JavaInstaller::startFileDownload(const JavaDownloadTask &task)
{
    const QString folder = QFileInfo(task.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(Localization::tr("common.error.createFailed").arg(native(folder)));
        return;
    }
    auto d = std::make_shared<ActiveDownload>();
    d->task = task;
    d->file = std::make_unique<QSaveFile>(task.path);
    if (!d->file->open(QIODevice::WriteOnly)) {
        fail(Localization::tr("common.error.openForWriteFailed").arg(native(task.path)));
        return;
    }
    d->reply = m_manager->get(Net::request(task.url, m_transferTimeoutMs));
    m_active.append(d);
    m_currentFile = relativeToWork(task.path);
    const quint64 generation = m_generation;
    connect(d->reply, &QNetworkReply::readyRead, this,
            [this, d, generation] { onFileData(d, generation); });
    connect(d->reply, &QNetworkReply::downloadProgress, this,
            [this, d, generation](qint64 received, qint64) {
                if (generation != m_generation)
                    return;
                d->received = received;
                markProgress();
            });
    connect(d->reply, &QNetworkReply::finished, this,
            [this, d, generation] { onFileFinished(d, generation); });
    markProgress();
}

void JavaInstaller::onFileData(const ActivePtr &d, quint64 generation)
{
    if (generation != m_generation)
        return;
    if (d->tooLong || d->writeFailed)
        return;
    const QByteArray data = d->reply->readAll();
    if (data.isEmpty())
        return;
    if (d->task.size > 0 && d->written + data.size() > d->task.size) {
        // More than the manifest's size: the file cannot match; stop reading it.
        d->tooLong = true;
        d->reply->abort();
        return;
    }
    d->hash.addData(data);
    const qint64 written = d->file->write(data);
    if (written > 0)
        d->written += written;
    if (written != data.size()) {
        d->writeFailed = true;
        d->reply->abort();
    }
}

void JavaInstaller::onFileFinished(const ActivePtr &d, quint64 generation)
{
    d->reply->deleteLater();
    if (generation != m_generation) {
        d->file->cancelWriting();
        return;
    }
    m_active.removeOne(d);
    if (m_canceling) {
        d->file->cancelWriting();
        if (m_active.isEmpty())
            completeCancel();
        return;
    }
    if (!m_running)
        return;
    const QString relative = relativeToWork(d->task.path);
    if (d->writeFailed) {
        const QString reason = d->file->errorString();
        d->file->cancelWriting();
        fail(Localization::tr("common.error.downloadFailed").arg(relative, reason));
        return;
    }
    if (d->tooLong) {
        d->file->cancelWriting();
        retry(d->task, Localization::tr("common.error.checksumMismatch"));
        return;
    }
    if (d->reply->error() != QNetworkReply::NoError) {
        d->file->cancelWriting();
        if (isTransient(d->reply))
            retry(d->task, replyErrorText(d->reply));
        else
            fail(Localization::tr("common.error.downloadFailed").arg(relative, replyErrorText(d->reply)));
        return;
    }
    const QByteArray rest = d->reply->readAll();
    if (d->task.size > 0 && d->written + rest.size() != d->task.size) {
        d->file->cancelWriting();
        retry(d->task, Localization::tr("common.error.checksumMismatch"));
        return;
    }
    if (!rest.isEmpty()) {
        d->hash.addData(rest);
        if (d->file->write(rest) != rest.size()) {
            d->file->cancelWriting();
            fail(Localization::tr("common.error.downloadFailed")
                     .arg(relative, d->file->errorString()));
            return;
        }
        d->written += rest.size();
    }
    if (!sameDigest(d->hash.result().toHex(), d->task.sha1)) {
        d->file->cancelWriting();
        retry(d->task, Localization::tr("common.error.checksumMismatch"));
        return;
    }
    if (!d->file->commit()) {
        fail(Localization::tr("common.error.saveFailed").arg(native(d->task.path)));
        return;
    }
    if (d->task.executable) {
        QFile::setPermissions(d->task.path, QFile::permissions(d->task.path) | QFileDevice::ExeOwner
                                                | QFileDevice::ExeUser | QFileDevice::ExeGroup
                                                | QFileDevice::ExeOther);
    }
    m_bytesDone += qMax(d->received, d->written);
    m_filesDone += 1;
    markProgress();
    pumpDownloads();
}

void JavaInstaller::retry(JavaDownloadTask task, const QString &reason)
{
    task.attempts += 1;
    if (task.attempts < kMaxAttempts) {
        m_queue.append(task);
        markProgress();
        pumpDownloads();
        return;
    }
    fail(Localization::tr("common.error.downloadFailed").arg(relativeToWork(task.path), reason));
}

bool JavaInstaller::createLinks()
{
    for (const auto &link : std::as_const(m_links)) {
        const QString &path = link.first;
        const QString &target = link.second;
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink())
            continue;
        const QString folder = info.absolutePath();
        if (!QDir().mkpath(folder))
            continue;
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

// ---- Archive road ------------------------------------------------------------------------

void JavaInstaller::installFromArchive()
{
    if (m_entry.archive != QLatin1String("zip") && m_entry.archive != QLatin1String("tar.gz")) {
        fail(Localization::tr("java.error.unknownArchiveFormat").arg(m_entry.archive));
        return;
    }
    // Named after the runtime, never after the URL: the download stays inside the cache
    // folder whatever the URL holds.
    m_archivePath = Paths::javaCacheDir() + QLatin1Char('/') + sanitizeRuntimeId(m_entry.id)
                    + QLatin1Char('.') + m_entry.archive;
    m_bytesTotal = m_entry.size;
    if (!setStatus(Localization::tr("java.progress.downloadingBuild").arg(m_entry.version)))
        return;
    downloadArchive();
}

void JavaInstaller::downloadArchive()
{
    m_archiveFile = std::make_unique<QSaveFile>(m_archivePath);
    if (!m_archiveFile->open(QIODevice::WriteOnly)) {
        m_archiveFile.reset();
        fail(Localization::tr("common.error.openForWriteFailed").arg(native(m_archivePath)));
        return;
    }
    m_archiveHash.reset();
    m_archiveWriteFailed = false;
    m_archiveTooLong = false;
    m_archiveWritten = 0;
    m_currentFile = QFileInfo(m_archivePath).fileName();
    QNetworkReply *reply = m_manager->get(Net::request(m_entry.url, m_transferTimeoutMs));
    m_request = reply;
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::readyRead, this,
            [this, reply, generation] { onArchiveData(reply, generation); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, generation](qint64 received, qint64 total) {
                if (generation != m_generation)
                    return;
                m_bytesDone = received;
                if (m_bytesTotal <= 0 && total > 0)
                    m_bytesTotal = total;
                markProgress();
            });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { onArchiveFinished(reply, generation); });
    markProgress();
}

void JavaInstaller::onArchiveData(QNetworkReply *reply, quint64 generation)
{
    if (generation != m_generation || !m_archiveFile)
        return;
    if (m_archiveWriteFailed || m_archiveTooLong)
        return;
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return;
    m_archiveWritten += data.size();
    if (m_entry.size > 0 && m_archiveWritten > m_entry.size) {
        // Past the listed size the archive cannot match its digest: stop reading it.
        m_archiveTooLong = true;
        reply->abort();
        return;
    }
    m_archiveHash.addData(data);
    if (m_archiveFile->write(data) != data.size()) {
        m_archiveWriteFailed = true;
        reply->abort();
    }
}

void JavaInstaller::onArchiveFinished(QNetworkReply *reply, quint64 generation)
{
    reply->deleteLater();
    if (generation != m_generation)
        return;
    m_request = nullptr;
    if (m_canceling) {
        if (m_archiveFile)
            m_archiveFile->cancelWriting();
        m_archiveFile.reset();
        completeCancel();
        return;
    }
    if (!m_running || !m_archiveFile)
        return;
    if (m_archiveTooLong) {
        m_archiveFile->cancelWriting();
        m_archiveFile.reset();
        fail(Localization::tr("java.error.archiveChecksum"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString reason = m_archiveWriteFailed
                                   ? Localization::tr("common.error.saveFailed").arg(native(m_archivePath))
                                   : replyErrorText(reply);
        m_archiveFile->cancelWriting();
        m_archiveFile.reset();
        fail(Localization::tr("java.error.downloadFailed").arg(m_entry.version, reason));
        return;
    }
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty()) {
        m_archiveHash.addData(rest);
        if (m_archiveFile->write(rest) != rest.size()) {
            m_archiveFile->cancelWriting();
            m_archiveFile.reset();
            fail(Localization::tr("java.error.downloadFailed")
                     .arg(m_entry.version, Localization::tr("common.error.saveFailed")
                                               .arg(native(m_archivePath))));
            return;
        }
    }
    if (!sameDigest(m_archiveHash.result().toHex(), m_entry.checksum)) {
        m_archiveFile->cancelWriting();
        m_archiveFile.reset();
        fail(Localization::tr("java.error.archiveChecksum"));
        return;
    }
    const bool committed = m_archiveFile->commit();
    m_archiveFile.reset();
    if (!committed) {
        fail(Localization::tr("common.error.saveFailed").arg(native(m_archivePath)));
        return;
    }
    extractArchive();
}

void JavaInstaller::extractArchive()
{
    m_bytesDone = m_bytesTotal = 0;
    if (!setStatus(Localization::tr("java.progress.extracting").arg(m_entry.version)))
        return;
    if (m_entry.archive == QLatin1String("tar.gz")) {
        runTarList();
        return;
    }
    m_zip.reset();
    const int count = countZipEntries(m_archivePath);
    archive *reader = count >= 0 ? openZipReader(m_archivePath) : nullptr;
    if (!reader) {
        fail(Localization::tr("java.error.archiveReadFailed").arg(native(m_archivePath)));
        return;
    }
    m_zip = std::make_unique<ZipState>();
    m_zip->reader = reader;
    m_zip->total = count;
    m_filesDone = 0;
    m_filesTotal = count;
    m_extractTimer->start();
}

void JavaInstaller::extractZipBatch()
{
    if (m_canceling || !m_running || !m_zip) {
        m_extractTimer->stop();
        return;
    }
    const QString root = QDir::cleanPath(m_workDir);
    const int end = qMin(m_zip->next + kZipBatch, m_zip->total);
    while (m_zip->next < end) {
        archive_entry *entry = nullptr;
        const int result = archive_read_next_header(m_zip->reader, &entry);
        if (result == ARCHIVE_EOF) {
            m_zip->total = m_zip->next;
            break;
        }
        if (result < ARCHIVE_WARN) {
            m_extractTimer->stop();
            fail(Localization::tr("java.error.archiveReadFailed").arg(native(m_archivePath)));
            return;
        }
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const QString path = utf8 ? QString::fromUtf8(utf8)
                                  : QString::fromLocal8Bit(archive_entry_pathname(entry));
        const QString dest = m_workDir + QLatin1Char('/') + path;
        if (!isInside(QDir::cleanPath(dest), root)) {
            m_extractTimer->stop();
            fail(Localization::tr("java.error.archiveBadPath").arg(path));
            return;
        }
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            QDir().mkpath(dest);
        } else if (type == AE_IFREG) {
            const QString folder = QFileInfo(dest).absolutePath();
            if (!QDir().mkpath(folder)) {
                m_extractTimer->stop();
                fail(Localization::tr("common.error.createFailed").arg(native(folder)));
                return;
            }
            QFile out(dest);
            bool ok = out.open(QIODevice::WriteOnly);
            while (ok) {
                const void *buffer = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int r = archive_read_data_block(m_zip->reader, &buffer, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r < ARCHIVE_WARN
                    || out.write(static_cast<const char *>(buffer), qint64(size)) != qint64(size))
                    ok = false;
            }
            out.close();
            if (!ok) {
                m_extractTimer->stop();
                fail(Localization::tr("java.error.extractEntryFailed").arg(path));
                return;
            }
            // Keep the archive's Unix permissions: bin/java must stay executable.
            const int mode = int(archive_entry_perm(entry));
            if (mode != 0)
                QFile::setPermissions(dest, permissionsFromMode(mode));
        }
        // Links and other special entries write nothing.
        m_zip->lastPath = path;
        ++m_zip->next;
    }
    m_filesDone = m_zip->next;
    m_currentFile = m_zip->lastPath;
    markProgress();
    if (m_zip->next >= m_zip->total) {
        m_extractTimer->stop();
        m_zip.reset();
        verifyAndRegister();
    }
}

void JavaInstaller::runTarList()
{
    // tar is asked for the archive's listing first, so that no entry can name a place outside
    // the runtime folder before anything is written; then for the entries' kinds, so that no
    // device or fifo is ever made.
    startTar({QStringLiteral("-tzf"), m_archivePath}, TarStep::ListNames);
}

void JavaInstaller::runTar()
{
    // Owners and modes are not taken from the archive (tar run as root would keep
    // set-user-id bits); the modes that matter are checked again once the tree is out.
    startTar({QStringLiteral("-xzf"), m_archivePath, QStringLiteral("--no-same-owner"),
              QStringLiteral("--no-same-permissions"), QStringLiteral("-C"), m_workDir},
             TarStep::Extract);
}

void JavaInstaller::startTar(const QStringList &arguments, TarStep step)
{
    auto *process = new QProcess(this);
    m_tar = process;
    process->setWorkingDirectory(m_workDir);
    process->setProgram(QStringLiteral("tar"));
    process->setArguments(arguments);
    const quint64 generation = m_generation;
    connect(process, &QProcess::errorOccurred, this,
            [this, process, generation] { onTarError(process, generation); });
    connect(process, &QProcess::finished, this,
            [this, process, step, generation](int exitCode, QProcess::ExitStatus status) {
                onTarFinished(process, exitCode, int(status), step, generation);
            });
    process->start();
}

void JavaInstaller::onTarError(QProcess *process, quint64 generation)
{
    if (generation != m_generation || m_tar != process)
        return;
    const QString text = process->errorString();
    m_tar = nullptr;
    process->deleteLater();
    if (m_canceling) {
        completeCancel();
        return;
    }
    if (!m_running)
        return;
    fail(Localization::tr("java.error.extractFailed").arg(text));
}

void JavaInstaller::onTarFinished(QProcess *process, int exitCode, int exitStatus, TarStep step,
                                  quint64 generation)
{
    if (generation != m_generation || m_tar != process)
        return;
    const QByteArray errorOutput = process->readAllStandardError();
    const QByteArray output = step != TarStep::Extract ? process->readAllStandardOutput() : QByteArray();
    m_tar = nullptr;
    process->deleteLater();
    if (m_canceling) {
        completeCancel();
        return;
    }
    if (!m_running)
        return;
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        fail(Localization::tr("java.error.extractCrashed")
                 .arg(QString::fromLocal8Bit(errorOutput).trimmed()));
        return;
    }
    if (step == TarStep::Extract) {
        verifyAndRegister();
        return;
    }
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        QString name = QString::fromLocal8Bit(line);
        if (name.endsWith(QLatin1Char('\r')))
            name.chop(1);
        if (name.isEmpty())
            continue;
        if (step == TarStep::ListKinds) {
            // "-rwxr-xr-x owner/group size date time name": the first letter is the kind.
            const QChar kind = name.at(0);
            if (kind != QLatin1Char('-') && kind != QLatin1Char('d') && kind != QLatin1Char('l')
                && kind != QLatin1Char('h')) {
                fail(Localization::tr("java.error.archiveBadPath").arg(name));
                return;
            }
            continue;
        }
        QString relative = name;
        while (relative.startsWith(QLatin1String("./")))
            relative.remove(0, 2);
        while (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        if (relative.isEmpty() || relative == QLatin1String("."))
            continue;
        if (!isSafeRelativePath(relative)) {
            fail(Localization::tr("java.error.archiveBadPath").arg(name));
            return;
        }
    }
    if (step == TarStep::ListNames)
        startTar({QStringLiteral("-tvzf"), m_archivePath}, TarStep::ListKinds);
    else
        runTar();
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
            fs::permissions(path, status.permissions() & ~unsafe, fs::perm_options::replace, error);
            if (error)
                break;
        }
    }
    if (error) {
        *bad = QString::fromStdString(error.message());
        return false;
    }
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        if (!linkStaysInside(it.key(), it.value(), links)) {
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
    const QString found = findJavaExeUnder(m_workDir);
    if (found.isEmpty()) {
        fail(Localization::tr("java.error.noExecutable"));
        return;
    }
    const QString relativeJava = QDir(m_workDir).relativeFilePath(found);

    // Move the complete runtime into place; an installed one of the same id is set aside first
    // and comes back if anything below fails.
    const QString backup =
        Paths::javaRuntimesDir() + QStringLiteral("/.previous-") + sanitizeRuntimeId(m_entry.id);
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
    runtime.size = m_entry.size > 0 ? m_entry.size : m_bytesTotal;
    QString error;
    if (!writeManagedRuntime(runtime, &error)) {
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
    const QString id = m_entry.id;
    resetState();
    emit finished(id, runtime.javaPath);
}

QString JavaInstaller::relativeToWork(const QString &path) const
{
    return QDir(m_workDir).relativeFilePath(path);
}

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

void JavaInstaller::markProgress()
{
    m_progressDirty = true;
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void JavaInstaller::onProgressTick()
{
    if (m_progressDirty) {
        m_progressDirty = false;
        emit progressChanged();
    } else {
        m_progressTimer->stop();
    }
}

void JavaInstaller::fail(const QString &message)
{
    const QString label = m_label;
    stopOperations();
    removeWorkDir();
    if (!m_archivePath.isEmpty())
        QFile::remove(m_archivePath);
    resetState();
    emit failed(label, message);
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
    const QList<ActivePtr> active = std::exchange(m_active, {});
    for (const ActivePtr &d : active) {
        if (d->reply)
            d->reply->abort();
        d->file->cancelWriting();
    }
    if (QProcess *process = std::exchange(m_tar, nullptr)) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(2000);
        process->deleteLater();
    }
    if (m_archiveFile) {
        m_archiveFile->cancelWriting();
        m_archiveFile.reset();
    }
}

void JavaInstaller::removeWorkDir()
{
    if (m_workDir.isEmpty())
        return;
    const QFileInfo info(m_workDir);
    if (info.isSymLink())
        QFile::remove(m_workDir);
    else if (info.exists())
        QDir(m_workDir).removeRecursively();
}

void JavaInstaller::resetState()
{
    stopOperations();
    m_running = false;
    m_canceling = false;
    m_progressTimer->stop();
    m_progressDirty = false;
    m_queue.clear();
    m_links.clear();
    m_archivePath.clear();
    m_status.clear();
    m_currentFile.clear();
    m_label.clear();
    m_targetDir.clear();
    m_workDir.clear();
    m_bytesDone = m_bytesTotal = 0;
    m_filesDone = m_filesTotal = 0;
    m_entry = JavaCatalogEntry();
    emit progressChanged();
}
