#pragma once

#include "core/endpoints.h"
#include "versions/versionfiles.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QTimer;
class VersionManifestService;

// The kind of one planned file; the numbers are part of the interface.
enum class DownloadKind { ClientJar = 0, Library = 1, AssetIndex = 2, AssetObject = 3, LoggingConfig = 4 };

// One file to fetch: an https source, an absolute target, what it must hash and weigh to.
struct DownloadTask {
    DownloadKind kind = DownloadKind::Library;
    QUrl url;
    QString path;
    QString sha1;       // hex; empty: no check
    qint64 size = 0;    // declared size; 0: unknown
    QString label;      // shown as the current file and in messages
    int attempt = 0;    // 0 for the first try, then 1 and 2
    bool digestBeside = false; // no SHA-1 given: "<url>.sha1" is fetched and checked first
};

struct InstallRequest {
    QString gameDir;
    QString versionId;
};

// How one request for a version id ended, as told to a caller of installThen.
enum class InstallOutcome { Finished, Failed, Canceled };
using InstallAnswer = std::function<void(InstallOutcome outcome, const QString &message)>;

// Installs game versions into a game directory, one request at a time from a FIFO queue:
// the version JSON (from the catalogue, checked by SHA-1, or the local file), missing parents
// first, then the client jar, libraries, asset index, assets, legacy asset copies and the
// logging configuration through a parallel download engine (at most 8 transfers, streamed into
// atomic save files and hashed on the fly, present files recognised by size, transient failures
// retried after 400 and 800 ms, progress batched every 100 ms).
//
// State, replies, timers and signals live on the thread that owns the installer (the GUI
// thread). Only the received bytes leave it: a writer thread of the installer's own hashes and
// writes them and verifies and commits each finished file, so that hundreds of megabytes do not
// take the GUI thread's time.
//
// Every request ends in exactly one of finished, failed or canceled, emitted once the installer
// is idle again, so a handler may start the next installation at once. A request refused at
// once (invalid name, cancel still pending) reports failed from inside install().
class VersionInstaller : public QObject
{
    Q_OBJECT

public:
    explicit VersionInstaller(VersionManifestService *manifest, QObject *parent = nullptr);
    ~VersionInstaller() override;

    void install(const QString &gameDir, const QString &versionId);
    // Installs the id as install() does and answers this caller exactly once, whatever ends it:
    // its own end, a cancel by any caller, the failure of a request it waited behind, or a
    // refusal (answered before this returns). The answer comes after the signal of that end
    // and is not given once the context is gone or the installer is destroyed.
    void installThen(const QString &gameDir, const QString &versionId, QObject *context,
                     InstallAnswer answer);
    // Cancels one id only: a waiting request leaves the queue (its callers hear canceled),
    // the running one is cancelled as cancel() does. Any other id is left alone.
    void cancelVersion(const QString &versionId);
    // Stops the current request and drops every waiting one; nothing happens while idle.
    void cancel();
    // A waiting request (not the one being processed) has this id.
    bool isQueued(const QString &versionId) const;

    bool isBusy() const { return m_busy; }
    QString currentVersionId() const { return m_versionId; }
    QString statusText() const { return m_statusText; }
    QString currentFile() const { return m_currentFile; }
    // Declared sizes of skipped files, received sizes of completed ones and the bytes of the
    // running transfers, over the declared sizes of everything queued (with the asset index's
    // estimate until the index has been read).
    qint64 bytesDone() const;
    qint64 bytesTotal() const;
    // The non-fatal problems of the last request (files skipped, copies that failed); kept
    // after it ends until the next one starts, so a finished handler can show them.
    QStringList warnings() const { return m_warnings; }

    void setEndpoints(const Endpoints &endpoints) { m_endpoints = endpoints; }
    // Transfer time-out of the version JSON and of every file (30 s unless changed).
    void setTransferTimeoutMs(int ms) { m_transferTimeoutMs = ms; }

    static constexpr int kMaxActive = 8;
    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr int kRetryStepMs = 400;
    static constexpr int kMaxAttempt = 2;
    static constexpr int kSkipSlice = 256;
    static constexpr int kCopyBatch = 64;
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kMaxMissingParents = 10;
    static constexpr int kWriteBlock = 256 * 1024;
    static constexpr qint64 kMaxQueuedBytes = 8 * 1024 * 1024;

signals:
    void started(const QString &versionId);
    void progressChanged();
    void finished(const QString &versionId);
    void failed(const QString &versionId, const QString &message);
    void canceled(const QString &versionId);

private:
    struct ActiveDownload;
    struct FileSink;
    using ActivePtr = std::shared_ptr<ActiveDownload>;

    // Request lifecycle.
    void startNextRequest();
    void onCatalogueAnswer(quint64 generation, bool ok, const QString &message);
    void fetchDescription(const QUrl &url, const QString &expectedSha1);
    void processDescription(const QByteArray &bytes, bool local);
    bool planDownloads();
    void finishInstall();
    void failInstall(const QString &message);
    void finishCancel();
    bool isCurrent(quint64 generation) const;
    QString refusal(const QString &id) const;
    void answerWaiters(const QString &id, InstallOutcome outcome, const QString &message);
    void answerDropped(const QList<InstallRequest> &dropped, InstallOutcome outcome,
                       const QString &message);

    // Download engine.
    bool enqueueDownload(DownloadTask task);
    void pumpDownloads();
    bool startDownload(const DownloadTask &task);
    void fetchBesideDigest(DownloadTask task);
    QNetworkAccessManager *transferManager() const;
    void onReadyRead(const ActivePtr &download);
    void onDownloadFinished(const ActivePtr &download);
    void onFileFinished(const ActivePtr &download, quint64 generation, int result);
    void discardSink(const std::shared_ptr<FileSink> &sink);
    void postToWriter(std::function<void()> work);
    void flushOutbox();
    void drainWriter();
    bool scheduleRetry(DownloadTask task, const QString &reason);
    bool parseAssetIndex(const QString &path);
    void prepareLegacyAssets();
    void copyLegacyAssetsBatch();
    void markProgressDirty();
    void onProgressTick();
    void dropActiveDownloads();
    void resetState();
    void setStatus(const QString &text);

    VersionManifestService *m_manifest = nullptr;
    Endpoints m_endpoints;
    QNetworkAccessManager *m_network = nullptr;        // the version JSON and half the files
    QNetworkAccessManager *m_secondNetwork = nullptr;  // the other half of the files
    int m_transferTimeoutMs = kTransferTimeoutMs;

    QList<InstallRequest> m_queue;
    struct Waiter {
        QString versionId;
        QPointer<QObject> context;
        bool bound = false; // a context was given: its end silences the answer
        InstallAnswer answer;
    };
    QList<Waiter> m_waiters;
    QList<InstallRequest> m_droppedByCancel; // answered once the cancel has ended
    QString m_gameDir;
    QString m_versionId;
    QJsonObject m_description;
    VersionProfile m_profile;
    QStringList m_warnings;
    bool m_busy = false;
    bool m_cancelPending = false;
    int m_chainDepth = 0;
    // Bumped whenever a request starts or ends: a reply, catalogue answer or retry delay that
    // carries an older value belongs to a request that is over and is ignored.
    quint64 m_generation = 0;
    QString m_statusText;
    QString m_currentFile;
    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = 0;
    qint64 m_assetEstimate = 0;

    bool m_engineRunning = false;   // planning is done; the pump may finish the request
    QList<DownloadTask> m_pending;
    QList<ActivePtr> m_active;
    QSet<QString> m_plannedPaths;   // each target path is fetched once per request
    int m_retriesWaiting = 0;
    int m_digestsWaiting = 0;       // published digests being fetched before their files
    QList<QNetworkReply *> m_digestReplies;
    int m_finalizing = 0;           // downloads being verified and committed by the writer
    qint64 m_finalizingBytes = 0;
    qint64 m_finalizingUnsized = 0; // the part of it without a declared size
    std::atomic<qint64> m_queuedBytes{0}; // received, not yet written
    QJsonObject m_assetObjects;
    bool m_virtual = false;
    bool m_mapToResources = false;
    QList<QPair<QString, QString>> m_copies;
    int m_copyIndex = 0;
    bool m_yieldScheduled = false;
    bool m_dirty = false;
    QTimer *m_progressTimer = nullptr;
    QTimer *m_copyTimer = nullptr;
    // Received data is hashed and written on a thread of its own, in arrival order.
    QThread *m_writerThread = nullptr;
    QObject *m_writerContext = nullptr;
    std::vector<std::function<void()>> m_outbox;
    bool m_outboxScheduled = false;
};
