#include "core/transfer.h"

#include "core/digest.h"
#include "core/localization.h"
#include "core/network.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <filesystem>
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
    explicit AtomicFileWriter(const QString &target) : m_target(target) {}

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
        const bool flushed = m_file.flush() && m_file.error() == QFileDevice::NoError;
        const QString temp = m_file.fileName();
        m_file.close();
        std::error_code error;
        if (flushed)
            std::filesystem::rename(std::filesystem::path(temp.toStdU16String()),
                                    std::filesystem::path(m_target.toStdU16String()), error);
        if (!flushed || error) {
            QFile::remove(temp);
            return false;
        }
        return true;
    }

private:
    QString m_target;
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

} // namespace

// The receiving end of one file download, on the writer thread: hashes the data, writes it in
// blocks of kWriteBlock bytes and at the end checks and commits the file.
struct Transfers::FileSink {
    FileSink(const QString &target, QCryptographicHash::Algorithm algorithm)
        : writer(std::make_unique<AtomicFileWriter>(target)), hash(algorithm)
    {
    }

    std::unique_ptr<AtomicFileWriter> writer; // only the writer thread touches it once handed over
    QCryptographicHash hash;
    QByteArray buffer;
    qint64 size = 0;
    std::atomic<bool> failed{false};          // a write failed; read by the owner thread

    void append(const QByteArray &data)
    {
        if (!writer || failed)
            return;
        hash.addData(data);
        size += data.size();
        if (buffer.isEmpty() && data.size() >= Transfers::kWriteBlock) {
            write(data);
            return;
        }
        if (buffer.capacity() == 0)
            buffer.reserve(Transfers::kWriteBlock + 64 * 1024);
        buffer.append(data);
        if (buffer.size() >= Transfers::kWriteBlock) {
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

struct Transfers::Waiting {
    TransferJob job;
    Done done;
    int attempt = 0; // 0 for the first try
};

struct Transfers::Active {
    Waiting waiting;
    quint64 generation = 0;
    QNetworkReply *reply = nullptr;
    std::shared_ptr<FileSink> sink;  // file jobs
    QByteArray body;                 // memory jobs
    qint64 received = 0;
    bool writeFailed = false;        // aborted: the file could not be written
    bool tooLong = false;            // aborted: more arrived than the body may have
};

Transfers::Transfers(const TransferPolicy &policy, QObject *parent)
    : QObject(parent),
      m_policy(policy),
      m_network(new QNetworkAccessManager(this)),
      m_secondNetwork(new QNetworkAccessManager(this)),
      m_writerThread(new QThread(this)),
      m_writerContext(new QObject)
{
    m_writerThread->setObjectName(QStringLiteral("Transfers writer"));
    m_writerContext->moveToThread(m_writerThread);
    m_writerThread->start();
}

Transfers::~Transfers()
{
    cancelAll();
    m_writerThread->quit();
    m_writerThread->wait();
    delete m_writerContext;
}

// Work for the writer thread is collected during one turn of the event loop and handed over in
// one piece, in order: waking the writer for every received piece cost more than the writing.
void Transfers::postToWriter(std::function<void()> work)
{
    m_outbox.push_back(std::move(work));
    if (!m_outboxScheduled) {
        m_outboxScheduled = true;
        QMetaObject::invokeMethod(this, &Transfers::flushOutbox, Qt::QueuedConnection);
    }
}

void Transfers::flushOutbox()
{
    m_outboxScheduled = false;
    if (m_outbox.empty())
        return;
    QMetaObject::invokeMethod(
        m_writerContext,
        [batch = std::exchange(m_outbox, {})]() {
            for (const std::function<void()> &work : batch)
                work();
        },
        Qt::QueuedConnection);
}

void Transfers::drainWriter()
{
    flushOutbox();
    QMetaObject::invokeMethod(m_writerContext, []() {}, Qt::BlockingQueuedConnection);
}

void Transfers::dropSink(const std::shared_ptr<FileSink> &sink)
{
    if (sink)
        postToWriter([sink]() { sink->discard(); });
}

bool Transfers::hasFreeSlot() const
{
    return m_active.size() < m_policy.parallel && m_waiting.empty();
}

bool Transfers::isIdle() const
{
    return m_active.isEmpty() && m_waiting.empty() && m_retrying.empty() && m_verifying == 0;
}

int Transfers::runningCount() const { return int(m_active.size()); }

qint64 Transfers::bytesInFlight() const
{
    qint64 bytes = m_verifyingBytes;
    for (const ActivePtr &active : m_active)
        bytes += active->received;
    return bytes;
}

qint64 Transfers::unsizedBytesInFlight() const
{
    qint64 bytes = m_verifyingUnsized;
    for (const ActivePtr &active : m_active) {
        if (active->waiting.job.check.size <= 0)
            bytes += active->received;
    }
    return bytes;
}

qint64 Transfers::announcedBytes() const
{
    qint64 bytes = 0;
    for (const ActivePtr &active : m_active)
        bytes += qMax<qint64>(0, active->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    return bytes;
}

void Transfers::start(const TransferJob &job, Done done)
{
    Waiting waiting{job, std::move(done), 0};
    if (hasFreeSlot())
        startNow(std::move(waiting));
    else
        m_waiting.push_back(std::move(waiting));
}

void Transfers::pump()
{
    const quint64 generation = m_generation;
    while (m_active.size() < m_policy.parallel && !m_waiting.empty() && generation == m_generation) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        startNow(std::move(next));
    }
}

// Downloads are spread over two network managers, each with its own connections and network
// thread: one thread decrypting and parsing for all eight transfers was the slowest link, and
// one manager opens only six connections to a host, so two of the eight would wait.
QNetworkAccessManager *Transfers::manager() const
{
    int first = 0;
    for (const ActivePtr &active : m_active)
        first += active->reply->manager() == m_network;
    return first <= m_active.size() - first ? m_network : m_secondNetwork;
}

void Transfers::startNow(Waiting waiting)
{
    auto active = std::make_shared<Active>();
    active->generation = m_generation;
    if (!waiting.job.target.isEmpty()) {
        active->sink = std::make_shared<FileSink>(waiting.job.target, waiting.job.check.algorithm);
        if (!active->sink->writer->open()) {
            TransferOutcome outcome;
            outcome.result = TransferOutcome::OpenFailed;
            if (waiting.done)
                waiting.done(outcome);
            return;
        }
        active->sink->writer->moveTo(m_writerThread);
    }
    active->waiting = std::move(waiting);
    active->reply = manager()->get(Net::request(active->waiting.job.url, m_policy.timeoutMs,
                                                active->waiting.job.sameOriginOnly
                                                    ? QNetworkRequest::SameOriginRedirectPolicy
                                                    : QNetworkRequest::NoLessSafeRedirectPolicy));
    // Qt's network thread would otherwise queue whatever arrives for the owner thread without
    // bound: a busy owner thread then holds megabytes per transfer.
    active->reply->setReadBufferSize(kReadBuffer);
    m_active.append(active);
    connect(active->reply, &QNetworkReply::readyRead, this, [this, active]() { onReadyRead(active); });
    connect(active->reply, &QNetworkReply::finished, this, [this, active]() { onFinished(active); });
}

void Transfers::onReadyRead(const ActivePtr &active)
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
    if (available <= 0)
        return;
    const QByteArray data = reply->read(available);
    if (data.isEmpty())
        return;
    const TransferJob &job = active->waiting.job;
    const qint64 limit = job.check.size > 0 ? job.check.size
                                            : (job.target.isEmpty() ? job.memoryLimit : 0);
    if (limit > 0 && active->received + data.size() > limit) {
        // More than the body may weigh: no use reading (or writing) the rest of it.
        active->tooLong = true;
        reply->abort();
        return;
    }
    active->received += data.size();
    if (active->sink) {
        m_queuedBytes += data.size();
        postToWriter([this, sink = active->sink, data]() {
            sink->append(data);
            m_queuedBytes -= data.size();
        });
        if (m_queuedBytes > kMaxQueuedBytes)
            drainWriter(); // the disk is slower than the network: wait for it
    } else {
        active->body.append(data);
    }
    emit progressed();
}

void Transfers::onFinished(const ActivePtr &active)
{
    QNetworkReply *reply = active->reply;
    if (reply->bytesAvailable() > 0)
        onReadyRead(active);
    reply->deleteLater();
    m_active.removeOne(active);
    if (active->generation != m_generation) {
        dropSink(active->sink);
        return;
    }

    if (active->writeFailed) {
        dropSink(active->sink);
        TransferOutcome outcome;
        outcome.result = TransferOutcome::SaveFailed;
        finish(active, outcome);
    } else if (active->tooLong) {
        dropSink(active->sink);
        retryOrFail(active, mismatchText(), true);
    } else if (reply->error() != QNetworkReply::NoError) {
        dropSink(active->sink);
        const int status = Net::httpStatus(reply);
        const QString reason = Net::errorText(reply);
        if (isTransient(m_policy, status, Net::error(reply))) {
            retryOrFail(active, reason, false, status);
        } else {
            TransferOutcome outcome;
            outcome.reason = reason;
            outcome.httpStatus = status;
            finish(active, outcome);
        }
    } else if (!active->sink) {
        const TransferCheck &check = active->waiting.job.check;
        const bool digestDiffers =
            !check.digest.isEmpty()
            && !Digest::sameHex(Digest::hex(active->body, check.algorithm), check.digest);
        if (digestDiffers || (check.size > 0 && active->body.size() != check.size)) {
            retryOrFail(active, mismatchText(), true);
        } else {
            TransferOutcome outcome;
            outcome.result = TransferOutcome::Done;
            outcome.body = std::exchange(active->body, {});
            outcome.bytes = outcome.body.size();
            finish(active, outcome);
        }
    } else {
        // The writer thread checks and commits; the slot is free for the next file meanwhile.
        ++m_verifying;
        m_verifyingJobs.append(active);
        m_verifyingBytes += active->received;
        if (active->waiting.job.check.size <= 0)
            m_verifyingUnsized += active->received;
        const quint64 generation = m_generation;
        postToWriter([this, active, generation]() {
            const SinkResult result = active->sink->finish(active->waiting.job.check);
            QMetaObject::invokeMethod(
                this, [this, active, generation, result]() { onVerified(active, generation, int(result)); },
                Qt::QueuedConnection);
        });
    }
    if (active->generation != m_generation)
        return; // a `done` cancelled everything
    pump();
    emit slotFreed();
}

void Transfers::onVerified(const ActivePtr &active, quint64 generation, int result)
{
    if (generation != m_generation)
        return; // dropped; the counters were reset
    --m_verifying;
    m_verifyingJobs.removeOne(active);
    m_verifyingBytes -= active->received;
    if (active->waiting.job.check.size <= 0)
        m_verifyingUnsized -= active->received;
    TransferOutcome outcome;
    switch (SinkResult(result)) {
    case SinkResult::Committed:
        outcome.result = TransferOutcome::Done;
        outcome.bytes = active->received;
        finish(active, outcome);
        return;
    case SinkResult::Mismatch:
        retryOrFail(active, mismatchText(), true);
        return;
    case SinkResult::WriteFailed:
    case SinkResult::CommitFailed:
        outcome.result = TransferOutcome::SaveFailed;
        finish(active, outcome);
        return;
    case SinkResult::Discarded:
        return;
    }
}

void Transfers::retryOrFail(const ActivePtr &active, const QString &reason, bool mismatch,
                            int httpStatus)
{
    Waiting waiting = active->waiting;
    const int attempts = waiting.job.attempts > 0 ? waiting.job.attempts : m_policy.attempts;
    const int next = waiting.attempt + 1;
    if (next >= attempts) {
        TransferOutcome outcome;
        outcome.reason = reason;
        outcome.mismatch = mismatch;
        outcome.httpStatus = httpStatus;
        finish(active, outcome);
        return;
    }
    waiting.attempt = next;
    const auto enqueue = [this](Waiting retried) {
        if (m_policy.retryFirst)
            m_waiting.insert(m_waiting.begin(), std::move(retried));
        else
            m_waiting.push_back(std::move(retried));
        pump();
    };
    const int delay = next * m_policy.retryStepMs;
    if (delay <= 0) {
        enqueue(std::move(waiting));
        emit progressed();
        return;
    }
    const quint64 retry = ++m_nextRetry;
    m_retrying.emplace(retry, std::move(waiting));
    const quint64 generation = m_generation;
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, generation, enqueue, retry]() {
        if (generation != m_generation)
            return; // cancelled meanwhile
        const auto it = m_retrying.find(retry);
        if (it == m_retrying.end())
            return;
        Waiting due = std::move(it->second);
        m_retrying.erase(it);
        enqueue(std::move(due));
    });
    emit progressed();
}

void Transfers::finish(const ActivePtr &active, TransferOutcome outcome)
{
    const Done done = active->waiting.done;
    if (done)
        done(outcome);
    emit progressed();
}

void Transfers::cancelAll()
{
    ++m_generation;
    m_waiting.clear();
    m_retrying.clear();
    m_verifyingJobs.clear();
    m_verifying = 0;
    m_verifyingBytes = 0;
    m_verifyingUnsized = 0;
    const QList<ActivePtr> active = std::exchange(m_active, {});
    for (const ActivePtr &download : active) {
        // Their ends are no result: disconnect first, so the abort reports nothing.
        disconnect(download->reply, nullptr, this, nullptr);
        download->reply->abort();
        download->reply->deleteLater();
        dropSink(download->sink);
    }
    drainWriter(); // no partial file is left once this returns
}

void Transfers::abortAll(const QString &reason)
{
    std::vector<Done> answers;
    for (const ActivePtr &active : std::as_const(m_active))
        answers.push_back(active->waiting.done);
    for (const ActivePtr &active : std::as_const(m_verifyingJobs))
        answers.push_back(active->waiting.done);
    for (const Waiting &waiting : m_waiting)
        answers.push_back(waiting.done);
    for (const auto &[number, waiting] : m_retrying)
        answers.push_back(waiting.done);
    cancelAll();
    TransferOutcome outcome;
    outcome.reason = reason;
    for (const Done &done : answers) {
        if (done)
            done(outcome);
    }
}
