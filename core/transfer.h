#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

// How a service's downloads behave: how many run at once, how often and after how long a
// failed one is tried again, and which failures are worth another try.
struct TransferPolicy {
    int parallel = 8;                // transfers running at once
    int attempts = 3;                // tries per file in all
    int retryStepMs = 400;           // the n-th retry waits n x this (0: at once)
    bool retryFirst = true;          // a retry goes before the files still waiting
    bool retryTooManyRequests = true; // HTTP 429 is worth another try
    bool retryConnectionCut = true;  // a connection closed by the server (or a resend) too
    int timeoutMs = 30000;           // transfer time-out: no byte for this long

    // Each job tried once (the policy of single documents and small requests).
    static TransferPolicy oneTry(int parallel, int timeoutMs)
    {
        TransferPolicy policy;
        policy.parallel = parallel;
        policy.attempts = 1;
        policy.retryStepMs = 0;
        policy.timeoutMs = timeoutMs;
        return policy;
    }
};

// What a downloaded body must be. A body that passes the size is stopped at once.
struct TransferCheck {
    QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha1;
    QString digest;                  // hex, either case; empty: not checked
    qint64 size = 0;                 // exact size in bytes; 0: unknown
};

struct TransferJob {
    QUrl url;
    QString target;                  // file written atomically (a temporary file beside it,
                                     // renamed once complete and checked); empty: the body
                                     // is kept in memory
    TransferCheck check;
    int attempts = 0;                // 0: the policy's
    // Redirects followed only when no less safe; the launcher's own downloads stay within
    // their origin.
    bool sameOriginOnly = false;
    qint64 memoryLimit = 16 * 1024 * 1024; // a memory body larger than this fails

    // A file checked by SHA-1 and size, as the game and Java manifests list them.
    static TransferJob sha1File(const QUrl &url, const QString &target, const QString &sha1, qint64 size)
    {
        TransferJob job;
        job.url = url;
        job.target = target;
        job.check.algorithm = QCryptographicHash::Sha1;
        job.check.digest = sha1;
        job.check.size = size;
        return job;
    }
};

struct TransferOutcome {
    enum Result {
        Done,
        Failed,      // the last try failed: reason says why (a network text or a mismatch)
        OpenFailed,  // the target could not be opened for writing
        SaveFailed,  // writing or committing the target failed
    };
    Result result = Failed;
    QString reason;                  // for "could not download %1: %2"
    int httpStatus = 0;
    bool mismatch = false;           // the last try failed its check (digest or size)
    QByteArray body;                 // memory jobs
    qint64 bytes = 0;                // bytes of the successful try
};

// The one download engine: parallel transfers with retries after a policy, every body
// checked (digest, exact size) and stopped once it passes the size it must have, files
// written atomically, progress counted without failed tries. Received data is hashed and
// written on a thread of its own, so hundreds of megabytes do not take the owner thread's
// time; replies, timers and callbacks stay on the owner's thread.
//
// Each started job ends in exactly one call of its `done`, unless cancelAll() drops it first.
class Transfers : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const TransferOutcome &outcome)>;

    explicit Transfers(const TransferPolicy &policy = {}, QObject *parent = nullptr);
    ~Transfers() override;

    TransferPolicy policy() const { return m_policy; }
    void setPolicy(const TransferPolicy &policy) { m_policy = policy; }

    // Runs the job at once when a slot is free, else queues it. An OpenFailed outcome is
    // reported before start() returns.
    void start(const TransferJob &job, Done done);
    // Drops waiting, running and retrying jobs without calling their `done`; partial files go.
    void cancelAll();
    // The same, but every job dropped is answered, as Failed with `reason`: for owners whose
    // callers must always hear back, also when the owner goes away.
    void abortAll(const QString &reason);

    bool hasFreeSlot() const;        // a job started now would run at once
    bool isIdle() const;             // nothing running, waiting, retrying or being verified
    int runningCount() const;
    // Bytes received by running jobs and by jobs being verified (tries that will fail
    // included until they do), and the part of it without a known size.
    qint64 bytesInFlight() const;
    qint64 unsizedBytesInFlight() const;
    // The sizes the servers announce for the running jobs (0 where none is announced).
    qint64 announcedBytes() const;

    static constexpr int kWriteBlock = 256 * 1024;
    static constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;
    static constexpr qint64 kReadBuffer = 128 * 1024; // per transfer, in Qt's network thread

signals:
    // Bytes arrived or a job ended; owners batch their own progress reports.
    void progressed();
    // A slot became free (after the job's `done`).
    void slotFreed();

private:
    struct Active;
    struct FileSink;
    struct Waiting;
    using ActivePtr = std::shared_ptr<Active>;

    void startNow(Waiting waiting);
    void pump();
    QNetworkAccessManager *manager() const;
    void onReadyRead(const ActivePtr &active);
    void onFinished(const ActivePtr &active);
    void onVerified(const ActivePtr &active, quint64 generation, int result);
    void retryOrFail(const ActivePtr &active, const QString &reason, bool mismatch,
                     int httpStatus = 0);
    void finish(const ActivePtr &active, TransferOutcome outcome);
    void postToWriter(std::function<void()> work);
    void flushOutbox();
    void drainWriter();
    void dropSink(const std::shared_ptr<FileSink> &sink);

    TransferPolicy m_policy;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkAccessManager *m_secondNetwork = nullptr;
    QList<ActivePtr> m_active;
    std::vector<Waiting> m_waiting;
    std::map<quint64, Waiting> m_retrying;   // by retry number
    quint64 m_nextRetry = 0;
    QList<ActivePtr> m_verifyingJobs;
    int m_verifying = 0;
    qint64 m_verifyingBytes = 0;
    qint64 m_verifyingUnsized = 0;
    // Bumped by cancelAll: retries and verifications of dropped jobs carry an older value.
    quint64 m_generation = 0;
    std::atomic<qint64> m_queuedBytes{0};
    QThread *m_writerThread = nullptr;
    QObject *m_writerContext = nullptr;
    std::vector<std::function<void()>> m_outbox;
    bool m_outboxScheduled = false;
};
