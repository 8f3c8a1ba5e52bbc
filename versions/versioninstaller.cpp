#include "versions/versioninstaller.h"
#include "core/savefile.h"
#include "core/digest.h"

#include "core/localization.h"
#include "core/network.h"
#include "core/paths.h"
#include "core/records.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versionmanifestservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace {

QString text(const char *key) { return Localization::tr(key); }

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

bool isAssetHash(const QString &hash) { return Digest::isHex(hash, 40); }

// A file name component: safe, and no sub-folders.
bool isSafeName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && isSafeRelativePath(name);
}

QString baseText(const QUrl &url)
{
    QString base = url.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

namespace {

// The atomic save file of one game file: the data goes to a temporary file beside the target,
// which replaces the target in one rename once it is complete and verified, so the target is
// never seen half-written and an old copy survives a failed download. Unlike QSaveFile it does
// not force every file to disk before the rename: thousands of per-file syncs made an install
// several times slower, and a file cut short by a crash fails the size check of the next install
// and is fetched again. The temporary file is created as any new file is (the process's umask
// applies), not owner-only as QTemporaryFile makes it: the rename keeps its mode.
class GameFileWriter
{
public:
    explicit GameFileWriter(const QString &target) : m_target(target) {}

    ~GameFileWriter()
    {
        if (m_file.isOpen()) { // whatever is not committed goes
            m_file.close();
            QFile::remove(m_file.fileName());
        }
    }

    bool open()
    {
        for (int tries = 0; tries < 8; ++tries) {
            m_file.setFileName(m_target + QStringLiteral(".%1").arg(
                                   QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return true;
            if (!QFileInfo::exists(m_file.fileName()))
                return false; // not a name clash: the folder cannot take the file
        }
        return false;
    }
    void moveTo(QThread *thread) { m_file.moveToThread(thread); }
    qint64 write(const QByteArray &data) { return m_file.write(data); }

    bool commit()
    {
        const bool flushed = m_file.flush() && m_file.error() == QFileDevice::NoError;
        const QString temp = m_file.fileName();
        m_file.close();
        std::error_code error;
        if (flushed)
            std::filesystem::rename(std::filesystem::path(temp.toStdU16String()),
                                    std::filesystem::path(m_target.toStdU16String()), error);
        if (!flushed || error) {
            QFile::remove(temp);
            return false;
        }
        return true;
    }

private:
    QString m_target;
    QFile m_file;
};

enum class SinkOutcome { Committed, Mismatch, WriteFailed, CommitFailed, Discarded };

} // namespace

// The receiving end of one download, on the installer's writer thread: hashes the data, writes
// it in blocks of kWriteBlock bytes and at the end verifies and commits the file. Hashing and
// writing a few hundred megabytes would otherwise take most of the GUI thread's time.
struct VersionInstaller::FileSink {
    explicit FileSink(const QString &target) : writer(std::make_unique<GameFileWriter>(target)) {}

    std::unique_ptr<GameFileWriter> writer;  // only the writer thread touches it once handed over
    QCryptographicHash hash{QCryptographicHash::Sha1};
    QByteArray buffer;
    qint64 size = 0;
    std::atomic<bool> failed{false};         // a write failed; read by the GUI thread

    void append(const QByteArray &data)
    {
        if (!writer || failed)
            return;
        hash.addData(data);
        size += data.size();
        if (buffer.isEmpty() && data.size() >= VersionInstaller::kWriteBlock) {
            write(data);
            return;
        }
        if (buffer.capacity() == 0)
            buffer.reserve(VersionInstaller::kWriteBlock + 64 * 1024);
        buffer.append(data);
        if (buffer.size() >= VersionInstaller::kWriteBlock) {
            write(buffer);
            buffer.resize(0);
        }
    }

    void write(const QByteArray &data)
    {
        if (writer->write(data) != data.size())
            failed = true;
    }

    SinkOutcome finish(const QString &expectedSha1, qint64 expectedSize)
    {
        if (!writer)
            return SinkOutcome::Discarded;
        if (!failed && !buffer.isEmpty())
            write(buffer);
        buffer = QByteArray();
        if (failed) {
            discard();
            return SinkOutcome::WriteFailed;
        }
        const bool hashDiffers =
            !expectedSha1.isEmpty()
            && !Digest::sameHex(QString::fromLatin1(hash.result().toHex()), expectedSha1);
        // A declared size that differs from what arrived is as wrong as a bad hash.
        const bool sizeDiffers = expectedSize > 0 && size != expectedSize;
        if (hashDiffers || sizeDiffers) {
            discard();
            return SinkOutcome::Mismatch;
        }
        const bool committed = writer->commit();
        writer.reset(); // an uncommitted temporary file goes with it
        return committed ? SinkOutcome::Committed : SinkOutcome::CommitFailed;
    }

    void discard()
    {
        writer.reset();
        buffer = QByteArray();
    }
};

struct VersionInstaller::ActiveDownload {
    DownloadTask task;
    quint64 generation = 0;
    QNetworkReply *reply = nullptr;
    std::shared_ptr<FileSink> sink;
    qint64 bytesReceived = 0;
    bool writeFailed = false;
    bool tooLong = false; // more arrived than the declared size: aborted, counts as a mismatch
};

VersionInstaller::VersionInstaller(VersionManifestService *manifest, QObject *parent)
    : QObject(parent),
      m_manifest(manifest),
      m_endpoints(Endpoints::active()),
      m_network(new QNetworkAccessManager(this)),
      m_secondNetwork(new QNetworkAccessManager(this)),
      m_progressTimer(new QTimer(this)),
      m_copyTimer(new QTimer(this)),
      m_writerThread(new QThread(this)),
      m_writerContext(new QObject)
{
    m_progressTimer->setInterval(kProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &VersionInstaller::onProgressTick);
    m_copyTimer->setInterval(0);
    connect(m_copyTimer, &QTimer::timeout, this, &VersionInstaller::copyLegacyAssetsBatch);
    m_writerThread->setObjectName(QStringLiteral("VersionInstaller writer"));
    m_writerContext->moveToThread(m_writerThread);
    m_writerThread->start();
}

VersionInstaller::~VersionInstaller()
{
    blockSignals(true);
    m_waiters.clear();
    cancel();
    drainWriter();
    m_writerThread->quit();
    m_writerThread->wait();
    delete m_writerContext;
}

// Work for the writer thread is collected during one turn of the event loop and handed over in
// one piece, in order: waking the writer for every received piece cost more than the writing.
void VersionInstaller::postToWriter(std::function<void()> work)
{
    m_outbox.push_back(std::move(work));
    if (!m_outboxScheduled) {
        m_outboxScheduled = true;
        QMetaObject::invokeMethod(this, &VersionInstaller::flushOutbox, Qt::QueuedConnection);
    }
}

void VersionInstaller::flushOutbox()
{
    m_outboxScheduled = false;
    if (m_outbox.empty())
        return;
    QMetaObject::invokeMethod(
        m_writerContext,
        [batch = std::exchange(m_outbox, {})]() {
            for (const std::function<void()> &work : batch)
                work();
        },
        Qt::QueuedConnection);
}

void VersionInstaller::drainWriter()
{
    flushOutbox();
    QMetaObject::invokeMethod(m_writerContext, []() {}, Qt::BlockingQueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Requests

QString VersionInstaller::refusal(const QString &id) const
{
    if (!isSafeName(id))
        return text("version.error.invalidName").arg(id);
    if (m_cancelPending)
        return text("version.error.cancelPending");
    return QString();
}

void VersionInstaller::install(const QString &gameDir, const QString &versionId)
{
    const QString id = versionId.trimmed();
    if (id.isEmpty())
        return;
    const QString refused = refusal(id);
    if (!refused.isEmpty()) {
        emit failed(id, refused);
        return;
    }
    if (id == m_versionId || isQueued(id))
        return;
    m_queue.append(InstallRequest{gameDir, id});
    if (!m_busy)
        startNextRequest();
}

void VersionInstaller::installThen(const QString &gameDir, const QString &versionId,
                                   QObject *context, InstallAnswer answer)
{
    const QString id = versionId.trimmed();
    const QString refused = id.isEmpty() ? text("version.error.invalidName").arg(id) : refusal(id);
    if (!refused.isEmpty()) {
        // Only this caller is refused; others waiting for the same id keep waiting.
        if (!id.isEmpty())
            emit failed(id, refused);
        if (answer)
            answer(InstallOutcome::Failed, refused);
        return;
    }
    m_waiters.append(Waiter{id, context, context != nullptr, std::move(answer)});
    install(gameDir, id);
}

void VersionInstaller::cancelVersion(const QString &versionId)
{
    const QString id = versionId.trimmed();
    if (isQueued(id)) {
        QList<InstallRequest> dropped;
        for (int i = m_queue.size() - 1; i >= 0; --i) {
            if (m_queue.at(i).versionId == id)
                dropped.append(m_queue.takeAt(i));
        }
        answerDropped(dropped, InstallOutcome::Canceled, QString());
        return;
    }
    if (m_busy && id == m_versionId)
        cancel();
}

void VersionInstaller::answerWaiters(const QString &id, InstallOutcome outcome,
                                     const QString &message)
{
    QList<Waiter> due;
    for (int i = 0; i < m_waiters.size();) {
        if (m_waiters.at(i).versionId == id)
            due.append(m_waiters.takeAt(i));
        else
            ++i;
    }
    for (const Waiter &waiter : std::as_const(due)) {
        if (waiter.answer && (!waiter.bound || waiter.context))
            waiter.answer(outcome, message);
    }
}

// Requests dropped from the queue never start, so no signal tells of them; their callers
// still hear how it ended for them.
void VersionInstaller::answerDropped(const QList<InstallRequest> &dropped, InstallOutcome outcome,
                                     const QString &message)
{
    for (const InstallRequest &request : dropped)
        answerWaiters(request.versionId, outcome, message);
}

bool VersionInstaller::isQueued(const QString &versionId) const
{
    for (const InstallRequest &request : m_queue) {
        if (request.versionId == versionId)
            return true;
    }
    return false;
}

bool VersionInstaller::isCurrent(quint64 generation) const
{
    return m_busy && !m_cancelPending && generation == m_generation;
}

void VersionInstaller::setStatus(const QString &status)
{
    m_statusText = status;
    markProgressDirty();
}

void VersionInstaller::startNextRequest()
{
    if (m_queue.isEmpty()) {
        m_busy = false;
        m_versionId.clear();
        m_statusText.clear();
        m_currentFile.clear();
        m_progressTimer->stop();
        emit progressChanged();
        return;
    }

    const InstallRequest request = m_queue.takeFirst();
    ++m_generation;
    const quint64 generation = m_generation;
    m_gameDir = request.gameDir;
    m_versionId = request.versionId;
    m_description = QJsonObject();
    m_profile = VersionProfile();
    m_engineRunning = false;
    m_pending.clear();
    m_plannedPaths.clear();
    m_retriesWaiting = 0;
    m_warnings.clear();
    m_assetObjects = QJsonObject();
    m_virtual = false;
    m_mapToResources = false;
    m_copies.clear();
    m_copyIndex = 0;
    m_bytesDone = 0;
    m_bytesTotal = 0;
    m_assetEstimate = 0;

    const bool wasBusy = m_busy;
    m_busy = true;
    if (!wasBusy) {
        emit started(m_versionId);
        if (!isCurrent(generation))
            return; // a handler cancelled or replaced the request
    }

    setStatus(text("version.progress.fetchingList"));
    emit progressChanged();
    if (!isCurrent(generation))
        return;

    if (!m_manifest) {
        QTimer::singleShot(0, this, [this, generation]() {
            onCatalogueAnswer(generation, false, QString());
        });
        return;
    }
    const QPointer<VersionInstaller> self(this);
    m_manifest->refresh(
        [self, generation](bool ok, const QString &message) {
            if (self)
                self->onCatalogueAnswer(generation, ok, message);
        },
        false);
}

void VersionInstaller::onCatalogueAnswer(quint64 generation, bool ok, const QString &message)
{
    if (!isCurrent(generation))
        return;

    if (ok && m_manifest) {
        if (const auto entry = m_manifest->find(m_versionId)) {
            fetchDescription(entry->url, entry->sha1);
            return;
        }
    }
    QFile local(versionJsonPath(m_gameDir, m_versionId));
    if (local.open(QIODevice::ReadOnly)) {
        processDescription(local.readAll(), true);
        return;
    }
    if (ok)
        failInstall(text("version.error.notInManifest").arg(m_versionId));
    else
        failInstall(message.isEmpty() ? text("version.error.listUnavailable") : message);
}

void VersionInstaller::fetchDescription(const QUrl &url, const QString &expectedSha1)
{
    m_statusText = text("version.progress.description");
    m_currentFile = m_versionId + QStringLiteral(".json");
    markProgressDirty();

    const quint64 generation = m_generation;
    QNetworkReply *reply = m_network->get(Net::request(url, m_transferTimeoutMs));
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, expectedSha1]() {
        reply->deleteLater();
        if (!isCurrent(generation))
            return; // cancelled, failed or replaced meanwhile: neither saved nor processed
        if (reply->error() != QNetworkReply::NoError) {
            failInstall(text("version.error.descriptionFetchFailed").arg(Net::errorText(reply)));
            return;
        }
        const QByteArray body = reply->readAll();
        if (!expectedSha1.isEmpty()) {
            if (!Digest::sameHex(Digest::hex(body, QCryptographicHash::Sha1), expectedSha1)) {
                failInstall(text("version.error.descriptionChecksum").arg(m_versionId));
                return;
            }
        }
        processDescription(body, false);
    });
}

void VersionInstaller::processDescription(const QByteArray &bytes, bool local)
{
    const QJsonObject description = QJsonDocument::fromJson(bytes).object();
    if (description.isEmpty()) {
        failInstall(text("version.error.descriptionUnparsable").arg(m_versionId));
        return;
    }
    m_description = description;

    if (!local) {
        const QString dir = versionsDir(m_gameDir) + QLatin1Char('/') + m_versionId;
        if (!QDir().mkpath(dir)) {
            failInstall(text("common.error.createFailed").arg(native(dir)));
            return;
        }
        if (!writeFileAtomically(versionJsonPath(m_gameDir, m_versionId), bytes)) {
            failInstall(text("common.error.versionSaveFailed").arg(m_versionId));
            return;
        }
    }

    const QString parent = description.value(QLatin1String("inheritsFrom")).toString();
    const bool parentMissing = !parent.isEmpty() && isSafeName(parent)
                               && !QFileInfo::exists(versionJsonPath(m_gameDir, parent));
    if (parentMissing) {
        if (m_chainDepth >= kMaxMissingParents) {
            failInstall(text("common.error.inheritsChainTooLong").arg(m_versionId));
            return;
        }
        ++m_chainDepth;
        // The parent next, then this version again, which then finds its parent installed.
        m_queue.prepend(InstallRequest{m_gameDir, m_versionId});
        m_queue.prepend(InstallRequest{m_gameDir, parent});
        dropActiveDownloads();
        m_pending.clear();
        m_versionId.clear();
        startNextRequest(); // busy stays set: no `started` for the parent
        return;
    }

    m_chainDepth = 0;
    if (planDownloads()) {
        m_engineRunning = true;
        pumpDownloads();
    }
}

bool VersionInstaller::planDownloads()
{
    setStatus(text("version.progress.preparing"));

    QString error;
    VersionProfile profile = resolveVersionProfile(m_gameDir, m_versionId, VersionFeatures(), &error);
    if (profile.id.isEmpty() || profile.mainClass.isEmpty()) {
        failInstall(error.isEmpty() ? text("common.error.versionReadFailed").arg(m_versionId) : error);
        return false;
    }
    m_profile = profile;

    const auto sizeOf = [](const QJsonObject &object) {
        return object.value(QLatin1String("size")).toInteger(0);
    };

    // The client jar goes into this version's own folder, never over a parent's jar; the launch
    // description then finds it there first.
    const QJsonObject client = m_description.value(QLatin1String("downloads")).toObject()
                                   .value(QLatin1String("client")).toObject();
    if (!client.isEmpty()) {
        const QString path = versionJarPath(m_gameDir, m_versionId);
        m_profile.clientJarPath = path;
        enqueueDownload(DownloadTask{DownloadKind::ClientJar,
                                     QUrl(client.value(QLatin1String("url")).toString()), path,
                                     client.value(QLatin1String("sha1")).toString(), sizeOf(client),
                                     QFileInfo(path).fileName(), 0});
    }

    for (const QString &name : std::as_const(m_profile.unsafeLibraries))
        m_warnings << text("version.warning.skippedUnsafeLibrary").arg(name);
    for (const LibraryEntry &library : std::as_const(m_profile.libraries)) {
        if (library.url.isEmpty() || !isSafeRelativePath(library.path)) {
            m_warnings << text("version.error.libraryNoUrl").arg(library.name);
            continue;
        }
        DownloadTask task{DownloadKind::Library, QUrl(library.url),
                          m_gameDir + QStringLiteral("/libraries/") + library.path,
                          library.sha1, library.size, library.name, 0};
        // A repository library that names no digest is checked against the one the
        // repository publishes beside it: downloaded code is never taken unchecked.
        task.digestBeside = library.fromRepository && library.sha1.isEmpty();
        enqueueDownload(std::move(task));
    }

    const QJsonObject assetIndex = m_description.value(QLatin1String("assetIndex")).toObject();
    if (!assetIndex.isEmpty() && isSafeName(m_profile.assetIndexId)) {
        const bool queued = enqueueDownload(DownloadTask{
            DownloadKind::AssetIndex, QUrl(assetIndex.value(QLatin1String("url")).toString()),
            m_gameDir + QStringLiteral("/assets/indexes/") + m_profile.assetIndexId
                + QStringLiteral(".json"),
            assetIndex.value(QLatin1String("sha1")).toString(), sizeOf(assetIndex),
            text("version.progress.assetIndex"), 0});
        if (queued) {
            m_assetEstimate = assetIndex.value(QLatin1String("totalSize")).toInteger(0);
            m_bytesTotal += m_assetEstimate;
        }
    }

    const QJsonObject logFile = m_description.value(QLatin1String("logging")).toObject()
                                    .value(QLatin1String("client")).toObject()
                                    .value(QLatin1String("file")).toObject();
    const QString logId = logFile.value(QLatin1String("id")).toString();
    if (!logFile.isEmpty() && isSafeName(logId)) {
        enqueueDownload(DownloadTask{DownloadKind::LoggingConfig,
                                     QUrl(logFile.value(QLatin1String("url")).toString()),
                                     m_gameDir + QStringLiteral("/assets/log_configs/") + logId,
                                     logFile.value(QLatin1String("sha1")).toString(),
                                     sizeOf(logFile), logId, 0});
    }

    setStatus(text("version.progress.gameFiles"));
    return true;
}

void VersionInstaller::finishInstall()
{
    LaunchRequest request;
    request.gameDir = m_gameDir;
    request.versionId = m_versionId;
    const QStringList missing = GameLauncher::missingFiles(request, m_profile, 12);
    if (!missing.isEmpty()) {
        failInstall(text("version.error.filesMissingAfterDownload")
                        .arg(missing.size())
                        .arg(missing.join(QLatin1Char('\n'))));
        return;
    }
    for (const QString &warning : std::as_const(m_warnings))
        qWarning().noquote() << m_versionId << warning;
    const QString id = m_versionId;
    resetState();
    emit finished(id);
    answerWaiters(id, InstallOutcome::Finished, QString());
    // A handler of `finished` may have started a request of its own already.
    if (!m_busy)
        startNextRequest();
}

void VersionInstaller::failInstall(const QString &message)
{
    QString full = message;
    if (!m_warnings.isEmpty())
        full += QLatin1Char('\n') + m_warnings.mid(0, 3).join(QLatin1Char('\n'));
    const QList<InstallRequest> dropped = std::exchange(m_queue, {});
    m_chainDepth = 0;
    dropActiveDownloads();
    drainWriter(); // no partial file is left when `failed` is seen
    const QString id = m_versionId;
    resetState();
    emit failed(id, full);
    answerWaiters(id, InstallOutcome::Failed, full);
    answerDropped(dropped, InstallOutcome::Failed, full);
}

void VersionInstaller::cancel()
{
    if (!m_busy)
        return;
    m_droppedByCancel += std::exchange(m_queue, {});
    m_pending.clear();
    m_copyTimer->stop();
    m_chainDepth = 0;
    m_cancelPending = true; // before any abort, so that the ends only discard their files
    if (m_active.isEmpty()) {
        drainWriter();
        finishCancel();
        return;
    }
    const QList<ActivePtr> active = m_active;
    for (const ActivePtr &download : active)
        download->reply->abort(); // ends through onDownloadFinished, the last one finishes
}

void VersionInstaller::finishCancel()
{
    m_cancelPending = false;
    const QString id = m_versionId;
    const QList<InstallRequest> dropped = std::exchange(m_droppedByCancel, {});
    resetState();
    emit canceled(id);
    answerWaiters(id, InstallOutcome::Canceled, QString());
    answerDropped(dropped, InstallOutcome::Canceled, QString());
}

// ---------------------------------------------------------------------------------------------
// Download engine

qint64 VersionInstaller::bytesDone() const
{
    qint64 done = m_bytesDone + m_finalizingBytes;
    for (const ActivePtr &download : m_active)
        done += download->bytesReceived;
    // A transfer never runs past its declared size, so this only guards the display.
    return qMin(done, bytesTotal());
}

// Files without a declared size (loader libraries, mostly) count with what they brought.
qint64 VersionInstaller::bytesTotal() const
{
    qint64 total = m_bytesTotal + m_finalizingUnsized;
    for (const ActivePtr &download : m_active) {
        if (download->task.size <= 0)
            total += download->bytesReceived;
    }
    return total;
}

bool VersionInstaller::enqueueDownload(DownloadTask task)
{
    if (task.url.scheme() != QLatin1String("https")) {
        m_warnings << text("version.warning.skippedBadUrl").arg(task.label);
        return false;
    }
    // Two tasks for one target (assets sharing a hash, a library listed twice) fetch it once.
    if (m_plannedPaths.contains(task.path))
        return true;
    m_plannedPaths.insert(task.path);
    m_bytesTotal += task.size;
    m_pending.append(std::move(task));
    return true;
}

void VersionInstaller::pumpDownloads()
{
    if (!m_busy || m_cancelPending || !m_engineRunning)
        return;
    const quint64 generation = m_generation;
    int skipped = 0;
    while (m_active.size() < kMaxActive && !m_pending.isEmpty()) {
        const DownloadTask task = m_pending.takeFirst();
        const int before = m_active.size();
        startDownload(task);
        if (!isCurrent(generation))
            return;
        if (m_active.size() != before)
            continue;
        if (++skipped >= kSkipSlice && !m_pending.isEmpty()) {
            // A long run of present files: let the event loop breathe, then go on.
            if (!m_yieldScheduled) {
                m_yieldScheduled = true;
                QTimer::singleShot(0, this, [this]() {
                    m_yieldScheduled = false;
                    pumpDownloads();
                });
            }
            return;
        }
    }
    if (!m_pending.isEmpty() || !m_active.isEmpty() || m_retriesWaiting > 0 || m_finalizing > 0
        || m_digestsWaiting > 0)
        return;
    if (m_copyTimer->isActive())
        return; // the legacy copies are under way and end the request themselves

    const bool legacy = m_virtual || m_mapToResources || m_profile.assets == QLatin1String("legacy")
                        || m_profile.assets == QLatin1String("pre-1.6");
    if (!legacy || m_assetObjects.isEmpty() || !m_copies.isEmpty() || m_copyIndex != 0) {
        finishInstall();
        return;
    }
    prepareLegacyAssets();
}

// Downloads are spread over two network managers, each with its own connections and network
// thread: one thread decrypting and parsing for all eight transfers was the slowest link, and one
// manager opens only six connections to a host, so two of the eight would wait.
QNetworkAccessManager *VersionInstaller::transferManager() const
{
    int first = 0;
    for (const ActivePtr &download : m_active)
        first += download->reply->manager() == m_network;
    return first <= m_active.size() - first ? m_network : m_secondNetwork;
}

bool VersionInstaller::startDownload(const DownloadTask &task)
{
    const QFileInfo info(task.path);
    if (info.isFile() && (task.size == 0 || info.size() == task.size)) {
        // Present files are recognised by size alone, never hashed.
        m_bytesDone += task.size;
        if (task.kind == DownloadKind::AssetIndex && !parseAssetIndex(task.path))
            return false;
        markProgressDirty();
        return true;
    }

    if (task.digestBeside && task.sha1.isEmpty()) {
        fetchBesideDigest(task);
        return true;
    }

    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir)) {
        failInstall(text("common.error.createFailed").arg(native(dir)));
        return false;
    }
    auto download = std::make_shared<ActiveDownload>();
    download->task = task;
    download->generation = m_generation;
    download->sink = std::make_shared<FileSink>(task.path);
    if (!download->sink->writer->open()) {
        download->sink.reset();
        failInstall(text("common.error.openForWriteFailed").arg(native(task.path)));
        return false;
    }
    download->sink->writer->moveTo(m_writerThread);
    download->reply = transferManager()->get(Net::request(task.url, m_transferTimeoutMs));
    m_active.append(download);
    m_currentFile = task.label;
    connect(download->reply, &QNetworkReply::readyRead, this, [this, download]() { onReadyRead(download); });
    connect(download->reply, &QNetworkReply::finished, this,
            [this, download]() { onDownloadFinished(download); });
    markProgressDirty();
    return true;
}

// The published ".sha1" beside the artifact, fetched before the artifact itself.
void VersionInstaller::fetchBesideDigest(DownloadTask task)
{
    ++m_digestsWaiting;
    const quint64 generation = m_generation;
    const QUrl url = QUrl::fromEncoded(task.url.toEncoded() + ".sha1", QUrl::StrictMode);
    QNetworkReply *reply = m_network->get(Net::request(url, m_transferTimeoutMs));
    m_digestReplies.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, task]() mutable {
        reply->deleteLater();
        m_digestReplies.removeOne(reply);
        if (generation != m_generation)
            return; // its request is over
        --m_digestsWaiting;
        if (!isCurrent(generation))
            return;
        if (reply->error() != QNetworkReply::NoError) {
            failInstall(text("version.error.libraryNoChecksum").arg(task.label, Net::errorText(reply)));
            return;
        }
        task.sha1 = Digest::fromDigestFile(reply->read(4096), 40);
        if (task.sha1.isEmpty()) {
            failInstall(text("version.error.libraryNoChecksum")
                            .arg(task.label, reply->url().toDisplayString()));
            return;
        }
        m_pending.prepend(task);
        pumpDownloads();
    });
}

void VersionInstaller::onReadyRead(const ActivePtr &download)
{
    QNetworkReply *reply = download->reply;
    const qint64 available = reply->bytesAvailable();
    if (download->writeFailed || download->tooLong || Net::httpStatus(reply) >= 400) {
        reply->skip(available); // an error page is never written
        return;
    }
    if (download->sink->failed) {
        // A full disk or similar: stop the transfer; it ends as a save failure.
        download->writeFailed = true;
        reply->abort();
        return;
    }
    if (available <= 0)
        return;
    const QByteArray data = reply->read(available);
    if (data.isEmpty())
        return;
    if (download->task.size > 0 && download->bytesReceived + data.size() > download->task.size) {
        // More than the file can weigh: no use reading (or writing) the rest of it.
        download->tooLong = true;
        reply->abort();
        return;
    }
    download->bytesReceived += data.size();
    m_queuedBytes += data.size();
    postToWriter([this, sink = download->sink, data]() {
        sink->append(data);
        m_queuedBytes -= data.size();
    });
    if (m_queuedBytes > kMaxQueuedBytes)
        drainWriter(); // the disk is slower than the network: wait for it
    markProgressDirty();
}

void VersionInstaller::discardSink(const std::shared_ptr<FileSink> &sink)
{
    if (sink)
        postToWriter([sink]() { sink->discard(); });
}

void VersionInstaller::onDownloadFinished(const ActivePtr &download)
{
    QNetworkReply *reply = download->reply;
    if (reply->bytesAvailable() > 0)
        onReadyRead(download);
    reply->deleteLater();
    m_active.removeOne(download);

    if (m_cancelPending) {
        discardSink(download->sink);
        if (m_active.isEmpty()) {
            drainWriter();
            finishCancel();
        }
        return;
    }
    if (!m_busy || download->generation != m_generation) {
        discardSink(download->sink);
        return;
    }

    const DownloadTask &task = download->task;
    if (download->writeFailed) {
        discardSink(download->sink);
        failInstall(text("common.error.saveFailed").arg(native(task.path)));
        return;
    }
    if (download->tooLong) {
        discardSink(download->sink);
        if (scheduleRetry(task, text("common.error.checksumMismatch")))
            pumpDownloads();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        discardSink(download->sink);
        const QString reason = Net::errorText(reply);
        if (Net::isTransient(Net::httpStatus(reply), Net::error(reply))) {
            if (scheduleRetry(task, reason))
                pumpDownloads();
        } else {
            failInstall(text("common.error.downloadFailed").arg(task.label, reason));
        }
        return;
    }

    // The writer thread verifies and commits; the slot is free for the next file meanwhile.
    ++m_finalizing;
    m_finalizingBytes += download->bytesReceived;
    if (download->task.size <= 0)
        m_finalizingUnsized += download->bytesReceived;
    const quint64 generation = m_generation;
    postToWriter([this, download, generation]() {
        const SinkOutcome outcome = download->sink->finish(download->task.sha1, download->task.size);
        QMetaObject::invokeMethod(
            this, [this, download, generation, outcome]() { onFileFinished(download, generation, int(outcome)); },
            Qt::QueuedConnection);
    });
    pumpDownloads();
}

void VersionInstaller::onFileFinished(const ActivePtr &download, quint64 generation, int result)
{
    if (generation != m_generation)
        return; // its request is over; the counters belong to a newer one
    --m_finalizing;
    m_finalizingBytes -= download->bytesReceived;
    if (download->task.size <= 0)
        m_finalizingUnsized -= download->bytesReceived;
    if (!isCurrent(generation))
        return;
    const DownloadTask &task = download->task;
    switch (SinkOutcome(result)) {
    case SinkOutcome::Committed:
        m_bytesDone += download->bytesReceived;
        if (task.size <= 0)
            m_bytesTotal += download->bytesReceived;
        if (task.kind == DownloadKind::AssetIndex && !parseAssetIndex(task.path))
            return;
        markProgressDirty();
        pumpDownloads();
        return;
    case SinkOutcome::Mismatch:
        if (scheduleRetry(task, text("common.error.checksumMismatch")))
            pumpDownloads();
        return;
    case SinkOutcome::WriteFailed:
    case SinkOutcome::CommitFailed:
        failInstall(text("common.error.saveFailed").arg(native(task.path)));
        return;
    case SinkOutcome::Discarded:
        return;
    }
}

bool VersionInstaller::scheduleRetry(DownloadTask task, const QString &reason)
{
    const int attempt = task.attempt + 1;
    if (attempt > kMaxAttempt) {
        failInstall(text("common.error.downloadFailed").arg(task.label, reason));
        return false;
    }
    task.attempt = attempt;
    ++m_retriesWaiting;
    const quint64 generation = m_generation;
    QTimer::singleShot(attempt * kRetryStepMs, Qt::PreciseTimer, this, [this, task, generation]() {
        if (generation != m_generation)
            return; // its request is over; a later request has its own count
        --m_retriesWaiting;
        if (!isCurrent(generation))
            return;
        m_pending.prepend(task);
        pumpDownloads();
    });
    return true;
}

bool VersionInstaller::parseAssetIndex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failInstall(text("version.error.assetIndexReadFailed").arg(native(path)));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // A damaged index must not pass for a version without assets. It goes, so that the
        // next attempt fetches it again instead of meeting the same file.
        QFile::remove(path);
        failInstall(text("version.error.assetIndexReadFailed").arg(native(path)));
        return false;
    }
    const QJsonObject index = document.object();
    m_assetObjects = index.value(QLatin1String("objects")).toObject();
    m_virtual = index.value(QLatin1String("virtual")).toBool(false);
    m_mapToResources = index.value(QLatin1String("map_to_resources")).toBool(false);
    setStatus(text("version.progress.assets"));

    const QString base = baseText(m_endpoints.mojangResources) + QLatin1Char('/');
    const QString objectsDir = m_gameDir + QStringLiteral("/assets/objects/");
    m_bytesTotal -= m_assetEstimate;
    const qint64 before = m_bytesTotal;
    for (auto it = m_assetObjects.constBegin(); it != m_assetObjects.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        const QString hash = object.value(QLatin1String("hash")).toString();
        if (!isAssetHash(hash)) {
            m_warnings << text("version.warning.skippedBadHash").arg(it.key());
            continue;
        }
        const QString relative = hash.left(2) + QLatin1Char('/') + hash;
        enqueueDownload(DownloadTask{DownloadKind::AssetObject, QUrl(base + relative),
                                     objectsDir + relative, hash,
                                     object.value(QLatin1String("size")).toInteger(0), it.key(), 0});
    }
    m_assetEstimate = m_bytesTotal - before;
    markProgressDirty();
    return true;
}

void VersionInstaller::prepareLegacyAssets()
{
    setStatus(text("version.progress.preparingAssets"));
    const QString target = m_mapToResources ? m_gameDir + QStringLiteral("/resources/")
                                            : m_gameDir + QStringLiteral("/assets/virtual/legacy/");
    const QString objectsDir = m_gameDir + QStringLiteral("/assets/objects/");
    for (auto it = m_assetObjects.constBegin(); it != m_assetObjects.constEnd(); ++it) {
        const QString hash = it.value().toObject().value(QLatin1String("hash")).toString();
        if (!isAssetHash(hash) || !isSafeRelativePath(it.key()))
            continue;
        m_copies.append({objectsDir + hash.left(2) + QLatin1Char('/') + hash, target + it.key()});
    }
    m_copyIndex = 0;
    if (m_copies.isEmpty())
        finishInstall();
    else
        m_copyTimer->start();
}

void VersionInstaller::copyLegacyAssetsBatch()
{
    if (!m_busy || m_cancelPending) {
        m_copyTimer->stop();
        return;
    }
    const int end = qMin(m_copyIndex + kCopyBatch, int(m_copies.size()));
    for (; m_copyIndex < end; ++m_copyIndex) {
        const auto &[source, target] = m_copies.at(m_copyIndex);
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.exists())
            continue;
        const QFileInfo targetInfo(target);
        if (targetInfo.exists() && targetInfo.size() == sourceInfo.size())
            continue;
        QDir().mkpath(targetInfo.absolutePath());
        QFile::remove(target);
        if (!QFile::copy(source, target))
            m_warnings << text("version.error.assetPrepareFailed").arg(targetInfo.fileName());
    }
    m_currentFile = text("version.progress.countOf").arg(m_copyIndex).arg(m_copies.size());
    markProgressDirty();
    if (m_copyIndex >= m_copies.size()) {
        m_copyTimer->stop();
        finishInstall();
    }
}

void VersionInstaller::markProgressDirty()
{
    m_dirty = true;
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void VersionInstaller::onProgressTick()
{
    if (m_dirty) {
        m_dirty = false;
        emit progressChanged();
    } else if (!m_busy) {
        m_progressTimer->stop();
    }
}

void VersionInstaller::dropActiveDownloads()
{
    for (QNetworkReply *reply : std::exchange(m_digestReplies, {})) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    m_digestsWaiting = 0;
    const QList<ActivePtr> active = std::exchange(m_active, {});
    for (const ActivePtr &download : active) {
        // Their ends are no result: disconnect first, so the abort reports nothing.
        disconnect(download->reply, nullptr, this, nullptr);
        download->reply->abort();
        download->reply->deleteLater();
        discardSink(download->sink);
    }
}

void VersionInstaller::resetState()
{
    ++m_generation;
    m_engineRunning = false;
    m_pending.clear();
    dropActiveDownloads();
    m_plannedPaths.clear();
    m_retriesWaiting = 0;
    m_finalizing = 0;
    m_finalizingBytes = 0;
    m_finalizingUnsized = 0;
    m_assetObjects = QJsonObject();
    m_copies.clear();
    m_copyIndex = 0;
    m_copyTimer->stop();
    m_versionId.clear();
    m_statusText.clear();
    m_currentFile.clear();
    m_busy = false;
    m_dirty = false;
    m_progressTimer->stop();
}
