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

#include <functional>

struct AssetIndexRead;
class ProgressBatch;
class QTimer;
class Transfers;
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
    bool digestBeside = false; // no SHA-1 given: "<url>.sha1" is fetched and checked first
};

struct InstallRequest {
    QString gameDir;
    QString versionId;
    QByteArray description; // handed over by the caller instead of fetched; empty: none
};

// How one request for a version id ended, as told to a caller of installThen.
enum class InstallOutcome { Finished, Failed, Canceled };
using InstallAnswer = std::function<void(InstallOutcome outcome, const QString &message)>;

// Installs game versions into a game directory, one request at a time from a FIFO queue:
// the version JSON (from the catalogue, checked by SHA-1, or the local file), missing parents
// first, then the client jar, libraries, asset index, assets, legacy asset copies and the
// logging configuration through the download engine (core/transfer: at most 8 transfers on
// threads of its own, streamed into atomic files and hashed as they arrive, transient failures
// retried after 400 and 800 ms), present files recognised by size, progress batched every
// 100 ms. The asset index is read and planned, and a fetched description saved at the end, on
// the disk thread of versions/diskwork.h, so that neither holds the window.
//
// Every request ends in exactly one of finished, failed or canceled, emitted once the installer
// is idle again, so a handler may start the next installation at once. A request refused at
// once (invalid name) reports failed from inside install().
//
// versioninstaller.cpp holds the requests (queue, description, end); versiondownloads.cpp the
// download plan, the engine's feeding, the assets and the progress.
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
    // The same for a version whose description the caller brings (a loader's profile): it is
    // saved as the version's file only once all its files are in place, like a downloaded one.
    void installThen(const QString &gameDir, const QString &versionId, const QByteArray &description,
                     QObject *context, InstallAnswer answer);
    // Stops the current request and drops every waiting one; nothing happens while idle.
    void cancel();
    // Cancels one id only: a waiting request leaves the queue (its callers hear canceled),
    // the running one is cancelled as cancel() does. Any other id is left alone.
    void cancelVersion(const QString &versionId);
    // A waiting request (not the one being processed) has this id.
    bool isQueued(const QString &versionId) const;

    bool isBusy() const { return m_busy; }
    QString currentVersionId() const { return m_request.versionId; }
    QString statusText() const { return m_request.statusText; }
    QString currentFile() const { return m_request.currentFile; }
    // Declared sizes of skipped files, received sizes of completed ones and the bytes of the
    // running transfers, over the declared sizes of everything queued (with the asset index's
    // estimate until the index has been read); files without a declared size count with what
    // they brought. Kept after a request ends until the next one starts.
    qint64 bytesDone() const;
    qint64 bytesTotal() const;
    // The non-fatal problems of the last request (files skipped, copies that failed); kept
    // after it ends until the next one starts, so a finished handler can show them.
    QStringList warnings() const { return m_tally.warnings; }

    // Transfer time-out of the version JSON and of every file (30 s unless changed).
    void setTransferTimeoutMs(int ms);

    static constexpr int kMaxActive = 8;
    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr int kRetryStepMs = 400;
    static constexpr int kMaxAttempt = 2;
    static constexpr int kSkipSlice = 256;
    static constexpr int kCopyBatch = 64;
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kMaxMissingParents = 10;

signals:
    void started(const QString &versionId);
    void progressChanged();
    void finished(const QString &versionId);
    void failed(const QString &versionId, const QString &message);
    void canceled(const QString &versionId);

private:
    // What the request being processed is doing; each stage has its status text.
    enum class Stage { Idle, FetchingList, Description, Preparing, GameFiles, Assets, PreparingAssets };

    // Everything of the request being processed; a new request and the end of one replace it
    // whole.
    struct Request {
        QString gameDir;
        QString versionId;             // empty while idle
        Stage stage = Stage::Idle;
        QString statusText;
        QString currentFile;
        QJsonObject description;
        // A downloaded description, saved only once every file is in place: until then the
        // version does not count as installed, also after a cancel, a failure or a crash.
        QByteArray descriptionToSave;
        QByteArray givenDescription;   // the caller's description, kept for a re-queue
        VersionProfile profile;
        bool planned = false;          // the plan is made: the pump may finish the request
        QList<DownloadTask> pending;
        QSet<QString> plannedPaths;    // each target path is fetched once per request
        QSet<QString> madeDirs;        // folders made for targets (an asset folder serves many)
        bool readingIndex = false;     // the asset index is being read: the request is not done
        bool finishing = false;        // every file is in; the description is being saved
        QJsonObject assetObjects;
        bool isVirtual = false;
        bool mapToResources = false;
        QList<QPair<QString, QString>> copies;
        int copyIndex = 0;
    };
    // What a request leaves for its callers to read after it ended.
    struct Tally {
        QStringList warnings;
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
        qint64 assetEstimate = 0;
    };
    struct Waiter {
        QString versionId;
        QPointer<QObject> context;
        bool bound = false; // a context was given: its end silences the answer
        InstallAnswer answer;
    };

    // Requests (versioninstaller.cpp).
    QString refusal(const QString &id) const;
    void enqueue(const InstallRequest &request);
    void startNextRequest();
    void onCatalogueAnswer(quint64 generation, bool ok, const QString &message);
    void fetchDescription(const QUrl &url, const QString &expectedSha1);
    void processDescription(const QByteArray &bytes, bool local);
    void finishInstall();
    void completeInstall();
    void failInstall(const QString &message);
    void resetState();
    bool isCurrent(quint64 generation) const;
    void setStage(Stage stage);
    void answerWaiters(const QString &id, InstallOutcome outcome, const QString &message);
    void answerDropped(const QList<InstallRequest> &dropped, InstallOutcome outcome,
                       const QString &message);

    // Downloads (versiondownloads.cpp).
    bool planDownloads();
    bool enqueueDownload(DownloadTask task);
    void pumpDownloads();
    void startDownload(const DownloadTask &task);
    void fetchBesideDigest(DownloadTask task);
    void onFileDone(const DownloadTask &task, quint64 generation, int result, qint64 bytes,
                    const QString &reason);
    // The asset index is read and its thousands of objects planned off the GUI thread; the
    // request goes on with what came of it.
    void readAssetIndex(const QString &path);
    void onAssetIndexRead(quint64 generation, const QString &path, const AssetIndexRead &read);
    void prepareLegacyAssets();
    void copyLegacyAssetsBatch();
    void markProgressDirty();

    VersionManifestService *m_manifest = nullptr;
    Endpoints m_endpoints;
    Transfers *m_transfers = nullptr;  // the version JSON, every game file and published digests

    QList<InstallRequest> m_queue;
    QList<Waiter> m_waiters;
    Request m_request;
    Tally m_tally;
    bool m_busy = false;
    int m_chainDepth = 0;
    // Bumped whenever a request starts or ends: a reply, catalogue answer or transfer end that
    // carries an older value belongs to a request that is over and is ignored.
    quint64 m_generation = 0;
    bool m_yieldScheduled = false;
    ProgressBatch *m_progress = nullptr;  // progressChanged at most every 100 ms
    QTimer *m_copyTimer = nullptr;
};
