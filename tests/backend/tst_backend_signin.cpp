// The interactive Microsoft sign-in through the backend (page address, redirect, code
// exchange, cancel), its guards against a shifted profile list and a newer sign-in, its own
// busy flag beside a launch, and a backend destroyed while answers are still due.
#include "auth/msaauthservice.h"
#include "backendtest.h"

#include <QUrlQuery>

#include <memory>

using namespace BackendTest;

namespace {

// Each test builds a fresh temporary home, an HTTPS server that answers every endpoint, and a
// backend with spies on its sign-in and launch-error signals; cleanup tears these down in reverse
// order. serveChain replaces the server's token route so a test can delay the code exchange and
// the refresh grant separately. redirectWithCode copies the state value from the newest sign-in
// page address, so a built redirect matches only the latest sign-in. The tests drive the backend
// through its public calls and wait on the spies or on busy() for the asynchronous answers.
const QString kMsToken = QStringLiteral("mc-access-interactive-4e1b");
const QString kMsRefresh = QStringLiteral("ms-refresh-interactive-77c2");

} // namespace

// The fixture owns the server, home, backend and spies as unique pointers so that cleanup controls
// the order they are destroyed in.
class TestBackendSignIn : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<LauncherBackend> m_backend;
    // These spies are tied to one backend object, so makeBackend builds them again for each new
    // backend.
    std::unique_ptr<QSignalSpy> m_urls, m_succeeded, m_failed, m_errors;

    // Reaches the backend's stored profiles through BackendProbe, so tests can read or change them
    // directly.
    LauncherDataStore &store() { return BackendProbe(*m_backend).store(); }

    void makeBackend()
    {
        m_backend = std::make_unique<LauncherBackend>();
        m_urls = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::microsoftLoginUrlReady);
        m_succeeded = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::microsoftLoginSucceeded);
        m_failed = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::microsoftLoginFailed);
        m_errors = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::launchError);
        settle();
    }

    // The chain; the code exchange answers after `codeDelayMs`, a refresh after `refreshDelayMs`.
    void serveChain(int codeDelayMs = 0, int refreshDelayMs = 0)
    {
        // The same token answer serves both grants; only its delay differs, picked from the
        // form-encoded grant_type. For example, serveChain(0, 1500) answers a code exchange at
        // once and a refresh after 1500 ms.
        m_server->route("/oauth20_token.srf").handler = [=](const HttpsServer::Request &r) {
            HttpsServer::Response answer(
                200, json({{"token_type", "bearer"}, {"expires_in", 3600}, {"access_token", "ms-access"},
                           {"refresh_token", kMsRefresh}}));
            answer.delayMs = QUrlQuery(QString::fromUtf8(r.body)).queryItemValue("grant_type") == "refresh_token"
                                 ? refreshDelayMs : codeDelayMs;
            return answer;
        };
        // The rest of the chain ends in kMsToken, which the tests then look for in the stored
        // profiles.
        serveXboxToMinecraft(*m_server, kMsToken);
    }

    // The redirect the sign-in page would reach for the last page address handed out.
    QString redirectWithCode(const QString &code) const
    {
        // This needs at least one page address already handed out, since it reads the last one.
        const QString state = QUrlQuery(QUrl(texts(*m_urls).last())).queryItemValue("state");
        QUrl url = m_server->url("/oauth20_desktop.srf");
        url.setQuery(QStringLiteral("code=%1&state=%2").arg(code, state));
        return url.toString();
    }

    // Checks both token fields of every profile, because a misplaced result could land in either.
    bool anyProfileHolds(const QString &token)
    {
        for (const Profile &p : store().profiles()) {
            if (p.accessToken == token || p.refreshToken == token)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() { loadEnglishTexts(); }

    void init()
    {
        m_home = std::make_unique<TestHome>();
        QString error;
        // On failure the helper returns null and fills `error`, which QVERIFY2 then reports.
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
        makeBackend();
    }

    void cleanup()
    {
        // The spies go before the backend they watch, and the backend goes before the server and
        // home it uses.
        stopRunningGame(m_backend.get());
        m_urls.reset();
        m_succeeded.reset();
        m_failed.reset();
        m_errors.reset();
        m_backend.reset();
        m_server.reset();
        m_home.reset();
    }

    void newProfile_data()
    {
        // Both rows are negative, so any negative index should mean a new profile, not only -1.
        QTest::addColumn<int>("index");
        QTest::newRow("-1") << -1;
        QTest::newRow("-2") << -2;
    }
    // A negative index signs into a new profile named after the player.
    void newProfile()
    {
        QFETCH(int, index);
        serveChain();
        // The existing offline profile stays at index 0, so the signed-in one is appended at index
        // 1 and must get a larger id.
        m_backend->addProfile("Offline one", "", "");
        QSignalSpy profilesChanged(m_backend.get(), &LauncherBackend::profilesChanged);
        m_backend->startMicrosoftLogin(index);
        QCOMPARE(m_urls->size(), 1);
        const QUrl page(texts(*m_urls).at(0));
        QCOMPARE(QUrlQuery(page).queryItemValue("client_id"), BackendProbe(*m_backend).msa().clientId());

        const QVariantMap info = m_backend->inspectMicrosoftRedirect(redirectWithCode("the-code"));
        QCOMPARE(info, (QVariantMap{{"matched", true}, {"code", "the-code"}, {"error", ""}}));
        // An address away from the redirect path does not match, whatever its query holds.
        QCOMPARE(m_backend->inspectMicrosoftRedirect("https://example.org/page")["matched"].toBool(), false);

        m_backend->finishMicrosoftLogin("the-code");
        // busy() rises as soon as the code goes out, before the server answers.
        QVERIFY(m_backend->busy());
        QVERIFY(m_succeeded->wait(30000));
        QCOMPARE(texts(*m_succeeded), QStringList{"Notch"});
        QCOMPARE(profilesChanged.size(), 1);
        QVERIFY(!m_backend->busy());
        QCOMPARE(m_backend->profileNames(), (QStringList{"Offline one", "Notch"}));
        const Profile *p = store().profile(1);
        QCOMPARE(p->authType, QString("microsoft"));
        QCOMPARE(p->accessToken, kMsToken);
        QCOMPARE(p->refreshToken, kMsRefresh);
        QVERIFY(!p->clientToken.isEmpty());
        QVERIFY(p->id > store().profile(0)->id);
        QCOMPARE(m_backend->profileAt(1).value("hasMicrosoftSession").toBool(), true);
        // Neither token may appear as plain text in any file under the data root.
        QCOMPARE(filesHolding(m_home->dataRoot(), {kMsToken, kMsRefresh}), QStringList());
    }

    void linksExistingProfile()
    {
        serveChain();
        // The profile keeps its own name "Mine"; the player name goes into resolvedName instead.
        m_backend->addProfile("Mine", "me", "", "offline");
        m_backend->startMicrosoftLogin(0);
        m_backend->finishMicrosoftLogin("code");
        QVERIFY(m_succeeded->wait(30000));
        QCOMPARE(store().profileCount(), 1);
        QCOMPARE(store().profile(0)->authType, QString("microsoft"));
        QCOMPARE(store().profile(0)->name, QString("Mine"));
        QCOMPARE(store().profile(0)->resolvedName, QString("Notch"));
    }

    void refusals()
    {
        // With no profiles, index 0 is not found and no page address is handed out. The next two
        // calls find no sign-in and no launch waiting, and each reports on its own signal.
        m_backend->startMicrosoftLogin(0);
        QCOMPARE(texts(*m_failed), QStringList{Localization::tr("profile.error.notFound")});
        QCOMPARE(m_urls->size(), 0);
        m_backend->finishMicrosoftLogin("code");
        QCOMPARE(texts(*m_failed).last(), Localization::tr("auth.msa.status.alreadyCancelled"));
        m_backend->submitTwoFactorCode("123456");
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("launch.status.alreadyCancelled")});
        QVERIFY(!m_backend->busy());
    }

    // Removing an earlier profile during the sign-in moves another profile into its place:
    // the tokens must not land there.
    void profileRemovedDuringSignIn()
    {
        // Removing index 0 moves "Target" to 0 and "Someone else" to 1, so the pending sign-in's
        // index 1 now names another profile.
        serveChain(300);
        m_backend->addProfile("First", "", "");
        m_backend->addProfile("Target", "", "");
        m_backend->addProfile("Someone else", "", "");
        m_backend->startMicrosoftLogin(1);
        m_backend->removeProfile(0);
        m_backend->finishMicrosoftLogin("code");
        QVERIFY(m_failed->wait(30000));
        QCOMPARE(texts(*m_failed), QStringList{Localization::tr("profile.error.removedDuringLogin")});
        QCOMPARE(m_succeeded->size(), 0);
        QCOMPARE(store().profile(1)->name, QString("Someone else"));
        QCOMPARE(store().profile(1)->authType, QString("offline"));
        QVERIFY(!anyProfileHolds(kMsToken));
        QVERIFY(!m_backend->busy());
    }

    // Cancelled after the code went out: the answer changes nothing and reports nothing, but
    // busy still ends with it.
    void cancelAfterFinish()
    {
        // The 300 ms delay keeps the exchange pending, so the cancel lands while the answer is
        // still due.
        serveChain(300);
        m_backend->addProfile("Mine", "", "");
        m_backend->startMicrosoftLogin(0);
        m_backend->finishMicrosoftLogin("code");
        m_backend->cancelMicrosoftLogin();
        // Cancelling does not lower busy(); the flag falls only when the delayed answer arrives.
        QVERIFY(m_backend->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->busy(), 30000);
        settle(100);
        QCOMPARE(m_succeeded->size(), 0);
        QCOMPARE(m_failed->size(), 0);
        QCOMPARE(store().profile(0)->authType, QString("offline"));
        QVERIFY(!anyProfileHolds(kMsToken));
    }

    // An answer that belongs to an earlier sign-in is dropped; the newer one goes on.
    void newerSignInDropsOlderAnswer()
    {
        // The second start at index 1 begins before the first code's delayed answer comes back, so
        // that answer belongs to an older sign-in.
        serveChain(400);
        m_backend->addProfile("One", "", "");
        m_backend->addProfile("Two", "", "");
        m_backend->startMicrosoftLogin(0);
        m_backend->finishMicrosoftLogin("old-code");
        m_backend->startMicrosoftLogin(1);
        // busy() still falls when the dropped answer arrives, even though it changes no profile.
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->busy(), 30000);
        settle(100);
        QCOMPARE(m_succeeded->size(), 0);
        QVERIFY(!anyProfileHolds(kMsToken));

        // The route is served again without delay, so the newer sign-in's own exchange answers at
        // once.
        serveChain();
        m_backend->finishMicrosoftLogin("new-code");
        QVERIFY(m_succeeded->wait(30000));
        QCOMPARE(store().profile(1)->authType, QString("microsoft"));
        QCOMPARE(store().profile(0)->authType, QString("offline"));
    }

    // The code exchange has its own flag: its end does not lower the flag of a launch that is
    // still signing in.
    void exchangeBesideLaunchKeepsBusy()
    {
        QVERIFY(installGame(m_home->gameDir(), "1.20.1"));
        // The code grant answers at once while the refresh grant waits 1500 ms, so the code
        // exchange ends while the launch is still signing in.
        serveChain(0, 1500);
        m_backend->addProfile("Work", "", "", "microsoft");
        Profile *p = store().profile(0);
        p->refreshToken = "stored-refresh";
        p->accessToken = "stored-access";
        p->tokenExpiry = QDateTime::currentDateTimeUtc().addSecs(30).toString(Qt::ISODate);
        store().saveProfiles();
        addBuild(store(), "Main", "1.20.1");
        QSignalSpy launched(m_backend.get(), &LauncherBackend::launched);

        m_backend->launchGame(0, 0);
        QVERIFY(m_backend->busy());
        bool busyAtSuccess = false;
        // Records busy() at the moment of success, before any later work could change it.
        connect(m_backend.get(), &LauncherBackend::microsoftLoginSucceeded, this,
                [&] { busyAtSuccess = m_backend->busy(); });
        m_backend->startMicrosoftLogin(-1);
        m_backend->finishMicrosoftLogin("code");
        QVERIFY(m_succeeded->wait(30000));
        QCOMPARE(launched.size(), 0);
        // The exchange finishing must not lower busy() while the launch is still running.
        QVERIFY(busyAtSuccess);
        QVERIFY(m_backend->busy());
        QVERIFY2(launched.wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(!m_backend->busy());
    }

    // A code exchange writes profiles like a launch: while it runs, nothing moves the game
    // folder's files (no build switch, no build or version removal).
    void exchangeRefusesFileMoves()
    {
        QVERIFY(installGame(m_home->gameDir(), "1.20.1"));
        // The 1500 ms delay keeps the exchange running through the three file-moving calls below.
        serveChain(1500);
        addBuild(store(), "Main", "1.20.1");
        addBuild(store(), "Other", "1.20.1");
        m_backend->startMicrosoftLogin(-1);
        m_backend->finishMicrosoftLogin("code");
        QVERIFY(m_backend->busy());
        // Clears any earlier errors so that only the three refusals are counted.
        m_errors->clear();
        m_backend->setActiveBuildIndex(1);
        m_backend->removeCustomBuild(1);
        m_backend->removeVersion("1.20.1");
        const QString busy = Localization::tr("common.error.busyOperation");
        QCOMPARE(texts(*m_errors), (QStringList{busy, busy, busy}));
        // No build switch may have started, even though it was refused with an error.
        QVERIFY(!m_backend->switching());
        QCOMPARE(m_backend->customBuildNames(), (QStringList{"Main", "Other"}));
        QVERIFY(m_backend->isVersionInstalled("1.20.1"));
        QVERIFY(m_succeeded->wait(30000));
        QVERIFY(!m_backend->busy());
    }

    // Destroyed with a refresh and a code exchange under way: the late answers find nothing.
    void destroyedWhileAnswersAreDue()
    {
        QVERIFY(installGame(m_home->gameDir(), "1.20.1"));
        // Both grants wait 200 ms, so their answers are still due when the backend is torn down.
        serveChain(200, 200);
        m_backend->addProfile("Work", "", "", "microsoft");
        Profile *p = store().profile(0);
        p->refreshToken = "stored-refresh";
        store().saveProfiles();
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(0, 0);
        m_backend->startMicrosoftLogin(-1);
        m_backend->finishMicrosoftLogin("code");
        // Waits until the server has received two requests, so work is in flight before teardown.
        QVERIFY(m_server->waitForRequests(2, 30000));
        // Tears down the backend directly, while its answers are still pending.
        cleanup();
        // Gives the delayed answers time to arrive with no backend left; the test passes if
        // nothing breaks.
        settle(500);
    }
};

// Runs the tests with a non-GUI application object and its event loop.
QTEST_GUILESS_MAIN(TestBackendSignIn)
#include "tst_backend_signin.moc"
