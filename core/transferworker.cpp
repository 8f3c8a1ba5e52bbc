#include "core/transferworker.h"

#include "core/digest.h"
#include "core/localization.h"
#include "core/transfersink.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <curl/curl.h>

#include <chrono>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 50;     // as many as Qt's network stack follows
constexpr int kTimeoutCheckMs = 100;  // how often stalled transfers are looked for
constexpr int kNoticeMs = 30;         // progress notices of their own at most this often

// Why a try failed, as far as retrying is concerned.
enum class Failure { Timeout, ConnectionCut, Final, Unknown };

bool isTransient(const TransferPolicy &policy, int status, Failure failure)
{
    if (status == 429)
        return policy.retryTooManyRequests;
    if (status >= 500)
        return true;
    switch (failure) {
    case Failure::Timeout:
    case Failure::Unknown:
        return true;
    case Failure::ConnectionCut:
        return policy.retryConnectionCut;
    case Failure::Final:
        return false;
    }
    return false;
}

QString mismatchText() { return Localization::tr("common.error.checksumMismatch"); }
QString tooLargeText(qint64 limit)
{
    return Localization::tr("common.error.answerTooLarge").arg(QString::number((limit + (1 << 20) - 1) >> 20));
}
QString timeoutText() { return Localization::tr("common.error.transferTimedOut"); }

// The texts Qt's network stack gives for the same failures (and its translations of them).
QString httpText(const char *text) { return QCoreApplication::translate("QHttp", text); }

// The proxy Qt's network stack would take for `url` (the system's, unless the application
// set one): libcurl's own reading of the environment is never used.
void applyProxy(CURL *easy, const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    const QNetworkProxy proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    QByteArray address;
    if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy) {
        QUrl proxyUrl;
        proxyUrl.setScheme(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("http")
                                                                     : QStringLiteral("socks5h"));
        proxyUrl.setHost(proxy.hostName());
        proxyUrl.setPort(proxy.port());
        address = proxyUrl.toEncoded();
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData());
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, address.constData()); // "": no proxy at all
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");                // the choice above is final
}

// Qt's rule for following a redirect: never from https to anything else, and where the job
// asks for it only within the origin (scheme, host, port).
bool redirectAllowed(const QUrl &from, const QUrl &to, bool sameOriginOnly)
{
    if (!to.isValid() || to.scheme() != QLatin1String("https"))
        return false;
    if (!sameOriginOnly)
        return true;
    return from.scheme() == to.scheme() && from.host().compare(to.host(), Qt::CaseInsensitive) == 0
           && from.port(443) == to.port(443);
}

} // namespace

// One running transfer on the engine's thread.
struct Transfers::Worker::Active {
    ~Active()
    {
        if (easy)
            curl_easy_cleanup(easy);
    }

    Worker *worker = nullptr;
    Job job;
    CURL *easy = nullptr;
    QUrl url;                        // the one asked now (after redirects)
    int redirects = 0;
    std::unique_ptr<FileSink> sink;  // file jobs
    QByteArray body;                 // memory jobs
    qint64 received = 0;
    qint64 announced = 0;
    bool announcedRead = false;
    bool writeFailed = false;        // stopped: the file could not be written
    bool tooLong = false;            // stopped: more arrived than the body may have
    bool overCap = false;            // ... and the bound was the memory cap, not a checked size
    bool timedOut = false;           // stopped: nothing arrived for the policy's time-out
    QString reasonPhrase;            // of the last status line
    int timeoutMs = 0;               // the policy's when the transfer started
    Clock::time_point lastActivity;
    char error[CURL_ERROR_SIZE] = {};
};

Transfers::Worker::Worker(Transfers *owner, std::shared_ptr<Counters> counters, const TransferPolicy &policy)
    : m_owner(owner), m_counters(std::move(counters)), m_policy(policy)
{
    static std::once_flag initialized;
    std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    m_thread = std::thread([this] { run(); });
}

Transfers::Worker::~Worker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    curl_multi_wakeup(m_multi);
    m_thread.join();
    curl_multi_cleanup(m_multi);
}

void Transfers::Worker::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    curl_multi_wakeup(m_multi);
}

void Transfers::Worker::postAndWait(std::function<void()> task)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    post([&task, &done]() {
        task();
        done.set_value();
    });
    finished.wait();
}

void Transfers::Worker::run()
{
    for (;;) {
        std::vector<std::function<void()>> tasks;
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_tasks);
            stopping = m_stopping;
        }
        for (const auto &task : tasks)
            task();
        if (stopping)
            break;
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Active *transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            finish(transfer, message->data.result);
        }
        checkTimeouts();
        // Bytes held back by the notice limit are told once it has passed, also when no more come.
        if (m_counters->progressed && Clock::now() - m_lastNotice >= std::chrono::milliseconds(kNoticeMs))
            notice();
        long wait = -1;
        curl_multi_timeout(m_multi, &wait);
        const long most = m_active.empty() ? 10000 : (m_counters->progressed ? kNoticeMs : kTimeoutCheckMs);
        if (wait < 0 || wait > most)
            wait = most;
        curl_multi_poll(m_multi, nullptr, 0, int(wait), nullptr);
    }
    dropAll(m_generation);
}

void Transfers::Worker::start(Job job)
{
    if (job.generation != m_generation)
        return;
    auto transfer = std::make_shared<Active>();
    transfer->worker = this;
    if (!job.job.target.isEmpty()) {
        transfer->sink = std::make_unique<FileSink>(job.job.target, job.job.check.algorithm,
                                                    job.job.durable);
        if (!transfer->sink->writer->open()) {
            TransferOutcome outcome;
            outcome.result = TransferOutcome::OpenFailed;
            answer(job, outcome);
            return;
        }
    }
    transfer->job = std::move(job);
    transfer->url = transfer->job.job.url;
    CURL *easy = curl_easy_init();
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // followed here, after Qt's rules
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Removing a transfer whose host name is still being looked up (a cancel, a time-out)
    // must not wait for the lookup: the resolver thread is left to end on its own and frees
    // what it holds then. Without this libcurl joins that thread, however long the system's
    // resolver takes.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kReadBuffer));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const auto &trusted = transfer->job.trusted) {
        // Exactly the certificates Qt trusts: no system folder besides them.
        curl_blob blob{const_cast<char *>(trusted->constData()), size_t(trusted->size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    }
    applyProxy(easy, transfer->url);
    transfer->timeoutMs = m_policy.timeoutMs;
    transfer->lastActivity = Clock::now();
    m_active.push_back(transfer);
    curl_multi_add_handle(m_multi, easy);
}

void Transfers::Worker::dropAll(quint64 generation)
{
    m_generation = generation;
    const std::vector<ActivePtr> active = std::exchange(m_active, {});
    for (const ActivePtr &transfer : active) {
        curl_multi_remove_handle(m_multi, transfer->easy);
        if (transfer->sink)
            transfer->sink->discard();
    }
    m_counters->inFlight = 0;
    m_counters->unsized = 0;
    m_counters->announced = 0;
}

size_t Transfers::Worker::onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Active *>(user);
    const size_t length = size * count;
    transfer->lastActivity = Clock::now();
    const QByteArrayView line(data, qsizetype(length));
    if (line.startsWith("HTTP/")) { // a status line: "HTTP/1.1 503 Service Unavailable"
        const QList<QByteArray> parts = line.toByteArray().trimmed().split(' ');
        transfer->reasonPhrase = parts.size() > 2
                                     ? QString::fromLatin1(parts.mid(2).join(' '))
                                     : QString();
    }
    return length;
}

size_t Transfers::Worker::onBody(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Active *>(user);
    const size_t length = size * count;
    transfer->lastActivity = Clock::now();
    return transfer->worker->receive(*transfer, data, length) ? length : 0;
}

// Returning false stops the transfer.
bool Transfers::Worker::receive(Active &transfer, const char *data, size_t length)
{
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300)
        return true; // an error page or a redirect's body is never kept
    if (!transfer.announcedRead) {
        transfer.announcedRead = true;
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        transfer.announced = qMax<qint64>(0, announced);
        m_counters->announced += transfer.announced;
    }
    if (length == 0)
        return true;
    const TransferJob &wanted = transfer.job.job;
    const qint64 limit = wanted.check.size > 0 ? wanted.check.size
                                             : (wanted.target.isEmpty() ? wanted.memoryLimit : 0);
    if (limit > 0 && transfer.received + qint64(length) > limit) {
        // More than the body may weigh: no use reading (or writing) the rest of it.
        transfer.tooLong = true;
        transfer.overCap = wanted.check.size <= 0;
        return false;
    }
    transfer.received += qint64(length);
    m_counters->inFlight += qint64(length);
    if (wanted.check.size <= 0)
        m_counters->unsized += qint64(length);
    if (transfer.sink) {
        transfer.sink->append(data, qint64(length));
        if (transfer.sink->failed) {
            // A full disk or similar: stop the transfer; it ends as a write failure.
            transfer.writeFailed = true;
            return false;
        }
    } else {
        transfer.body.append(data, qsizetype(length));
    }
    notice();
    return true;
}

Transfers::Worker::ActivePtr Transfers::Worker::take(Active *transfer)
{
    for (auto it = m_active.begin(); it != m_active.end(); ++it) {
        if (it->get() == transfer) {
            ActivePtr taken = std::move(*it);
            m_active.erase(it);
            return taken;
        }
    }
    return nullptr;
}

void Transfers::Worker::checkTimeouts()
{
    const Clock::time_point now = Clock::now();
    std::vector<Active *> stalled;
    for (const ActivePtr &transfer : m_active) {
        if (transfer->timeoutMs > 0
            && now - transfer->lastActivity > std::chrono::milliseconds(transfer->timeoutMs))
            stalled.push_back(transfer.get());
    }
    for (Active *transfer : stalled) {
        transfer->timedOut = true;
        finish(transfer, CURLE_OPERATION_TIMEDOUT);
    }
}

// Follows a redirect the way Qt's network stack did; false when it may not be followed.
bool Transfers::Worker::followRedirect(const ActivePtr &transfer, const char *location)
{
    const QUrl next = QUrl::fromEncoded(QByteArray(location));
    if (++transfer->redirects > kMaxRedirects) {
        fail(transfer, httpText("Too many redirects"), false, 0);
        return true;
    }
    if (!redirectAllowed(transfer->url, next, transfer->job.job.sameOriginOnly)) {
        fail(transfer, httpText("Insecure redirect"), false, 0);
        return true;
    }
    transfer->url = next;
    transfer->reasonPhrase.clear();
    transfer->lastActivity = Clock::now();
    curl_easy_setopt(transfer->easy, CURLOPT_URL, next.toEncoded().constData());
    applyProxy(transfer->easy, next);
    m_active.push_back(transfer);
    curl_multi_add_handle(m_multi, transfer->easy);
    return true;
}

void Transfers::Worker::finish(Active *done, int result)
{
    const ActivePtr transfer = take(done);
    if (!transfer)
        return;
    const auto code = CURLcode(result);
    curl_multi_remove_handle(m_multi, transfer->easy);
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && status >= 300 && status < 400) {
        char *location = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &location);
        if (location && followRedirect(transfer, location))
            return;
    }
    m_counters->announced -= transfer->announced;
    transfer->announced = 0;
    const TransferJob &wanted = transfer->job.job;
    TransferOutcome outcome;
    if (transfer->writeFailed) {
        outcome.result = TransferOutcome::WriteFailed;
        outcome.reason = transfer->sink->writeError;
    } else if (transfer->overCap) {
        // No checked size was asked for: the answer is simply larger than a body held in
        // memory may be, and will be again on another try.
        fail(transfer, tooLargeText(wanted.memoryLimit), false, 0);
        return;
    } else if (transfer->tooLong) {
        retryOrFail(transfer, mismatchText(), true, 0);
        return;
    } else if (transfer->timedOut) {
        fail(transfer, timeoutText(), isTransient(m_policy, 0, Failure::Timeout), 0);
        return;
    } else if (code != CURLE_OK) {
        Failure failure = Failure::Unknown;
        QString reason;
        const QString detail = transfer->error[0] ? QString::fromUtf8(transfer->error)
                                                  : QString::fromUtf8(curl_easy_strerror(code));
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            failure = Failure::Final;
            reason = httpText("Host %1 not found").arg(transfer->url.host());
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            failure = Failure::Final;
            reason = httpText("Connection refused");
            break;
        case CURLE_OPERATION_TIMEDOUT:
            failure = Failure::Timeout;
            reason = timeoutText();
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            failure = Failure::ConnectionCut;
            reason = httpText("Connection closed");
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            failure = Failure::Final;
            reason = httpText("SSL handshake failed: %1").arg(detail);
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            failure = Failure::Final;
            reason = QCoreApplication::translate("QNetworkReply", "Protocol \"%1\" is unknown")
                         .arg(transfer->url.scheme());
            break;
        default:
            reason = detail;
            break;
        }
        fail(transfer, reason, isTransient(m_policy, int(status), failure), int(status));
        return;
    } else if (status < 200 || status >= 300) {
        const QString reason =
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(transfer->url.toString(), transfer->reasonPhrase);
        fail(transfer, reason, isTransient(m_policy, int(status), Failure::Final), int(status));
        return;
    } else if (!transfer->sink) {
        const bool digestDiffers =
            !wanted.check.digest.isEmpty()
            && !Digest::sameHex(Digest::hex(transfer->body, wanted.check.algorithm), wanted.check.digest);
        if (digestDiffers || (wanted.check.size > 0 && transfer->body.size() != wanted.check.size)) {
            retryOrFail(transfer, mismatchText(), true, 0);
            return;
        }
        outcome.result = TransferOutcome::Done;
        outcome.body = std::exchange(transfer->body, {});
        outcome.bytes = outcome.body.size();
    } else {
        switch (transfer->sink->finish(wanted.check)) {
        case SinkResult::Committed:
            outcome.result = TransferOutcome::Done;
            outcome.bytes = transfer->received;
            break;
        case SinkResult::Mismatch:
            retryOrFail(transfer, mismatchText(), true, 0);
            return;
        case SinkResult::WriteFailed:
            outcome.result = TransferOutcome::WriteFailed;
            outcome.reason = transfer->sink->writeError;
            break;
        case SinkResult::CommitFailed:
        case SinkResult::Discarded:
            outcome.result = TransferOutcome::SaveFailed;
            break;
        }
    }
    if (transfer->sink)
        transfer->sink->discard();
    // Its bytes leave the count on the owner's thread, together with the answer, so the
    // owner never sees them gone before it has counted them as done.
    answer(transfer->job, outcome, transfer->received);
}

// A try that failed on the network or by the server's answer.
void Transfers::Worker::fail(const ActivePtr &transfer, const QString &reason, bool transient, int httpStatus)
{
    if (transient) {
        retryOrFail(transfer, reason, false, httpStatus);
        return;
    }
    m_counters->announced -= transfer->announced;
    transfer->announced = 0;
    if (transfer->sink)
        transfer->sink->discard();
    TransferOutcome outcome;
    outcome.reason = reason;
    outcome.httpStatus = httpStatus;
    answer(transfer->job, outcome, transfer->received);
}

// The try's bytes no longer count as in flight.
void Transfers::Worker::forget(const ActivePtr &transfer)
{
    m_counters->inFlight -= transfer->received;
    if (transfer->job.job.check.size <= 0)
        m_counters->unsized -= transfer->received;
}

void Transfers::Worker::retryOrFail(const ActivePtr &transfer, const QString &reason, bool mismatch, int httpStatus)
{
    m_counters->announced -= transfer->announced;
    transfer->announced = 0;
    if (transfer->sink)
        transfer->sink->discard();
    forget(transfer);
    Job job = transfer->job;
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
    toOwner([owner = m_owner, job]() { owner->retry(job); });
}

void Transfers::Worker::answer(const Job &job, const TransferOutcome &outcome, qint64 received)
{
    const qint64 unsized = job.job.check.size <= 0 ? received : 0;
    toOwner([owner = m_owner, id = job.id, generation = job.generation, outcome, received, unsized]() {
        owner->deliver(id, generation, outcome, received, unsized);
    });
}

// Bytes arrived: the owner hears of it with its next batch, or in one of its own at most every
// kNoticeMs (each wakes the owner's thread; answers come at once and carry the count anyway).
void Transfers::Worker::notice()
{
    const Clock::time_point now = Clock::now();
    if (now - m_lastNotice < std::chrono::milliseconds(kNoticeMs)) {
        m_counters->progressed = true; // read with the next batch
        return;
    }
    m_lastNotice = now;
    std::lock_guard<std::mutex> lock(m_counters->mutex);
    m_counters->progressed = true;
    if (!std::exchange(m_counters->posted, true))
        QMetaObject::invokeMethod(m_owner, [owner = m_owner]() { owner->onProgressNotice(); },
                                  Qt::QueuedConnection);
}

void Transfers::Worker::toOwner(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(m_counters->mutex);
    m_counters->outbox.push_back(std::move(task));
    if (!std::exchange(m_counters->posted, true))
        QMetaObject::invokeMethod(m_owner, [owner = m_owner]() { owner->onProgressNotice(); },
                                  Qt::QueuedConnection);
}
