#include "core/transfer.h"

#include "core/digest.h"
#include "core/durable.h"
#include "core/localization.h"
#include "core/network.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <filesystem>
#include <deque>
#include <system_error>

namespace {

// The atomic file of one download: the data goes to a temporary file beside the target, which
// replaces the target in one rename once it is complete and checked, so the target is never
// seen half-written and an old copy survives a failed download. Unlike QSaveFile it does not
// force every file to disk before the rename: thousands of per-file syncs made a game install
// several times slower, and a file cut short by a crash fails the size check of the next
// install and is fetched again. The temporary file is created as any new file is (the
// process's umask applies), not owner-only as QTemporaryFile makes it: the rename keeps its mode.
class AtomicFileWriter
{
public:
    AtomicFileWriter(const QString &target, bool durable) : m_target(target), m_durable(durable) {}

    ~AtomicFileWriter()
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
        bool flushed = m_file.flush() && m_file.error() == QFileDevice::NoError;
        const QString temp = m_file.fileName();
        m_file.close();
        if (flushed && m_durable)
            flushed = Durable::syncFile(temp);
        std::error_code error;
        if (flushed)
            std::filesystem::rename(std::filesystem::path(temp.toStdU16String()),
                                    std::filesystem::path(m_target.toStdU16String()), error);
        if (!flushed || error) {
            QFile::remove(temp);
            return false;
        }
        if (m_durable)
            Durable::syncDirectory(QFileInfo(m_target).absolutePath());
        return true;
    }

private:
    QString m_target;
    bool m_durable = false;
    QFile m_file;
};

enum class SinkResult { Committed, Mismatch, WriteFailed, CommitFailed, Discarded };

bool isTransient(const TransferPolicy &policy, int status, QNetworkReply::NetworkError error)
{
    if (status == 429)
        return policy.retryTooManyRequests;
    if (status >= 500)
        return true;
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return policy.retryConnectionCut;
    default:
        return false;
    }
}

QString mismatchText() { return Localization::tr("common.error.checksumMismatch"); }

// The receiving end of one file download, on the engine's thread: hashes the data, writes it
// in blocks of kWriteBlock bytes and at the end checks and commits the file.
struct FileSink {
    static constexpr int kWriteBlock = 256 * 1024;

    FileSink(const QString &target, QCryptographicHash::Algorithm algorithm, bool durable)
        : writer(std::make_unique<AtomicFileWriter>(target, durable)), hash(algorithm)
    {
    }

    std::unique_ptr<AtomicFileWriter> writer;
    QCryptographicHash hash;
    QByteArray buffer;
    qint64 size = 0;
    bool failed = false; // a write failed

    void append(const QByteArray &data)
    {
        if (!writer || failed)
            return;
        hash.addData(data);
        size += data.size();
        if (buffer.isEmpty() && data.size() >= kWriteBlock) {
            write(data);
            return;
        }
        if (buffer.capacity() == 0)
            buffer.reserve(kWriteBlock + 64 * 1024);
        buffer.append(data);
        if (buffer.size() >= kWriteBlock) {
            write(buffer);
            buffer.resize(0);
        }
    }

    void write(const QByteArray &data)
    {
        if (writer->write(data) != data.size())
            failed = true;
    }

    SinkResult finish(const TransferCheck &check)
    {
        if (!writer)
            return SinkResult::Discarded;
        if (!failed && !buffer.isEmpty())
            write(buffer);
        buffer = QByteArray();
        if (failed) {
            discard();
            return SinkResult::WriteFailed;
        }
        const bool digestDiffers =
            !check.digest.isEmpty()
            && !Digest::sameHex(QString::fromLatin1(hash.result().toHex()), check.digest);
        if (digestDiffers || (check.size > 0 && size != check.size)) {
            discard();
            return SinkResult::Mismatch;
        }
        const bool committed = writer->commit();
        writer.reset(); // an uncommitted temporary file goes with it
        return committed ? SinkResult::Committed : SinkResult::CommitFailed;
    }

    void discard()
    {
        writer.reset();
        buffer = QByteArray();
    }
};

} // namespace

// What the owner's thread reads of the engine's thread without asking it.
struct Transfers::Counters {
    std::atomic<qint64> inFlight{0};
    std::atomic<qint64> unsized{0};
    std::atomic<qint64> announced{0};
    std::atomic<bool> noticePosted{false};
};

// The engine's thread side: replies, sinks, retries. Everything here runs on that thread.
class Transfers::Worker : public QObject
{
public:
    Worker(Transfers *owner, std::shared_ptr<Counters> counters, const TransferPolicy &policy)
        : m_owner(owner), m_counters(std::move(counters)), m_policy(policy)
    {
    }

    void setPolicy(const TransferPolicy &policy) { m_policy = policy; }

    // The owner hands over a job only when it has a slot for it: it runs at once.
    void start(Job job)
    {
        if (job.generation != m_generation)
            return;
        startNow(std::move(job));
    }

    // Every job of older generations goes; its partial file with it.
    void dropAll(quint64 generation)
    {
        m_generation = generation;
        const QList<ActivePtr> active = std::exchange(m_active, {});
        for (const ActivePtr &download : active) {
            disconnect(download->reply, nullptr, this, nullptr);
            download->reply->abort();
            download->reply->deleteLater();
            if (download->sink)
                download->sink->discard();
        }
        m_counters->inFlight = 0;
        m_counters->unsized = 0;
        m_counters->announced = 0;
    }

private:
    struct Active {
        Job job;
        QNetworkReply *reply = nullptr;
        std::unique_ptr<FileSink> sink;  // file jobs
        QByteArray body;                 // memory jobs
        qint64 received = 0;
        qint64 announced = 0;
        bool writeFailed = false;        // aborted: the file could not be written
        bool tooLong = false;            // aborted: more arrived than the body may have
    };
    using ActivePtr = std::shared_ptr<Active>;

    QNetworkAccessManager *manager()
    {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        return m_network;
    }

    void startNow(Job job)
    {
        auto active = std::make_shared<Active>();
        if (!job.job.target.isEmpty()) {
            active->sink = std::make_unique<FileSink>(job.job.target, job.job.check.algorithm,
                                                      job.job.durable);
            if (!active->sink->writer->open()) {
                TransferOutcome outcome;
                outcome.result = TransferOutcome::OpenFailed;
                answer(job, outcome);
                return;
            }
        }
        active->job = std::move(job);
        const TransferJob &spec = active->job.job;
        active->reply = manager()->get(Net::request(spec.url, m_policy.timeoutMs,
                                                    spec.sameOriginOnly
                                                        ? QNetworkRequest::SameOriginRedirectPolicy
                                                        : QNetworkRequest::NoLessSafeRedirectPolicy));
        // Qt's network thread would otherwise queue whatever arrives without bound.
        active->reply->setReadBufferSize(kReadBuffer);
        m_active.append(active);
        connect(active->reply, &QNetworkReply::readyRead, this, [this, active]() { onReadyRead(active); });
        connect(active->reply, &QNetworkReply::finished, this, [this, active]() { onFinished(active); });
    }

    void onReadyRead(const ActivePtr &active)
    {
        QNetworkReply *reply = active->reply;
        const qint64 available = reply->bytesAvailable();
        if (active->writeFailed || active->tooLong || Net::httpStatus(reply) >= 400) {
            reply->skip(available); // an error page is never kept
            return;
        }
        if (active->sink && active->sink->failed) {
            // A full disk or similar: stop the transfer; it ends as a save failure.
            active->writeFailed = true;
            reply->abort();
            return;
        }
        if (active->announced == 0) {
            active->announced = qMax<qint64>(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
            m_counters->announced += active->announced;
        }
        if (available <= 0)
            return;
        const QByteArray data = reply->read(available);
        if (data.isEmpty())
            return;
        const TransferJob &spec = active->job.job;
        const qint64 limit = spec.check.size > 0 ? spec.check.size
                                                 : (spec.target.isEmpty() ? spec.memoryLimit : 0);
        if (limit > 0 && active->received + data.size() > limit) {
            // More than the body may weigh: no use reading (or writing) the rest of it.
            active->tooLong = true;
            reply->abort();
            return;
        }
        active->received += data.size();
        m_counters->inFlight += data.size();
        if (spec.check.size <= 0)
            m_counters->unsized += data.size();
        if (active->sink)
            active->sink->append(data);
        else
            active->body.append(data);
        notice();
    }

    void onFinished(const ActivePtr &active)
    {
        QNetworkReply *reply = active->reply;
        if (reply->bytesAvailable() > 0)
            onReadyRead(active);
        reply->deleteLater();
        m_active.removeOne(active);
        m_counters->announced -= active->announced;
        const TransferJob &spec = active->job.job;
        TransferOutcome outcome;
        if (active->writeFailed) {
            outcome.result = TransferOutcome::SaveFailed;
        } else if (active->tooLong) {
            retryOrFail(active, mismatchText(), true, 0);
            return;
        } else if (reply->error() != QNetworkReply::NoError) {
            const int status = Net::httpStatus(reply);
            const QString reason = Net::errorText(reply);
            if (isTransient(m_policy, status, Net::error(reply))) {
                retryOrFail(active, reason, false, status);
                return;
            }
            outcome.reason = reason;
            outcome.httpStatus = status;
        } else if (!active->sink) {
            const bool digestDiffers =
                !spec.check.digest.isEmpty()
                && !Digest::sameHex(Digest::hex(active->body, spec.check.algorithm), spec.check.digest);
            if (digestDiffers || (spec.check.size > 0 && active->body.size() != spec.check.size)) {
                retryOrFail(active, mismatchText(), true, 0);
                return;
            }
            outcome.result = TransferOutcome::Done;
            outcome.body = std::exchange(active->body, {});
            outcome.bytes = outcome.body.size();
        } else {
            switch (active->sink->finish(spec.check)) {
            case SinkResult::Committed:
                outcome.result = TransferOutcome::Done;
                outcome.bytes = active->received;
                break;
            case SinkResult::Mismatch:
                retryOrFail(active, mismatchText(), true, 0);
                return;
            case SinkResult::WriteFailed:
            case SinkResult::CommitFailed:
            case SinkResult::Discarded:
                outcome.result = TransferOutcome::SaveFailed;
                break;
            }
        }
        if (active->sink)
            active->sink->discard();
        // Its bytes leave the count on the owner's thread, together with the answer, so the
        // owner never sees them gone before it has counted them as done.
        answer(active->job, outcome, active->received);
    }

    // The try's bytes no longer count as in flight.
    void forget(const ActivePtr &active)
    {
        m_counters->inFlight -= active->received;
        if (active->job.job.check.size <= 0)
            m_counters->unsized -= active->received;
    }

    void retryOrFail(const ActivePtr &active, const QString &reason, bool mismatch, int httpStatus)
    {
        if (active->sink)
            active->sink->discard();
        forget(active);
        Job job = active->job;
        const int attempts = job.job.attempts > 0 ? job.job.attempts : m_policy.attempts;
        const int next = job.attempt + 1;
        if (next >= attempts) {
            TransferOutcome outcome;
            outcome.reason = reason;
            outcome.mismatch = mismatch;
            outcome.httpStatus = httpStatus;
            answer(job, outcome);
            return;
        }
        job.attempt = next;
        // The owner queues the retry, so that it goes before (or after) the waiting jobs of
        // every engine thread alike.
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, job]() { owner->retry(job); },
                                  Qt::QueuedConnection);
        notice();
    }

    void answer(const Job &job, const TransferOutcome &outcome, qint64 received = 0)
    {
        const qint64 unsized = job.job.check.size <= 0 ? received : 0;
        QMetaObject::invokeMethod(
            m_owner,
            [owner = m_owner, id = job.id, generation = job.generation, outcome, received, unsized]() {
                owner->deliver(id, generation, outcome, received, unsized);
            },
            Qt::QueuedConnection);
    }

    // One progress notice at a time waits in the owner's queue.
    void notice()
    {
        if (!m_counters->noticePosted.exchange(true))
            QMetaObject::invokeMethod(m_owner, [owner = m_owner]() { owner->onProgressNotice(); },
                                      Qt::QueuedConnection);
    }

    Transfers *m_owner;
    std::shared_ptr<Counters> m_counters;
    TransferPolicy m_policy;
    QNetworkAccessManager *m_network = nullptr;
    QList<ActivePtr> m_active;
    quint64 m_generation = 0;
};

namespace {

// Transfers are spread over two engine threads, each with its own network manager (its own
// connections and network thread), when the policy runs more than one at once: one thread
// reading, hashing and writing for all eight was the slowest link.
int workerCount(const TransferPolicy &policy) { return policy.parallel > 1 ? 2 : 1; }

} // namespace

Transfers::Transfers(const TransferPolicy &policy, QObject *parent)
    : QObject(parent),
      m_policy(policy),
      m_counters(std::make_shared<Counters>())
{
    // The number of engine threads is fixed here; a later policy only changes their shares.
    const int workers = workerCount(policy);
    for (int i = 0; i < workers; ++i) {
        auto *thread = new QThread(this);
        thread->setObjectName(QStringLiteral("Transfers %1").arg(i + 1));
        auto *worker = new Worker(this, m_counters, policy);
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        m_threads.push_back(thread);
        m_workers.push_back(worker);
        m_load.push_back(0);
    }
}

Transfers::~Transfers()
{
    cancelAll();
    for (QThread *thread : m_threads) {
        thread->quit();
        thread->wait();
    }
}

void Transfers::setPolicy(const TransferPolicy &policy)
{
    m_policy = policy;
    const int workers = int(m_workers.size());
    for (int i = 0; i < workers; ++i) {
        QMetaObject::invokeMethod(m_workers[i], [worker = m_workers[i], policy]() {
            worker->setPolicy(policy);
        }, Qt::QueuedConnection);
    }
}

// Twice the running slots: the engine's threads always have the next jobs at hand instead of
// waiting for the owner's thread to hand over one after each answer.
bool Transfers::hasFreeSlot() const { return int(m_jobs.size()) < 2 * m_policy.parallel; }

bool Transfers::isIdle() const { return m_jobs.empty(); }

int Transfers::runningCount() const { return int(m_jobs.size()); }

qint64 Transfers::bytesInFlight() const { return m_counters->inFlight; }

qint64 Transfers::unsizedBytesInFlight() const { return m_counters->unsized; }

qint64 Transfers::announcedBytes() const { return m_counters->announced; }

void Transfers::start(const TransferJob &job, Done done)
{
    const quint64 id = ++m_nextId;
    m_jobs.emplace(id, Pending{std::move(done), -1});
    m_waiting.push_back(Job{id, m_generation, job, 0});
    dispatch();
}

// Hands waiting jobs, in order, to the engine thread with the fewest running while fewer
// than the policy's number run.
void Transfers::dispatch()
{
    while (!m_waiting.empty() && m_running < m_policy.parallel) {
        Job work = std::move(m_waiting.front());
        m_waiting.pop_front();
        const auto it = m_jobs.find(work.id);
        if (it == m_jobs.end())
            continue;
        int target = 0;
        for (int i = 1; i < int(m_load.size()); ++i) {
            if (m_load[i] < m_load[target])
                target = i;
        }
        it->second.worker = target;
        ++m_load[target];
        ++m_running;
        QMetaObject::invokeMethod(m_workers[target], [worker = m_workers[target], work]() { worker->start(work); },
                                  Qt::QueuedConnection);
    }
}

// A job's try ended in a failure worth another: its slot is free now, the job waits its delay
// and then goes before or after the waiting jobs as the policy says.
void Transfers::retry(const Job &job)
{
    if (job.generation != m_generation)
        return;
    const auto it = m_jobs.find(job.id);
    if (it == m_jobs.end())
        return;
    if (it->second.worker >= 0)
        --m_load[it->second.worker];
    it->second.worker = -1;
    --m_running;
    const auto enqueue = [this](const Job &retried) {
        if (retried.generation != m_generation)
            return; // dropped meanwhile
        if (m_policy.retryFirst)
            m_waiting.push_front(retried);
        else
            m_waiting.push_back(retried);
        dispatch();
    };
    const int delay = job.attempt * m_policy.retryStepMs;
    if (delay <= 0)
        enqueue(job);
    else
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [enqueue, job]() { enqueue(job); });
    dispatch();
}

void Transfers::deliver(quint64 id, quint64 generation, const TransferOutcome &outcome,
                        qint64 received, qint64 unsized)
{
    if (generation != m_generation)
        return; // dropped by a cancel (which cleared the counts)
    m_counters->inFlight -= received;
    m_counters->unsized -= unsized;
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return;
    const Done done = std::move(it->second.done);
    if (it->second.worker >= 0) {
        --m_load[it->second.worker];
        --m_running;
    }
    m_jobs.erase(it);
    dispatch();
    if (done)
        done(outcome);
    if (generation != m_generation)
        return; // the answer cancelled everything
    emit progressed();
    emit slotFreed();
}

void Transfers::onProgressNotice()
{
    m_counters->noticePosted = false;
    emit progressed();
}

void Transfers::cancelAll()
{
    ++m_generation;
    m_jobs.clear();
    m_waiting.clear();
    m_running = 0;
    std::fill(m_load.begin(), m_load.end(), 0);
    // Waits for the engine's threads, so no partial file is left once this returns.
    for (Worker *worker : m_workers) {
        QMetaObject::invokeMethod(worker, [worker, generation = m_generation]() {
            worker->dropAll(generation);
        }, Qt::BlockingQueuedConnection);
    }
}

void Transfers::abortAll(const QString &reason)
{
    std::vector<Done> answers;
    for (auto &[id, pending] : m_jobs)
        answers.push_back(std::move(pending.done));
    cancelAll();
    TransferOutcome outcome;
    outcome.reason = reason;
    for (const Done &done : answers) {
        if (done)
            done(outcome);
    }
}
