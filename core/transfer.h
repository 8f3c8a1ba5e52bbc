#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// How a service's downloads behave: how many run at once, how often and after how long a
// failed one is tried again, and which failures are worth another try.
struct TransferPolicy {
    int parallel = 8;                // transfers running at once
    int attempts = 3;                // tries per file in all
    int retryStepMs = 400;           // the n-th retry waits n x this (0: at once)
    bool retryFirst = true;          // a retry goes before the files still waiting; else
                                     // after every job the owner hands over meanwhile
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
    // The file reaches the disk before it replaces the target (fsync of the file and its
    // folder): for files that must survive a power cut once reported done.
    bool durable = false;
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
        WriteFailed, // writing the target failed (a full disk): reason is the file's error text
        SaveFailed,  // committing the target (flush, rename) failed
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
// written atomically, progress counted without failed tries.
//
// The transfers run on threads of the engine's own (two when more than one run at once, each
// driving its share through a libcurl multi handle): connections, TLS, hashing and writing
// never take the owner's thread (the GUI thread, for the installers),
// which only starts jobs and receives their answers and progress notices through its event
// loop. Only https is fetched; the certificates trusted are those Qt trusts (the default
// QSslConfiguration's, or the system's when it names none), the proxy the one Qt would use.
//
// Each started job ends in exactly one call of its `done` on the owner's thread, unless
// cancelAll() drops it first. A `done` (or a handler of the signals below) may cancel
// everything or delete the engine; nothing of the engine is touched after that.
//
// Neither a cancel nor a time-out waits for a host name lookup that is still running: the
// lookup is left to finish on its own and its result is thrown away.
class Transfers : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const TransferOutcome &outcome)>;

    explicit Transfers(const TransferPolicy &policy = {}, QObject *parent = nullptr);
    ~Transfers() override;

    TransferPolicy policy() const { return m_policy; }
    void setPolicy(const TransferPolicy &policy);

    // Hands the job to the engine; it runs once a slot is free.
    void start(const TransferJob &job, Done done);
    // Drops waiting, running and retrying jobs without calling their `done`; once it returns
    // no partial file of theirs is left.
    void cancelAll();
    // The same, but every job dropped is answered, as Failed with `reason`: for owners whose
    // callers must always hear back, also when the owner goes away.
    void abortAll(const QString &reason);

    bool hasFreeSlot() const;        // room for another job without a long queue (a retry
                                     // that waits behind the owner's jobs takes none)
    bool isIdle() const;             // every started job has been answered
    int runningCount() const;        // jobs started and not answered yet
    // Bytes received by running jobs and by jobs being checked (tries that will fail
    // included until they do), and the part of it without a known size.
    qint64 bytesInFlight() const;
    qint64 unsizedBytesInFlight() const;
    // The sizes the servers announce for the running jobs (0 where none is announced).
    qint64 announcedBytes() const;

    static constexpr qint64 kReadBuffer = 128 * 1024; // per transfer: the most read at a time

signals:
    // Bytes arrived or a job ended; owners batch their own progress reports.
    void progressed();
    // A job was answered (after its `done`), or set aside to be tried again after the owner's
    // own jobs: a slot is free for the owner to hand over another job.
    void slotFreed();

private:
    class Worker;
    struct Counters;

    // One job as it travels between the owner's thread and an engine thread.
    struct Job {
        quint64 id = 0;
        quint64 generation = 0;
        TransferJob job;
        int attempt = 0; // 0 for the first try
        std::shared_ptr<const QByteArray> trusted; // PEM certificates; null: the system's
    };

    void deliver(quint64 id, quint64 generation, const TransferOutcome &outcome, qint64 received,
                 qint64 unsized);
    void dispatch(bool setAsideToo);
    void retry(const Job &job);
    void onProgressNotice();
    std::shared_ptr<const QByteArray> trustedCertificates();

    struct Pending {
        Done done;
        int worker = -1; // the engine thread running it; -1 while it waits
    };

    TransferPolicy m_policy;
    std::vector<Worker *> m_workers;             // each with a thread of its own
    std::vector<int> m_load;                     // running jobs per worker
    std::deque<Job> m_waiting;                   // handed over, not running yet
    std::deque<Job> m_setAside;                  // retries that run once m_waiting is empty
    int m_retriesBehind = 0;                     // retries bound for m_setAside (or in it)
    int m_running = 0;
    std::shared_ptr<Counters> m_counters;        // written there, read here
    std::map<quint64, Pending> m_jobs;           // unanswered jobs of this generation
    quint64 m_nextId = 0;
    quint64 m_generation = 0;
    QList<QSslCertificate> m_trustedList;        // what m_trustedPem was made of
    std::shared_ptr<const QByteArray> m_trustedPem;
};
