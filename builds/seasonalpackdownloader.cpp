/*
 * Runs one seasonal pack download at a time through a Transfers engine and turns its outcome into
 * one `finished`, `failed` or `canceled` signal. `start` records the state the panel reads, checks
 * that the folder and target can be written, emits `started`, and then hands the engine a job
 * whose callback carries a start serial. `onProgress` copies byte counts from the engine, and the
 * ProgressBatch turns them into throttled `progressChanged` signals. Every ending path goes
 * through `resetState`, which clears all fields before the closing signal is sent.
 */
#include "builds/seasonalpackdownloader.h"

#include "core/localization.h"
#include "core/progressbatch.h"
#include "core/savefile.h"
#include "core/transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The engine uses a one-try policy with the default time-out, and the batch uses an interval of
// 100.
SeasonalPackDownloader::SeasonalPackDownloader(QObject *parent)
    : QObject(parent),
      m_transfers(new Transfers(TransferPolicy::oneTry(1, kTransferTimeoutMs), this)),
      m_progress(new ProgressBatch(100, this))
{
    // `progressChanged` is sent only when the batch comes due, not on every transfer tick.
    connect(m_progress, &ProgressBatch::due, this, &SeasonalPackDownloader::progressChanged);
    connect(m_transfers, &Transfers::progressed, this, &SeasonalPackDownloader::onProgress);
}

// A running transfer is dropped with its unfinished file: no partial pack reaches the target.
SeasonalPackDownloader::~SeasonalPackDownloader() = default;

void SeasonalPackDownloader::setTransferTimeout(int milliseconds)
{
    m_transfers->setPolicy(TransferPolicy::oneTry(1, milliseconds));
}

void SeasonalPackDownloader::start(const QUrl &url, const QString &targetPath, const QString &expectedSha256,
                                   qint64 expectedSize, const QString &label)
{
    // A second start is refused with `failed` under its own label and without `started`. The
    // running download's state stays as it is.
    if (m_active) {
        emit failed(label, Localization::tr("seasonal.error.downloadInProgress"));
        return;
    }

    m_active = true;
    m_targetPath = targetPath;
    m_label = label;
    m_bytesReceived = 0;
    // This is only the starting total; `onProgress` replaces it once the engine announces a size
    // above zero.
    m_bytesTotal = expectedSize;
    m_status = Localization::tr("seasonal.progress.downloadingFiles");
    m_fileName = QFileInfo(targetPath).fileName();
    // The serial lets later steps and the engine's callback tell this start apart from one that a
    // signal handler began after cancelling it.
    const quint64 serial = ++m_serial;

    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        failDownload(Localization::tr("common.error.createFailed").arg(QDir::toNativeSeparators(folder)));
        return;
    }

    if (!canCreateBeside(targetPath)) {
        failDownload(Localization::tr("common.error.openForWriteFailed").arg(QDir::toNativeSeparators(targetPath)));
        return;
    }

    emit started(label);
    // A handler that called `cancel` and `start` again leaves `m_active` true, so only the serial
    // check catches it.
    if (!m_active || serial != m_serial)
        return; // a handler of `started` already ended this download

    TransferJob job;
    job.url = url;
    job.target = targetPath;
    job.check.algorithm = QCryptographicHash::Sha256;
    job.check.digest = expectedSha256;
    job.durable = true; // the pack is applied (and journalled) after this reports it done
    // The callback carries this start's serial, so `onDone` ignores an outcome that belongs to a
    // replaced download.
    m_transfers->start(job, [this, serial](const TransferOutcome &outcome) { onDone(serial, outcome); });
    m_progress->mark();
}

void SeasonalPackDownloader::cancel()
{
    if (!m_active)
        return;
    // The transfer ends at once, with its unfinished file and without an answer.
    m_transfers->cancelAll();
    // The label is copied because `resetState` clears `m_label` before `canceled` is sent.
    const QString label = m_label;
    resetState();
    emit canceled(label);
}

void SeasonalPackDownloader::onProgress()
{
    if (!m_active)
        return;
    m_bytesReceived = m_transfers->bytesInFlight();
    const qint64 announced = m_transfers->announcedBytes();
    if (announced > 0)
        m_bytesTotal = announced;
    m_progress->mark();
}

void SeasonalPackDownloader::onDone(quint64 serial, const TransferOutcome &outcome)
{
    // This drops outcomes that arrive after a cancel, a failure, or a newer start.
    if (!m_active || serial != m_serial)
        return;
    const QString target = QDir::toNativeSeparators(m_targetPath);
    switch (outcome.result) {
    case TransferOutcome::Done: {
        // The path is copied before the reset, so a `finished` handler already sees the downloader
        // idle and may start another download.
        const QString path = m_targetPath;
        resetState();
        emit finished(path);
        return;
    }
    case TransferOutcome::OpenFailed:
        failDownload(Localization::tr("common.error.openForWriteFailed").arg(target));
        return;
    case TransferOutcome::SaveFailed:
        failDownload(Localization::tr("common.error.saveFailed").arg(target));
        return;
    case TransferOutcome::WriteFailed:
        failDownload(Localization::tr("seasonal.error.downloadFailed").arg(outcome.reason));
        return;
    case TransferOutcome::Failed:
        // A digest mismatch gets its own message; other failures append the engine's reason.
        failDownload(outcome.mismatch ? Localization::tr("seasonal.error.checksumMismatch")
                                      : Localization::tr("seasonal.error.downloadFailed").arg(outcome.reason));
        return;
    }
}

void SeasonalPackDownloader::failDownload(const QString &message)
{
    const QString label = m_label;
    const QString target = m_targetPath;
    m_transfers->cancelAll();
    // An older file of that name must not pass for the pack that failed.
    if (!target.isEmpty() && QFileInfo(target).isFile())
        QFile::remove(target);
    resetState();
    emit failed(label, message);
}

void SeasonalPackDownloader::resetState()
{
    m_active = false;
    m_progress->stop();
    m_targetPath.clear();
    m_label.clear();
    m_status.clear();
    m_fileName.clear();
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    // This last notification lets the panel show the zeroed counters and empty status at once.
    emit progressChanged();
}
