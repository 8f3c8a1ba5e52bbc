// Offline identities and the Ely.by sign-in (token check, refresh, password, two-factor retry)
// against the local HTTPS server.
#include "auth/authservice.h"
#include "authtest.h"
#include "httpsserver.h"
#include "testenv.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("steve@example.org");
// Holds a space and a non-ASCII letter. The exact-body check shows the password is sent as raw
// UTF-8 inside the JSON.
const QString kPassword = QStringLiteral("p@ss wörd");
// A fixed client token, so request bodies can be compared byte for byte.
const QString kClientToken = QStringLiteral("5b0c2f5e-8d7a-4c1e-9a3b-0f6e2d1c4b7a");
// The token a saved account would hand in. It triggers the validate and refresh steps before any
// password is used.
const QString kStoredToken = QStringLiteral("stored-access-token");

// The reply's clientToken differs from the one sent. The tests check that the result keeps the
// sent token. The dashed profile id comes back in result.uuid without dashes.
const QByteArray kProfileReply =
    R"({"accessToken":"fresh-access-token","clientToken":"ignored",)"
    R"("selectedProfile":{"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","name":"Steve"}})";

// Matches a random (version 4) UUID in lower case with dashes: version digit 4, variant digit 8,
// 9, a or b.
bool isUuid4(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return re.match(text).hasMatch();
}

} // namespace

// Each test runs against a fresh local HTTPS server, a new AuthService and a new progress spy,
// built in init() and dropped in cleanup().
class TestAuthService : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<QSignalSpy> m_progress;

    // The first argument of each recorded progress signal, in emission order.
    QStringList progressTexts() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *m_progress)
            out.append(args.at(0).toString());
        return out;
    }
    // Method and path of each request in arrival order, e.g. "POST /auth/validate", for comparing
    // whole request chains.
    QStringList requestedPaths() const
    {
        QStringList out;
        for (const HttpsServer::Request &r : m_server->requests())
            out.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path());
        return out;
    }
    // Lets a test prove a value, such as the password, was or was not sent in any request body.
    bool anyBodyContains(const QString &text) const
    {
        for (const HttpsServer::Request &r : m_server->requests()) {
            if (r.body.contains(text.toUtf8()))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() { loadEnglishTexts(); }

    void init()
    {
        QString error;
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_auth = std::make_unique<AuthService>();
        m_progress = std::make_unique<QSignalSpy>(m_auth.get(), &AuthService::progress);
    }

    void cleanup()
    {
        m_progress.reset();
        m_auth.reset();
        m_server.reset();
    }

    // The expected ids are fixed 32-digit lower-case hex strings without dashes. Changing only the
    // letter case of a name gives a different id, and a Cyrillic name has its own fixed id.
    void offlineResult_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uuid");
        QTest::newRow("abc") << "abc" << "3d5cec06bd1531fa982f5dac8c06f1c7";
        QTest::newRow("letter case counts") << "ABC" << "87742d79bbe230f8880daf21d84145ec";
        QTest::newRow("Steve") << "Steve" << "5627dd98e6be3c21b8a8e92344183641";
        QTest::newRow("UTF-8 name") << "Игрок" << "770c6db4443539fa89079b7f4fb309b1";
    }

    void offlineResult()
    {
        QFETCH(QString, name);
        QFETCH(QString, uuid);
        const AuthResult result = AuthService::offlineResult(name);
        QVERIFY(result.ok);
        QCOMPARE(result.uuid, uuid);
        QCOMPARE(result.name, name);
        // An offline identity carries the placeholder token "0" for both tokens and the legacy
        // user type.
        QCOMPARE(result.accessToken, QStringLiteral("0"));
        QCOMPARE(result.clientToken, QStringLiteral("0"));
        QCOMPARE(result.userType, QStringLiteral("legacy"));
        QVERIFY(result.error.isEmpty());
        QVERIFY(result.refreshToken.isEmpty() && result.xuid.isEmpty());
        QVERIFY(!result.expiresAt.isValid());
        QVERIFY(!result.twoFactorRequired && !result.noGameProfile);
        // Calling again with the same name gives the same id, and nothing is sent to the server.
        QCOMPARE(AuthService::offlineResult(name).uuid, uuid); // stable
        QCOMPARE(m_server->requestCount(), 0);
    }

    void offlineNeedsName()
    {
        // A null name is refused, with no id and no token.
        const AuthResult result = AuthService::offlineResult(QString());
        QVERIFY(!result.ok);
        QCOMPARE(result.error, msg("auth.offline.error.noNickname"));
        QVERIFY(result.uuid.isEmpty() && result.accessToken.isEmpty());
    }

    void newClientToken()
    {
        const QString a = AuthService::newClientToken();
        const QString b = AuthService::newClientToken();
        QVERIFY2(isUuid4(a), qPrintable(a));
        // Two calls give different tokens.
        QVERIFY(a != b);
    }

    // Without a stored token only the password sign-in runs; the request is exactly this.
    void passwordSignIn()
    {
        m_server->route("POST", "/auth/authenticate") = HttpsServer::Response(200, kProfileReply);
        AuthOutcome outcome;
        m_auth->loginElyBy(kLogin, kPassword, kClientToken, QString(), outcome.callback());
        QVERIFY(outcome.wait());

        QCOMPARE(requestedPaths(), QStringList{"POST /auth/authenticate"});
        const HttpsServer::Request request = m_server->lastRequest();
        // The body is compact JSON with its keys in alphabetical order, as QJsonDocument writes a
        // QJsonObject. The password appears here and only here.
        QCOMPARE(request.body,
                 QByteArray(R"({"clientToken":"5b0c2f5e-8d7a-4c1e-9a3b-0f6e2d1c4b7a",)"
                            R"("password":"p@ss wörd","requestUser":true,)"
                            R"("username":"steve@example.org"})"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The sign-in sends no Authorization or Accept header.
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("Accept"));

        const AuthResult &r = outcome.result;
        QVERIFY(r.ok);
        QCOMPARE(r.accessToken, QStringLiteral("fresh-access-token"));
        QCOMPARE(r.clientToken, kClientToken);
        QCOMPARE(r.name, QStringLiteral("Steve"));
        // The profile id from kProfileReply with its dashes removed.
        QCOMPARE(r.uuid, QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
        // Ely.by accounts carry the user type "ELYBY".
        QCOMPARE(r.userType, QStringLiteral("ELYBY"));
        QCOMPARE(progressTexts(), QStringList{msg("auth.ely.progress.signingIn")});
        QCOMPARE(outcome.calls, 1);
    }

    void storedToken_data()
    {
        QTest::addColumn<int>("validateStatus");
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<QByteArray>("refreshBody");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("progress");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");

        const QString check = msg("auth.ely.progress.checkingToken");
        const QString refresh = msg("auth.ely.progress.refreshingToken");
        const QString signIn = msg("auth.ely.progress.signingIn");
        // Shorthands for the three possible requests, used to spell out each expected chain.
        const QString v = "POST /auth/validate", r = "POST /auth/refresh", a = "POST /auth/authenticate";

        // A valid token ends the chain at once. The result keeps the stored token, has no name
        // because no profile was asked for, and the password is never sent.
        QTest::newRow("valid token: no password, no profile")
            << 200 << 0 << QByteArray() << kPassword << QStringList{v} << QStringList{check}
            << true << kStoredToken << QString() << QString();
        // A 403 from the token check counts as an expired token, the same as 401, and the refresh
        // reply supplies both the new token and the profile.
        QTest::newRow("expired token is refreshed")
            << 403 << 200
            << QByteArray(R"({"accessToken":"refreshed","selectedProfile":{"id":"aa-bb","name":"Alex"}})")
            << kPassword << QStringList{v, r} << QStringList{check, refresh} << true
            << "refreshed" << "Alex" << QString();
        QTest::newRow("refresh fails, password signs in")
            << 401 << 500 << QByteArray() << kPassword << QStringList{v, r, a}
            << QStringList{check, refresh, signIn} << true << "fresh-access-token" << "Steve"
            << QString();
        // A refresh reply without accessToken is treated like a failed refresh, even with status
        // 200.
        QTest::newRow("refresh 200 without a token counts as failed")
            << 401 << 200 << QByteArray(R"({"selectedProfile":{"id":"aa","name":"Alex"}})")
            << kPassword << QStringList{v, r, a} << QStringList{check, refresh, signIn} << true
            << "fresh-access-token" << "Steve" << QString();
        // With the refresh failed and no password, the chain stops before the sign-in request and
        // reports the missing password.
        QTest::newRow("refresh fails, no password")
            << 401 << 401 << QByteArray(R"({"error":"ForbiddenOperationException"})") << QString()
            << QStringList{v, r} << QStringList{check, refresh} << false << QString() << QString()
            << msg("auth.ely.error.noPassword");
    }

    void storedToken()
    {
        QFETCH(int, validateStatus);
        QFETCH(int, refreshStatus);
        QFETCH(QByteArray, refreshBody);
        QFETCH(QString, password);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, progress);
        QFETCH(bool, ok);
        QFETCH(QString, accessToken);
        QFETCH(QString, name);
        QFETCH(QString, error);

        // The token check answers with a status and no body.
        m_server->route("POST", "/auth/validate") = HttpsServer::Response(validateStatus);
        m_server->route("POST", "/auth/refresh") = HttpsServer::Response(refreshStatus, refreshBody);
        m_server->route("POST", "/auth/authenticate") = HttpsServer::Response(200, kProfileReply);

        AuthOutcome outcome;
        m_auth->loginElyBy(kLogin, password, kClientToken, kStoredToken, outcome.callback());
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(requestedPaths(), paths);
        QCOMPARE(progressTexts(), progress);

        const AuthResult &r = outcome.result;
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.error, error);
        QCOMPARE(r.accessToken, accessToken);
        QCOMPARE(r.name, name);
        if (ok) {
            QCOMPARE(r.clientToken, kClientToken);
            QCOMPARE(r.userType, QStringLiteral("ELYBY"));
        }

        // The token check sends the token alone; the refresh adds the client token.
        QCOMPARE(m_server->lastRequest("/auth/validate").body,
                 QByteArray(R"({"accessToken":"stored-access-token"})"));
        // The refresh body is checked only in rows where the refresh was actually requested.
        if (paths.size() > 1)
            QCOMPARE(m_server->lastRequest("/auth/refresh").body,
                     QByteArray(R"({"accessToken":"stored-access-token",)"
                                R"("clientToken":"5b0c2f5e-8d7a-4c1e-9a3b-0f6e2d1c4b7a","requestUser":true})"));
        // The password leaves the program exactly when the password sign-in ran.
        QCOMPARE(anyBodyContains(kPassword), paths.contains("POST /auth/authenticate"));
    }

    void serverReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("twoFactor");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("name");

        // A 200 reply is a success only with both accessToken and a profile. A profile without a
        // token still fills in the name.
        QTest::newRow("200 without token")
            << 200 << QByteArray(R"({"selectedProfile":{"id":"ab","name":"Steve"}})") << false
            << false << msg("auth.ely.error.noGameProfile") << "Steve";
        QTest::newRow("200 without profile")
            << 200 << QByteArray(R"({"accessToken":"t"})") << false << false
            << msg("auth.ely.error.noGameProfile") << QString();
        // The server's errorMessage is shown as it stands.
        QTest::newRow("errorMessage passed on")
            << 401 << QByteArray(R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials."})")
            << false << false << "Invalid credentials." << QString();
        // An empty errorMessage falls back to the error field.
        QTest::newRow("error when no errorMessage")
            << 401 << QByteArray(R"({"error":"ForbiddenOperationException","errorMessage":""})")
            << false << false << "ForbiddenOperationException" << QString();
        // With no JSON to read, the error only states the HTTP status.
        QTest::newRow("empty body") << 403 << QByteArray() << false << false
                                    << msg("auth.error.serverCode").arg(403) << QString();
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << false << false
                                  << msg("auth.error.serverCode").arg(502) << QString();
        // "two factor" is found in the message regardless of letter case. It sets
        // twoFactorRequired and replaces the server text with the app's own message.
        QTest::newRow("two factor, any case")
            << 401 << QByteArray(R"({"errorMessage":"Account protected with TWO FACTOR auth."})")
            << false << true << msg("auth.ely.error.twoFactor") << QString();
    }

    void serverReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(bool, twoFactor);
        QFETCH(QString, error);
        QFETCH(QString, name);

        m_server->route("POST", "/auth/authenticate") = HttpsServer::Response(status, body);
        AuthOutcome outcome;
        m_auth->loginElyBy(kLogin, kPassword, kClientToken, QString(), outcome.callback());
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.result.ok, ok);
        QCOMPARE(outcome.result.twoFactorRequired, twoFactor);
        QCOMPARE(outcome.result.error, error);
        QCOMPARE(outcome.result.name, name);
        // The sent client token is handed back even on failure.
        QCOMPARE(outcome.result.clientToken, kClientToken);
        // None of these replies sets noGameProfile, including the two rows that report the
        // missing-profile error.
        QVERIFY(!outcome.result.noGameProfile);
    }

    // The code travels once, appended to the password, with the same client token.
    void twoFactorRetry()
    {
        // The server accepts only the password with ":123456" appended. Any other password gets
        // the two-factor refusal.
        m_server->route("POST", "/auth/authenticate").handler = [](const HttpsServer::Request &r) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            if (body.value("password").toString() == QStringLiteral("p@ss wörd:123456"))
                return HttpsServer::Response(200, kProfileReply);
            return HttpsServer::Response(
                401, R"({"error":"ForbiddenOperationException","errorMessage":"Account protected with two factor auth."})");
        };
        AuthOutcome first;
        m_auth->loginElyBy(kLogin, kPassword, kClientToken, QString(), first.callback());
        QVERIFY(first.wait());
        QVERIFY(first.result.twoFactorRequired);
        QVERIFY(!first.result.ok);

        AuthOutcome second;
        // The retry passes the bare password and the code separately. The service joins them for
        // the request.
        m_auth->loginWithTwoFactor(kLogin, kPassword, QStringLiteral("123456"), kClientToken,
                                   second.callback());
        QVERIFY(second.wait());
        QVERIFY(second.result.ok);
        QCOMPARE(second.result.name, QStringLiteral("Steve"));

        const QList<HttpsServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        int withCode = 0;
        for (const HttpsServer::Request &r : requests) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            QCOMPARE(body.value("clientToken").toString(), kClientToken);
            QCOMPARE(body.value("username").toString(), kLogin);
            // Counts the requests whose body carries the code, so it must appear in exactly one of
            // them.
            withCode += r.body.contains("123456");
        }
        QCOMPARE(withCode, 1);
        // Only the second request carries the code, appended after a colon.
        QCOMPARE(QJsonDocument::fromJson(requests.at(1).body).object().value("password").toString(),
                 QStringLiteral("p@ss wörd:123456"));
    }

    // A profile without a client token gets a fresh one, sent and handed back for storing.
    void freshClientToken()
    {
        m_server->route("POST", "/auth/authenticate") = HttpsServer::Response(200, kProfileReply);
        AuthOutcome outcome;
        // An empty client token makes the service create one.
        m_auth->loginElyBy(kLogin, kPassword, QString(), QString(), outcome.callback());
        QVERIFY(outcome.wait());
        const QString sent = QJsonDocument::fromJson(m_server->lastRequest().body)
                                 .object()
                                 .value("clientToken")
                                 .toString();
        QVERIFY2(isUuid4(sent), qPrintable(sent));
        // The generated token is returned, so the caller can save it with the account.
        QCOMPARE(outcome.result.clientToken, sent);
    }

    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<QString>("error");
        QTest::newRow("no login") << QString() << kPassword << kStoredToken
                                  << msg("auth.ely.error.noLogin");
        // Without a password and without a stored token there is nothing to try.
        QTest::newRow("no password, no token")
            << kLogin << QString() << QString() << msg("auth.ely.error.noPassword");
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, storedToken);
        QFETCH(QString, error);
        AuthOutcome outcome;
        m_auth->loginElyBy(login, password, kClientToken, storedToken, outcome.callback());
        // A refused sign-in is answered synchronously, before any request is made.
        QCOMPARE(outcome.calls, 1); // before the call returned
        QCOMPARE(outcome.result.error, error);
        QVERIFY(!outcome.result.ok);
        // The 50 ms wait would let a stray request arrive; none does, and the callback is not
        // answered again.
        QTest::qWait(50);
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(outcome.calls, 1);
    }

    // A stalled token check or password sign-in ends the request after the time-out; a stalled
    // refresh falls back to the password.
    void stalledServer_data()
    {
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<QString>("previousPath");
        QTest::addColumn<QString>("stalledPath");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("requests");
        QTest::newRow("token check") << kStoredToken << QString() << "/auth/validate" << false << 1;
        // A stalled refresh falls back to the password sign-in. The three requests are validate,
        // the stalled refresh and authenticate, and the last one succeeds.
        QTest::newRow("refresh") << kStoredToken << "/auth/validate" << "/auth/refresh" << true << 3;
        QTest::newRow("password sign-in") << QString() << QString() << "/auth/authenticate" << false << 1;
    }

    void stalledServer()
    {
        QFETCH(QString, storedToken);
        QFETCH(QString, previousPath);
        QFETCH(QString, stalledPath);
        QFETCH(bool, ok);
        QFETCH(int, requests);
        // The service's default transfer time-out is checked before stallOnce receives the
        // service.
        QCOMPARE(m_auth->transferTimeout(), 30000);
        // Every route fails or succeeds on its own terms, so only the stall decides how each row
        // ends.
        m_server->route("POST", "/auth/validate") = HttpsServer::Response(401);
        m_server->route("POST", "/auth/refresh") = HttpsServer::Response(401);
        m_server->route("POST", "/auth/authenticate") = HttpsServer::Response(200, kProfileReply);
        QElapsedTimer stalledAt;
        stallOnce(*m_server, m_auth.get(), "POST", previousPath, stalledPath, &stalledAt);

        AuthOutcome outcome;
        m_auth->loginElyBy(kLogin, kPassword, kClientToken, storedToken, outcome.callback());
        QVERIFY(outcome.wait(60000));
        if (!ok) {
            QVERIFY(endedByShortTimeout(stalledAt));
            const QString prefix = msg("auth.ely.error.unreachable").arg(QString());
            QVERIFY2(outcome.result.error.startsWith(prefix) && outcome.result.error.size() > prefix.size(),
                     qPrintable(outcome.result.error));
            // A time-out says so, never "operation canceled".
            QCOMPARE(outcome.result.error, msg("auth.ely.error.unreachable").arg(msg("common.error.transferTimedOut")));
        }
        // In the refresh row, the password sign-in after the stalled refresh makes the outcome a
        // success.
        QCOMPARE(outcome.result.ok, ok);
        QCOMPARE(m_server->requestCount(), requests);
        QCOMPARE(outcome.calls, 1);
    }

    // Destroying the service ends the running request in its one callback, and the fallback
    // chain sends nothing more.
    void destroyedWhileRunning()
    {
        m_server->route("POST", "/auth/validate") = HttpsServer::Response(401);
        // The token check fails and the refresh never answers, so the chain is left waiting on the
        // refresh.
        m_server->route("POST", "/auth/refresh").stall = true;
        AuthOutcome outcome;
        m_auth->loginElyBy(kLogin, kPassword, kClientToken, kStoredToken, outcome.callback());
        // Two requests means validate has finished and the refresh is open. At this point there is
        // still no answer.
        QVERIFY(m_server->waitForRequests(2, 30000));
        QCOMPARE(outcome.calls, 0);
        m_progress.reset();
        m_auth.reset();
        // Destroying the service answers the callback synchronously.
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.result.ok);
        QVERIFY2(outcome.result.error.startsWith(msg("auth.ely.error.unreachable").arg(QString())),
                 qPrintable(outcome.result.error));
        // The error is the unreachable message, but it does not claim a time-out.
        QVERIFY(!outcome.result.error.contains(msg("common.error.transferTimedOut")));
        QTest::qWait(100);
        QCOMPARE(outcome.calls, 1);
        // After the service is gone, the fallback to the password sign-in is never sent, even
        // after a further wait.
        QCOMPARE(m_server->requestCount("/auth/authenticate"), 0);
    }

    void noSecretsInLog()
    {
        LogCapture log;
        m_server->route("POST", "/auth/validate") = HttpsServer::Response(401);
        m_server->route("POST", "/auth/refresh") = HttpsServer::Response(500);
        // The three authenticate replies are given in order: the first ends the failed chain after
        // validate and refresh, the second asks for two-factor, and the third accepts the retry
        // with the code.
        m_server->route("POST", "/auth/authenticate").responses = {
            HttpsServer::Response(401, R"({"errorMessage":"Invalid credentials."})"),
            HttpsServer::Response(401, R"({"errorMessage":"Account protected with two factor auth."})"),
            HttpsServer::Response(200, kProfileReply)};
        AuthOutcome failed, twoFactor, retried;
        m_auth->loginElyBy(kLogin, kPassword, kClientToken, kStoredToken, failed.callback());
        QVERIFY(failed.wait());
        m_auth->loginElyBy(kLogin, kPassword, kClientToken, QString(), twoFactor.callback());
        QVERIFY(twoFactor.wait());
        m_auth->loginWithTwoFactor(kLogin, kPassword, "987654", kClientToken, retried.callback());
        QVERIFY(retried.wait());
        QVERIFY(retried.result.ok);

        // Something was logged, so the leak check below is not vacuous.
        QVERIFY(!log.captured().isEmpty()); // the failed sign-in was logged
        // No captured log line may contain the password, the two-factor code, the stored or fresh
        // access token, or the client token.
        const QString leak = log.lineWithAny(
            {kPassword, "987654", kStoredToken, "fresh-access-token", kClientToken});
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
    }
};

QTEST_MAIN(TestAuthService)
#include "tst_authservice.moc"
