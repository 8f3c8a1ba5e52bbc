// Play through the backend against the local HTTPS server, the real java and the test game:
// offline, Ely.by with the two-factor wait and the agent, Microsoft session reuse, refresh and
// expiry; the refusals in their order; a launch whose profile or game directory changed while
// it waited for its sign-in.
#include "auth/authlibinjector.h"
#include "auth/authservice.h"
#include "backendtest.h"
#include "gamefixture.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

#include <memory>

using namespace BackendTest;

namespace {

// Token the Ely.by reply hands out. The text also appears inside kElyReply, and the log and file
// checks search for this exact string, so the two must be changed together.
const QString kElyToken = QStringLiteral("ely-access-7f9c1d2e");
// Body of a successful Ely.by authenticate answer. After a sign-in, elyByWithTwoFactor expects the
// profile's accessToken to be kElyToken and its resolvedName and game --username to be the
// selectedProfile name, SteveEly.
const QByteArray kElyReply =
    R"({"accessToken":"ely-access-7f9c1d2e","clientToken":"ignored",)"
    R"("selectedProfile":{"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","name":"SteveEly"}})";
// Minecraft token given to serveXboxToMinecraft, so it comes at the end of the served Microsoft
// chain. A refreshed profile must hold it afterwards.
const QString kMsToken = QStringLiteral("mc-access-3b8e0a");
// Refresh token that the served token endpoint returns. After a refresh it replaces kStoredRefresh
// in the profile.
const QString kMsRefreshed = QStringLiteral("ms-refresh-2c7d");
// Session written by addMicrosoftProfile. A reused session reaches the game with no request at
// all, and a cancelled or refused refresh must leave this token and kStoredRefresh unchanged.
const QString kStoredMsToken = QStringLiteral("mc-stored-token-51aa");
const QString kStoredRefresh = QStringLiteral("ms-stored-refresh-90bf");

// Flags for setUpConditions, combined with | in refusalOrder_data. Each flag adds one reason for
// launchGame to refuse, so one row can hold several reasons and check that only the first one is
// reported.
enum Condition {
    LoaderBusy = 1 << 0,
    VersionBusy = 1 << 1,
    JavaBusy = 1 << 2,
    Switching = 1 << 3,
    Launching = 1 << 4,
    GameRunning = 1 << 5,
    BadProfile = 1 << 6,
    BadBuild = 1 << 7,
    NoGameDir = 1 << 8,
    NoVersion = 1 << 9,
    LoaderMissing = 1 << 10,
    OtherVersion = 1 << 11,
    NoneInstalled = 1 << 12,
};

} // namespace

// init gives each test a fresh TestHome, HTTPS server and LauncherBackend, and cleanup drops them.
// The spies record the backend's signals, and m_events keeps the order across three of them, which
// separate spies cannot show.
class TestBackendPlay : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<LauncherBackend> m_backend;
    // Recreated with each backend in makeBackend. cleanup destroys them before the backend they
    // watch.
    std::unique_ptr<QSignalSpy> m_errors, m_launched, m_output, m_finished, m_twoFactor, m_relogin;
    // Cleared in init before makeBackend connects the new backend, so a test sees only its own
    // events.
    QStringList m_events; // launchError / microsoftReloginRequired / launched, in order

    // The store is looked up through BackendProbe on each call and never kept, so a backend
    // rebuilt by makeBackend is always the one used.
    LauncherDataStore &store() { return BackendProbe(*m_backend).store(); }
    QString gameDir() const { return m_home->gameDir(); }

    // The spies and the m_events connections are made before settle() runs, so any signal emitted
    // while it runs is already recorded.
    void makeBackend()
    {
        m_backend = std::make_unique<LauncherBackend>();
        m_errors = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::launchError);
        m_launched = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::launched);
        m_output = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::gameOutput);
        m_finished = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::gameFinished);
        m_twoFactor = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::twoFactorRequired);
        m_relogin = std::make_unique<QSignalSpy>(m_backend.get(), &LauncherBackend::microsoftReloginRequired);
        connect(m_backend.get(), &LauncherBackend::launchError, this, [this] { m_events << "launchError"; });
        connect(m_backend.get(), &LauncherBackend::microsoftReloginRequired, this, [this] { m_events << "relogin"; });
        connect(m_backend.get(), &LauncherBackend::launched, this, [this] { m_events << "launched"; });
        settle();
    }

    int addProfile(const QString &name, const QString &authType, const QString &login = QString(),
                   const QString &password = QString())
    {
        m_backend->addProfile(name, login, password, authType);
        // The new profile's index is taken as profileCount() - 1. With two profiles already
        // stored, the new one is index 2.
        return store().profileCount() - 1;
    }

    void serveElyBy(bool twoFactor)
    {
        // The sha256 in the served metadata is computed from the same bytes that /files/agent.jar
        // serves, so the agent download passes its checksum.
        const QByteArray jar = readFile(QStringLiteral(QM_TEST_JAR_DIR) + "/agent.jar");
        m_server->route("GET", "/artifact/latest.json") = HttpsServer::Response(
            200, json({{"build_number", 53}, {"version", "1.2.5"},
                       {"download_url", m_server->url("/files/agent.jar").toString()},
                       {"checksums", QJsonObject{{"sha256", AuthlibInjector::sha256Hex(jar)}}}}));
        m_server->route("GET", "/files/agent.jar") = HttpsServer::Response(200, jar);
        // twoFactor is captured by value because the handler is called long after serveElyBy
        // returns.
        m_server->route("POST", "/auth/authenticate").handler = [twoFactor](const HttpsServer::Request &r) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            // With two-factor on, only the stored password joined to the code by a colon is
            // accepted. Password "secret pw" with code 123456 gives "secret pw:123456". Any other
            // body gets the 401 two-factor answer. With two-factor off, every request succeeds.
            if (!twoFactor || body.value("password").toString() == QStringLiteral("secret pw:123456"))
                return HttpsServer::Response(200, kElyReply);
            return HttpsServer::Response(
                401, R"({"error":"ForbiddenOperationException","errorMessage":"Account protected with two factor auth."})");
        };
    }

    void serveMicrosoftChain()
    {
        // Token endpoint answering a refresh with an hour of lifetime and kMsRefreshed.
        // serveXboxToMinecraft then serves the rest of the chain, ending in kMsToken.
        m_server->route("/oauth20_token.srf") = HttpsServer::Response(
            200, json({{"token_type", "bearer"}, {"expires_in", 3600}, {"access_token", "ms-access"},
                       {"refresh_token", kMsRefreshed}}));
        serveXboxToMinecraft(*m_server, kMsToken);
    }

    // A Microsoft profile with a stored session that ends `secondsLeft` from now.
    int addMicrosoftProfile(const QString &name, qint64 secondsLeft, const QString &userType = QString())
    {
        // The session fields are set on the stored Profile directly and then saved, so no sign-in
        // is needed to give the profile a session.
        const int index = addProfile(name, "microsoft");
        Profile *p = store().profile(index);
        p->accessToken = kStoredMsToken;
        p->refreshToken = kStoredRefresh;
        p->uuid = "11112222333344445555666677778888";
        p->resolvedName = "StoredName";
        p->userType = userType;
        // Expiry is an ISO UTC time secondsLeft from now. 600 gives a session that is reused, 100
        // and 10 give one that is refreshed, and -60 gives one that ended a minute ago.
        p->tokenExpiry = QDateTime::currentDateTimeUtc().addSecs(secondsLeft).toString(Qt::ISODate);
        store().saveProfiles();
        return index;
    }

    // The game's own lines "ARG i value" as the argument list.
    QStringList gameArguments() const
    {
        QStringList args;
        for (const QString &line : texts(*m_output)) {
            // Only lines starting with "ARG " count. section(' ', 2) drops "ARG" and the index and
            // keeps the rest, spaces included, so "ARG 4 --uuid" yields "--uuid".
            if (line.startsWith("ARG "))
                args << line.section(' ', 2);
        }
        return args;
    }
    QString argumentAfter(const QString &option) const
    {
        const QStringList args = gameArguments();
        const int at = args.indexOf(option);
        // Empty when the option is absent or is the last argument. customResolutionFeature relies
        // on this for its "height unset" row.
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    }

    // The size is checked first because wait() only catches a signal emitted after it starts. A
    // game that already ended would otherwise make the test wait the full 60 s and fail.
    bool waitForGameEnd() { return m_finished->size() > 0 || m_finished->wait(60000); }

    // No token in anything the game printed, in the signals, or in the data root's files.
    void verifyNoTokenShown(const QStringList &tokens)
    {
        // Every output line is checked against every token, so a token anywhere in the game's
        // output fails with that line shown.
        for (const QString &line : texts(*m_output)) {
            for (const QString &token : tokens)
                QVERIFY2(!line.contains(token), qPrintable(line));
        }
        // filesHolding must return no file under the data root that holds any of the tokens.
        QCOMPARE(filesHolding(m_home->dataRoot(), tokens), QStringList());
    }

    // Builds the state that refusalOrder needs from the condition flags. The profile and build
    // indices are returned through the pointers.
    void setUpConditions(int conditions, int *profileIndex, int *buildIndex)
    {
        *profileIndex = (conditions & BadProfile) ? 5 : addProfile("Player", "offline");
        BackendProbe probe(*m_backend);
        // NoGameDir points the setting at a folder that is never created. NoneInstalled makes an
        // empty versions folder. Every other case installs 1.20.1.
        if (conditions & NoGameDir) {
            store().setSetting("gameDir", m_home->path() + "/nowhere");
        } else if (conditions & NoneInstalled) {
            QVERIFY(QDir().mkpath(gameDir() + "/versions"));
        } else {
            QVERIFY(installGame(gameDir(), "1.20.1", {"--qm-sleep-ms", "20000"}));
        }
        // With BadBuild no build is added and index 3 is used. Every other branch adds exactly one
        // build, and the comma expression runs addBuild before yielding index 0. NoVersion adds a
        // build whose name and version are both blank.
        if (conditions & BadBuild)
            *buildIndex = 3;
        else if (conditions & NoVersion)
            *buildIndex = (addBuild(store(), "  ", "  "), 0);
        else if (conditions & LoaderMissing)
            *buildIndex = (addBuild(store(), "Modded", "1.20.1", "fabric"), 0);
        else if (conditions & OtherVersion)
            *buildIndex = (addBuild(store(), "Other", "1.19.4"), 0);
        else
            *buildIndex = (addBuild(store(), "Main", "1.20.1"), 0);

        // The game is started through the GameLauncher itself, not launchGame, so no profile,
        // launch signal or pending state is involved, only gameRunning().
        if (conditions & GameRunning) {
            LaunchRequest request;
            request.gameDir = gameDir();
            request.versionId = "1.20.1";
            request.playerName = "Runner";
            QString error;
            const VersionProfile version = resolveVersionProfile(gameDir(), "1.20.1", &error);
            QVERIFY2(probe.gameLauncher().launch(request, version, &error), qPrintable(error));
            QVERIFY(m_backend->gameRunning());
        }
        // refusalOrder lowers this flag again at its end.
        if (conditions & Launching)
            probe.setLaunching(true);
        // Each service below stays busy until the event loop runs again.
        m_server->route("/mc/game/version_manifest_v2.json").stall = true;
        // A save is written under saves/A before the switch from build 1 to build 2 starts. The
        // test requires the switcher to report busy afterwards.
        if (conditions & Switching) {
            QVERIFY(writeFile(gameDir() + "/saves/A/level.dat", "a"));
            probe.switcher().switchBuild(1, "Main", 2, "Other", gameDir());
            QVERIFY(probe.switcher().isBusy());
        }
        // The download route is stalled so the install stays running. JDK and 17.0.9 are the name
        // and version the expected refusal text is built from.
        if (conditions & JavaBusy) {
            JavaCatalogEntry entry;
            entry.id = "jdk-17.0.9";
            entry.kind = JavaKind::Jdk;
            entry.major = 17;
            entry.version = "17.0.9";
            entry.url = m_server->url("/jdk.tar.gz");
            entry.checksum = QString(64, 'a');
            entry.archive = "tar.gz";
            m_server->route("/jdk.tar.gz").stall = true;
            probe.javaInstaller().install(entry);
            QVERIFY(probe.javaInstaller().isRunning());
        }
        if (conditions & VersionBusy) {
            // 1.18.2 is the version named in the "version installer" row's expected text.
            probe.versionInstaller().install(gameDir(), "1.18.2");
            QVERIFY(probe.versionInstaller().isBusy());
        }
        if (conditions & LoaderBusy) {
            // Fabric 0.15.0 appears as "Fabric Loader 0.15.0" in the first row's expected text.
            probe.loaderInstaller().install(gameDir(), ModLoader::Fabric, "1.20.1", "0.15.0", QString());
            QVERIFY(probe.loaderInstaller().isBusy());
        }
    }

private slots:
    void initTestCase()
    {
        // English texts are loaded so that the tr() calls in the data functions match the messages
        // the backend emits.
        loadEnglishTexts();
        // serveElyBy reads this jar, so every Ely.by test depends on it.
        QVERIFY(QFileInfo::exists(QStringLiteral(QM_TEST_JAR_DIR) + "/agent.jar"));
    }

    void init()
    {
        m_home = std::make_unique<TestHome>();
        QString error;
        // A server that fails to start stops the test with its error text.
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_events.clear();
        makeBackend();
    }

    void cleanup()
    {
        // The game is stopped first. Then the spies go before the backend they point at, and the
        // backend goes before the server and test home it was using.
        stopRunningGame(m_backend.get());
        m_errors.reset();
        m_launched.reset();
        m_output.reset();
        m_finished.reset();
        m_twoFactor.reset();
        m_relogin.reset();
        m_backend.reset();
        m_server.reset();
        m_home.reset();
    }

    // The first refusal that applies is the only message; nothing else changes.
    void refusalOrder_data()
    {
        // Each row removes the reason that won in the row above and expects the next one. The
        // order is loader installer, version installer, Java installer, switch, launching, running
        // game, profile, build, game folder, build version, loader, the build's version, and
        // installed versions. GAMEDIR, NOVERSION, OTHER and NONE are placeholders that
        // refusalOrder replaces with texts built from paths known only at run time.
        QTest::addColumn<int>("conditions");
        QTest::addColumn<QString>("expected");
        const auto tr = [](const char *key) { return Localization::tr(key); };
        // Holds the first eight reasons. The game-folder and version conditions join only in the
        // later rows.
        const int all = LoaderBusy | VersionBusy | JavaBusy | Switching | Launching | GameRunning | BadProfile | BadBuild;
        QTest::newRow("loader installer") << all << tr("build.error.installBusy").arg("Fabric Loader 0.15.0");
        QTest::newRow("version installer") << (all & ~LoaderBusy) << tr("version.error.downloadBusy").arg("1.18.2");
        QTest::newRow("java installer, bad profile")
            << (JavaBusy | BadProfile) << tr("java.error.installBusy").arg(tr("java.status.nameAndVersion").arg("JDK", "17.0.9"));
        QTest::newRow("switch") << (Switching | Launching | GameRunning | BadProfile) << tr("common.error.switchInProgress");
        QTest::newRow("launching") << (Launching | GameRunning | BadProfile) << tr("launch.error.alreadyLaunching");
        QTest::newRow("game running") << (GameRunning | BadProfile | BadBuild) << tr("common.error.gameRunning");
        QTest::newRow("profile") << (BadProfile | BadBuild | NoGameDir) << tr("launch.error.noProfile");
        QTest::newRow("build") << (BadBuild | NoGameDir) << tr("launch.error.noBuild");
        QTest::newRow("game dir")
            << (NoGameDir | NoVersion) << QString("GAMEDIR");
        QTest::newRow("no version") << (NoVersion | NoneInstalled) << QString("NOVERSION");
        QTest::newRow("loader not installed") << int(LoaderMissing) << tr("build.error.loaderNotInstalled").arg("Modded");
        QTest::newRow("not installed") << int(OtherVersion) << QString("OTHER");
        QTest::newRow("none installed") << int(NoneInstalled) << QString("NONE");
    }
    // Besides the single expected error, a refused launch must change nothing: no busyChanged, no
    // launchProgress, the launching flag as before, and no pending profile.
    void refusalOrder()
    {
        QFETCH(int, conditions);
        QFETCH(QString, expected);
        int profileIndex = -1;
        int buildIndex = -1;
        setUpConditions(conditions, &profileIndex, &buildIndex);
        const QString versions = QDir::toNativeSeparators(gameDir() + "/versions");
        // For example, OTHER becomes the not-installed text for 1.19.4 in build Other, with the
        // versions folder and the installed 1.20.1. NOVERSION names the blank build name "  " and
        // the custom builds file.
        if (expected == "GAMEDIR")
            expected = Localization::tr("launch.error.gameDirMissing").arg(QDir::toNativeSeparators(m_home->path() + "/nowhere"));
        else if (expected == "NOVERSION")
            expected = Localization::tr("launch.error.buildNoVersion").arg("  ", QDir::toNativeSeparators(Paths::customBuildsFile()));
        else if (expected == "OTHER")
            expected = Localization::tr("launch.error.versionNotInstalled").arg("1.19.4", "Other", versions, "1.20.1");
        else if (expected == "NONE")
            expected = Localization::tr("launch.error.noVersionsInstalled").arg(versions);

        BackendProbe probe(*m_backend);
        const bool launchingBefore = probe.launching();
        QSignalSpy busy(m_backend.get(), &LauncherBackend::busyChanged);
        QSignalSpy progress(m_backend.get(), &LauncherBackend::launchProgress);
        m_backend->launchGame(profileIndex, buildIndex);
        QCOMPARE(texts(*m_errors), QStringList{expected});
        QCOMPARE(busy.size(), 0);
        QCOMPARE(progress.size(), 0);
        QCOMPARE(probe.launching(), launchingBefore);
        QCOMPARE(probe.pendingProfileIndex(), -1);
        // The flag set by setUpConditions is lowered so the backend is not left in a launching
        // state for the next steps.
        if (conditions & Launching)
            probe.setLaunching(false);
    }

    // An offline player: named after the profile (empty login), its offline UUID, and the
    // profiles file is not rewritten.
    void offlineLaunch()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        addProfile("Alex", "offline");
        addBuild(store(), "Main", "1.20.1");
        // The server address is set on the stored build directly. It must come back as the third
        // value of the launched signal.
        store().customBuilds()[0].serverUrl = "play.example.org";
        // The bytes and modification time are kept to show that an offline launch rewrites nothing
        // in the profiles file.
        const QByteArray profilesBefore = readFile(Paths::profilesFile());
        const QDateTime profilesTime = QFileInfo(Paths::profilesFile()).lastModified();

        QSignalSpy busy(m_backend.get(), &LauncherBackend::busyChanged);
        m_backend->launchGame(0, 0);
        // launched may already have fired before wait() starts, so the size is checked first. On
        // failure, the errors are printed.
        QVERIFY2(m_launched->size() == 1 || m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QCOMPARE(m_launched->at(0), (QList<QVariant>{"Alex", "Main", "play.example.org"}));
        QVERIFY(!m_backend->busy());
        // Exactly one raise and one lower, and busy is already false when launched has arrived.
        QCOMPARE(busy.size(), 2); // raised, lowered
        QVERIFY(waitForGameEnd());
        QCOMPARE(texts(*m_errors), QStringList());
        QCOMPARE(argumentAfter("--username"), QString("Alex"));
        // The UUID must match what AuthService::offlineResult derives from the name Alex.
        QCOMPARE(argumentAfter("--uuid"), AuthService::offlineResult("Alex").uuid);
        QCOMPARE(readFile(Paths::profilesFile()), profilesBefore);
        QCOMPARE(QFileInfo(Paths::profilesFile()).lastModified(), profilesTime);
        QVERIFY(!m_backend->gameRunning());
    }

    // Ely.by: the agent is fetched, the server asks for a code, the launch waits without being
    // busy, an empty code is refused, the right code starts the game with the agent.
    void elyByWithTwoFactor()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveElyBy(true);
        addProfile("Ely profile", "elyby", "steve@example.org", "secret pw");
        addBuild(store(), "Main", "1.20.1");
        LogCapture log;

        m_backend->launchGame(0, 0);
        // The two-factor signal carries the profile's name, and the launch is not busy while it
        // waits for the code.
        QVERIFY(m_twoFactor->wait(30000));
        QCOMPARE(texts(*m_twoFactor), QStringList{"Ely profile"});
        QVERIFY(!m_backend->busy());
        QCOMPARE(m_launched->size(), 0);

        // A blank code is refused with the enter-code message, and the wait goes on: still not
        // busy and nothing launched.
        m_backend->submitTwoFactorCode("   ");
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("auth.ely.error.enterCode")});
        QVERIFY(!m_backend->busy());

        // The blanks around the code must be trimmed. The server accepts only "secret pw:123456",
        // so an untrimmed code would fail the sign-in.
        m_backend->submitTwoFactorCode(" 123456 ");
        QVERIFY(m_backend->busy());
        QVERIFY2(m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QCOMPARE(m_launched->at(0).at(0).toString(), QString("Ely profile"));
        QVERIFY(waitForGameEnd());

        // The first output line is the command line. It must carry the agent from the runtime
        // folder with "=ely.by" after its path.
        const QString commandLine = texts(*m_output).value(0);
        const QString agent = QDir::toNativeSeparators(Paths::runtimeDir() + "/authlib-injector.jar");
        QVERIFY2(commandLine.contains("-javaagent:" + agent + "=ely.by"), qPrintable(commandLine));
        QVERIFY(texts(*m_output).contains("PROP qm.agent=ely.by"));
        QCOMPARE(argumentAfter("--username"), QString("SteveEly"));
        const Profile *p = store().profile(0);
        QCOMPARE(argumentAfter("--uuid"), p->uuid);
        QVERIFY(!p->uuid.isEmpty());
        QCOMPARE(p->accessToken, kElyToken);
        QCOMPARE(p->resolvedName, QString("SteveEly"));
        // The password is searched for as well as the token, in game output, data files and the
        // log.
        verifyNoTokenShown({kElyToken, "secret pw"});
        QCOMPARE(log.lineWithAny({kElyToken, "secret pw"}), QString());
    }

    // The session is reused when it lasts more than 120 s: no request at all.
    void microsoftSessionReused()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        // 600 s left is more than the 120 s limit, so the stored session must be used. clearLog
        // lets requestCount prove that no request was sent.
        addMicrosoftProfile("Work", 600);
        addBuild(store(), "Main", "1.20.1");
        m_server->clearLog();
        m_backend->launchGame(0, 0);
        QVERIFY2(m_launched->size() == 1 || m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(waitForGameEnd());
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(argumentAfter("--username"), QString("StoredName"));
        QCOMPARE(argumentAfter("--uuid"), QString("11112222333344445555666677778888"));
        QCOMPARE(argumentAfter("--userType"), QString("msa"));
        // The access token argument shows up in the game's printed arguments as
        // GameLauncher::maskText(), not as the token.
        QCOMPARE(argumentAfter("--accessToken"), GameLauncher::maskText());
        verifyNoTokenShown({kStoredMsToken, kStoredRefresh});
    }

    // Within 120 s of its end the session is refreshed; the new tokens go to the profile
    // (in the secret store, never into a file) and the game.
    void microsoftSessionRefreshed_data()
    {
        QTest::addColumn<QString>("expiry");
        // "soon" cannot be read as an ISO time and must lead to a refresh, just like 100 s left.
        QTest::newRow("100 s left") << QString("100");
        QTest::newRow("unreadable expiry") << QString("soon");
    }
    void microsoftSessionRefreshed()
    {
        QFETCH(QString, expiry);
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveMicrosoftChain();
        const int index = addMicrosoftProfile("Work", 100);
        // For the unreadable row, the expiry written by addMicrosoftProfile is overwritten and
        // saved again.
        if (expiry != "100") {
            store().profile(index)->tokenExpiry = expiry;
            store().saveProfiles();
        }
        addBuild(store(), "Main", "1.20.1");
        LogCapture log;
        m_backend->launchGame(0, 0);
        QVERIFY2(m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(waitForGameEnd());
        QCOMPARE(log.lineWithAny({kMsToken, kMsRefreshed, kStoredMsToken, kStoredRefresh}), QString());
        // The form the launch sent to the token endpoint must carry the stored refresh token,
        // compared after URL decoding.
        const QString form = QString::fromUtf8(m_server->lastRequest("/oauth20_token.srf").body);
        QVERIFY(QUrlQuery(form).queryItemValue("refresh_token", QUrl::FullyDecoded) == kStoredRefresh);
        const Profile *p = store().profile(0);
        QCOMPARE(p->accessToken, kMsToken);
        QCOMPARE(p->refreshToken, kMsRefreshed);
        // Notch is the name the served Minecraft profile gives, and it reaches both the profile
        // and --username.
        QCOMPARE(p->resolvedName, QString("Notch"));
        // The stored expiry must lie more than an hour ahead after the refresh.
        QVERIFY(QDateTime::fromString(p->tokenExpiry, Qt::ISODate) > QDateTime::currentDateTimeUtc().addSecs(3600));
        QCOMPARE(argumentAfter("--username"), QString("Notch"));
        QCOMPARE(argumentAfter("--uuid"), p->uuid);
        verifyNoTokenShown({kMsToken, kMsRefreshed, kStoredMsToken, kStoredRefresh});
    }

    // A refresh the server refuses: the reason first, then the request for a new sign-in.
    void microsoftRefreshRefused()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveMicrosoftChain();
        m_server->route("/oauth20_token.srf") = HttpsServer::Response(400, R"({"error":"invalid_grant"})");
        // The offline profile sits at index 0, so Work is index 1. The relogin signal must name
        // index 1.
        addProfile("Other", "offline");
        addMicrosoftProfile("Work", -60);
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(1, 0);
        QVERIFY(m_relogin->wait(30000));
        // The error must come before the relogin request, which only m_events can show.
        QCOMPARE(m_events, (QStringList{"launchError", "relogin"}));
        QVERIFY(m_errors->at(0).at(0).toString().startsWith(
            textStem("auth.msa.error.sessionExpired")));
        QCOMPARE(m_relogin->at(0).at(0).toInt(), 1);
        QVERIFY(!m_backend->busy());
        // A refused refresh keeps the old refresh token.
        QCOMPARE(store().profile(1)->refreshToken, kStoredRefresh);
    }

    void microsoftWithoutRefreshToken()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        // The profile has no stored session, so the refusal and the relogin request are checked at
        // once, with no wait.
        addProfile("Fresh", "microsoft");
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(0, 0);
        QCOMPARE(m_events, (QStringList{"launchError", "relogin"}));
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("auth.msa.error.profileNeedsLogin").arg("Fresh")});
        QVERIFY(!m_backend->busy());
    }

    // Removing an earlier profile during the two-factor wait moves another profile into the
    // waiting index: the launch ends instead of signing that other person in.
    void profileRemovedDuringTwoFactorWait()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveElyBy(true);
        addProfile("First", "offline");
        // Waiting is index 1. After profile 0 is removed, Someone else moves into index 1, which
        // is the index the pending launch still holds.
        addProfile("Waiting", "elyby", "steve@example.org", "secret pw");
        addProfile("Someone else", "elyby", "other@example.org", "secret pw");
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(1, 0);
        QVERIFY(m_twoFactor->wait(30000));
        const int authRequests = m_server->requestCount("/auth/authenticate");
        m_backend->removeProfile(0);

        m_backend->submitTwoFactorCode("123456");
        settle(200);
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("launch.status.cancelled")});
        // The code must not lead to any authenticate request, and Someone else keeps an empty
        // token.
        QCOMPARE(m_server->requestCount("/auth/authenticate"), authRequests);
        QCOMPARE(m_launched->size(), 0);
        QVERIFY(!m_backend->busy());
        QVERIFY(store().profile(1)->accessToken.isEmpty());
    }

    // A switch during the two-factor wait changed the game directory: the launch does not start.
    void switchDuringTwoFactorWait()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveElyBy(true);
        addProfile("Ely profile", "elyby", "steve@example.org", "secret pw");
        addBuild(store(), "Main", "1.20.1");
        addBuild(store(), "Other", "1.20.1");
        m_backend->launchGame(0, 0);
        QVERIFY(m_twoFactor->wait(30000));

        BackendProbe probe(*m_backend);
        QSignalSpy switched(&probe.switcher(), &BuildSwitcher::finished);
        // Choosing build 1 starts a switch. After it finishes, the pending launch's game directory
        // no longer matches, so the late code must end with the cancelled message.
        m_backend->setActiveBuildIndex(1);
        QVERIFY(switched.wait(30000));
        settle();
        QCOMPARE(m_backend->activeBuildIndex(), 1);

        m_backend->submitTwoFactorCode("123456");
        QTRY_COMPARE_WITH_TIMEOUT(m_errors->size(), 1, 30000);
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("launch.status.cancelled")});
        QCOMPARE(m_launched->size(), 0);
        QVERIFY(!m_backend->gameRunning());
        QVERIFY(!m_backend->busy());
    }

    // The refresh of a cancelled launch answers while a newer launch waits for its sign-in: the
    // answer belongs to the old launch and must not sign the newer one in with those tokens.
    void answerOfCancelledLaunchMeetsNewerLaunch()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveMicrosoftChain();
        // The 1500 ms delay keeps the refresh of the cancelled Work launch unanswered until the
        // Ely.by launch is waiting for its code. Work's 10 s session forces that refresh.
        m_server->route("/oauth20_token.srf").delayMs = 1500;
        serveElyBy(true);
        addMicrosoftProfile("Work", 10);
        addProfile("Ely profile", "elyby", "steve@example.org", "secret pw");
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(0, 0);
        m_backend->cancelPendingLaunch();
        m_backend->launchGame(1, 0);
        QVERIFY(m_twoFactor->wait(30000));
        // The whole Microsoft chain has answered.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount("/minecraft/profile") > 0, 30000);
        settle(300);
        QCOMPARE(m_launched->size(), 0);
        QCOMPARE(m_errors->size(), 0);
        QVERIFY(store().profile(1)->accessToken.isEmpty());
        // Work keeps its stored token and the Ely profile stays empty, so the late answer was
        // dropped, not applied to either one.
        QCOMPARE(store().profile(0)->accessToken, kStoredMsToken);
        QCOMPARE(BackendProbe(*m_backend).pendingProfileIndex(), 1); // still waiting for its code
    }

    // Removing an earlier profile while a refresh runs moves another profile into the pending
    // index: a refused refresh must not ask for a new sign-in of that other profile.
    void profileRemovedDuringRefusedRefresh()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        m_server->route("/oauth20_token.srf") = HttpsServer::Response(400, R"({"error":"invalid_grant"})");
        // The refusal is delayed by 500 ms so the removal of profile 0 happens while the refresh
        // for Work at index 1 is still running.
        m_server->route("/oauth20_token.srf").delayMs = 500;
        addProfile("First", "offline");
        addMicrosoftProfile("Work", -60);
        addMicrosoftProfile("Someone else", 600);
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(1, 0);
        m_backend->removeProfile(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_errors->size(), 1, 30000);
        settle(100);
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("launch.status.cancelled")});
        QCOMPARE(m_relogin->size(), 0);
        QVERIFY(!m_backend->busy());
        // After the removal, index 1 is Someone else. It must get no relogin request and keep its
        // stored token.
        QCOMPARE(store().profile(1)->name, QString("Someone else"));
        QCOMPARE(store().profile(1)->accessToken, kStoredMsToken);
    }

    // A seasonal install started during a two-factor wait holds the shared flag: neither a code
    // sent meanwhile (which ends the launch with a word) nor dismissing the prompt may lower it,
    // or Play and switches would open up in the middle of the install.
    void seasonalInstallDuringTwoFactorWait()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveElyBy(true);
        addProfile("Ely profile", "elyby", "steve@example.org", "secret pw");
        addProfile("Alex", "offline");
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(0, 0);
        QVERIFY(m_twoFactor->wait(30000));
        // The launch waits for its code without being busy. That is what lets the seasonal install
        // start.
        QVERIFY(!m_backend->busy());

        // A season that needs a Java this machine lacks, and a Java catalogue that never answers.
        GameFixture::serveSeasonalCatalog(*m_server, {GameFixture::seasonalEntry(
            *m_server, "s1", 1, GameFixture::makeZip({{"config/a.txt", "a"}}), {{"javaMajor", 61}})});
        // Both Java catalogue routes are stalled, so the install stays running once it asks for a
        // Java.
        m_server->route("/v3/info/available_releases").stall = true;
        m_server->route(JavaRuntimeService::mojangRuntimeListPath()).stall = true;
        m_backend->refreshSeasonalCatalog(true);
        QVERIFY(QTest::qWaitFor([&] {
            return !m_backend->seasonalCatalogLoading() && !m_backend->seasonalCatalog().isEmpty();
        }, 20000));
        m_backend->installSeasonalBuild("s1");
        // The install counts as started once the switch is over and the release list has been
        // requested.
        QVERIFY(QTest::qWaitFor([&] {
            return !m_backend->switching() && m_server->requestCount("/v3/info/available_releases") > 0;
        }, 30000));
        QVERIFY(m_backend->seasonalInstalling());
        QVERIFY(m_backend->busy());
        // Errors are cleared so that the checks below see only what the code and the later launch
        // produce.
        m_errors->clear();

        m_backend->submitTwoFactorCode("123456");
        // The code ends the pending launch with the busy message, yet the shared busy flag stays
        // raised for the install.
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("common.error.busyOperation")});
        QCOMPARE(BackendProbe(*m_backend).pendingProfileIndex(), -1);
        QVERIFY(m_backend->busy());
        m_backend->cancelPendingLaunch();
        QVERIFY(m_backend->busy());
        // A new launch is refused as already launching, so the flag held by the install also
        // blocks Play.
        m_backend->launchGame(1, 0);
        QCOMPARE(texts(*m_errors).last(), Localization::tr("launch.error.alreadyLaunching"));
        QCOMPARE(m_launched->size(), 0);

        m_backend->cancelSeasonalInstall();
        // After the cancel, the stalled requests are closed so the install can actually end and
        // lower both flags.
        m_server->closeStalled();
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend->busy() && !m_backend->seasonalInstalling(), 30000);
    }

    // A cancelled launch drops the answer of its refresh: nothing emitted, nothing saved.
    void cancelledDuringRefresh()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveMicrosoftChain();
        // A 500 ms delay keeps the refresh running while the launch is cancelled. Work's 10 s
        // session forces that refresh.
        m_server->route("/oauth20_token.srf").delayMs = 500;
        addMicrosoftProfile("Work", 10);
        addBuild(store(), "Main", "1.20.1");
        m_backend->launchGame(0, 0);
        QVERIFY(m_backend->busy());
        m_backend->cancelPendingLaunch();
        QVERIFY(!m_backend->busy());
        // Read after the cancel and before the chain answers, so any later write of the refreshed
        // tokens would change the file.
        const QByteArray profilesBefore = readFile(Paths::profilesFile());
        // Waits for five requests of the served chain before checking that none of their answers
        // took effect.
        QVERIFY(m_server->waitForRequests(5, 30000));
        settle(300);
        QCOMPARE(m_launched->size(), 0);
        QCOMPARE(m_errors->size(), 0);
        QCOMPARE(readFile(Paths::profilesFile()), profilesBefore);
        QCOMPARE(store().profile(0)->accessToken, kStoredMsToken);
    }

    void buildRemovedDuringSignIn()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        serveMicrosoftChain();
        // The 300 ms delay keeps the sign-in running while the first build is removed from the
        // store behind the backend's back.
        m_server->route("/oauth20_token.srf").delayMs = 300;
        addMicrosoftProfile("Work", 10);
        addBuild(store(), "Main", "1.20.1");
        addBuild(store(), "Spare", "1.20.1");
        m_backend->launchGame(0, 0);
        store().customBuilds().removeFirst(); // as a removal from another window would
        QTRY_COMPARE_WITH_TIMEOUT(m_errors->size(), 1, 30000);
        QCOMPARE(texts(*m_errors), QStringList{Localization::tr("build.error.removedDuringAuth")});
        QVERIFY(!m_backend->busy());
    }

    // The missing-file check names the files and stops before any sign-in.
    void missingFilesStopBeforeSignIn()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        // Removing the version jar leaves exactly one missing file. The message gets the count "1"
        // and that path.
        QVERIFY(QFile::remove(versionJarPath(gameDir(), "1.20.1")));
        addMicrosoftProfile("Work", 10);
        addBuild(store(), "Main", "1.20.1");
        m_server->clearLog();
        m_backend->launchGame(0, 0);
        QCOMPARE(m_errors->size(), 1);
        QCOMPARE(m_errors->at(0).at(0).toString(),
                 Localization::tr("launch.error.gameFilesMissing")
                     .arg("1", QDir::toNativeSeparators(versionJarPath(gameDir(), "1.20.1"))));
        QCOMPARE(m_backend->checkInstallation(0),
                 QStringList{QDir::toNativeSeparators(versionJarPath(gameDir(), "1.20.1"))});
        QVERIFY(!m_backend->busy());
        settle();
        // Even after settle() no request has been sent, so the check ran before any sign-in.
        QCOMPARE(m_server->requestCount(), 0);
    }

    void checkInstallation()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        addBuild(store(), "Main", "1.20.1");
        // Indices 0 to 4 are: ready, blank version, quilt loader not installed, 1.12.2 not
        // installed, and the name 1.20.1 with an empty version.
        addBuild(store(), "Blank", " ");
        addBuild(store(), "Modded", "1.20.1", "quilt");
        addBuild(store(), "Missing", "1.12.2");
        addBuild(store(), "1.20.1", ""); // the name stands in for the version
        QSignalSpy any(m_backend.get(), &LauncherBackend::launchProgress);
        QCOMPARE(m_backend->checkInstallation(0), QStringList());
        // -1 and 5 are both outside the five builds and get the no-build message.
        QCOMPARE(m_backend->checkInstallation(-1), QStringList{Localization::tr("common.status.noBuildSelected")});
        QCOMPARE(m_backend->checkInstallation(5), QStringList{Localization::tr("common.status.noBuildSelected")});
        QCOMPARE(m_backend->checkInstallation(1).size(), 1);
        QCOMPARE(m_backend->checkInstallation(2), QStringList{Localization::tr("build.error.loaderNotInstalled").arg("Modded")});
        QCOMPARE(m_backend->checkInstallation(3).size(), 1);
        QCOMPARE(m_backend->checkInstallation(4), QStringList());
        // checkInstallation only reports: no launchProgress and no launchError.
        QCOMPARE(any.size(), 0);
        QCOMPARE(m_errors->size(), 0);
    }

    // One rule for the version a build launches, in the build view, its status and Play: the
    // texts trimmed, blanks skipped, and the name standing in only for an installed version. A
    // build without a version is told to pick one, never sent looking for a version file named
    // after the build.
    void oneLaunchVersionRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("launched"); // the version id Play starts; empty: refused
        QTest::newRow("no version") << "Build 1" << "" << "";
        QTest::newRow("blank version") << "Build 1" << "   " << "";
        QTest::newRow("version with blanks") << "Main" << " 1.20.1 " << "1.20.1";
        QTest::newRow("the name is an installed version") << "1.20.1" << "" << "1.20.1";
    }
    void oneLaunchVersionRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, launched);
        QVERIFY(installGame(gameDir(), "1.20.1"));
        addProfile("Player", "offline");
        addBuild(store(), name, version);
        // launchVersionId is the single value checked for every row, empty when the build has no
        // usable version.
        QCOMPARE(m_backend->customBuildAt(0).value("launchVersionId").toString(), launched);
        const QString customBuilds = QDir::toNativeSeparators(Paths::customBuildsFile());
        // Builds without a version are refused by checkInstallation and by launchGame, both naming
        // the custom builds file.
        if (launched.isEmpty()) {
            QCOMPARE(m_backend->checkInstallation(0),
                     QStringList{Localization::tr("build.error.noMinecraftVersion").arg(customBuilds)});
            m_backend->launchGame(0, 0);
            QCOMPARE(texts(*m_errors),
                     QStringList{Localization::tr("launch.error.buildNoVersion").arg(name, customBuilds)});
            return;
        }
        QCOMPARE(m_backend->checkInstallation(0), QStringList());
        m_backend->launchGame(0, 0);
        QVERIFY2(m_launched->size() == 1 || m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(waitForGameEnd());
        QVERIFY2(m_output->size() > 0, "no game output");
    }

    // Settings that reach the game: memory, extra JVM arguments, window size.
    void settingsReachTheGame()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        addProfile("Alex", "offline");
        addBuild(store(), "Main", "1.20.1");
        // The tab and extra blanks must split into exactly two JVM options. javaRuntime names no
        // installed runtime, which gives a warning but not a refusal.
        m_backend->updateSettings({{"jvmArgs", "   -Dqm.one=1 \t  -Dqm.two=2  "},
                                   {"minMemoryMb", 128}, {"maxMemoryMb", 256},
                                   {"javaRuntime", "not-installed"}});
        QSignalSpy progress(m_backend.get(), &LauncherBackend::launchProgress);
        m_backend->launchGame(0, 0);
        QVERIFY2(m_launched->size() == 1 || m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(waitForGameEnd());
        QVERIFY(texts(progress).contains(Localization::tr("java.warning.runtimeMissing")));
        const QStringList lines = texts(*m_output);
        QVERIFY(lines.contains("PROP qm.one=1"));
        QVERIFY(lines.contains("PROP qm.two=2"));
        // The first output line is the command line, so the memory settings must appear there as
        // -Xms128M and -Xmx256M.
        QVERIFY(lines.value(0).contains("-Xms128M"));
        QVERIFY(lines.value(0).contains("-Xmx256M"));
    }

    // Choosing Java runs its probes on a worker: the launch says it looks for Java while the
    // event loop turns and the slow probe has not answered yet, then goes on with that Java.
    void javaIsChosenInTheBackground()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        addProfile("Alex", "offline");
        addBuild(store(), "Main", "1.20.1");
        // writeSlowJava gets this marker path, and the test uses the marker's existence to tell
        // whether the probe has answered.
        const QString marker = m_home->path() + "/probe-answered";
        const QString slow = writeSlowJava(m_home->path() + "/slowjava/bin/java", 17, 3, marker);
        m_backend->updateSettings({{"javaPath", slow}});
        QSignalSpy progress(m_backend.get(), &LauncherBackend::launchProgress);
        m_backend->launchGame(0, 0);
        const auto looking = [&] { return texts(progress).join('\n').contains(textStem("launch.progress.lookingForJava")); };
        // The looking-for-Java progress can only be seen while the event loop turns. At that
        // moment the marker must be missing and the launch still busy.
        QTRY_VERIFY_WITH_TIMEOUT(looking(), 30000);
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(m_backend->busy());
        QVERIFY2(m_launched->size() == 1 || m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(QFileInfo::exists(marker));
        QVERIFY(waitForGameEnd());
        // The game must be started with the chosen Java's path.
        QVERIFY(texts(*m_output).value(0).startsWith(QDir::toNativeSeparators(slow)));
    }

    // A launch cancelled while its Java is chosen ends there: the late answer starts nothing.
    void cancelledWhileChoosingJava()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        addProfile("Alex", "offline");
        addBuild(store(), "Main", "1.20.1");
        const QString marker = m_home->path() + "/probe-answered";
        m_backend->updateSettings({{"javaPath", writeSlowJava(m_home->path() + "/slowjava/bin/java", 17, 2, marker)}});
        QSignalSpy progress(m_backend.get(), &LauncherBackend::launchProgress);
        m_backend->launchGame(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(texts(progress).join('\n').contains(textStem("launch.progress.lookingForJava")), 30000);
        m_backend->cancelPendingLaunch();
        QVERIFY(!m_backend->busy());
        // The test waits until the probe really answers, then a little more, to show that the late
        // answer starts nothing and reports nothing.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
        QTest::qWait(300);
        QCOMPARE(m_launched->size(), 0);
        QVERIFY(!m_backend->gameRunning());
        QCOMPARE(texts(*m_errors), QStringList());
    }

    // Play's choice of Java and the settings dialog's search meet the same Java at once: it
    // runs "-version" once, and both answers carry its major. The stand-in counts its probes
    // in a file and runs the real java for the game.
    void twoSearchesRunAJavaOnce()
    {
        QVERIFY(installGame(gameDir(), "1.20.1"));
        addProfile("Alex", "offline");
        addBuild(store(), "Main", "1.20.1");
        const QString runs = m_home->path() + "/probe-runs";
        const QString counted = gameDir() + "/runtime/counted/bin/java";
        // On -version the script appends "run" to the counter file, sleeps, and prints version
        // 17.0.3 to stderr. Any other call runs the system java with the same arguments.
        QVERIFY(writeFile(counted, QStringLiteral("#!/bin/sh\n"
                                                  "if [ \"$1\" = -version ]; then\n"
                                                  "echo run >> '%1'\n"
                                                  "sleep 1\n"
                                                  "echo 'openjdk version \"17.0.3\"' >&2\n"
                                                  "exit 0\n"
                                                  "fi\n"
                                                  "exec '%2' \"$@\"\n")
                                       .arg(runs, QStandardPaths::findExecutable("java"))
                                       .toUtf8()));
        // Without the execute bit, neither search could run the file.
        QFile::setPermissions(counted, QFile::permissions(counted) | QFile::ExeOwner | QFile::ExeUser);
        const QString path = QFileInfo(counted).absoluteFilePath();

        QSignalSpy detected(m_backend.get(), &LauncherBackend::detectedJavaChanged);
        // No javaPath is set, so Play and detectedJava() must each find this file themselves.
        // Calling them back to back makes the two searches overlap.
        m_backend->launchGame(0, 0);
        m_backend->detectedJava();
        QVERIFY2(m_launched->size() == 1 || m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(detected.size() == 1 || detected.wait(30000));
        // One "run" line means -version ran once for both searches.
        QCOMPARE(readFile(runs), QByteArray("run\n"));
        // The detected entry is "Java 17 — path", with the major taken from "17.0.3".
        QVERIFY2(detected.at(0).at(0).toStringList().contains("Java 17 \u2014 " + QDir::toNativeSeparators(path)),
                 qPrintable(detected.at(0).at(0).toStringList().join('\n')));
        QVERIFY(waitForGameEnd());
        QVERIFY(texts(*m_output).value(0).startsWith(QDir::toNativeSeparators(path)));
    }

    // The window size feature is on only when both sides are set.
    void customResolutionFeature_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("shownWidth");
        QTest::newRow("both set") << 1280 << 720 << "1280";
        QTest::newRow("height unset") << 1280 << 0 << "";
    }
    void customResolutionFeature()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, shownWidth);
        QVERIFY(installGame(gameDir(), "1.20.1"));
        QJsonObject version = QJsonDocument::fromJson(readFile(versionJsonPath(gameDir(), "1.20.1"))).object();
        QJsonObject arguments = version.value("arguments").toObject();
        QJsonArray game = arguments.value("game").toArray();
        // Adds a --width argument guarded by the has_custom_resolution feature, to the game
        // arguments of the installed version's JSON.
        game.append(QJsonObject{{"rules", QJsonArray{QJsonObject{{"action", "allow"},
                                                                 {"features", QJsonObject{{"has_custom_resolution", true}}}}}},
                                {"value", strings({"--width", "${resolution_width}"})}});
        arguments.insert("game", game);
        version.insert("arguments", arguments);
        QVERIFY(writeFile(versionJsonPath(gameDir(), "1.20.1"), QJsonDocument(version).toJson()));
        addProfile("Alex", "offline");
        addBuild(store(), "Main", "1.20.1");
        m_backend->updateSettings({{"windowWidth", width}, {"windowHeight", height}});
        m_backend->launchGame(0, 0);
        QVERIFY2(m_launched->size() == 1 || m_launched->wait(30000), qPrintable(texts(*m_errors).join('\n')));
        QVERIFY(waitForGameEnd());
        // 1280 by 720 turns the feature on and passes 1280. 1280 by 0 leaves it off, so there is
        // no --width and argumentAfter gives an empty string.
        QCOMPARE(argumentAfter("--width"), shownWidth);
    }

    // The settings refuse values that would break every launch or point at the wrong folder.
    void settingsRefused_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative game folder") << QVariantMap{{"gameDir", "games/mc"}}
                                              << Localization::tr("settings.error.gameDirNotAbsolute").arg("games/mc");
        QTest::newRow("minimum above maximum") << QVariantMap{{"minMemoryMb", 4096}, {"maxMemoryMb", 2048}}
                                               << Localization::tr("settings.error.memoryRange").arg("4096", "2048");
        // Only the minimum is sent. The expected text shows it checked against the maximum already
        // stored, 4096.
        QTest::newRow("minimum above the stored maximum") << QVariantMap{{"minMemoryMb", 8192}}
                                                          << Localization::tr("settings.error.memoryRange").arg("8192", "4096");
        // Filled in by the test: the data root, with a memory value of the same Save.
        QTest::newRow("game folder holding the launcher's data") << QVariantMap{{"gameDir", "@root"}, {"maxMemoryMb", 5000}}
                                                                 << QString();
    }
    void settingsRefused()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, expected);
        // @root is replaced by the launcher's data root. The expected message names it twice.
        if (values.value("gameDir") == "@root") {
            const QString root = QDir::toNativeSeparators(Paths::launcherRootDir());
            values.insert("gameDir", root);
            expected = Localization::tr("storage.error.gameDirOverlapsData").arg(root, root);
        }
        // A refused save must leave the settings file byte for byte unchanged and emit no
        // settingsChanged.
        const QByteArray before = readFile(Paths::settingsFile());
        QSignalSpy changed(m_backend.get(), &LauncherBackend::settingsChanged);
        m_backend->updateSettings(values);
        QCOMPARE(texts(*m_errors), QStringList{expected});
        QCOMPARE(changed.size(), 0);
        QCOMPARE(readFile(Paths::settingsFile()), before);

        // A valid save is then accepted. The trailing slash is dropped from the stored game
        // folder.
        m_backend->updateSettings({{"gameDir", m_home->path() + "/games/mc/"}, {"minMemoryMb", 1024}});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_backend->gameDir(), m_home->path() + "/games/mc");
    }

    // A maximum of 0 leaves the heap limit to Java: any minimum is fine with it, and the whole
    // Save is kept (the settings dialog sends every key at once).
    void minimumWithoutMaximumIsKept()
    {
        QSignalSpy changed(m_backend.get(), &LauncherBackend::settingsChanged);
        // A maximum of 0 lets a minimum of 2048 through. The unrelated windowWidth from the same
        // save must be stored too.
        m_backend->updateSettings({{"minMemoryMb", 2048}, {"maxMemoryMb", 0}, {"windowWidth", 1000}});
        QCOMPARE(texts(*m_errors), QStringList{});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_backend->settings().value("minMemoryMb").toInt(), 2048);
        QCOMPARE(m_backend->settings().value("maxMemoryMb").toInt(), 0);
        QCOMPARE(m_backend->settings().value("windowWidth").toInt(), 1000);
    }
};

QTEST_GUILESS_MAIN(TestBackendPlay)
#include "tst_backend_play.moc"
