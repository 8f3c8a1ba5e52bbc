// A small HTTPS/1.1 server on 127.0.0.1 for tests.
//
//   HttpsServer server;
//   QVERIFY2(server.start(&error), qPrintable(error));      // also trusts the test CA
//   server.route("/meta.json").body = R"({"a":1})";
//   server.route("POST", "/token").handler = [](const HttpsServer::Request &r) {
//       return HttpsServer::Response(200, r.body);
//   };
//   QNetworkRequest request(server.url("/meta.json"));
//
// Routes: route(path) answers every method; route(method, path) takes precedence for that
// method. A route path without '?' matches the request path whatever its query; one with
// '?' must equal the whole request target. HEAD is answered by the GET (or any-method)
// route without a body. Unknown paths answer 404 (text/plain "not found").
//
// Each answer is a Response: status, headers, body (or bodyFile streamed from disk),
// delayMs, stall, dropAfterBytes, redirectTo. A Route is itself the Response it gives,
// unless it has a handler (called for each request, at arrival) or a list of responses
// (one per request, the last one repeated).
//
// No header is added but Content-Length (unless the response sets its own), Location for
// redirects and "Connection: close" when the connection is about to close: in particular
// no Content-Type unless the test gives one.
//
// Qt 6.4's QNetworkAccessManager now and then sends a GET twice when it follows a redirect
// (POST is not affected): count requests to the redirect target, not to its source.
//
// Connections are persistent (HTTP/1.1 keep-alive, requests on one connection answered in
// order); bodies are written in chunks as the socket drains. Only ALPN "http/1.1" is
// offered, so clients never use HTTP/2. The destructor closes every connection.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>

class QSslServer;
class QSslSocket;

class HttpsServer : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        int index = 0;          // position in the log since the last clearLog()
        int connection = 0;     // id of the connection that carried it (1, 2, ...)
        QByteArray method;
        QString target;         // path with query, as sent
        Headers headers;
        QByteArray body;
        qint64 elapsedMs = 0;   // arrival, in ms since start()
        QDateTime receivedAt;   // arrival, wall clock
        int inFlight = 0;       // requests received but not fully answered, this one included

        QString path() const;   // target without the query
        QUrlQuery query() const;
        QByteArray header(const QByteArray &name) const; // case-insensitive; first match
        bool hasHeader(const QByteArray &name) const;
    };

    struct Response
    {
        Response(int status = 200, const QByteArray &body = {}, const Headers &headers = {})
            : status(status), headers(headers), body(body)
        {
        }
        // Replaces every header of that name (case-insensitive); returns *this.
        Response &setHeader(const QByteArray &name, const QByteArray &value);

        int status = 200;
        Headers headers;
        QByteArray body;
        QString bodyFile;            // when set, the body is this file, streamed from disk
                                     // (500 if it cannot be opened)
        int delayMs = 0;             // wait before answering
        bool stall = false;          // never answer; see closeStalled(), releaseStalled()
        qint64 dropAfterBytes = -1;  // >= 0: full Content-Length, then only that many body
                                     // bytes, then the connection is cut
        QString redirectTo;          // Location (absolute URL or path); status becomes 302
                                     // unless status is already 3xx
    };

    struct Route : Response
    {
        // route(path) = Response(404, "gone") sets the answer, keeping handler and responses.
        Route &operator=(const Response &response)
        {
            static_cast<Response &>(*this) = response;
            return *this;
        }

        std::function<Response(const Request &)> handler;
        QList<Response> responses;
        int served = 0;              // requests this route answered so far
    };

    explicit HttpsServer(QObject *parent = nullptr);
    ~HttpsServer() override;

    // Before start(): serve this certificate instead of the trusted test one.
    void useCertificate(const QSslCertificate &certificate, const QSslKey &key);
    // Listens on 127.0.0.1 with an ephemeral port; also calls TestCerts::trustTestCa().
    bool start(QString *error = nullptr);
    bool isListening() const;

    quint16 port() const;
    QUrl base() const;                                               // https://127.0.0.1:<port>
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QUrl localhostUrl(const QString &pathAndQuery = QStringLiteral("/")) const; // host "localhost"

    // References stay valid until clearRoutes() or destruction.
    Route &route(const QString &path);
    Route &route(const QByteArray &method, const QString &path);
    void clearRoutes();

    // Request log.
    QList<Request> requests() const;
    int requestCount() const;
    int requestCount(const QString &path) const; // same matching rule as routes, any method
    Request lastRequest(const QString &path = {}) const;
    int maxInFlight() const;                     // since start() or clearLog()
    int inFlight() const;
    int connectionCount() const;                 // connections accepted since start()
    void clearLog();
    // Spins the event loop until at least n requests are in the log.
    bool waitForRequests(int n, int timeoutMs = 5000);

    // Cuts every connection whose current request stalls. Note that QNetworkAccessManager
    // resends a GET once when its connection closes before any answer: change the route
    // first if that second try should succeed.
    void closeStalled();
    // Answers the stalled requests for `path` (same matching rule as routes) as their response
    // would be without the stall; returns how many. Lets a test free held slots one at a time.
    int releaseStalled(const QString &path);

Q_SIGNALS:
    void requestReceived(const HttpsServer::Request &request);

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void onNewConnection();
    void onReadyRead(const ConnectionPtr &c);
    void onClosed(const ConnectionPtr &c);
    void accept(const ConnectionPtr &c, Request request, bool close);
    Response resolve(const Request &request);
    void startNext(const ConnectionPtr &c);
    void beginResponse(const ConnectionPtr &c);
    void pump(const ConnectionPtr &c);
    void finishRequest(const ConnectionPtr &c);
    void cut(const ConnectionPtr &c);
    void sendError(const ConnectionPtr &c, int status);
    ConnectionPtr find(int id) const;
    static bool matches(const QString &routePath, const QString &target);

    QSslServer *m_server = nullptr;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QElapsedTimer m_clock;
    std::map<QPair<QByteArray, QString>, Route> m_routes; // method "" = any method
    std::map<int, ConnectionPtr> m_connections;
    QList<Request> m_log;
    int m_nextConnectionId = 1;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    int m_connectionCount = 0;
};
