#include "builds/seasonalpackdownloader.h"

#include "core/localization.h"
#include "core/digest.h"
#include "core/network.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

SeasonalPackDownloader::SeasonalPackDownloader(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_progressTimer(new QTimer(this))
{
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, &SeasonalPackDownloader::onTimerTick);
}

// A running transfer is dropped and its save file discarded: no partial pack reaches the target.
SeasonalPackDownloader::~SeasonalPackDownloader()
{
    detachReply();
    discardSaveFile();
}

void SeasonalPackDownloader::start(const QUrl &url, const QString &targetPath, const QString &expectedSha256,
                                   qint64 expectedSize, const QString &label)
{
    if (m_active) {
        emit failed(label, Localization::tr("seasonal.error.downloadInProgress"));
        return;
    }

    m_active = true;
    m_cancelled = false;
    m_targetPath = targetPath;
    m_expectedSha256 = expectedSha256;
    m_label = label;
    m_bytesReceived = 0;
    m_bytesTotal = expectedSize;
    m_status = Localization::tr("seasonal.progress.downloadingFiles");
    m_fileName = QFileInfo(targetPath).fileName();
    const quint64 serial = ++m_serial;

    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        failDownload(Localization::tr("common.error.createFailed").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    m_saveFile = std::make_unique<QSaveFile>(targetPath);
    if (!m_saveFile->open(QIODevice::WriteOnly)) {
        failDownload(Localization::tr("common.error.openForWriteFailed").arg(QDir::toNativeSeparators(targetPath)));
        return;
    }

    m_hash.reset();
    emit started(label);
    if (!m_active || serial != m_serial)
        return; // a handler of `started` already ended this download

    QNetworkReply *reply = m_network->get(Net::request(url, m_timeoutMs));
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &SeasonalPackDownloader::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &SeasonalPackDownloader::onProgress);
    connect(reply, &QNetworkReply::finished, this, &SeasonalPackDownloader::onFinished);
    scheduleProgress();
}

void SeasonalPackDownloader::cancel()
{
    if (!m_active || m_cancelled)
        return;
    m_cancelled = true;
    // The reply is detached before it is aborted, so its end handler never runs for it.
    detachReply();
    finishCancelled();
}

bool SeasonalPackDownloader::writeAvailable(QNetworkReply *reply)
{
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return true;
    m_hash.addData(data);
    return m_saveFile && m_saveFile->write(data) == data.size();
}

void SeasonalPackDownloader::onReadyRead()
{
    if (!m_reply || writeAvailable(m_reply))
        return;
    detachReply();
    failWrite();
}

void SeasonalPackDownloader::failWrite()
{
    failDownload(Localization::tr("seasonal.error.downloadFailed")
                     .arg(m_saveFile ? m_saveFile->errorString() : QString()));
}

void SeasonalPackDownloader::onProgress(qint64 received, qint64 total)
{
    m_bytesReceived = received;
    if (total > 0)
        m_bytesTotal = total;
    scheduleProgress();
}

void SeasonalPackDownloader::scheduleProgress()
{
    m_progressPending = true;
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void SeasonalPackDownloader::onTimerTick()
{
    if (!m_progressPending) {
        m_progressTimer->stop();
        return;
    }
    m_progressPending = false;
    emit progressChanged();
}

void SeasonalPackDownloader::onFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();

    if (m_cancelled) {
        finishCancelled();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // Our own aborts detach the reply first: a cancelled transfer here is a time-out.
        failDownload(Localization::tr("seasonal.error.downloadFailed").arg(Net::errorText(reply)));
        return;
    }
    if (!writeAvailable(reply)) {
        failWrite();
        return;
    }
    const QString digest = QString::fromLatin1(m_hash.result().toHex());
    if (!Digest::sameHex(digest, m_expectedSha256)) {
        failDownload(Localization::tr("seasonal.error.checksumMismatch"));
        return;
    }
    const bool committed = m_saveFile->commit();
    m_saveFile.reset();
    if (!committed) {
        failDownload(Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(m_targetPath)));
        return;
    }
    const QString path = m_targetPath;
    resetState();
    emit finished(path);
}

void SeasonalPackDownloader::detachReply()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void SeasonalPackDownloader::discardSaveFile()
{
    if (!m_saveFile)
        return;
    m_saveFile->cancelWriting();
    m_saveFile.reset(); // an uncommitted save file removes its temporary file
}

void SeasonalPackDownloader::failDownload(const QString &message)
{
    const QString label = m_label;
    const QString target = m_targetPath;
    discardSaveFile();
    // An older file of that name must not pass for the pack that failed.
    if (!target.isEmpty() && QFileInfo(target).isFile())
        QFile::remove(target);
    resetState();
    emit failed(label, message);
}

void SeasonalPackDownloader::finishCancelled()
{
    const QString label = m_label;
    discardSaveFile();
    resetState();
    emit canceled(label);
}

void SeasonalPackDownloader::resetState()
{
    m_active = false;
    m_cancelled = false;
    m_progressTimer->stop();
    m_progressPending = false;
    m_saveFile.reset();
    m_targetPath.clear();
    m_expectedSha256.clear();
    m_label.clear();
    m_status.clear();
    m_fileName.clear();
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    emit progressChanged();
}
