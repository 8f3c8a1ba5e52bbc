// The Microsoft sign-in: page address and redirect recognition, and the five-step chain
// (token, Xbox Live, XSTS, Minecraft services login, profile) against the local HTTPS server.
#include "auth/msaauthservice.h"
#include "authtest.h"
#include "httpsserver.h"
#include "testenv.h"

#include <QSignalSpy>
#include <QUrlQuery>

#include <QRegularExpression>

#include <memory>

using Routes = QList<QPair<QString, HttpsServer::Response>>;
// Registers the route list type with the meta-type system so it can travel through a QTest data
// column and come back out through QFETCH in stepFailures.
Q_DECLARE_METATYPE(Routes)

namespace {

// The client id the service is expected to report and to send in every token form; it also comes
// back as the result's clientToken.
const QString kClientId = QStringLiteral("7f3a9c21d04e8b65");
// The code holds '+', '/' and '=' so the token form's encoding is tested: fullChain_data expects
// '+' as %2B and '=' as %3D, while '/' stays as it is.
const QString kCode = QStringLiteral("M.C507_BAY.2.U.9f1c+e2/=x");
// The refresh token holds '!', '*', '$' and '+'; in the expected form only the '+' is
// percent-encoded.
const QString kRefreshToken = QStringLiteral("M.R3_BAY.-CtT!x*y$z+w");


// Paths of the five steps on the local server, in the order the chain is expected to request them.
const char kToken[] = "/oauth20_token.srf";
const char kXbox[] = "/user/authenticate";
const char kXsts[] = "/xsts/authorize";
const char kServices[] = "/authentication/login_with_xbox";
const char kProfile[] = "/minecraft/profile";

// A 200 reply with the given body.
HttpsServer::Response ok(const QByteArray &body) { return HttpsServer::Response(200, body); }

// Builds a 401 JSON reply carrying an XErr code; the qint64 parameter and the double in the JSON
// hold codes above the 32-bit signed range without loss.
HttpsServer::Response xboxError(qint64 xerr, const QString &message = QString())
{
    QJsonObject body{{"Identity", "0"}, {"XErr", double(xerr)}, {"Redirect", "https://start.ui.xboxlive.com/x"}};
    // A null message leaves out the "Message" key entirely, so rows can check both with and
    // without it.
    if (!message.isNull())
        body.insert("Message", message);
    return HttpsServer::Response(401, json(body));
}

} // namespace

class TestMsaAuthService : public QObject
{
    Q_OBJECT

private:
    // Held as a member, so it exists for the whole run, before and after every test function.
    TestHome m_home;
    // The server, the service and the spy are rebuilt for each test function by init and dropped
    // by cleanup.
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<MsaAuthService> m_msa;
    std::unique_ptr<QSignalSpy> m_progress;

    // The server's own redirect address, substituted into the expected token forms in place of
    // %REDIRECT%.
    QString redirectUri() const { return m_server->url("/oauth20_desktop.srf").toString(); }

    // A chain that signs in, unless a test replaces one of its answers.
    void serveChain()
    {
        // The token step's refresh token "ms-refresh-2" is what the result must carry; its
        // expires_in is not the one the result uses.
        m_server->route(kToken) = ok(
            R"({"token_type":"bearer","expires_in":3600,"scope":"service::user.auth.xboxlive.com::MBI_SSL",)"
            R"("access_token":"ms-access","refresh_token":"ms-refresh-2","user_id":"u1"})");
        // The "uhs" here must not be used: the identity token at the services step takes it from
        // the XSTS reply instead (see the check of the fourth request's body).
        m_server->route(kXbox) = ok(
            R"({"IssueInstant":"2024-01-01T00:00:00Z","Token":"xbl-user-token",)"
            R"("DisplayClaims":{"xui":[{"uhs":"not-this-one"}]}})");
        // Supplies the uhs that goes into the services request and the xid that becomes the
        // result's xuid.
        m_server->route(kXsts) = ok(
            R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"uhs-1","xid":"2535400000000001"}]}})");
        // The services reply's access token and its 86400-second lifetime become the result's
        // accessToken and expiry.
        m_server->route(kServices) = ok(
            R"({"username":"b1","roles":[],"access_token":"mc-access","token_type":"Bearer","expires_in":86400})");
        // The profile id is given with dashes; the result's uuid is expected without them.
        m_server->route(kProfile) = ok(
            R"({"id":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch","skins":[]})");
    }

    // Collects the first argument of every progress signal the spy has recorded, in emission
    // order.
    QStringList progressTexts() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *m_progress)
            out.append(args.at(0).toString());
        return out;
    }

    // Starts one sign-in by code or by refresh token and waits up to 60 s for its callback; a
    // timed-out wait only warns, and the default result is then returned. The optional calls count
    // lets tests check the callback ran exactly once.
    AuthResult signIn(bool withCode, int *calls = nullptr)
    {
        AuthOutcome outcome;
        if (withCode)
            m_msa->loginWithAuthorizationCode(kCode, outcome.callback());
        else
            m_msa->loginWithRefreshToken(kRefreshToken, outcome.callback());
        if (!outcome.wait(60000))
            qWarning("sign-in did not end");
        if (calls)
            *calls = outcome.calls;
        return outcome.result;
    }

private slots:
    // Runs once before all test functions, so every later msg() comparison sees the same texts.
    void initTestCase() { loadEnglishTexts(); }

    // QVERIFY2 stops the test with the server's error text if no server could be started, before
    // the service or the spy are made.
    void init()
    {
        QString error;
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_msa = std::make_unique<MsaAuthService>();
        // The spy is attached before any sign-in starts, so it records every progress text of the
        // test.
        m_progress = std::make_unique<QSignalSpy>(m_msa.get(), &MsaAuthService::progress);
    }

    // The spy goes first because it watches the service, then the service, then the server it
    // talks to.
    void cleanup()
    {
        m_progress.reset();
        m_msa.reset();
        m_server.reset();
    }

    // The page address for the public services, items in their fixed order, state last.
    void authorizationUrl()
    {
        // Resets to the default endpoints, so the page address points at the public sign-in host
        // and not at the local server.
        Endpoints::setActive(Endpoints());
        MsaAuthService msa;
        QCOMPARE(msa.clientId(), kClientId);
        // A freshly built service is expected to report 20000 as its transfer time-out.
        QCOMPARE(MsaAuthService().transferTimeout(), 20000);
        const QUrl url = msa.authorizationUrl();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("login.live.com"));
        QCOMPARE(url.path(), QStringLiteral("/oauth20_authorize.srf"));
        // FullyDecoded yields the values as raw text, and queryItems keeps their order, so each
        // position is checked.
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 6);
        QCOMPARE(items.at(0), qMakePair(QStringLiteral("client_id"), kClientId));
        QCOMPARE(items.at(1), qMakePair(QStringLiteral("response_type"), QStringLiteral("code")));
        QCOMPARE(items.at(2), qMakePair(QStringLiteral("redirect_uri"),
                                        QStringLiteral("https://login.live.com/oauth20_desktop.srf")));
        QCOMPARE(items.at(3), qMakePair(QStringLiteral("scope"),
                                        QStringLiteral("service::user.auth.xboxlive.com::MBI_SSL")));
        QCOMPARE(items.at(4), qMakePair(QStringLiteral("prompt"), QStringLiteral("select_account")));
        QCOMPARE(items.at(5).first, QStringLiteral("state"));
        // The state is 32 lowercase hexadecimal characters.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(items.at(5).second).hasMatch());

        // Every page address starts a new sign-in with a new state.
        const QString next = QUrlQuery(msa.authorizationUrl()).queryItemValue("state");
        // A second call must issue a different state than the first.
        QVERIFY(next != items.at(5).second);
    }

    void parseRedirectUrl_data()
    {
        QTest::addColumn<QString>("url"); // "{state}" stands for the state of the page address
        QTest::addColumn<bool>("matched");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");

        const QString base = "https://login.live.com/oauth20_desktop.srf";
        // Expected whenever the redirect's state is absent or differs from the last one issued.
        const QString mismatch = msg("auth.msa.error.stateMismatch");
        // Seeded into both out texts; rows that don't match expect them left exactly as seeded.
        const QString untouched = "untouched";
        // %2B and %2F in the query decode to '+' and '/' in the code handed back.
        QTest::newRow("code in the query, decoded")
            << base + "?code=M.C5_BAY.2.U.a%2Bb%2Fc&state={state}" << true << "M.C5_BAY.2.U.a+b/c" << "";
        // The host matches regardless of letter case, unlike the path (see "path in other letter
        // case").
        QTest::newRow("host in other letter case")
            << "https://LOGIN.Live.COM/oauth20_desktop.srf?code=abc&state={state}" << true << "abc" << "";
        // When the query has no code, it is read from the fragment.
        QTest::newRow("code in the fragment")
            << base + "?lc=1033#code=frag-code&state={state}" << true << "frag-code" << "";
        // An error_description, when present, is reported in place of the bare error value.
        QTest::newRow("error with description")
            << base + "?error=access_denied&error_description=The%20user%20declined&state={state}"
            << true << "" << "The user declined";
        QTest::newRow("error only") << base + "?error=access_denied&state={state}" << true << ""
                                    << "access_denied";
        // Matched, yet with neither code nor error and no mismatch, even though no state is given:
        // the sign-in simply isn't finished. An error without state (the last row) does count as a
        // mismatch.
        QTest::newRow("neither code nor error: unfinished") << base + "?lc=1033" << true << "" << "";
        QTest::newRow("authorize path") << "https://login.live.com/oauth20_authorize.srf?code=abc&state={state}"
                                        << false << untouched << untouched;
        QTest::newRow("path in other letter case")
            << "https://login.live.com/OAUTH20_desktop.srf?code=abc&state={state}" << false << untouched << untouched;
        // A host that merely begins with the sign-in host is refused.
        QTest::newRow("other host") << "https://login.live.com.evil.example/oauth20_desktop.srf?code=abc&state={state}"
                                    << false << untouched << untouched;
        QTest::newRow("plain http") << "http://login.live.com/oauth20_desktop.srf?code=abc&state={state}"
                                    << false << untouched << untouched;
        // A well-formed state that was never issued gets an empty code and the mismatch error.
        QTest::newRow("foreign state") << base + "?code=abc&state=0123456789abcdef0123456789abcdef"
                                       << true << "" << mismatch;
        QTest::newRow("no state") << base + "?code=abc" << true << "" << mismatch;
        QTest::newRow("no state on an error") << base + "?error=access_denied" << true << "" << mismatch;
    }

    void parseRedirectUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, matched);
        QFETCH(QString, code);
        QFETCH(QString, error);
        Endpoints::setActive(Endpoints());
        MsaAuthService msa;
        // The state just issued by this service replaces the {state} placeholder, so rows carrying
        // it pass the state check.
        const QString state = QUrlQuery(msa.authorizationUrl()).queryItemValue("state");
        url.replace("{state}", state);

        QString gotCode = "untouched", gotError = "untouched";
        // Both out texts start as "untouched", so a row can tell whether the parser wrote to them.
        QCOMPARE(msa.parseRedirectUrl(QUrl(url), &gotCode, &gotError), matched);
        QCOMPARE(gotCode, code);
        QCOMPARE(gotError, error);
        // The overload without out pointers must give the same match result.
        QCOMPARE(msa.parseRedirectUrl(QUrl(url)), matched); // out texts are optional
    }

    // A service that handed out no page address, or a newer one, refuses the redirect's code.
    void staleState()
    {
        Endpoints::setActive(Endpoints());
        MsaAuthService msa;
        const QString base = "https://login.live.com/oauth20_desktop.srf?code=abc&state=";
        QString code = "x", error;
        // With no page address handed out yet, the redirect still matches but yields no code.
        QVERIFY(msa.parseRedirectUrl(QUrl(base + "0"), &code, &error));
        QCOMPARE(code, QString());
        // Once a newer page address is issued, the older state is refused: only the latest state
        // is accepted.
        const QString old = QUrlQuery(msa.authorizationUrl()).queryItemValue("state");
        msa.authorizationUrl();
        QVERIFY(msa.parseRedirectUrl(QUrl(base + old), &code, &error));
        QCOMPARE(code, QString());
        QCOMPARE(error, msg("auth.msa.error.stateMismatch"));
    }

    void fullChain_data()
    {
        QTest::addColumn<bool>("withCode");
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QString>("firstProgress");
        // Expected form: client_id, code, grant_type, redirect_uri in that order; in the code, '+'
        // becomes %2B and '=' becomes %3D, while '/' stays, and the redirect address is inserted
        // unencoded.
        QTest::newRow("authorization code")
            << true
            << QByteArray("client_id=7f3a9c21d04e8b65&code=M.C507_BAY.2.U.9f1c%2Be2/%3Dx"
                          "&grant_type=authorization_code&redirect_uri=%REDIRECT%")
            << msg("auth.msa.progress.exchangingCode");
        // The refresh form adds a scope naming the local server's host, where the default
        // endpoints give user.auth.xboxlive.com.
        QTest::newRow("refresh token")
            << false
            << QByteArray("client_id=7f3a9c21d04e8b65&refresh_token=M.R3_BAY.-CtT!x*y$z%2Bw"
                          "&grant_type=refresh_token&redirect_uri=%REDIRECT%"
                          "&scope=service::127.0.0.1::MBI_SSL")
            << msg("auth.msa.progress.refreshingSession");
    }

    // Five requests in order, each exactly as the service expects it, into one result.
    void fullChain()
    {
        QFETCH(bool, withCode);
        QFETCH(QByteArray, form);
        QFETCH(QString, firstProgress);
        // Puts the running server's redirect address into the expected form as raw UTF-8.
        form.replace("%REDIRECT%", redirectUri().toUtf8());
        serveChain();

        // Bounds the expiry window: it must lie 86400 s (the services lifetime, not the token's
        // 3600) after a time between before and now.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        int calls = 0;
        const AuthResult r = signIn(withCode, &calls);
        QCOMPARE(calls, 1);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.error, QString());
        QCOMPARE(r.name, QStringLiteral("Notch"));
        // The dashes of the profile id are removed.
        QCOMPARE(r.uuid, QStringLiteral("069a79f444e94726a5befca90e38aaf5"));
        QCOMPARE(r.accessToken, QStringLiteral("mc-access"));
        QCOMPARE(r.clientToken, kClientId);
        QCOMPARE(r.userType, QStringLiteral("msa"));
        QCOMPARE(r.refreshToken, QStringLiteral("ms-refresh-2"));
        QCOMPARE(r.xuid, QStringLiteral("2535400000000001"));
        QVERIFY(!r.noGameProfile && !r.twoFactorRequired);
        QVERIFY(r.expiresAt >= before.addSecs(86400));
        QVERIFY(r.expiresAt <= QDateTime::currentDateTimeUtc().addSecs(86400));

        // Requests are compared in the order the server received them.
        const QList<HttpsServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 5);
        const QList<QPair<QByteArray, QString>> expected = {
            {"POST", kToken}, {"POST", kXbox}, {"POST", kXsts}, {"POST", kServices}, {"GET", kProfile}};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(requests.at(i).method, expected.at(i).first);
            QCOMPARE(requests.at(i).target, expected.at(i).second);
        }

        const HttpsServer::Request &token = requests.at(0);
        QCOMPARE(token.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The token request is a plain form post with no Accept and no Authorization header.
        QVERIFY(!token.hasHeader("Accept"));
        QVERIFY(!token.hasHeader("Authorization"));
        QCOMPARE(token.body, form);
        // What a form decoder reads back is what was given.
        const QUrlQuery decoded(QString::fromUtf8(token.body));
        QCOMPARE(decoded.queryItemValue(withCode ? "code" : "refresh_token", QUrl::FullyDecoded),
                 withCode ? kCode : kRefreshToken);

        // Compact JSON with sorted keys; the RpsTicket is the token step's access token with no
        // prefix, and the two adjacent literals join into the plain local-host relying party.
        QCOMPARE(requests.at(1).body,
                 QByteArray("{\"Properties\":{\"AuthMethod\":\"RPS\",\"RpsTicket\":\"ms-access\","
                            "\"SiteName\":\"127.0.0.1\"},\"RelyingParty\":\"http:/" "/127.0.0.1\","
                            "\"TokenType\":\"JWT\"}"));
        // Carries the Xbox step's user token, with its own relying party ending in a slash.
        QCOMPARE(requests.at(2).body,
                 QByteArray("{\"Properties\":{\"SandboxId\":\"RETAIL\",\"UserTokens\":[\"xbl-user-token\"]},"
                            "\"RelyingParty\":\"rp:/" "/127.0.0.1/\",\"TokenType\":\"JWT\"}"));
        // Joins the XSTS uhs ("uhs-1") and the XSTS token as "XBL3.0 x=uhs-1;xsts-token".
        QCOMPARE(requests.at(3).body, QByteArray(R"({"identityToken":"XBL3.0 x=uhs-1;xsts-token"})"));
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(requests.at(i).header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(requests.at(i).header("Accept"), QByteArray("application/json"));
            QVERIFY(!requests.at(i).hasHeader("Authorization"));
        }
        // The profile request is a GET with an empty body, authorized by the services step's
        // access token as a bearer.
        QCOMPARE(requests.at(4).header("Accept"), QByteArray("application/json"));
        QCOMPARE(requests.at(4).header("Authorization"), QByteArray("Bearer mc-access"));
        QVERIFY(requests.at(4).body.isEmpty());

        // Four progress texts, none for the profile step; only the first depends on whether a code
        // or a refresh token started the chain.
        QCOMPARE(progressTexts(), (QStringList{firstProgress, msg("auth.msa.progress.xboxSignIn"),
                                               msg("auth.msa.progress.xsts"),
                                               msg("auth.msa.progress.minecraftServices")}));
    }

    void stepFailures_data()
    {
        QTest::addColumn<Routes>("routes");
        QTest::addColumn<QString>("error");
        // How many requests the server must have received when the chain stops, which equals the
        // number of the failing step.
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("noGameProfile");
        QTest::addColumn<bool>("keepsSession"); // the services login's tokens stay in the result

        // Each row replaces the answer of one path; the noProfile and keeps flags default to
        // false.
        const auto row = [](const char *name, const char *path, const HttpsServer::Response &r,
                            const QString &error, int requests, bool noProfile = false,
                            bool keeps = false) {
            QTest::newRow(name) << Routes{{QString::fromLatin1(path), r}} << error << requests
                                << noProfile << keeps;
        };
        using Resp = HttpsServer::Response;
        // The error_description is reported in preference to the error code.
        row("token: description", kToken,
            Resp(400, R"({"error":"invalid_grant","error_description":"The code has expired."})"),
            "The code has expired.", 1);
        row("token: error only", kToken, Resp(400, R"({"error":"invalid_grant"})"), "invalid_grant", 1);
        // A non-JSON reply with an error status gives the generic message filled with the status,
        // 502.
        row("token: bare status", kToken, Resp(502, "Bad gateway"), msg("auth.msa.error.microsoftCode").arg(502), 1);
        // A 200 reply without an access token still stops the chain at the first step.
        row("token: no access token", kToken, ok(R"({"refresh_token":"r"})"),
            msg("auth.msa.error.noAccessToken"), 1);
        row("xbox: no token", kXbox, ok("{}"), msg("auth.msa.error.xboxNoToken"), 2);
        row("xbox: rejected", kXbox, Resp(400), msg("auth.msa.error.xboxTokenRejected").arg(400), 2);
        // XSTS needs both its token and a uhs; missing either gives the same message (see the next
        // row).
        row("xsts: no claims", kXsts, ok(R"({"Token":"t"})"), msg("auth.msa.error.xstsNoUser"), 3);
        row("xsts: no token", kXsts, ok(R"({"DisplayClaims":{"xui":[{"uhs":"u"}]}})"),
            msg("auth.msa.error.xstsNoUser"), 3);
        row("xsts: other status", kXsts, Resp(500), msg("auth.msa.error.xstsRejected").arg(500), 3);
        row("XErr 2148916233", kXsts, xboxError(2148916233LL), msg("auth.msa.error.noXboxProfile"), 3);
        row("XErr 2148916235", kXsts, xboxError(2148916235LL), msg("auth.msa.error.countryBlocked"), 3);
        row("XErr 2148916236", kXsts, xboxError(2148916236LL), msg("auth.msa.error.ageVerification"), 3);
        // The "Message" given with this code does not replace its fixed message.
        row("XErr 2148916237", kXsts, xboxError(2148916237LL, "ignored"),
            msg("auth.msa.error.ageVerification"), 3);
        row("XErr 2148916238", kXsts, xboxError(2148916238LL), msg("auth.msa.error.childAccount"), 3);
        // For this code a given "Message" is reported as it stands; without one (next row) the
        // code itself fills the generic message.
        row("XErr 2148916234 with Message", kXsts, xboxError(2148916234LL, "Sign in again."),
            "Sign in again.", 3);
        row("XErr 2148916234 alone", kXsts, xboxError(2148916234LL),
            msg("auth.msa.error.xboxRejected").arg(QStringLiteral("2148916234")), 3);
        // A 401 without an XErr fills the same message with 0.
        row("401 without XErr", kXsts, Resp(401), msg("auth.msa.error.xboxRejected").arg(0), 3);
        row("services: no token", kServices, ok(R"({"username":"x"})"),
            msg("auth.msa.error.servicesNoToken"), 4);
        row("services: rejected", kServices, Resp(429), msg("auth.msa.error.servicesRejected").arg(429), 4);
        // Profile failures come after the services login, so its tokens stay in the result; 404,
        // 401 and a reply without a name also set noGameProfile.
        row("profile 404", kProfile, Resp(404, R"({"error":"NOT_FOUND"})"),
            msg("auth.msa.error.noProfileYet"), 5, true, true);
        row("profile 401", kProfile, Resp(401), msg("auth.msa.error.noProfileYet"), 5, true, true);
        row("profile without name", kProfile, ok(R"({"id":"abc"})"),
            msg("auth.msa.error.servicesNoProfile"), 5, true, true);
        // A server error on the profile keeps the session but does not set noGameProfile.
        row("profile 500", kProfile, Resp(500), msg("auth.msa.error.profileFetchFailed").arg(500), 5,
            false, true);
    }

    void stepFailures()
    {
        QFETCH(Routes, routes);
        QFETCH(QString, error);
        QFETCH(int, requests);
        QFETCH(bool, noGameProfile);
        QFETCH(bool, keepsSession);
        // The whole chain is served first, so only the row's own step fails.
        serveChain();
        for (const auto &route : routes)
            m_server->route(route.first) = route.second;

        int calls = 0;
        const AuthResult r = signIn(true, &calls);
        QCOMPARE(calls, 1);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        QCOMPARE(r.noGameProfile, noGameProfile);
        // No step after the failing one is sent.
        QCOMPARE(m_server->requestCount(), requests);
        if (keepsSession) {
            QCOMPARE(r.accessToken, QStringLiteral("mc-access"));
            QCOMPARE(r.refreshToken, QStringLiteral("ms-refresh-2"));
            QCOMPARE(r.xuid, QStringLiteral("2535400000000001"));
            QCOMPARE(r.clientToken, kClientId);
            QCOMPARE(r.userType, QStringLiteral("msa"));
            QVERIFY(r.expiresAt.isValid());
        } else {
            // A failure before the profile step leaves every token empty and the expiry invalid.
            QVERIFY(r.accessToken.isEmpty() && r.refreshToken.isEmpty() && r.clientToken.isEmpty());
            QVERIFY(!r.expiresAt.isValid());
        }
    }

    // Reply fields the chain can do without.
    void optionalFields_data()
    {
        QTest::addColumn<QByteArray>("servicesReply");
        QTest::addColumn<qint64>("lifetime");
        // Only an integral number is used as the lifetime; a text or a fraction falls back to
        // 86400, as does a missing value.
        QTest::newRow("expires_in given")
            << QByteArray(R"({"access_token":"mc-access","expires_in":3600})") << qint64(3600);
        QTest::newRow("expires_in missing")
            << QByteArray(R"({"access_token":"mc-access"})") << qint64(86400);
        QTest::newRow("expires_in as text")
            << QByteArray(R"({"access_token":"mc-access","expires_in":"3600"})") << qint64(86400);
        QTest::newRow("expires_in fractional")
            << QByteArray(R"({"access_token":"mc-access","expires_in":12.5})") << qint64(86400);
    }

    void optionalFields()
    {
        QFETCH(QByteArray, servicesReply);
        QFETCH(qint64, lifetime);
        serveChain();
        // A token reply without a refresh token still signs in; the result then has none.
        m_server->route(kToken) = ok(R"({"access_token":"ms-access"})");
        m_server->route(kServices) = ok(servicesReply);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const AuthResult r = signIn(true);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.refreshToken, QString());
        QVERIFY(r.expiresAt >= before.addSecs(lifetime));
        QVERIFY(r.expiresAt <= QDateTime::currentDateTimeUtc().addSecs(lifetime));
    }

    // An empty code or refresh token is refused before either call returns: the callback has
    // already run once, and no progress or request follows.
    void refusedBeforeSending()
    {
        AuthOutcome noCode, noToken;
        m_msa->loginWithAuthorizationCode(QString(), noCode.callback());
        m_msa->loginWithRefreshToken(QString(), noToken.callback());
        QCOMPARE(noCode.calls, 1);
        QCOMPARE(noToken.calls, 1);
        QCOMPARE(noCode.result.error, msg("auth.msa.error.noAuthCode"));
        // An empty refresh token is reported with the profileNotLinked message.
        QCOMPARE(noToken.result.error, msg("auth.msa.error.profileNotLinked"));
        QVERIFY(!noCode.result.ok && !noToken.result.ok);
        // Lets the event loop run for a while, so any request sent late would be counted.
        QTest::qWait(50);
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(m_progress->size(), 0);
    }

    // A step that stays silent ends the chain after the time-out, with that step's message.
    void stalledStep_data()
    {
        // The step just before the stalled one; empty when the first step stalls.
        QTest::addColumn<QString>("previousPath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("errorKey");
        QTest::addColumn<bool>("keepsSession");
        QTest::newRow("token") << QString() << kToken << "auth.msa.error.microsoftUnreachable" << false;
        QTest::newRow("xbox") << kToken << kXbox << "auth.msa.error.xboxUnreachable" << false;
        QTest::newRow("xsts") << kXbox << kXsts << "auth.msa.error.xstsUnreachable" << false;
        QTest::newRow("services") << kXsts << kServices << "auth.msa.error.servicesUnreachable" << false;
        // A stalled profile step reports the services message and keeps the session, as the
        // profile failures do.
        QTest::newRow("profile") << kServices << kProfile << "auth.msa.error.servicesUnreachable" << true;
    }

    void stalledStep()
    {
        QFETCH(QString, previousPath);
        QFETCH(QString, path);
        QFETCH(QString, errorKey);
        QFETCH(bool, keepsSession);
        serveChain();
        QElapsedTimer stalledAt;
        stallOnce(*m_server, m_msa.get(), QByteArray(), previousPath, path, &stalledAt);
        int calls = 0;
        // Every row runs the refresh-token path.
        const AuthResult r = signIn(false, &calls);
        QCOMPARE(calls, 1);
        QVERIFY(endedByShortTimeout(stalledAt));
        // Filling the placeholder with an empty text leaves the fixed part of the message; the
        // error must start with it and carry more text after it.
        const QString prefix = msg(errorKey.toLatin1().constData()).arg(QString());
        QVERIFY2(!r.ok && r.error.startsWith(prefix) && r.error.size() > prefix.size(), qPrintable(r.error));
        // Only a stall at the profile step leaves an access token in the result.
        QCOMPARE(r.accessToken.isEmpty(), !keepsSession);
    }

    // Destroying the service mid-chain still ends the sign-in in one callback, and no later
    // step is sent.
    void destroyedMidChain()
    {
        serveChain();
        // The XSTS reply is held back, so the chain waits at its third step.
        m_server->route(kXsts).stall = true;
        AuthOutcome outcome;
        m_msa->loginWithAuthorizationCode(kCode, outcome.callback());
        // The callback must not have run while the XSTS request is pending.
        QVERIFY(QTest::qWaitFor([this] { return m_server->requestCount(kXsts) > 0; }, 30000));
        QCOMPARE(outcome.calls, 0);
        // The spy is dropped before the service it watches.
        m_progress.reset();
        m_msa.reset();
        // Destroying the service runs the callback once, with the XSTS step's message.
        QCOMPARE(outcome.calls, 1);
        QVERIFY2(outcome.result.error.startsWith(msg("auth.msa.error.xstsUnreachable").arg(QString())),
                 qPrintable(outcome.result.error));
        // The wait shows that neither a second callback nor a services request follows.
        QTest::qWait(100);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(m_server->requestCount(kServices), 0);
    }

    // Two sign-ins at once (a first sign-in and a refresh) each get their own result.
    void concurrentChains()
    {
        serveChain();
        // Answers by grant type, so each chain's refresh token shows which token reply reached it.
        m_server->route(kToken).handler = [](const HttpsServer::Request &r) {
            const bool refresh = r.body.contains("grant_type=refresh_token");
            return ok(refresh ? R"({"access_token":"ms-a","refresh_token":"from-refresh"})"
                              : R"({"access_token":"ms-b","refresh_token":"from-code"})");
        };
        AuthOutcome a, b;
        m_msa->loginWithAuthorizationCode(kCode, a.callback());
        m_msa->loginWithRefreshToken(kRefreshToken, b.callback());
        QVERIFY(a.wait(60000));
        QVERIFY(b.wait(60000));
        QCOMPARE(a.result.refreshToken, QStringLiteral("from-code"));
        QCOMPARE(b.result.refreshToken, QStringLiteral("from-refresh"));
        // Each sign-in runs its callback exactly once.
        QCOMPARE(a.calls + b.calls, 2);
    }

    void noSecretsInLog()
    {
        // Collects the log lines written while the test runs.
        LogCapture log;
        serveChain();
        // Three failing sign-ins: a missing profile after every token was issued, an XSTS refusal
        // on a refresh, then a refused token request. Each route set stays in place for the
        // sign-ins after it.
        m_server->route(kProfile) = HttpsServer::Response(404);
        signIn(true);
        m_server->route(kXsts) = xboxError(2148916234LL, "Denied.");
        signIn(false);
        m_server->route(kToken) = HttpsServer::Response(400, R"({"error":"invalid_grant"})");
        signIn(true);
        // A refused redirect is logged without its address.
        const QString pageUrl = m_msa->authorizationUrl().toString();
        const QString state = QUrlQuery(QUrl(pageUrl)).queryItemValue("state");
        // A redirect with a wrong state still matches, and the refusal is logged.
        QVERIFY(m_msa->parseRedirectUrl(QUrl(redirectUri() + "?code=stolen-code-123&state=bad")));

        // At least three lines must be logged, so an empty log can't pass for a clean one.
        QVERIFY(log.captured().size() >= 3);
        // The test expects an empty result here, meaning no captured line contains any of these
        // texts; otherwise the offending line is printed.
        const QString leak = log.lineWithAny({kCode, kRefreshToken, "ms-access", "ms-refresh-2",
                                              "xbl-user-token", "xsts-token", "mc-access",
                                              "stolen-code-123", state, pageUrl});
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
    }
};

// Creates the application object and runs every private slot of the class as a test function.
QTEST_MAIN(TestMsaAuthService)
#include "tst_msaauthservice.moc"
