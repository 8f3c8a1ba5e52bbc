/*
 * Runs game-version installs one at a time from a queue and reports through started,
 * progressChanged, finished, failed, canceled and per-call answers. Each request gets its JSON
 * description from the catalogue, from the caller or from a local file. If the description's
 * parent is missing, the parent and then the child go back to the queue front; otherwise downloads
 * are planned and pumped, and the description is saved last, off the GUI thread. A generation
 * counter, bumped at every start and reset, lets late transfer, timer and disk-work callbacks see
 * that their request is over. A failure or cancel empties the whole queue and answers the waiters
 * of every dropped id.
 */
#include "versions/versioninstaller.h"

#include "core/digest.h"
#include "core/localization.h"
#include "core/network.h"
#include "core/paths.h"
#include "core/progressbatch.h"
#include "core/records.h"
#include "core/savefile.h"
#include "core/transfer.h"
#include "versions/diskwork.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versionmanifestservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace {

QString text(const char *key) { return Localization::tr(key); }

QString native(const QString &path) { return QDir::toNativeSeparators(path); }


// Every game-file transfer uses this policy: kMaxActive run in parallel, and a failed transfer
// gets kMaxAttempt retries after the first try, including after too-many-requests answers and cut
// connections.
TransferPolicy gameFilePolicy(int timeoutMs)
{
    TransferPolicy policy;
    policy.parallel = VersionInstaller::kMaxActive;
    policy.attempts = VersionInstaller::kMaxAttempt + 1;
    policy.retryStepMs = VersionInstaller::kRetryStepMs;
    policy.retryFirst = true;
    policy.retryTooManyRequests = true;
    policy.retryConnectionCut = true;
    policy.timeoutMs = timeoutMs;
    return policy;
}

} // namespace

VersionInstaller::VersionInstaller(VersionManifestService *manifest, QObject *parent)
    : QObject(parent),
      m_manifest(manifest),
      m_endpoints(Endpoints::active()),
      m_transfers(new Transfers(gameFilePolicy(kTransferTimeoutMs), this)),
      m_progress(new ProgressBatch(kProgressIntervalMs, this)),
      m_copyTimer(new QTimer(this))
{
    connect(m_progress, &ProgressBatch::due, this, &VersionInstaller::progressChanged);
    // A zero interval runs copyLegacyAssetsBatch on every event-loop turn until the timer is
    // stopped.
    m_copyTimer->setInterval(0);
    connect(m_copyTimer, &QTimer::timeout, this, &VersionInstaller::copyLegacyAssetsBatch);
    connect(m_transfers, &Transfers::progressed, this, &VersionInstaller::markProgressDirty);
    // A freed transfer slot lets pumpDownloads start the next file of the request.
    connect(m_transfers, &Transfers::slotFreed, this, &VersionInstaller::pumpDownloads);
}

VersionInstaller::~VersionInstaller()
{
    // Signals are blocked and waiters dropped before cancel, so destruction emits no canceled and
    // calls no answer.
    blockSignals(true);
    m_waiters.clear(); // no answers from an installer that is going away
    cancel();
}

void VersionInstaller::setTransferTimeoutMs(int ms)
{
    m_transfers->setPolicy(gameFilePolicy(ms));
}

// ---------------------------------------------------------------------------------------------
// Requests

QString VersionInstaller::refusal(const QString &id) const
{
    if (!isSafeVersionName(id))
        return text("version.error.invalidName").arg(id);
    return QString();
}

void VersionInstaller::install(const QString &gameDir, const QString &versionId)
{
    enqueue(InstallRequest{gameDir, versionId, QByteArray()});
}

void VersionInstaller::enqueue(const InstallRequest &request)
{
    // Ids are trimmed; a blank id is ignored without any signal.
    const QString id = request.versionId.trimmed();
    if (id.isEmpty())
        return;
    const QString refused = refusal(id);
    if (!refused.isEmpty()) {
        emit failed(id, refused);
        return;
    }
    // An id that is running or already queued is not added twice; a waiter added by installThen is
    // answered when that request ends.
    if (id == m_request.versionId || isQueued(id))
        return;
    m_queue.append(InstallRequest{request.gameDir, id, request.description});
    if (!m_busy)
        startNextRequest();
}

void VersionInstaller::installThen(const QString &gameDir, const QString &versionId,
                                   QObject *context, InstallAnswer answer)
{
    installThen(gameDir, versionId, QByteArray(), context, std::move(answer));
}

void VersionInstaller::installThen(const QString &gameDir, const QString &versionId,
                                   const QByteArray &description, QObject *context,
                                   InstallAnswer answer)
{
    const QString id = versionId.trimmed();
    // An empty id gets the invalid-name text but no failed signal, since there is no id to name.
    const QString refused = id.isEmpty() ? text("version.error.invalidName").arg(id) : refusal(id);
    if (!refused.isEmpty()) {
        // Only this caller is refused; others waiting for the same id keep waiting.
        if (!id.isEmpty())
            emit failed(id, refused);
        if (answer)
            answer(InstallOutcome::Failed, refused);
        return;
    }
    // The waiter is added before enqueue, so it is answered even when its id is already queued or
    // running.
    m_waiters.append(Waiter{id, context, context != nullptr, std::move(answer)});
    enqueue(InstallRequest{gameDir, id, description});
}

void VersionInstaller::cancelVersion(const QString &versionId)
{
    const QString id = versionId.trimmed();
    // Queued copies are removed and their waiters answered Canceled, with no signal. When the id
    // is both queued and running, only the queued copies go and the running request goes on. A
    // running-only id goes through cancel, which also empties the queue.
    if (isQueued(id)) {
        QList<InstallRequest> dropped;
        for (int i = m_queue.size() - 1; i >= 0; --i) {
            if (m_queue.at(i).versionId == id)
                dropped.append(m_queue.takeAt(i));
        }
        answerDropped(dropped, InstallOutcome::Canceled, QString());
        return;
    }
    if (m_busy && id == m_request.versionId)
        cancel();
}

void VersionInstaller::answerWaiters(const QString &id, InstallOutcome outcome,
                                     const QString &message)
{
    QList<Waiter> due;
    // Waiters are taken out before any answer runs, so an answer that adds waiters or starts
    // installs cannot disturb this loop or be answered twice.
    for (int i = 0; i < m_waiters.size();) {
        if (m_waiters.at(i).versionId == id)
            due.append(m_waiters.takeAt(i));
        else
            ++i;
    }
    for (const Waiter &waiter : std::as_const(due)) {
        // A waiter given a context is answered only while that context still tests as set.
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
    return m_busy && generation == m_generation;
}

void VersionInstaller::setStage(Stage stage)
{
    m_request.stage = stage;
    switch (stage) {
    case Stage::Idle: m_request.statusText.clear(); break;
    case Stage::FetchingList: m_request.statusText = text("version.progress.fetchingList"); break;
    case Stage::Description: m_request.statusText = text("version.progress.description"); break;
    case Stage::Preparing: m_request.statusText = text("version.progress.preparing"); break;
    case Stage::GameFiles: m_request.statusText = text("version.progress.gameFiles"); break;
    case Stage::Assets: m_request.statusText = text("version.progress.assets"); break;
    case Stage::PreparingAssets: m_request.statusText = text("version.progress.preparingAssets"); break;
    }
    markProgressDirty();
}

void VersionInstaller::startNextRequest()
{
    // With nothing queued the installer goes idle, and a last progressChanged tells listeners.
    if (m_queue.isEmpty()) {
        m_busy = false;
        m_request = Request();
        m_progress->stop();
        emit progressChanged();
        return;
    }

    const InstallRequest next = m_queue.takeFirst();
    // The new generation makes callbacks of the previous request return early; cancelAll also
    // drops its transfers.
    ++m_generation;
    const quint64 generation = m_generation;
    m_transfers->cancelAll();
    m_request = Request();
    m_request.gameDir = next.gameDir;
    m_request.versionId = next.versionId;
    m_request.givenDescription = next.description;
    m_tally = Tally();

    // A parent pushed by processDescription arrives with m_busy still set, so started is emitted
    // only for the first request of a run.
    const bool wasBusy = m_busy;
    m_busy = true;
    if (!wasBusy) {
        emit started(m_request.versionId);
        if (!isCurrent(generation))
            return; // a handler cancelled or replaced the request
    }

    setStage(Stage::FetchingList);
    emit progressChanged();
    if (!isCurrent(generation))
        return;

    // Deferred with singleShot so the description is handled on a later turn, as a catalogue
    // answer would be, not inside the caller's install call.
    if (!m_request.givenDescription.isEmpty()) {
        // Nothing to look up: the caller's description, on the next turn like an answer.
        QTimer::singleShot(0, this, [this, generation]() {
            if (isCurrent(generation))
                processDescription(m_request.givenDescription, false);
        });
        return;
    }
    // Without a manifest service the answer is "not ok" with no message, which leads to the local
    // file or the list-unavailable text.
    if (!m_manifest) {
        QTimer::singleShot(0, this, [this, generation]() {
            onCatalogueAnswer(generation, false, QString());
        });
        return;
    }
    // self guards the installer's lifetime and the generation guards the request.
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

    // Order of sources: the catalogue entry, then the local version file. Only when both fail does
    // the request fail, with a text telling whether the catalogue lacked the id or could not be
    // read.
    if (ok && m_manifest) {
        if (const auto entry = m_manifest->find(m_request.versionId)) {
            fetchDescription(entry->url, entry->sha1);
            return;
        }
    }
    QFile local(versionJsonPath(m_request.gameDir, m_request.versionId));
    if (local.open(QIODevice::ReadOnly)) {
        processDescription(local.readAll(), true);
        return;
    }
    if (ok)
        failInstall(text("version.error.notInManifest").arg(m_request.versionId));
    else
        failInstall(message.isEmpty() ? text("version.error.listUnavailable") : message);
}

void VersionInstaller::fetchDescription(const QUrl &url, const QString &expectedSha1)
{
    m_request.currentFile = m_request.versionId + QStringLiteral(".json");
    setStage(Stage::Description);

    // One try; a late answer after a cancel or a newer request is dropped with the engine's jobs.
    TransferJob job;
    job.url = url;
    job.check.digest = expectedSha1;
    job.attempts = 1;
    const quint64 generation = m_generation;
    // The stored generation check throws away an answer that arrives after the request has ended.
    m_transfers->start(job, [this, generation](const TransferOutcome &outcome) {
        if (!isCurrent(generation))
            return; // cancelled, failed or replaced meanwhile: neither saved nor processed
        if (outcome.result == TransferOutcome::Done)
            processDescription(outcome.body, false);
        else if (outcome.mismatch)
            failInstall(text("version.error.descriptionChecksum").arg(m_request.versionId));
        else
            failInstall(text("version.error.descriptionFetchFailed").arg(outcome.reason));
    });
}

void VersionInstaller::processDescription(const QByteArray &bytes, bool local)
{
    // Bytes that are not a JSON object, and an empty object, both fail the request.
    const QJsonObject description = QJsonDocument::fromJson(bytes).object();
    if (description.isEmpty()) {
        failInstall(text("version.error.descriptionUnparsable").arg(m_request.versionId));
        return;
    }
    m_request.description = description;
    // A local description is already on disk and is not written again.
    if (!local)
        m_request.descriptionToSave = bytes; // written last, see finishInstall

    const QString parent = description.value(QLatin1String("inheritsFrom")).toString();
    // A parent name that fails isSafeVersionName does not count as missing here, so no install is
    // queued for it.
    const bool parentMissing = !parent.isEmpty() && isSafeVersionName(parent)
                               && !QFileInfo::exists(versionJsonPath(m_request.gameDir, parent));
    if (parentMissing) {
        // m_chainDepth counts parents fetched in a row. It resets when a description's parent is
        // present, and on a failure or cancel. Example: child C of missing B makes the queue [B,
        // C, ...]; after B installs, C runs again and finds B.
        if (m_chainDepth >= kMaxMissingParents) {
            failInstall(text("common.error.inheritsChainTooLong").arg(m_request.versionId));
            return;
        }
        ++m_chainDepth;
        // The parent next, then this version again, which then finds its parent installed.
        m_queue.prepend(InstallRequest{m_request.gameDir, m_request.versionId, m_request.givenDescription});
        m_queue.prepend(InstallRequest{m_request.gameDir, parent, QByteArray()});
        startNextRequest(); // busy stays set: no `started` for the parent
        return;
    }

    m_chainDepth = 0;
    // pumpDownloads runs only after planDownloads returns true.
    if (planDownloads()) {
        m_request.planned = true;
        pumpDownloads();
    }
}

void VersionInstaller::finishInstall()
{
    // finishing stops a second call while the save is on its way.
    if (m_request.finishing)
        return;
    LaunchRequest request;
    request.gameDir = m_request.gameDir;
    request.versionId = m_request.versionId;
    // The profile's files are checked once more before the description is saved, so a version is
    // never marked installed with files missing.
    const QStringList missing = GameLauncher::missingFiles(request, m_request.profile, 12);
    if (!missing.isEmpty()) {
        failInstall(text("version.error.filesMissingAfterDownload")
                        .arg(missing.size())
                        .arg(missing.join(QLatin1Char('\n'))));
        return;
    }
    if (m_request.descriptionToSave.isEmpty()) {
        completeInstall();
        return;
    }
    // The description goes in last: a version counts as installed once its file exists. The
    // save waits for the disk, which after thousands of new files can take the better part of a
    // second: off the GUI thread. A cancel meanwhile ends the request at once; the file may still
    // land then, over files that are all in place.
    m_request.finishing = true;
    const quint64 generation = m_generation;
    const QString dir = versionsDir(m_request.gameDir) + QLatin1Char('/') + m_request.versionId;
    const QString path = versionJsonPath(m_request.gameDir, m_request.versionId);
    // The worker gets copies of the path, the bytes and both error texts, so it never touches
    // m_request.
    runDiskWork<QString>(
        this,
        [dir, path, bytes = m_request.descriptionToSave,
         createFailed = text("common.error.createFailed").arg(native(dir)),
         saveFailed = text("common.error.versionSaveFailed").arg(m_request.versionId)]() {
            if (!QDir().mkpath(dir))
                return createFailed;
            return writeFileAtomically(path, bytes) ? QString() : saveFailed;
        },
        [this, generation](const QString &failure) {
            // A canceled or replaced request ignores the save's result.
            if (!isCurrent(generation))
                return; // its request is over
            if (failure.isEmpty())
                completeInstall();
            else
                failInstall(failure);
        });
}

void VersionInstaller::completeInstall()
{
    // Warnings gathered during the request go to the log; the install still counts as finished.
    for (const QString &warning : std::as_const(m_tally.warnings))
        qWarning().noquote() << m_request.versionId << warning;
    const QString id = m_request.versionId;
    // resetState runs before finished, so handlers see an idle installer and may start a request
    // of their own.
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
    // At most the first three warnings are appended to the message.
    if (!m_tally.warnings.isEmpty())
        full += QLatin1Char('\n') + m_tally.warnings.mid(0, 3).join(QLatin1Char('\n'));
    // The whole queue is dropped, not only this id's requests, and every dropped waiter hears the
    // same failure text.
    const QList<InstallRequest> dropped = std::exchange(m_queue, {});
    m_chainDepth = 0;
    const QString id = m_request.versionId;
    resetState(); // no partial file is left when `failed` is seen
    emit failed(id, full);
    answerWaiters(id, InstallOutcome::Failed, full);
    answerDropped(dropped, InstallOutcome::Failed, full);
}

// Every transfer of the request is dropped at once (their files discarded), so the request
// ends before cancel() returns.
void VersionInstaller::cancel()
{
    if (!m_busy)
        return;
    // As in failInstall, every queued request goes, and its waiters are answered Canceled.
    const QList<InstallRequest> dropped = std::exchange(m_queue, {});
    m_chainDepth = 0;
    const QString id = m_request.versionId;
    resetState();
    emit canceled(id);
    answerWaiters(id, InstallOutcome::Canceled, QString());
    answerDropped(dropped, InstallOutcome::Canceled, QString());
}

// Back to idle: the request's transfers, timers and state go; the tally (warnings, counters)
// stays for the callers until the next request starts.
void VersionInstaller::resetState()
{
    // Bumping the generation makes any still-pending transfer, singleShot or disk-work callback
    // return without effect.
    ++m_generation;
    m_transfers->cancelAll();
    m_copyTimer->stop();
    m_request = Request();
    m_busy = false;
    m_progress->stop();
}
