/*
 * Runs a small HTTPS/1.1 test server. Each accepted TLS socket gets a Connection record, and
 * onReadyRead parses requests out of that record's input buffer. accept logs each request and
 * queues its answer, which resolve takes from the route table at arrival. startNext,
 * beginResponse, pump and finishRequest then answer the queue front, one request at a time per
 * connection. The shared state is m_connections (keyed by id), m_log and the in-flight counters.
 * The socket's bytesWritten signals keep the body writes going, and sendError and cut mark a
 * connection broken so that later input is dropped.
 */
#include "httpsserver.h"

#include "testcerts.h"

#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace {

// If no blank line has been found once the buffer passes 1 MiB, the request is answered with 431.
constexpr qint64 kMaxHeaderBytes = 1024 * 1024;
// pump reads at most this much per write, and writes only while the socket's unsent plain plus
// encrypted bytes stay below the high-water mark, so a large file is read piece by piece as the
// socket drains.
constexpr qint64 kChunkBytes = 64 * 1024;
constexpr qint64 kHighWaterBytes = 256 * 1024; // refill below this much unsent data

// Gives the text for the status line; any code not listed gets the word "Status", so tests can
// send any number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Returns the index of the first header whose name matches ignoring case, or -1; Request lookups,
// setHeader and beginResponse all use it.
int findHeader(const HttpsServer::Headers &headers, const QByteArray &name)
{
    for (int i = 0; i < headers.size(); ++i) {
        if (headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

// ---------------------------------------------------------------- Request / Response

QString HttpsServer::Request::path() const
{
    // Keeps everything before the first '?', so "/a?b=1" gives "/a" and a target without '?' comes
    // back whole.
    return target.section(QLatin1Char('?'), 0, 0);
}

QUrlQuery HttpsServer::Request::query() const
{
    const int q = target.indexOf(QLatin1Char('?'));
    // Takes the text after the first '?'; a target with no '?' gives an empty query.
    return q < 0 ? QUrlQuery() : QUrlQuery(target.mid(q + 1));
}

QByteArray HttpsServer::Request::header(const QByteArray &name) const
{
    const int i = findHeader(headers, name);
    return i < 0 ? QByteArray() : headers.at(i).second;
}

bool HttpsServer::Request::hasHeader(const QByteArray &name) const
{
    return findHeader(headers, name) >= 0;
}

HttpsServer::Response &HttpsServer::Response::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Searches again after each removal because removing shifts the indices; every match goes,
    // then the header is appended once, last, with the name spelled as given.
    for (int i; (i = findHeader(headers, name)) >= 0;)
        headers.removeAt(i);
    headers.append({name, value});
    return *this;
}

// ---------------------------------------------------------------- connection state

struct HttpsServer::Connection
{
    // One queued answer, resolved when its request arrives, so a handler runs at arrival and not
    // when the answer is sent.
    struct Pending
    {
        Response response;
        QString target;      // of the request it answers
        bool head = false;   // HEAD: no body
        bool close = false;  // close the connection after this answer
    };

    // Key into m_connections; delay timers look the connection up by this id, so a connection
    // closed meanwhile is not answered.
    int id = 0;
    // Becomes null once the socket is deleted, which is why it is checked before every use.
    QPointer<QSslSocket> socket;
    // Set once, by onClosed or the destructor; it keeps onClosed from running twice when
    // disconnected, errorOccurred and destroyed all fire.
    bool closed = false;
    bool broken = false;     // a malformed request was answered; ignore further input

    // Parsing.
    QByteArray in;
    // Both offsets stay -1 until the headers of the next request have been parsed.
    qint64 headerEnd = -1;   // offset of the body of the request being read
    qint64 expected = -1;    // offset just past that body
    // Holds the parsed headers while the body is still arriving over later readyRead calls.
    Request partial;
    bool partialClose = false; // the request being read asks to close the connection

    // Answering, one request at a time in arrival order.
    std::deque<Pending> pending;
    bool busy = false;       // pending.front() is being answered (or delayed, or stalled)
    // The front answer has stall set; closeStalled and releaseStalled look for this flag.
    bool stalled = false;
    // True from the moment the head is written until every body byte is queued; pump does nothing
    // otherwise.
    bool sending = false;
    // The body comes from data (read at offset) or from file (read in order); remaining counts the
    // body bytes still to write.
    QByteArray data;
    std::unique_ptr<QFile> file;
    qint64 offset = 0;
    qint64 remaining = 0;
    // dropAfterBytes was set: once remaining reaches zero the connection is cut instead of the
    // request being finished.
    bool cutAfter = false;
};

// ---------------------------------------------------------------- HttpsServer

HttpsServer::HttpsServer(QObject *parent) : QObject(parent)
{
}

HttpsServer::~HttpsServer()
{
    // Works on a copy and empties the map first, and disconnects each socket from this before
    // aborting it, so no slot runs onClosed against the map being walked.
    const auto connections = m_connections;
    m_connections.clear();
    for (const auto &entry : connections) {
        const ConnectionPtr &c = entry.second;
        c->closed = true;
        if (QSslSocket *s = c->socket) {
            s->disconnect(this);
            s->abort();
            delete s;
        }
    }
    if (m_server) {
        m_server->disconnect(this);
        m_server->close();
        delete m_server; // and sockets still in their handshake
        m_server = nullptr;
    }
}

void HttpsServer::useCertificate(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
}

bool HttpsServer::start(QString *error)
{
    // An already listening server returns true at once and keeps its old certificate.
    if (isListening())
        return true;
    QString why;
    if (!TestCerts::trustTestCa(&why)) {
        if (error)
            *error = QStringLiteral("test certificates: %1").arg(why);
        return false;
    }
    // The test certificate and key are used unless useCertificate gave a non-null certificate.
    const QSslCertificate certificate = m_certificate.isNull() ? TestCerts::serverCertificate() : m_certificate;
    const QSslKey key = m_certificate.isNull() ? TestCerts::serverKey() : m_key;

    QSslConfiguration config;
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    // Clients are not asked for certificates.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});

    // Replaces a server object left from an earlier start that is no longer listening.
    delete m_server;
    m_server = new QSslServer(this);
    m_server->setSslConfiguration(config);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsServer::onNewConnection);
    // Port 0 makes the system pick a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // Request elapsedMs values count from here.
    m_clock.start();
    return true;
}

bool HttpsServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 HttpsServer::port() const
{
    // Before a successful start this is 0, so base() and url() then name port 0.
    return m_server ? m_server->serverPort() : 0;
}

QUrl HttpsServer::base() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port()));
}

QUrl HttpsServer::url(const QString &pathAndQuery) const
{
    const QString p = pathAndQuery.startsWith(QLatin1Char('/')) ? pathAndQuery : QLatin1Char('/') + pathAndQuery;
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(p));
}

QUrl HttpsServer::localhostUrl(const QString &pathAndQuery) const
{
    QUrl u = url(pathAndQuery);
    u.setHost(QStringLiteral("localhost"));
    return u;
}

HttpsServer::Route &HttpsServer::route(const QString &path)
{
    // The empty method is the any-method key; std::map::operator[] creates a default Route (200,
    // empty body) on first use and returns the same Route afterwards.
    return m_routes[{QByteArray(), path}];
}

HttpsServer::Route &HttpsServer::route(const QByteArray &method, const QString &path)
{
    // The method is upper-cased, as parsed request methods are, so "post" and "POST" name one
    // route.
    return m_routes[{method.toUpper(), path}];
}

void HttpsServer::clearRoutes()
{
    m_routes.clear();
}

// A route with '?' needs the exact target, otherwise only paths are compared: "/a" matches
// "/a?x=1", but "/a?x=1" does not match "/a?x=2".
bool HttpsServer::matches(const QString &routePath, const QString &target)
{
    if (routePath.contains(QLatin1Char('?')))
        return routePath == target;
    return routePath == target.section(QLatin1Char('?'), 0, 0);
}

QList<HttpsServer::Request> HttpsServer::requests() const
{
    return m_log;
}

int HttpsServer::requestCount() const
{
    return m_log.size();
}

int HttpsServer::requestCount(const QString &path) const
{
    return int(std::count_if(m_log.cbegin(), m_log.cend(),
                             [&](const Request &r) { return matches(path, r.target); }));
}

HttpsServer::Request HttpsServer::lastRequest(const QString &path) const
{
    for (auto it = m_log.crbegin(); it != m_log.crend(); ++it) {
        // An empty path returns the newest request of any kind; if nothing matches, a default
        // Request with an empty target comes back.
        if (path.isEmpty() || matches(path, it->target))
            return *it;
    }
    return {};
}

int HttpsServer::maxInFlight() const
{
    return m_maxInFlight;
}

int HttpsServer::inFlight() const
{
    return m_inFlight;
}

int HttpsServer::connectionCount() const
{
    return m_connectionCount;
}

void HttpsServer::clearLog()
{
    m_log.clear();
    // The maximum is reset to the current count, not zero, so requests still open count towards
    // later peaks.
    m_maxInFlight = m_inFlight;
}

bool HttpsServer::waitForRequests(int n, int timeoutMs)
{
    // Processes events while waiting; returns false if the timeout passes first.
    return QTest::qWaitFor([&] { return m_log.size() >= n; }, timeoutMs);
}

void HttpsServer::closeStalled()
{
    // The sockets are gathered first because aborting one can run onClosed, which erases from
    // m_connections; QPointer skips sockets deleted in between.
    QList<QPointer<QSslSocket>> sockets;
    for (const auto &entry : m_connections) {
        if (entry.second->stalled)
            sockets.append(entry.second->socket);
    }
    for (const auto &s : sockets) {
        if (s)
            s->abort();
    }
}

int HttpsServer::releaseStalled(const QString &path)
{
    QList<ConnectionPtr> held;
    for (const auto &entry : m_connections) {
        const ConnectionPtr &c = entry.second;
        // Only the front answer matters, since it is the only one a connection is working on.
        if (c->stalled && !c->pending.empty() && matches(path, c->pending.front().target))
            held.append(c);
    }
    for (const ConnectionPtr &c : held) {
        // The stall is cleared on the queued answer too, and beginResponse is called directly, so
        // delayMs is skipped and busy stays true.
        c->stalled = false;
        c->pending.front().response.stall = false;
        beginResponse(c);
    }
    return int(held.size());
}

HttpsServer::ConnectionPtr HttpsServer::find(int id) const
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second;
}

void HttpsServer::onNewConnection()
{
    // Takes every waiting connection per signal; anything that is not a QSslSocket is skipped.
    while (m_server && m_server->hasPendingConnections()) {
        auto *s = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (!s)
            continue;
        // Turns off Nagle's algorithm so small answers go out without waiting for more data.
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto c = std::make_shared<Connection>();
        c->id = m_nextConnectionId++;
        c->socket = s;
        m_connections[c->id] = c;
        ++m_connectionCount;

        connect(s, &QIODevice::readyRead, this, [this, c] { onReadyRead(c); });
        // Pumping on both plain and encrypted writes resumes the body whenever either backlog
        // drops.
        connect(s, &QIODevice::bytesWritten, this, [this, c] { pump(c); });
        connect(s, &QSslSocket::encryptedBytesWritten, this, [this, c] { pump(c); });
        connect(s, &QAbstractSocket::disconnected, this, [this, c] { onClosed(c); });
        connect(s, &QAbstractSocket::errorOccurred, this, [this, c] {
            // Only an error on a socket that is gone or unconnected closes the connection.
            if (!c->socket || c->socket->state() == QAbstractSocket::UnconnectedState)
                onClosed(c);
        });
        connect(s, &QObject::destroyed, this, [this, c] { onClosed(c); });

        // The socket may already be disconnected, or may hold data that arrived before these
        // connections were made, and that readyRead will not come again.
        if (s->state() != QAbstractSocket::ConnectedState)
            onClosed(c);
        else if (s->bytesAvailable() > 0)
            onReadyRead(c);
    }
}

void HttpsServer::onClosed(const ConnectionPtr &c)
{
    if (c->closed)
        return;
    c->closed = true;
    // Every queued request on the connection, including the one being answered, leaves the
    // in-flight count; three queued requests lower it by three.
    m_inFlight -= int(c->pending.size());
    c->pending.clear();
    c->file.reset();
    c->sending = false;
    m_connections.erase(c->id);
    // Deleted later because this runs inside the socket's own signals.
    if (c->socket)
        c->socket->deleteLater();
}

void HttpsServer::sendError(const ConnectionPtr &c, int status)
{
    // Marking the connection broken and dropping the buffer makes onReadyRead ignore whatever
    // follows; the bad request is never logged.
    c->broken = true;
    c->in.clear();
    if (!c->socket)
        return;
    c->socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    c->socket->disconnectFromHost();
}

void HttpsServer::onReadyRead(const ConnectionPtr &c)
{
    if (c->closed || !c->socket)
        return;
    // The socket is drained even when broken, so its buffer does not fill.
    const QByteArray data = c->socket->readAll();
    if (c->broken)
        return;
    c->in += data;
    // One read can hold several pipelined requests; each pass handles one.
    for (;;) {
        if (c->headerEnd < 0) {
            // Only CRLF CRLF ends the headers; a request using bare LF stays unparsed until the
            // size cap.
            const qint64 end = c->in.indexOf("\r\n\r\n");
            if (end < 0) {
                if (c->in.size() > kMaxHeaderBytes)
                    sendError(c, 431);
                return;
            }
            // Splitting on '\n' leaves '\r' at each line's end, which trimmed() removes.
            const QList<QByteArray> lines = c->in.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            // Needs exactly three space-separated parts with a version starting "HTTP/1.", such as
            // "GET /a HTTP/1.1".
            if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
                sendError(c, 400);
                return;
            }
            Request r;
            r.method = requestLine.at(0).toUpper();
            r.target = QString::fromUtf8(requestLine.at(1));
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray &line = lines.at(i);
                const int colon = line.indexOf(':');
                // Lines with no colon, or starting with one, are skipped.
                if (colon <= 0)
                    continue;
                r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            if (r.hasHeader("Transfer-Encoding")) { // clients used in tests always send a length
                sendError(c, 501);
                return;
            }
            qint64 length = 0;
            if (r.hasHeader("Content-Length")) {
                bool ok = false;
                // A length that is not a number or is negative gets 400.
                length = r.header("Content-Length").toLongLong(&ok);
                if (!ok || length < 0) {
                    sendError(c, 400);
                    return;
                }
            }
            // HTTP/1.0 closes unless asked otherwise; HTTP/1.1 keeps the connection.
            const QByteArray connection = r.header("Connection").toLower();
            c->partialClose = connection == "close"
                              || (requestLine.at(2) == "HTTP/1.0" && connection != "keep-alive");
            c->partial = r;
            // The +4 skips the blank line: with end = 100 and Content-Length 5, the body is bytes
            // 104 to 108 and expected is 109.
            c->headerEnd = end + 4;
            c->expected = c->headerEnd + length;
        }
        // The parsed headers are kept, so the next read resumes waiting for the body without
        // parsing again.
        if (c->in.size() < c->expected)
            return;
        Request r = std::move(c->partial);
        r.body = c->in.mid(c->headerEnd, c->expected - c->headerEnd);
        // Only the consumed bytes are removed, keeping any following request already received.
        c->in.remove(0, c->expected);
        c->headerEnd = c->expected = -1;
        c->partial = Request();
        accept(c, std::move(r), c->partialClose);
        // Answering can close or break the connection at once, and then no more requests are taken
        // from it.
        if (c->closed || c->broken)
            return;
    }
}

void HttpsServer::accept(const ConnectionPtr &c, Request request, bool close)
{
    // Position in the log, so numbering restarts at 0 after clearLog.
    request.index = m_log.size();
    request.connection = c->id;
    request.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    request.receivedAt = QDateTime::currentDateTime();
    request.inFlight = ++m_inFlight;
    m_maxInFlight = std::max(m_maxInFlight, m_inFlight);
    m_log.append(request);

    Connection::Pending p;
    // Resolving now gives handlers and served counters the arrival order, even while earlier
    // answers on this connection are still queued.
    p.response = resolve(request);
    p.target = request.target;
    p.head = request.method == "HEAD";
    p.close = close;
    c->pending.push_back(std::move(p));

    // Emitted after queueing, before the answer starts.
    emit requestReceived(request);
    startNext(c);
}

// Lookup order is the method itself, then GET for HEAD, then any method; each try checks the full
// target (when it has a query) before the path. HEAD "/a?x=1" tries HEAD, GET, then "" with
// "/a?x=1" before "/a" at each step.
HttpsServer::Response HttpsServer::resolve(const Request &request)
{
    const QString path = request.path();
    auto lookup = [&](const QByteArray &method) -> Route * {
        if (request.target.contains(QLatin1Char('?'))) {
            const auto it = m_routes.find({method, request.target});
            if (it != m_routes.end())
                return &it->second;
        }
        const auto it = m_routes.find({method, path});
        return it == m_routes.end() ? nullptr : &it->second;
    };
    Route *route = lookup(request.method);
    if (!route && request.method == "HEAD")
        route = lookup("GET");
    if (!route)
        route = lookup(QByteArray());
    if (!route)
        return Response(404, "not found\n", {{"Content-Type", "text/plain"}});

    // Every request that reaches the route counts, handler ones included.
    const int n = route->served++;
    if (route->handler)
        return route->handler(request);
    if (!route->responses.isEmpty())
        return route->responses.at(std::min(n, int(route->responses.size()) - 1));
    // Returns a copy of the Response part of the Route.
    return *route;
}

void HttpsServer::startNext(const ConnectionPtr &c)
{
    if (c->closed || c->busy || c->pending.empty())
        return;
    c->busy = true;
    const Response &r = c->pending.front().response;
    // busy stays true, so later requests on this connection wait behind the stall.
    if (r.stall) {
        c->stalled = true;
        return;
    }
    if (r.delayMs > 0) {
        const int id = c->id;
        // Captures the id, not the pointer, so a connection closed during the delay is not
        // answered.
        QTimer::singleShot(r.delayMs, this, [this, id] {
            if (const ConnectionPtr c = find(id))
                beginResponse(c);
        });
        return;
    }
    beginResponse(c);
}

void HttpsServer::beginResponse(const ConnectionPtr &c)
{
    if (c->closed || !c->socket || c->pending.empty())
        return;
    const Connection::Pending &p = c->pending.front();
    const Response &r = p.response;

    int status = r.status;
    Headers headers = r.headers;
    QByteArray body = r.body;
    std::unique_ptr<QFile> file;
    // Any status outside 3xx becomes 302; a Location set by the test is replaced.
    if (!r.redirectTo.isEmpty()) {
        if (status < 300 || status > 399)
            status = 302;
        const int i = findHeader(headers, "Location");
        if (i >= 0)
            headers.removeAt(i);
        headers.append({"Location", r.redirectTo.toUtf8()});
    }
    qint64 length = body.size();
    // bodyFile takes the place of body; if it cannot be opened the answer becomes a 500 naming the
    // file.
    if (!r.bodyFile.isEmpty()) {
        file = std::make_unique<QFile>(r.bodyFile);
        if (file->open(QIODevice::ReadOnly)) {
            length = file->size();
        } else {
            status = 500;
            body = "cannot open " + r.bodyFile.toUtf8() + '\n';
            length = body.size();
            file.reset();
        }
    }
    // 1xx, 204 and 304 answers carry no body, and no Content-Length is added to them.
    const bool noBody = status < 200 || status == 204 || status == 304;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &h : std::as_const(headers))
        head += h.first + ": " + h.second + "\r\n";
    // A Content-Length the response sets itself is sent as given.
    if (!noBody && findHeader(headers, "Content-Length") < 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (p.close)
        head += "Connection: close\r\n";
    head += "\r\n";

    c->data = body;
    c->file = std::move(file);
    c->offset = 0;
    // HEAD gets the full Content-Length but no body bytes.
    c->remaining = (p.head || noBody) ? 0 : length;
    c->cutAfter = r.dropAfterBytes >= 0;
    // With a 1000-byte body and dropAfterBytes 100, the head says 1000, 100 bytes go out, then the
    // connection is cut.
    if (c->cutAfter)
        c->remaining = std::min(c->remaining, r.dropAfterBytes);
    c->sending = true;
    // The head goes out before pump so the status line and headers come before any body bytes.
    c->socket->write(head);
    pump(c);
}

void HttpsServer::pump(const ConnectionPtr &c)
{
    if (c->closed || !c->sending || !c->socket)
        return;
    QSslSocket *s = c->socket;
    // Stops at the high-water mark; the next bytesWritten signal calls pump again to continue.
    while (c->remaining > 0 && s->bytesToWrite() + s->encryptedBytesToWrite() < kHighWaterBytes) {
        const qint64 n = std::min(kChunkBytes, c->remaining);
        if (c->file) {
            const QByteArray chunk = c->file->read(n);
            if (chunk.isEmpty()) { // the file shrank under us: the answer cannot be completed
                c->sending = false;
                cut(c);
                return;
            }
            s->write(chunk);
            c->remaining -= chunk.size();
        } else {
            s->write(c->data.constData() + c->offset, n);
            c->offset += n;
            c->remaining -= n;
        }
    }
    if (c->remaining > 0)
        return;
    if (c->cutAfter) {
        // Let what was promised reach the kernel, then cut the connection.
        if (s->bytesToWrite() + s->encryptedBytesToWrite() > 0)
            return;
        c->sending = false;
        cut(c);
        return;
    }
    c->sending = false;
    // Finishing needs only that every byte is queued on the socket, not that it was delivered.
    finishRequest(c);
}

// Called from inside the socket's own signals: aborting right there would pull the TLS
// state from under QSslSocket, so the cut happens on the next event-loop turn.
void HttpsServer::cut(const ConnectionPtr &c)
{
    // Set at once, so data arriving before the queued abort runs is ignored.
    c->broken = true;
    if (QSslSocket *s = c->socket)
        QMetaObject::invokeMethod(s, &QAbstractSocket::abort, Qt::QueuedConnection);
}

void HttpsServer::finishRequest(const ConnectionPtr &c)
{
    // Pops the finished answer and lowers the in-flight count, then either closes or starts the
    // next queued answer.
    const bool close = c->pending.front().close;
    c->pending.pop_front();
    --m_inFlight;
    c->busy = false;
    c->file.reset();
    c->data.clear();
    if (close) {
        // Requests already buffered or still arriving are ignored; onClosed later removes any left
        // in the queue from the in-flight count.
        c->broken = true;
        if (c->socket)
            c->socket->disconnectFromHost();
        return;
    }
    startNext(c);
}
