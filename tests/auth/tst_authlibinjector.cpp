// The authlib-injector agent: fetched once over HTTPS, checked against its SHA-256, saved
// atomically beside its digest, and reused while the saved copy still matches.
#include "auth/authlibinjector.h"
#include "auth/authservice.h"
#include "authtest.h"
#include "httpsserver.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <memory>

namespace {

// A fake agent: a four-byte header, a short label and 4096 filler bytes. It is long enough that
// kJar.left(100) is a truncated copy with a different digest.
const QByteArray kJar = QByteArray("PK\x03\x04", 4) + QByteArray("agent classes ") + QByteArray(4096, 'x');

// Expected digests come from the service's own helper, so they are computed the way the service
// computes them. The upper-case row below relies on this helper returning lower-case letters; if
// it returned upper case, that row's replace would change nothing.
QString hex(const QByteArray &data) { return AuthlibInjector::sha256Hex(data); }

} // namespace

// Each test starts with a fresh local HTTPS server, a new AuthService with a progress spy, and an
// emptied runtime folder, all set up by init(). cleanup() drops them again, spy first and server
// last.
class TestAuthlibInjector : public QObject
{
    Q_OBJECT

private:
    // Provides dataRoot(), under which the runtime folder is placed.
    TestHome m_home;
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<AuthService> m_auth;
    // Records each progress signal, in order. Its first argument is the shown text.
    std::unique_ptr<QSignalSpy> m_progress;
    // The folder handed to ensureAuthlibInjector. The jar and its digest file are saved inside it.
    QString m_dir;

    // Builds the release description the service reads: build number, version, download address
    // and a checksums object. A null sha256 leaves checksums empty, which is the unverified case
    // the service refuses to download.
    QByteArray metadata(const QString &url, const QString &sha256) const
    {
        QJsonObject checksums;
        if (!sha256.isNull())
            checksums.insert("sha256", sha256);
        return json({{"build_number", 53}, {"version", "1.2.5"}, {"download_url", url},
                     {"checksums", checksums}});
    }
    // Serves both requests a fetch makes. The metadata points at the jar path on the same server,
    // so a whole fetch stays on the local server.
    void serveAgent(const QByteArray &jar, const QString &sha256)
    {
        m_server->route("GET", "/artifact/latest.json") =
            HttpsServer::Response(200, metadata(m_server->url("/files/agent.jar").toString(), sha256));
        m_server->route("GET", "/files/agent.jar") = HttpsServer::Response(200, jar);
    }
    // Hidden files are listed too, so any leftover file in the folder fails the "nothing written"
    // checks.
    QStringList filesInDir() const { return QDir(m_dir).entryList(QDir::Files | QDir::Hidden); }

private slots:
    // Errors and progress texts are compared through msg(), so the English texts are loaded once
    // before any test.
    void initTestCase() { loadEnglishTexts(); }

    void init()
    {
        QString error;
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_auth = std::make_unique<AuthService>();
        m_progress = std::make_unique<QSignalSpy>(m_auth.get(), &AuthService::progress);
        m_dir = m_home.dataRoot() + "/runtime";
        // Removes any copy saved by an earlier test, so that test's jar can't let the service skip
        // its fetch.
        QDir(m_dir).removeRecursively();
    }

    // Drops the spy before the service it watches, and the server last.
    void cleanup()
    {
        m_progress.reset();
        m_auth.reset();
        m_server.reset();
    }

    // Fetched once; the second call answers at once from disk without any request.
    void downloadsOnceThenReuses()
    {
        serveAgent(kJar, hex(kJar));
        InjectorOutcome first;
        m_auth->ensureAuthlibInjector(m_dir, first.callback());
        QVERIFY(first.wait());
        QCOMPARE(first.error, QString());
        QCOMPARE(first.path, m_dir + "/authlib-injector.jar");
        QCOMPARE(readFile(first.path), kJar);
        // Exactly one metadata request and one jar request for the first call.
        QCOMPARE(m_server->requestCount("/artifact/latest.json"), 1);
        QCOMPARE(m_server->requestCount("/files/agent.jar"), 1);
        QCOMPARE(m_server->lastRequest("/artifact/latest.json").method, QByteArray("GET"));
        // Only the download step reports progress, and only once.
        QCOMPARE(m_progress->size(), 1);
        QCOMPARE(m_progress->at(0).at(0).toString(), msg("auth.ely.progress.downloadingInjector"));

        m_server->clearLog();
        InjectorOutcome second;
        m_auth->ensureAuthlibInjector(m_dir, second.callback());
        // A copy already verified on disk is answered synchronously, without an event loop, unlike
        // the network path, which needs wait().
        QCOMPARE(second.calls, 1); // before the call returned
        QCOMPARE(second.path, first.path);
        QCOMPARE(second.error, QString());
        // The 50 ms wait gives any stray request time to reach the server before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(m_progress->size(), 1);
    }

    // Every failure writes nothing into the runtime folder.
    void failures_data()
    {
        QTest::addColumn<int>("metaStatus");
        QTest::addColumn<QByteArray>("metaBody");  // "%URL%" stands for the jar address
        QTest::addColumn<int>("jarStatus");
        QTest::addColumn<QByteArray>("jarBody");
        QTest::addColumn<QString>("errorKey");
        QTest::addColumn<bool>("carriesReason");   // the key's %1 holds the reply's error
        // Number of requests the server sees: 1 when the service stops after the metadata, 2 when
        // it also asked for the jar.
        QTest::addColumn<int>("requests");

        // A valid metadata body whose sha256 is kJar's digest. failures() swaps %URL% for the
        // server's jar address.
        const QByteArray good = "{\"download_url\":\"%URL%\",\"checksums\":{\"sha256\":\""
                                + hex(kJar).toLatin1() + "\"}}";
        QTest::newRow("metadata 404") << 404 << good << 200 << kJar
                                      << "auth.ely.error.injectorInfoFailed" << true << 1;
        QTest::newRow("metadata not JSON") << 200 << QByteArray("<html>") << 200 << kJar
                                           << "auth.ely.error.injectorNoUrl" << false << 1;
        QTest::newRow("no download_url")
            << 200 << QByteArray(R"({"checksums":{"sha256":"00"}})") << 200 << kJar
            << "auth.ely.error.injectorNoUrl" << false << 1;
        // A missing digest or a plain http download address both stop before the jar request, so
        // only one request is counted.
        QTest::newRow("no sha256: not downloaded")
            << 200 << QByteArray(R"({"download_url":"%URL%","checksums":{}})") << 200 << kJar
            << "auth.ely.error.injectorUnverified" << false << 1;
        QTest::newRow("plain http link: not downloaded")
            << 200 << QByteArray(good).replace("%URL%", "http://127.0.0.1:1/agent.jar") << 200
            << kJar << "auth.ely.error.injectorUnverified" << false << 1;
        QTest::newRow("jar 404") << 200 << good << 404 << QByteArray()
                                 << "auth.ely.error.injectorDownloadFailed" << true << 2;
        // One extra byte in the served jar is enough for its digest to differ from the advertised
        // one.
        QTest::newRow("digest mismatch") << 200 << good << 200 << QByteArray(kJar).append('!')
                                         << "auth.ely.error.injectorChecksum" << false << 2;
        // The advertised digest is compared as exact text, so the same digest in upper case is
        // rejected.
        QTest::newRow("upper-case digest never matches")
            << 200 << QByteArray(good).replace(hex(kJar).toLatin1(), hex(kJar).toUpper().toLatin1())
            << 200 << kJar << "auth.ely.error.injectorChecksum" << false << 2;
    }

    void failures()
    {
        QFETCH(int, metaStatus);
        QFETCH(QByteArray, metaBody);
        QFETCH(int, jarStatus);
        QFETCH(QByteArray, jarBody);
        QFETCH(QString, errorKey);
        QFETCH(bool, carriesReason);
        QFETCH(int, requests);

        // Rows without the placeholder are left unchanged by replace.
        metaBody.replace("%URL%", m_server->url("/files/agent.jar").toEncoded());
        m_server->route("GET", "/artifact/latest.json") = HttpsServer::Response(metaStatus, metaBody);
        m_server->route("GET", "/files/agent.jar") = HttpsServer::Response(jarStatus, jarBody);

        InjectorOutcome outcome;
        m_auth->ensureAuthlibInjector(m_dir, outcome.callback());
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.path, QString());
        if (carriesReason) {
            // With an empty %1, the message gives the fixed prefix of the text. The rest must
            // carry the server's 404 reason, "Not Found".
            const QString prefix = msg(errorKey.toLatin1().constData()).arg(QString());
            QVERIFY2(outcome.error.startsWith(prefix) && outcome.error.contains("Not Found"),
                     qPrintable(outcome.error));
        } else {
            QCOMPARE(outcome.error, msg(errorKey.toLatin1().constData()));
        }
        QCOMPARE(m_server->requestCount(), requests);
        // Every failure leaves the runtime folder without files.
        QCOMPARE(filesInDir(), QStringList());
        // The callback is answered once, also on failure.
        QCOMPARE(outcome.calls, 1);
    }

    // A copy on disk that cannot be verified is fetched again and replaced.
    void unverifiedCopyIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("jar");
        QTest::addColumn<QByteArray>("digest"); // null: no digest file
        QTest::newRow("empty file") << QByteArray("") << QByteArray();
        // An empty file with its correct digest is still fetched again. So a matching digest file
        // alone does not make a copy count as verified.
        QTest::newRow("empty file with its digest") << QByteArray("") << hex("").toLatin1();
        QTest::newRow("no digest saved") << kJar << QByteArray();
        QTest::newRow("truncated jar") << kJar.left(100) << hex(kJar).toLatin1();
        // A digest file that isn't a digest at all.
        QTest::newRow("garbled digest") << kJar << QByteArray("not a digest");
    }

    void unverifiedCopyIsReplaced()
    {
        QFETCH(QByteArray, jar);
        QFETCH(QByteArray, digest);
        // The service's own path helpers are used, so the planted files sit exactly where the
        // service looks.
        const QString jarPath = AuthlibInjector::jarPath(m_dir);
        QVERIFY(writeFile(jarPath, jar));
        if (!digest.isNull())
            QVERIFY(writeFile(AuthlibInjector::digestPath(jarPath), digest));
        serveAgent(kJar, hex(kJar));

        InjectorOutcome outcome;
        m_auth->ensureAuthlibInjector(m_dir, outcome.callback());
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.path, jarPath);
        QCOMPARE(m_server->requestCount("/files/agent.jar"), 1);
        QCOMPARE(readFile(jarPath), kJar);
        // After the replacement, the saved jar and its digest check out together.
        QVERIFY(AuthlibInjector::isVerified(jarPath));
    }

    void saveFailure()
    {
        // The runtime "folder" is a file, so nothing can be saved inside it.
        QVERIFY(writeFile(m_dir, "not a folder"));
        serveAgent(kJar, hex(kJar));
        InjectorOutcome outcome;
        m_auth->ensureAuthlibInjector(m_dir, outcome.callback());
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.path, QString());
        // The save error names the jar path in the platform's native separators.
        QCOMPARE(outcome.error, msg("common.error.saveFailed")
                                    .arg(QDir::toNativeSeparators(m_dir + "/authlib-injector.jar")));
        // Deletes the blocking file so later tests can create the runtime folder again.
        QVERIFY(QFile::remove(m_dir));
    }

    void stalledServer_data()
    {
        // The request that must come before the stalled one. It is empty when the first request is
        // the one that stalls.
        QTest::addColumn<QString>("previousPath");
        QTest::addColumn<QString>("stalledPath");
        QTest::addColumn<QString>("errorKey");
        QTest::newRow("metadata") << QString() << "/artifact/latest.json"
                                  << "auth.ely.error.injectorInfoFailed";
        QTest::newRow("jar") << "/artifact/latest.json" << "/files/agent.jar"
                             << "auth.ely.error.injectorDownloadFailed";
    }

    void stalledServer()
    {
        QFETCH(QString, previousPath);
        QFETCH(QString, stalledPath);
        QFETCH(QString, errorKey);
        serveAgent(kJar, hex(kJar));
        QElapsedTimer stalledAt;
        stallOnce(*m_server, m_auth.get(), "GET", previousPath, stalledPath, &stalledAt);
        InjectorOutcome outcome;
        m_auth->ensureAuthlibInjector(m_dir, outcome.callback());
        // The 60 s wait only bounds the test. endedByShortTimeout judges, from stalledAt, when the
        // request was given up.
        QVERIFY(outcome.wait(60000));
        QVERIFY(endedByShortTimeout(stalledAt));
        QVERIFY2(outcome.error.startsWith(msg(errorKey.toLatin1().constData()).arg(QString())),
                 qPrintable(outcome.error));
        QCOMPARE(filesInDir(), QStringList());
    }

    void destroyedWhileDownloading()
    {
        serveAgent(kJar, hex(kJar));
        // The jar request reaches the server but never gets a reply, so the download stays open.
        m_server->route("GET", "/files/agent.jar").stall = true;
        InjectorOutcome outcome;
        m_auth->ensureAuthlibInjector(m_dir, outcome.callback());
        // Waits until the jar request has reached the server, so the service is destroyed in the
        // middle of the download.
        QVERIFY(QTest::qWaitFor([this] { return m_server->requestCount("/files/agent.jar") > 0; }, 30000));
        m_progress.reset();
        // Destroying the service answers the pending callback synchronously, exactly once, with
        // the download error.
        m_auth.reset();
        QCOMPARE(outcome.calls, 1);
        QVERIFY2(outcome.error.startsWith(msg("auth.ely.error.injectorDownloadFailed").arg(QString())),
                 qPrintable(outcome.error));
        // The cut-off download leaves no partial jar or digest behind.
        QCOMPARE(filesInDir(), QStringList());
    }

    // Two launches asking at once both get the agent.
    void concurrentRequests()
    {
        serveAgent(kJar, hex(kJar));
        InjectorOutcome a, b;
        m_auth->ensureAuthlibInjector(m_dir, a.callback());
        // The second call is made before the first fetch has had any chance to run.
        m_auth->ensureAuthlibInjector(m_dir, b.callback());
        QVERIFY(a.wait());
        QVERIFY(b.wait());
        QCOMPARE(a.path, AuthlibInjector::jarPath(m_dir));
        QCOMPARE(b.path, a.path);
        QCOMPARE(readFile(a.path), kJar);
        QVERIFY(AuthlibInjector::isVerified(a.path));
        // Both waits passed, and the calls add up to two, so neither callback was answered twice.
        QCOMPARE(a.calls + b.calls, 2);
    }
};

QTEST_MAIN(TestAuthlibInjector)
#include "tst_authlibinjector.moc"
