#include "core/transfer.h"

#include "core/transferworker.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

namespace {

// Transfers are spread over two engine threads, each with its own libcurl multi handle (its
// own connections), when the policy runs more than one at once: one thread decrypting,
// hashing and writing for all eight was the slowest link.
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
        m_workers.push_back(new Worker(this, m_counters, policy));
        m_load.push_back(0);
    }
}

Transfers::~Transfers()
{
    cancelAll();
    for (Worker *worker : m_workers)
        delete worker;
}

void Transfers::setPolicy(const TransferPolicy &policy)
{
    m_policy = policy;
    const int workers = int(m_workers.size());
    for (int i = 0; i < workers; ++i)
        m_workers[i]->post([worker = m_workers[i], policy]() { worker->setPolicy(policy); });
}

// Twice the running slots: the engine's threads always have the next jobs at hand instead of
// waiting for the owner's thread to hand over one after each answer.
// A retry that waits behind the owner's jobs takes no room: the owner hands over all of its
// own first.
bool Transfers::hasFreeSlot() const
{
    return int(m_jobs.size()) - m_retriesBehind < 2 * m_policy.parallel;
}

bool Transfers::isIdle() const { return m_jobs.empty(); }

int Transfers::runningCount() const { return int(m_jobs.size()); }

qint64 Transfers::bytesInFlight() const { return m_counters->inFlight; }

qint64 Transfers::unsizedBytesInFlight() const { return m_counters->unsized; }

qint64 Transfers::announcedBytes() const { return m_counters->announced; }

void Transfers::start(const TransferJob &job, Done done)
{
    const quint64 id = ++m_nextId;
    m_jobs.emplace(id, Pending{std::move(done), -1});
    m_waiting.push_back(Job{id, m_generation, job, 0, trustedCertificates()});
    // Not the set-aside retries: the owner may be handing over more of its own right now.
    dispatch(false);
}

// Hands waiting jobs, in order, to the engine thread with the fewest running while fewer
// than the policy's number run; the set-aside retries only when asked and no job waits.
void Transfers::dispatch(bool setAsideToo)
{
    while (m_running < m_policy.parallel) {
        std::deque<Job> *from = nullptr;
        if (!m_waiting.empty())
            from = &m_waiting;
        else if (setAsideToo && !m_setAside.empty())
            from = &m_setAside;
        else
            break;
        Job work = std::move(from->front());
        from->pop_front();
        if (from == &m_setAside)
            --m_retriesBehind;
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
        m_workers[target]->post([worker = m_workers[target], work]() { worker->start(work); });
    }
}

// A job's try ended in a failure worth another: its slot is free now, the job waits its delay
// and then goes before the waiting jobs, or behind every job the owner hands over until then,
// as the policy says.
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
    const bool first = m_policy.retryFirst;
    if (!first)
        ++m_retriesBehind; // from now on it leaves the owner room for one more of its own
    const auto enqueue = [this, first](const Job &retried) {
        if (retried.generation != m_generation)
            return; // dropped meanwhile
        if (first)
            m_waiting.push_front(retried);
        else
            m_setAside.push_back(retried);
        dispatch(true);
    };
    const int delay = job.attempt * m_policy.retryStepMs;
    if (delay > 0)
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [enqueue, job]() { enqueue(job); });
    dispatch(false);
    if (!first) {
        // The owner fills the freed room before the retry may take it.
        const QPointer<Transfers> alive(this);
        emit slotFreed();
        if (!alive || job.generation != m_generation)
            return;
    }
    if (delay <= 0)
        enqueue(job);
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
    dispatch(false);
    // The answer and the signals may cancel everything or delete the engine.
    const QPointer<Transfers> alive(this);
    if (done)
        done(outcome);
    if (!alive || generation != m_generation)
        return;
    emit progressed();
    if (!alive || generation != m_generation)
        return;
    emit slotFreed();
    if (!alive || generation != m_generation)
        return;
    dispatch(true); // the owner has handed over what it had; set-aside retries may go now
}

// The engine's batch: the progress notice first, then answers and retries in the order they
// came. An answer may cancel everything (its own later answers then drop by generation) or
// delete the engine (the rest is dropped with it, and nothing of it is touched again).
void Transfers::onProgressNotice()
{
    std::vector<std::function<void()>> batch;
    bool progressedSince = false;
    {
        std::lock_guard<std::mutex> lock(m_counters->mutex);
        batch.swap(m_counters->outbox);
        progressedSince = m_counters->progressed.exchange(false);
        m_counters->posted = false;
    }
    const QPointer<Transfers> alive(this);
    if (progressedSince)
        emit progressed(); // its handlers may delete the engine: checked before each task
    for (const auto &task : batch) {
        if (!alive)
            return;
        task();
    }
}

void Transfers::cancelAll()
{
    ++m_generation;
    m_jobs.clear();
    m_waiting.clear();
    m_setAside.clear();
    m_retriesBehind = 0;
    m_running = 0;
    std::fill(m_load.begin(), m_load.end(), 0);
    // Waits for the engine's threads, so no partial file is left once this returns.
    for (Worker *worker : m_workers)
        worker->postAndWait([worker, generation = m_generation]() { worker->dropAll(generation); });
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

// The certificates Qt's network stack trusts, for libcurl: those of the default configuration
// (tests add their own CA there), or none named when Qt takes the system's, and so does curl.
// Made into PEM once for as long as the list stays the same.
std::shared_ptr<const QByteArray> Transfers::trustedCertificates()
{
    const QList<QSslCertificate> certificates = QSslConfiguration::defaultConfiguration().caCertificates();
    if (certificates.isEmpty()) {
        m_trustedList.clear();
        m_trustedPem.reset();
        return nullptr;
    }
    if (!m_trustedPem
        || (certificates.constData() != m_trustedList.constData() && certificates != m_trustedList)) {
        QByteArray pem;
        for (const QSslCertificate &certificate : certificates)
            pem += certificate.toPem();
        m_trustedPem = std::make_shared<const QByteArray>(std::move(pem));
    }
    m_trustedList = certificates;
    return m_trustedPem;
}
