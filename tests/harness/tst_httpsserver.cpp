// The shared test harness itself: the local HTTPS server (seen through
// QNetworkAccessManager, with the test CA trusted the normal way) and the FakeGame jar.
#include "httpsserver.h"
#include "testenv.h"
#include "testcerts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Drives a local HTTPS test server through QNetworkAccessManager and runs the FakeGame jar under
// Java, checking what each reports. Each test gets a fresh manager and server from init, and
// cleanup destroys both. Requests go out through send, and finish waits for the reply and copies
// everything the assertions need into a Result. fetch joins the two steps for a plain request.
// initTestCase must succeed first, because every test relies on the test certificates it prepares.
struct Result
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    QUrl url;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QSslCertificate peer;
    bool http2 = false;
    // Measured from the moment finish starts waiting, not from the moment the request was sent, so
    // callers call finish right after send.
    qint64 elapsedMs = 0;
};

// Hex-encoded, so the digest compares as readable text and can be sent back as a response body.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// JAVA_HOME wins only when bin/java exists under it; otherwise PATH is searched, and an empty
// result makes the Java test fail with "java not found".
QString javaExecutable()
{
    const QString home = qEnvironmentVariable("JAVA_HOME");
    if (!home.isEmpty() && QFile::exists(home + QStringLiteral("/bin/java")))
        return home + QStringLiteral("/bin/java");
    return QStandardPaths::findExecutable(QStringLiteral("java"));
}

} // namespace

class TestHttpsServer : public QObject
{
    Q_OBJECT

private:
    // Recreated in init for every test, so connections kept alive by one test never count toward
    // another test's connectionCount.
    std::unique_ptr<QNetworkAccessManager> nam;
    // Fresh per test, so routes, the request log and the counters all start empty.
    std::unique_ptr<HttpsServer> server;

    // GET and HEAD use their dedicated calls and ignore body; any other verb goes through
    // sendCustomRequest with body. The caller owns the returned reply until finish takes it.
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb = "GET",
                        const QByteArray &body = {})
    {
        if (verb == "GET")
            return nam->get(request);
        if (verb == "HEAD")
            return nam->head(request);
        return nam->sendCustomRequest(request, verb, body);
    }

    // A generous bound: a loaded machine, or a sanitizer build, moves 20 MiB through TLS slowly.
    static Result finish(QNetworkReply *reply, int timeoutMs = 120000)
    {
        QElapsedTimer clock;
        clock.start();
        // Owning the reply here deletes it on every path out, including after a timeout.
        std::unique_ptr<QNetworkReply> owner(reply);
        // A reply that has already finished has emitted its signal, so waiting on a new spy would
        // only run into the timeout.
        if (!reply->isFinished()) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            // A timeout only warns; the snapshot is still taken, so the test's own comparisons
            // report what went wrong.
            if (!finished.wait(timeoutMs))
                qWarning("reply to %s did not finish", qPrintable(reply->url().toString()));
        }
        Result r;
        r.error = reply->error();
        r.errorString = reply->errorString();
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An aborted or closed reply is no longer open, and then the body stays empty.
        if (reply->isOpen())
            r.body = reply->readAll();
        r.url = reply->url();
        // Names are lowered so tests can look headers up without matching the server's casing; a
        // repeated name keeps its last value.
        for (const auto &h : reply->rawHeaderPairs())
            r.headers.insert(h.first.toLower(), h.second);
        // Stays null when the handshake failed.
        r.peer = reply->sslConfiguration().peerCertificate();
        r.http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
        r.elapsedMs = clock.elapsed();
        return r;
    }

    // A bare request with no attributes, so the manager's default redirect policy applies.
    Result fetch(const QUrl &url, const QByteArray &verb = "GET", const QByteArray &body = {})
    {
        return finish(send(QNetworkRequest(url), verb, body));
    }

private slots:
    // Runs once before every test. TestCerts::ensure reports any failure in its error text.
    void initTestCase()
    {
        QString error;
        QVERIFY2(TestCerts::ensure(&error), qPrintable(error));
        QVERIFY(!TestCerts::caCertificate().isNull());
        QVERIFY(!TestCerts::serverKey().isNull());
        QVERIFY(!TestCerts::untrustedKey().isNull());
        QVERIFY(QFile::exists(TestCerts::caCertificatePath()));
        QVERIFY(!TestCerts::untrustedCertificate().isNull());
        // The untrusted pair must really differ, otherwise the refusal test would not prove
        // anything about trust.
        QVERIFY(TestCerts::untrustedCertificate() != TestCerts::serverCertificate());
    }

    void init()
    {
        nam = std::make_unique<QNetworkAccessManager>();
        server = std::make_unique<HttpsServer>();
    }

    void cleanup()
    {
        server.reset();
        nam.reset();
    }

    void servesWithTrustedTestCa_data()
    {
        QTest::addColumn<bool>("localhost");
        QTest::newRow("127.0.0.1") << false;
        QTest::newRow("localhost") << true;
    }

    // Runs once with the numeric address and once with the name localhost; both must pass
    // verification against the server certificate, although base() always uses 127.0.0.1.
    void servesWithTrustedTestCa()
    {
        QFETCH(bool, localhost);
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        QVERIFY(server->port() > 0);
        QCOMPARE(server->base().toString(), QStringLiteral("https://127.0.0.1:%1").arg(server->port()));

        // route hands back a reference, so fields set afterwards are what the server serves.
        auto &route = server->route("/hello");
        route.status = 201;
        route.body = "hi there";
        route.headers = {{"Content-Type", "text/plain"}, {"X-Quill", "yes"}};

        const Result r = fetch(localhost ? server->localhostUrl("/hello?x=1") : server->url("/hello?x=1"));
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.status, 201);
        QCOMPARE(r.body, QByteArray("hi there"));
        QCOMPARE(r.headers.value("content-type"), QByteArray("text/plain"));
        QCOMPARE(r.headers.value("x-quill"), QByteArray("yes"));
        QCOMPARE(r.peer, TestCerts::serverCertificate());
        // The exchange is expected to stay on HTTP/1.1.
        QVERIFY(!r.http2);
        // The logged target keeps the query string exactly as it was sent.
        QCOMPARE(server->lastRequest().target, QStringLiteral("/hello?x=1"));
    }

    void refusesUntrustedCertificate()
    {
        // Swapped in before start, so the listener presents the untrusted pair from its very first
        // handshake.
        server->useCertificate(TestCerts::untrustedCertificate(), TestCerts::untrustedKey());
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        server->route("/hello").body = "must not arrive";

        const Result r = fetch(server->url("/hello"));
        QCOMPARE(r.error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(r.body.isEmpty());
        // The handshake fails before any request is parsed, so nothing is logged and the body
        // never leaves the server.
        QCOMPARE(server->requestCount(), 0);
    }

    // One client, one server, many requests: routing rules, HEAD framing and keep-alive.
    void routesByMethodPathAndQuery()
    {
        QVERIFY(server->start());
        server->route("/r").body = "any";
        server->route("POST", "/r").body = "post";
        server->route("/q?x=1").body = "exact query";
        server->route("/q").body = "plain q";
        server->route("/empty").status = 204;
        server->route("/teapot") = HttpsServer::Response(418, "short and stout");

        // Runs in order over one manager. POST picks its method-specific route and PUT falls back
        // to the any-method one. /q?x=1 matches the exact-query route and /q?x=2 the plain path.
        // Unknown paths get the "not found\n" 404.
        const struct
        {
            QByteArray verb;
            QString target;
            int status;
            QByteArray body;
        } cases[] = {
            {"GET", "/r", 200, "any"},
            {"POST", "/r", 200, "post"},
            {"PUT", "/r", 200, "any"},
            {"HEAD", "/r", 200, ""},
            {"GET", "/r?anything=1", 200, "any"},
            {"GET", "/q?x=1", 200, "exact query"},
            {"GET", "/q?x=2", 200, "plain q"},
            {"GET", "/empty", 204, ""},
            {"GET", "/teapot", 418, "short and stout"},
            {"GET", "/missing", 404, "not found\n"},
            {"GET", "/r", 200, "any"},
        };
        for (const auto &c : cases) {
            // Verbs other than GET and HEAD carry the body "x", so PUT and POST really send
            // content.
            const Result r = fetch(server->url(c.target), c.verb, c.verb == "GET" || c.verb == "HEAD" ? QByteArray() : "x");
            const QByteArray what = c.verb + ' ' + c.target.toUtf8();
            QVERIFY2(r.status == c.status, (what + " gave " + QByteArray::number(r.status)).constData());
            QVERIFY2(r.body == c.body, (what + " gave " + r.body).constData());
        }
        // Eleven cases, eleven logged requests.
        QCOMPARE(server->requestCount(), int(std::size(cases)));
        // A path without a query counts every query on it: GET, POST, PUT, HEAD, GET ?anything=1
        // and the final GET make 6.
        QCOMPARE(server->requestCount("/r"), 6);
        QCOMPARE(server->requestCount("/q?x=1"), 1);
        // All eleven on one socket shows that each response, including the bodiless HEAD and the
        // 204, was framed so the client could reuse the connection.
        QCOMPARE(server->connectionCount(), 1); // persistent connection, HEAD framed correctly
        QCOMPARE(server->inFlight(), 0);
    }

    void responseSequenceRepeatsItsLast()
    {
        QVERIFY(server->start());
        // Responses are used one per request in order, and the last one repeats: four fetches give
        // 503, 500, 200, 200, and served counts all 4.
        server->route("/flaky").responses = {HttpsServer::Response(503, "busy"),
                                             HttpsServer::Response(500, "oops"),
                                             HttpsServer::Response(200, "ok")};
        const QList<int> expected = {503, 500, 200, 200};
        for (int status : expected)
            QCOMPARE(fetch(server->url("/flaky")).status, status);
        QCOMPARE(server->route("/flaky").served, 4);
    }

    // The handler sees the parsed request (here an 8 MB upload) and answers dynamically.
    void handlerAnswersFromRequest()
    {
        QVERIFY(server->start());
        // The handler's return value is the answer: the hex SHA-256 of the received body, with its
        // size in X-Length.
        server->route("POST", "/upload").handler = [](const HttpsServer::Request &request) {
            HttpsServer::Response response(200, sha256(request.body));
            response.setHeader("X-Length", QByteArray::number(request.body.size()));
            return response;
        };
        const QByteArray upload = randomBytes(8 * 1024 * 1024, 7);
        const Result r = fetch(server->url("/upload"), "POST", upload);
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.body, sha256(upload));
        QCOMPARE(r.headers.value("x-length"), QByteArray::number(upload.size()));
        // lastRequest takes a path and shows that the logged request kept the whole 8 MiB body.
        QCOMPARE(server->lastRequest("/upload").body.size(), upload.size());
    }

    void requestLogRecordsEverything()
    {
        QVERIFY(server->start());
        QSignalSpy received(server.get(), &HttpsServer::requestReceived);
        server->route("POST", "/token").body = "{}";
        // Set one second early, so a coarse clock cannot place receivedAt before it.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

        QNetworkRequest request(server->url("/token?grant=device&x=%20y"));
        request.setRawHeader("X-Client-Id", "abc");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QCOMPARE(finish(send(request, "POST", "code=42&user=steve")).status, 200);
        // The route is registered for POST only, so this GET gets a 404 but is still logged.
        QCOMPARE(fetch(server->url("/token")).status, 404); // GET has no route

        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(received.count(), 2);
        const HttpsServer::Request first = server->requests().at(0);
        QCOMPARE(first.index, 0);
        QCOMPARE(first.method, QByteArray("POST"));
        // The %20 stays encoded in target, while path() and query() give the parsed parts.
        QCOMPARE(first.target, QStringLiteral("/token?grant=device&x=%20y"));
        QCOMPARE(first.path(), QStringLiteral("/token"));
        QCOMPARE(first.query().queryItemValue(QStringLiteral("grant")), QStringLiteral("device"));
        QCOMPARE(first.header("x-client-id"), QByteArray("abc"));
        // Header lookups ignore case both ways.
        QCOMPARE(first.header("CONTENT-TYPE"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!first.hasHeader("X-Absent"));
        QCOMPARE(first.body, QByteArray("code=42&user=steve"));
        // inFlight records how many requests were open when this one arrived, itself included.
        QCOMPARE(first.inFlight, 1);
        QVERIFY(first.receivedAt >= before && first.receivedAt <= QDateTime::currentDateTime());

        const HttpsServer::Request second = server->lastRequest();
        QCOMPARE(second.method, QByteArray("GET"));
        QVERIFY(second.body.isEmpty());
        QVERIFY(second.elapsedMs >= first.elapsedMs);
        QCOMPARE(server->requestCount("/token"), 2);
        // A target with a query counts only exact matches, while the plain path above counts both.
        QCOMPARE(server->requestCount("/token?grant=device&x=%20y"), 1);

        // clearLog empties the log and resets maxInFlight, and lastRequest then returns a default
        // Request with an empty method.
        server->clearLog();
        QCOMPARE(server->requestCount(), 0);
        QCOMPARE(server->maxInFlight(), 0);
        QCOMPARE(server->lastRequest().method, QByteArray());
    }

    void delayedRequestsOverlap()
    {
        QVERIFY(server->start());
        const int delay = 400;
        server->route("/slow").delayMs = delay;
        server->route("/slow").body = "late";

        QElapsedTimer clock;
        clock.start();
        QList<QNetworkReply *> replies;
        // All four are sent before any is awaited, so the manager opens several parallel
        // connections to the same host.
        for (int i = 0; i < 4; ++i)
            replies.append(send(QNetworkRequest(server->url(QStringLiteral("/slow?i=%1").arg(i)))));
        for (QNetworkReply *reply : replies) {
            const Result r = finish(reply);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, QByteArray("late"));
        }
        const qint64 total = clock.elapsed();
        // At least one delay must pass, with 10 ms of slack for timer rounding.
        QVERIFY2(total >= delay - 10, qPrintable(QString::number(total)));
        // Served side by side: more than one request was waiting out its delay at once (the
        // total time would prove nothing on a busy machine).
        QVERIFY2(server->maxInFlight() > 1, qPrintable(QString::number(server->maxInFlight())));
        QVERIFY(server->connectionCount() > 1);
        QCOMPARE(server->inFlight(), 0);
    }

    void redirectIsFollowed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expectedStatus");
        // A status of 200 is not a redirect status, so with redirectTo set the client sees 302, as
        // expectedStatus records; 301 and 307 pass through unchanged.
        QTest::newRow("absolute, default status") << "absolute" << 200 << 302;
        QTest::newRow("path, 301") << "path" << 301 << 301;
        QTest::newRow("localhost, 307") << "localhost" << 307 << 307;
    }

    void redirectIsFollowed()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(int, expectedStatus);
        QVERIFY(server->start());
        auto &start = server->route("/start");
        start.status = status;
        start.redirectTo = kind == "absolute"    ? server->url("/final").toString()
                           : kind == "localhost" ? server->localhostUrl("/final").toString()
                                                 : QStringLiteral("/final");
        server->route("/final").body = "arrived";

        QNetworkRequest request(server->url("/start"));
        QNetworkReply *reply = send(request);
        // Connected before the event loop runs, so the redirected signal from this reply is still
        // caught.
        QSignalSpy hops(reply, &QNetworkReply::redirected);
        const Result r = finish(reply);
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.body, QByteArray("arrived"));
        QCOMPARE(r.url.path(), QStringLiteral("/final"));
        QCOMPARE(hops.count(), 1);
        // Qt 6.4's client now and then sends a followed GET a second time, so only the
        // target's count is exact.
        QVERIFY(server->requestCount("/start") >= 1);
        QCOMPARE(server->requestCount("/final"), 1);

        // What the client saw before following it.
        QNetworkRequest manual(server->url("/start"));
        // Manual policy leaves the raw 3xx and its Location header for inspection.
        manual.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const Result raw = finish(send(manual));
        QCOMPARE(raw.status, expectedStatus);
        // The Location header must echo redirectTo byte for byte.
        QCOMPARE(raw.headers.value("location"), start.redirectTo.toUtf8());
    }

    void dropAfterBytesCutsTheBody()
    {
        QVERIFY(server->start());
        // Half a MiB, far more than the 1000 bytes that get through before the cut.
        const QByteArray full = randomBytes(512 * 1024, 3);
        auto &route = server->route("/cut");
        route.body = full;
        // The connection is closed after 1000 body bytes, so the client gets an error and at most
        // a prefix of the body.
        route.dropAfterBytes = 1000;

        const Result r = fetch(server->url("/cut"));
        QVERIFY2(r.error != QNetworkReply::NoError, qPrintable(r.errorString));
        QVERIFY(r.body.size() <= 1000);
        QVERIFY(full.startsWith(r.body));
        // Polled, because the server may notice the closed connection only after the client's
        // reply has finished.
        QTRY_COMPARE(server->inFlight(), 0);

        // The server is still fine for everyone else.
        server->route("/ok").body = "fine";
        QCOMPARE(fetch(server->url("/ok")).body, QByteArray("fine"));
    }

    void stallNeverAnswers()
    {
        QVERIFY(server->start());
        // A stalled route logs the request but sends no answer.
        server->route("/stall").stall = true;

        // A client with a transfer timeout gives up.
        QNetworkRequest request(server->url("/stall"));
        // A 300 ms transfer timeout; the elapsed check below allows 50 ms of timer slack.
        request.setTransferTimeout(300);
        const Result timedOut = finish(send(request));
        // Either error is accepted as the client giving up.
        QVERIFY2(timedOut.error == QNetworkReply::OperationCanceledError
                     || timedOut.error == QNetworkReply::TimeoutError,
                 qPrintable(timedOut.errorString));
        QVERIFY(timedOut.elapsedMs >= 250);
        QCOMPARE(server->requestCount("/stall"), 1);

        // Without one, the request stays in flight until the test cuts the connection;
        // the client then resends the GET once, which gets the route's new answer.
        QNetworkReply *reply = send(QNetworkRequest(server->url("/stall")));
        // The count includes the timed-out request, so 2 means the second GET has arrived; the
        // wait that follows shows that nothing answers it.
        QVERIFY(server->waitForRequests(2));
        QTest::qWait(200);
        QVERIFY(!reply->isFinished());
        QCOMPARE(server->inFlight(), 1);
        // Replaced before the connection is closed, so the resent GET is served 200 "released".
        // That makes 3 logged: timed out, stalled and resent.
        server->route("/stall") = HttpsServer::Response(200, "released");
        server->closeStalled();
        const Result released = finish(reply);
        QCOMPARE(released.error, QNetworkReply::NoError);
        QCOMPARE(released.body, QByteArray("released"));
        QCOMPARE(server->requestCount("/stall"), 3);
        QCOMPARE(server->inFlight(), 0);
    }

    // A stalled answer can be let go: only the requests of the path named, each with its own
    // response, on a connection that keeps serving afterwards.
    void releasedStallAnswers()
    {
        QVERIFY(server->start());
        // A stall can stay set, and the released request still gets the route's current body,
        // "held".
        server->route("/held").stall = true;
        server->route("/held").body = "held";
        server->route("/other").stall = true;
        QNetworkReply *held = send(QNetworkRequest(server->url("/held?a=1")));
        QNetworkReply *other = send(QNetworkRequest(server->url("/other")));
        QVERIFY(server->waitForRequests(2));
        QCOMPARE(server->releaseStalled("/nothing"), 0);
        // Releasing by path ignores the query (/held?a=1 is matched) and returns how many requests
        // it answered; releasing it again gives 0.
        QCOMPARE(server->releaseStalled("/held"), 1);
        const Result released = finish(held);
        QCOMPARE(released.error, QNetworkReply::NoError);
        QCOMPARE(released.body, QByteArray("held"));
        QVERIFY(!other->isFinished());
        QCOMPARE(server->inFlight(), 1);
        QCOMPARE(server->releaseStalled("/held"), 0);
        server->route("/other").stall = false;
        QCOMPARE(server->releaseStalled("/other"), 1);
        QCOMPARE(finish(other).error, QNetworkReply::NoError);
        // Released requests are not logged again, so the two sends remain two entries.
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(server->inFlight(), 0);
    }

    void largeBodyArrivesIntact_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("memory") << false;
        QTest::newRow("file") << true;
    }

    void largeBodyArrivesIntact()
    {
        QFETCH(bool, fromFile);
        QVERIFY(server->start());
        const QByteArray data = randomBytes(20 * 1024 * 1024, 11);
        // Declared outside the branch, so the file outlives the fetch that reads it.
        QTemporaryDir dir;
        auto &route = server->route("/big.jar");
        if (fromFile) {
            QFile file(dir.filePath(QStringLiteral("big.bin")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(data), qint64(data.size()));
            file.close();
            // Served from the file path; the content-length must equal the data size whether the
            // body comes from a file or from memory.
            route.bodyFile = file.fileName();
        } else {
            route.body = data;
        }
        const Result r = fetch(server->url("/big.jar"));
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.headers.value("content-length"), QByteArray::number(data.size()));
        QCOMPARE(r.body.size(), data.size());
        QCOMPARE(sha256(r.body), sha256(data));
    }

    void survivesClientAbortingMidTransfer()
    {
        QVERIFY(server->start());
        server->route("/big").body = randomBytes(20 * 1024 * 1024, 5);
        server->route("/small").body = "still here";

        QNetworkReply *reply = send(QNetworkRequest(server->url("/big")));
        // Waits for the first chunk, so the abort lands in the middle of the 20 MiB transfer.
        QSignalSpy progress(reply, &QNetworkReply::readyRead);
        QVERIFY(progress.wait(10000));
        reply->abort();
        delete reply;

        // The server must drop the aborted request and keep answering other requests.
        QTRY_COMPARE(server->inFlight(), 0);
        QCOMPARE(fetch(server->url("/small")).body, QByteArray("still here"));
    }

    void fakeGameReportsHowItRan_data()
    {
        QTest::addColumn<bool>("viaJar");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("partial");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<int>("sleepMs");
        // The first row uses every qm option: exit code 3, "oops" on stderr, two LINE lines, a
        // trailing "END" with no newline and a 300 ms sleep. The second row passes an empty
        // argument, which must still be echoed.
        QTest::newRow("java -jar, every option")
            << true
            << QStringList{"--username", "Steve Ünïcode", "--qm-exit", "3", "--qm-stderr", "oops",
                           "--qm-lines", "2", "--qm-partial", "END", "--qm-sleep-ms", "300", "--demo"}
            << 2 << "END" << 3 << QByteArray("oops\n") << 300;
        QTest::newRow("java -cp FakeGame, plain")
            << false << QStringList{"--version", "1.20.1", "--accessToken", ""}
            << 0 << QString() << 0 << QByteArray() << 0;
    }

    void fakeGameReportsHowItRan()
    {
        QFETCH(bool, viaJar);
        QFETCH(QStringList, args);
        QFETCH(int, lines);
        QFETCH(QString, partial);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stderrText);
        QFETCH(int, sleepMs);

        const QString java = javaExecutable();
        QVERIFY2(!java.isEmpty(), "java not found");
        const QString jar = QStringLiteral(QM_TEST_JAR_DIR "/game.jar");
        QVERIFY2(QFile::exists(jar), qPrintable(jar));
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // Canonical, so it matches the resolved directory the program reports as CWD and user.dir.
        const QString cwd = QDir(work.path()).canonicalPath();

        // -Dunrelated=1 is expected to produce no PROP line; only the properties listed below are
        // reported.
        QStringList command = {QStringLiteral("-Djava.library.path=/natives/here"),
                               QStringLiteral("-Dminecraft.launcher.brand=quillmarsh"),
                               QStringLiteral("-Dlog4j.configurationFile=/cfg/log4j2.xml"),
                               QStringLiteral("-Dqm.mark=1"), QStringLiteral("-Dunrelated=1")};
        // Started either way, java.class.path must come out as the jar path.
        command += viaJar ? QStringList{QStringLiteral("-jar"), jar}
                          : QStringList{QStringLiteral("-cp"), jar, QStringLiteral("FakeGame")};
        command += args;

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QM_MARK"), QStringLiteral("marked"));
        // C.UTF-8 lets the non-ASCII username round-trip through stdout as UTF-8.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(cwd);
        QElapsedTimer clock;
        clock.start();
        process.start(java, command);
        QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QByteArray err = process.readAllStandardError();
        // On a wrong exit code, stderr is shown as the failure message.
        QVERIFY2(process.exitCode() == exitCode, err.constData());
        QCOMPARE(err, stderrText);
        // The elapsed time must cover any requested sleep.
        QVERIFY(clock.elapsed() >= sleepMs);

        QStringList expected;
        // Each argument is echoed with its index, the empty one as "ARG 3 " with nothing after the
        // space.
        for (int i = 0; i < args.size(); ++i)
            expected << QStringLiteral("ARG %1 %2").arg(i).arg(args.at(i));
        // PROP lines are expected in name order, not in command-line order: log4j comes before the
        // launcher brand.
        expected << QStringLiteral("CWD ") + cwd
                 << QStringLiteral("PROP java.class.path=") + jar
                 << QStringLiteral("PROP java.library.path=/natives/here")
                 << QStringLiteral("PROP log4j.configurationFile=/cfg/log4j2.xml")
                 << QStringLiteral("PROP minecraft.launcher.brand=quillmarsh")
                 << QStringLiteral("PROP qm.mark=1")
                 << QStringLiteral("PROP user.dir=") + cwd
                 << QStringLiteral("ENV QM_MARK=marked");
        for (int k = 1; k <= lines; ++k)
            expected << QStringLiteral("LINE %1").arg(k);
        // The partial text follows the last newline with no newline of its own, so the output ends
        // on it.
        QString expectedOut = expected.join(QLatin1Char('\n')) + QLatin1Char('\n') + partial;
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), expectedOut);
    }
};

QTEST_MAIN(TestHttpsServer)
#include "tst_httpsserver.moc"
