#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class ProgressBatch;
class Transfers;
struct TransferOutcome;

// Downloads one seasonal pack zip to its target through the download engine (an atomic file,
// hashed with SHA-256 as it streams, one try); the target appears only when the digest
// matches the catalogue's.
// Every download that `started` ends in exactly one of `finished`, `failed` or `canceled`.
class SeasonalPackDownloader : public QObject
{
    Q_OBJECT

public:
    explicit SeasonalPackDownloader(QObject *parent = nullptr);
    ~SeasonalPackDownloader() override;

    // `expectedSize` only seeds the progress total until the server reports one.
    void start(const QUrl &url, const QString &targetPath, const QString &expectedSha256,
               qint64 expectedSize, const QString &label);
    void cancel();

    bool isActive() const { return m_active; }
    QString label() const { return m_label; }
    QString status() const { return m_status; }
    QString fileName() const { return m_fileName; }
    // The names every downloader shares, for the window's one download panel.
    bool isBusy() const { return isActive(); }
    QString statusText() const { return status(); }
    QString currentFile() const { return fileName(); }
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesTotal() const { return m_bytesTotal; }

    // Transfer time-out of the download (60 s by default; tests shorten it).
    void setTransferTimeout(int milliseconds);

    static constexpr int kTransferTimeoutMs = 60000;

signals:
    void started(const QString &label);
    void progressChanged();
    void finished(const QString &path);
    void failed(const QString &label, const QString &message);
    void canceled(const QString &label);

private:
    void onProgress();
    void onDone(quint64 serial, const TransferOutcome &outcome);
    void failDownload(const QString &message);
    void resetState();

    Transfers *m_transfers = nullptr;
    QString m_targetPath;
    QString m_label;
    QString m_status;
    QString m_fileName;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;
    ProgressBatch *m_progress = nullptr;  // progressChanged at most every 100 ms
    bool m_active = false;
    quint64 m_serial = 0;     // counts starts, so a nested start is told apart
};
