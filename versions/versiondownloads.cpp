// The download side of VersionInstaller: the plan of a version's files, feeding them to the
// download engine (present files recognised by size, in slices), the asset index and the
// legacy asset copies, and the batched progress.
#include "versions/versioninstaller.h"

#include "core/digest.h"
#include "core/localization.h"
#include "core/network.h"
#include "core/paths.h"
#include "core/progressbatch.h"
#include "core/transfer.h"
#include "versions/diskwork.h"
#include "versions/installedversions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

namespace {

QString text(const char *key) { return Localization::tr(key); }

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

bool isAssetHash(const QString &hash) { return Digest::isHex(hash, 40); }


QString baseText(const QUrl &url)
{
    QString base = url.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// The texts of the warnings of a plan, taken on the GUI thread (the catalogue is not read from
// others).
struct PlanTexts {
    QString skippedBadUrl = text("version.warning.skippedBadUrl");
    QString skippedBadHash = text("version.warning.skippedBadHash");
};

// Puts a task into a plan: not when its source is not https (a warning instead), and once per
// target (assets sharing a hash, a library listed twice). False when it is left out.
bool addToPlan(DownloadTask task, QList<DownloadTask> &pending, QSet<QString> &planned,
               QStringList &warnings, qint64 &bytes, const PlanTexts &texts = PlanTexts())
{
    if (task.url.scheme() != QLatin1String("https")) {
        warnings << texts.skippedBadUrl.arg(task.label);
        return false;
    }
    if (planned.contains(task.path))
        return true;
    planned.insert(task.path);
    bytes += task.size;
    pending.append(std::move(task));
    return true;
}

} // namespace

bool VersionInstaller::planDownloads()
{
    setStage(Stage::Preparing);

    QString error;
    VersionProfile profile = resolveVersionProfile(m_request.gameDir, m_request.versionId,
                                                   m_request.description, VersionFeatures(), &error);
    if (profile.id.isEmpty() || profile.mainClass.isEmpty()) {
        failInstall(error.isEmpty() ? text("common.error.versionReadFailed").arg(m_request.versionId) : error);
        return false;
    }
    m_request.profile = profile;

    const auto sizeOf = [](const QJsonObject &object) {
        return object.value(QLatin1String("size")).toInteger(0);
    };

    // The client jar goes into this version's own folder, never over a parent's jar; the launch
    // description then finds it there first.
    const QJsonObject client = m_request.description.value(QLatin1String("downloads")).toObject()
                                   .value(QLatin1String("client")).toObject();
    if (!client.isEmpty()) {
        const QString path = versionJarPath(m_request.gameDir, m_request.versionId);
        m_request.profile.clientJarPath = path;
        enqueueDownload(DownloadTask{DownloadKind::ClientJar,
                                     QUrl(client.value(QLatin1String("url")).toString()), path,
                                     client.value(QLatin1String("sha1")).toString(), sizeOf(client),
                                     QFileInfo(path).fileName()});
    }

    for (const QString &name : std::as_const(m_request.profile.unsafeLibraries))
        m_tally.warnings << text("version.warning.skippedUnsafeLibrary").arg(name);
    for (const LibraryEntry &library : std::as_const(m_request.profile.libraries)) {
        if (library.url.isEmpty() || !isSafeRelativePath(library.path)) {
            m_tally.warnings << text("version.error.libraryNoUrl").arg(library.name);
            continue;
        }
        DownloadTask task{DownloadKind::Library, QUrl(library.url),
                          m_request.gameDir + QStringLiteral("/libraries/") + library.path,
                          library.sha1, library.size, library.name};
        // A repository library that names no digest is checked against the one the
        // repository publishes beside it: downloaded code is never taken unchecked.
        task.digestBeside = library.fromRepository && library.sha1.isEmpty();
        enqueueDownload(std::move(task));
    }

    const QJsonObject assetIndex = m_request.description.value(QLatin1String("assetIndex")).toObject();
    if (!assetIndex.isEmpty() && isSafeVersionName(m_request.profile.assetIndexId)) {
        const bool queued = enqueueDownload(DownloadTask{
            DownloadKind::AssetIndex, QUrl(assetIndex.value(QLatin1String("url")).toString()),
            m_request.gameDir + QStringLiteral("/assets/indexes/") + m_request.profile.assetIndexId
                + QStringLiteral(".json"),
            assetIndex.value(QLatin1String("sha1")).toString(), sizeOf(assetIndex),
            text("version.progress.assetIndex")});
        if (queued) {
            m_tally.assetEstimate = assetIndex.value(QLatin1String("totalSize")).toInteger(0);
            m_tally.bytesTotal += m_tally.assetEstimate;
        }
    }

    const QJsonObject logFile = m_request.description.value(QLatin1String("logging")).toObject()
                                    .value(QLatin1String("client")).toObject()
                                    .value(QLatin1String("file")).toObject();
    const QString logId = logFile.value(QLatin1String("id")).toString();
    if (!logFile.isEmpty() && isSafeVersionName(logId)) {
        enqueueDownload(DownloadTask{DownloadKind::LoggingConfig,
                                     QUrl(logFile.value(QLatin1String("url")).toString()),
                                     m_request.gameDir + QStringLiteral("/assets/log_configs/") + logId,
                                     logFile.value(QLatin1String("sha1")).toString(),
                                     sizeOf(logFile), logId});
    }

    setStage(Stage::GameFiles);
    return true;
}

qint64 VersionInstaller::bytesDone() const
{
    const qint64 done = m_tally.bytesDone + m_transfers->bytesInFlight();
    // A transfer never runs past its declared size, so this only guards the display.
    return qMin(done, bytesTotal());
}

qint64 VersionInstaller::bytesTotal() const
{
    return m_tally.bytesTotal + m_transfers->unsizedBytesInFlight();
}

bool VersionInstaller::enqueueDownload(DownloadTask task)
{
    return addToPlan(std::move(task), m_request.pending, m_request.plannedPaths, m_tally.warnings,
                     m_tally.bytesTotal);
}

void VersionInstaller::pumpDownloads()
{
    if (!m_busy || !m_request.planned)
        return;
    const quint64 generation = m_generation;
    int skipped = 0;
    while (m_transfers->hasFreeSlot() && !m_request.pending.isEmpty()) {
        const DownloadTask task = m_request.pending.takeFirst();
        const int before = m_transfers->runningCount();
        startDownload(task);
        if (!isCurrent(generation))
            return;
        if (m_transfers->runningCount() != before)
            continue;
        if (++skipped >= kSkipSlice && !m_request.pending.isEmpty()) {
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
    if (!m_request.pending.isEmpty() || !m_transfers->isIdle() || m_request.readingIndex
        || m_request.finishing)
        return;
    if (m_copyTimer->isActive())
        return; // the legacy copies are under way and end the request themselves

    const VersionProfile &profile = m_request.profile;
    const bool legacy = m_request.isVirtual || m_request.mapToResources
                        || profile.assets == QLatin1String("legacy")
                        || profile.assets == QLatin1String("pre-1.6");
    if (!legacy || m_request.assetObjects.isEmpty() || !m_request.copies.isEmpty()
        || m_request.copyIndex != 0) {
        finishInstall();
        return;
    }
    prepareLegacyAssets();
}

void VersionInstaller::startDownload(const DownloadTask &task)
{
    const QFileInfo info(task.path);
    if (info.isFile() && (task.size == 0 || info.size() == task.size)) {
        // Present files are recognised by size alone, never hashed.
        m_tally.bytesDone += task.size;
        if (task.kind == DownloadKind::AssetIndex)
            readAssetIndex(task.path);
        markProgressDirty();
        return;
    }
    if (task.digestBeside && task.sha1.isEmpty()) {
        fetchBesideDigest(task);
        return;
    }

    const QString dir = info.absolutePath();
    if (!m_request.madeDirs.contains(dir)) {
        if (!QDir().mkpath(dir)) {
            failInstall(text("common.error.createFailed").arg(native(dir)));
            return;
        }
        m_request.madeDirs.insert(dir);
    }
    const TransferJob job = TransferJob::sha1File(task.url, task.path, task.sha1, task.size);
    const quint64 generation = m_generation;
    m_request.currentFile = task.label;
    m_transfers->start(job, [this, task, generation](const TransferOutcome &outcome) {
        onFileDone(task, generation, int(outcome.result), outcome.bytes, outcome.reason);
    });
    markProgressDirty();
}

void VersionInstaller::onFileDone(const DownloadTask &task, quint64 generation, int result,
                                  qint64 bytes, const QString &reason)
{
    if (!isCurrent(generation))
        return;
    switch (TransferOutcome::Result(result)) {
    case TransferOutcome::Done:
        m_tally.bytesDone += bytes;
        if (task.size <= 0)
            m_tally.bytesTotal += bytes;
        if (task.kind == DownloadKind::AssetIndex)
            readAssetIndex(task.path);
        markProgressDirty();
        pumpDownloads();
        return;
    case TransferOutcome::OpenFailed:
        failInstall(text("common.error.openForWriteFailed").arg(native(task.path)));
        return;
    case TransferOutcome::SaveFailed:
        failInstall(text("common.error.saveFailed").arg(native(task.path)));
        return;
    case TransferOutcome::WriteFailed:
    case TransferOutcome::Failed:
        failInstall(text("common.error.downloadFailed").arg(task.label, reason));
        return;
    }
}

// The published ".sha1" beside the artifact, fetched before the artifact itself.
void VersionInstaller::fetchBesideDigest(DownloadTask task)
{
    TransferJob job;
    job.url = QUrl::fromEncoded(task.url.toEncoded() + ".sha1", QUrl::StrictMode);
    job.attempts = 1;
    job.memoryLimit = 4096;
    const quint64 generation = m_generation;
    m_transfers->start(job, [this, generation, task](const TransferOutcome &outcome) mutable {
        if (!isCurrent(generation))
            return; // its request is over
        if (outcome.result != TransferOutcome::Done) {
            failInstall(text("version.error.libraryNoChecksum").arg(task.label, outcome.reason));
            return;
        }
        task.sha1 = Digest::fromDigestFile(outcome.body, 40);
        if (task.sha1.isEmpty()) {
            failInstall(text("version.error.libraryNoChecksum").arg(task.label, task.url.toDisplayString() + ".sha1"));
            return;
        }
        m_request.pending.prepend(task);
        pumpDownloads();
    });
}

// What reading an asset index gave, made off the GUI thread.
struct AssetIndexRead {
    bool opened = false;
    bool parsed = false;
    QJsonObject objects;
    bool isVirtual = false;
    bool mapToResources = false;
    // The objects' downloads, planned after the tasks planned before (`planned` holds all of
    // their targets), with the warnings of objects left out and the bytes of those planned.
    QList<DownloadTask> tasks;
    QSet<QString> planned;
    QStringList warnings;
    qint64 bytes = 0;
};

namespace {

// On a pool thread: nothing of the installer is touched here.
AssetIndexRead readAssetIndexFile(const QString &path, const QString &base,
                                                    const QString &objectsDir, QSet<QString> planned,
                                                    const PlanTexts &texts)
{
    AssetIndexRead read;
    QFile file(path);
    read.opened = file.open(QIODevice::ReadOnly);
    if (!read.opened)
        return read;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    read.parsed = parseError.error == QJsonParseError::NoError && document.isObject();
    if (!read.parsed)
        return read;
    const QJsonObject index = document.object();
    read.objects = index.value(QLatin1String("objects")).toObject();
    read.isVirtual = index.value(QLatin1String("virtual")).toBool(false);
    read.mapToResources = index.value(QLatin1String("map_to_resources")).toBool(false);
    for (auto it = read.objects.constBegin(); it != read.objects.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        const QString hash = object.value(QLatin1String("hash")).toString();
        if (!isAssetHash(hash)) {
            read.warnings << texts.skippedBadHash.arg(it.key());
            continue;
        }
        const QString relative = hash.left(2) + QLatin1Char('/') + hash;
        addToPlan(DownloadTask{DownloadKind::AssetObject, QUrl(base + relative), objectsDir + relative, hash,
                               object.value(QLatin1String("size")).toInteger(0), it.key()},
                  read.tasks, planned, read.warnings, read.bytes, texts);
    }
    read.planned = std::move(planned);
    return read;
}

} // namespace

// A large index holds thousands of objects: reading and planning them took the GUI thread for
// tens of milliseconds, a visible stall of the window.
void VersionInstaller::readAssetIndex(const QString &path)
{
    m_request.readingIndex = true;
    const quint64 generation = m_generation;
    const QString base = baseText(m_endpoints.mojangResources) + QLatin1Char('/');
    const QString objectsDir = m_request.gameDir + QStringLiteral("/assets/objects/");
    runDiskWork<AssetIndexRead>(
        this,
        [path, base, objectsDir, planned = m_request.plannedPaths, texts = PlanTexts()]() {
            return readAssetIndexFile(path, base, objectsDir, planned, texts);
        },
        [this, generation, path](const AssetIndexRead &read) { onAssetIndexRead(generation, path, read); });
}

void VersionInstaller::onAssetIndexRead(quint64 generation, const QString &path, const AssetIndexRead &read)
{
    if (!isCurrent(generation))
        return; // its request is over
    m_request.readingIndex = false;
    if (!read.parsed) {
        // A damaged index must not pass for a version without assets. It goes, so that the
        // next attempt fetches it again instead of meeting the same file.
        if (read.opened)
            QFile::remove(path);
        failInstall(text("version.error.assetIndexReadFailed").arg(native(path)));
        return;
    }
    m_request.assetObjects = read.objects;
    m_request.isVirtual = read.isVirtual;
    m_request.mapToResources = read.mapToResources;
    setStage(Stage::Assets);

    m_tally.warnings += read.warnings;
    m_request.pending += read.tasks;
    // The planned targets only grow within a request: the same count means none was added
    // while the index was read.
    if (m_request.plannedPaths.size() + read.tasks.size() == read.planned.size())
        m_request.plannedPaths = read.planned;
    else
        m_request.plannedPaths.unite(read.planned);
    m_tally.bytesTotal += read.bytes - m_tally.assetEstimate;
    m_tally.assetEstimate = read.bytes;
    markProgressDirty();
    pumpDownloads();
}

void VersionInstaller::prepareLegacyAssets()
{
    setStage(Stage::PreparingAssets);
    const QString target = m_request.mapToResources ? m_request.gameDir + QStringLiteral("/resources/")
                                            : m_request.gameDir + QStringLiteral("/assets/virtual/legacy/");
    const QString objectsDir = m_request.gameDir + QStringLiteral("/assets/objects/");
    for (auto it = m_request.assetObjects.constBegin(); it != m_request.assetObjects.constEnd(); ++it) {
        const QString hash = it.value().toObject().value(QLatin1String("hash")).toString();
        if (!isAssetHash(hash) || !isSafeRelativePath(it.key()))
            continue;
        m_request.copies.append({objectsDir + hash.left(2) + QLatin1Char('/') + hash, target + it.key()});
    }
    m_request.copyIndex = 0;
    if (m_request.copies.isEmpty())
        finishInstall();
    else
        m_copyTimer->start();
}

void VersionInstaller::copyLegacyAssetsBatch()
{
    if (!m_busy) {
        m_copyTimer->stop();
        return;
    }
    const int end = qMin(m_request.copyIndex + kCopyBatch, int(m_request.copies.size()));
    for (; m_request.copyIndex < end; ++m_request.copyIndex) {
        const auto &[source, target] = m_request.copies.at(m_request.copyIndex);
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.exists())
            continue;
        const QFileInfo targetInfo(target);
        if (targetInfo.exists() && targetInfo.size() == sourceInfo.size())
            continue;
        QDir().mkpath(targetInfo.absolutePath());
        QFile::remove(target);
        if (!QFile::copy(source, target))
            m_tally.warnings << text("version.error.assetPrepareFailed").arg(targetInfo.fileName());
    }
    m_request.currentFile = text("version.progress.countOf").arg(m_request.copyIndex).arg(m_request.copies.size());
    markProgressDirty();
    if (m_request.copyIndex >= m_request.copies.size()) {
        m_copyTimer->stop();
        finishInstall();
    }
}

void VersionInstaller::markProgressDirty() { m_progress->mark(); }
