/*
 * Tests ModLoaderInstaller end to end, against a local HTTPS server and a throwaway home folder.
 * init builds the chain VersionManifestService → VersionInstaller, plus a ModLoaderVersionService,
 * and hands both to a ModLoaderInstaller. It wires the installer's signals to lambdas that record
 * events, stage texts, log lines, the produced id and the failure text, and then serves the base
 * game version. Each test adds routes for one loader, calls install, waits in waitEnd for a
 * finished, failed or canceled report, and compares what was recorded with the files left in the
 * game directory and the loaders cache. The Forge and NeoForge tests drive a fake installer jar
 * through a properties file; cleanup deletes everything so the next test starts fresh.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "gamefixture.h"
#include "httpsserver.h"
#include "java/javadetection.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderinstaller.h"
#include "loaders/modloaderversionservice.h"
#include "testenv.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versionfiles.h"
#include "versions/versioninstaller.h"
#include "versions/versionmanifestservice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// kMc is the base game version every test installs against. kFabricId is the id the served Fabric
// profile yields, and kForgeId is the folder the fake installer is told to write for the Forge
// tests.
const QString kMc = QStringLiteral("1.20.1");
const QString kFabricId = QStringLiteral("fabric-loader-0.16.10-1.20.1");
const QString kForgeId = QStringLiteral("1.20.1-forge-47.1.0");

// Lower-case hex digests, in the form the tests serve as ".sha1" and ".sha256" bodies and put into
// library "sha1" fields.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Compact JSON, so a served body can be compared byte for byte with the file the installer writes
// from it (see descriptionProblems).
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Expected messages are built from the same localization keys the installer uses, so the tests
// hold whatever the English wording is.
QString text(const char *key) { return Localization::tr(key); }

// Sorted names of the folders under versions. The failure tests use it to prove that only kMc is
// left after a run that must write nothing.
QStringList versionFolders(const QString &gameDir)
{
    return QDir(gameDir + "/versions").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Each slot is one scenario. The private helpers set up server routes, local game files and the
// fake installer's instructions, and the m_* lists capture every report the installer makes for
// the asserts.
class TestLoaderInstaller : public QObject
{
    Q_OBJECT

private:
    // Owned here and recreated in init; cleanup resets the server before the home folder it serves
    // into.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<HttpsServer> m_server;
    // Created in init with this as parent, but deleted explicitly in cleanup, so every test
    // function gets new instances and no state carries over.
    VersionManifestService *m_manifest = nullptr;
    VersionInstaller *m_versionInstaller = nullptr;
    ModLoaderVersionService *m_versions = nullptr;
    ModLoaderInstaller *m_installer = nullptr;
    QString m_gameDir;

    // What the installer reported, in order.
    QStringList m_events;
    QStringList m_stages;
    QStringList m_logLines;
    QString m_finishedId;
    QString m_failure;
    // Stays true only if isBusy() was already false inside every end signal seen since init. This
    // proves the installer is idle by the time it reports an end, so a slot connected to that
    // report could start the next installation.
    bool m_idleInEndSignal = true;

    QByteArray m_gameJar;
    QByteArray m_installerJar;
    QByteArray m_assetIndex;
    QByteArray m_asset;
    QByteArray m_minecraftJson;

    // An end is a produced id, a failure that is no longer the null string resetEvents leaves, or
    // a "canceled" event. A refusal that sets m_failure therefore also counts as an end, which is
    // why refusals clears it before waiting.
    bool ended() const { return !m_finishedId.isEmpty() || !m_failure.isNull()
                                || m_events.contains(QLatin1String("canceled")); }
    // qWaitFor keeps the event loop turning while it waits, so network replies and process output
    // are handled. It returns false on timeout, and the callers wrap it in QVERIFY.
    bool waitEnd(int ms = 60000) { return QTest::qWaitFor([this] { return ended(); }, ms); }

    // Clears what one installation reported, so a test can run several installations in a row.
    // m_idleInEndSignal is not reset here, so a non-idle end anywhere in a test still fails it.
    void resetEvents()
    {
        m_events.clear();
        m_stages.clear();
        m_logLines.clear();
        m_finishedId.clear();
        m_failure = QString();
    }

    // The game version 1.20.1, served like the real catalogue: client jar, one asset.
    void serveMinecraft()
    {
        // serveVersions registers the catalogue, the version JSON, the client jar and the asset
        // routes for each version named; the single entry here is kMc. Its bytes are kept so
        // installMinecraftLocally can write the same files.
        const GameFixture::Version served = GameFixture::serveVersions(*m_server, {kMc}).first();
        m_asset = served.asset;
        m_assetIndex = served.assetIndex;
        m_minecraftJson = served.json;
    }

    // The same game version laid out in the game directory, complete.
    void installMinecraftLocally()
    {
        // Writes the served version JSON, the test game jar and the asset index, plus an empty
        // objects folder, so the base version is already on disk. Tests that call this expect the
        // installer to skip downloading kMc; completeGameVersionIsNotInstalledAgain checks this.
        QVERIFY(writeFile(versionJsonPath(m_gameDir, kMc), m_minecraftJson));
        QVERIFY(writeFile(versionJarPath(m_gameDir, kMc), m_gameJar));
        QVERIFY(writeFile(m_gameDir + "/assets/indexes/5.json", m_assetIndex));
        QVERIFY(QDir().mkpath(m_gameDir + "/assets/objects"));
    }

    // Two loader versions are listed, so a test can start one (0.16.9) and then finish another
    // (0.16.10), as cancelBeforeAnythingIsAwaited does.
    void serveFabric() { GameFixture::serveFabric(*m_server, kMc, {"0.16.9", "0.16.10"}); }

    // Forge 47.1.0 for 1.20.1 with an installer whose digests are published beside it.
    void serveForge()
    {
        // The metadata lists two builds for kMc and the promotions file marks 47.1.0 as
        // recommended. Only 47.1.0 gets an installer jar, so the other build can be listed but not
        // installed.
        m_server->route("/net/minecraftforge/forge/maven-metadata.xml") = HttpsServer::Response(200,
            "<metadata><versioning><versions><version>1.20.1-47.1.0</version>"
            "<version>1.20.1-47.2.0</version></versions></versioning></metadata>");
        m_server->route("/maven/net/minecraftforge/forge/promotions_slim.json") =
            HttpsServer::Response(200, R"({"promos":{"1.20.1-recommended":"47.1.0"}})");
        const QString jar = "/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar";
        m_server->route(jar) = HttpsServer::Response(200, m_installerJar);
        // The ".sha256" body is a digest followed by two spaces and a file name, as sha256sum
        // writes it, so the installer must read only the leading token. A ".sha1" is served too;
        // forgeInstallerRun removes the ".sha256" to make the installer fall back to it.
        m_server->route(jar + ".sha256") = HttpsServer::Response(200, sha256(m_installerJar) + "  forge-installer.jar\n");
        m_server->route(jar + ".sha1") = HttpsServer::Response(200, sha1(m_installerJar));
    }

    QString forgeJarRoute() const
    {
        return "/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar";
    }

    // The fake installer reads its orders from fakeinstaller.properties in the loaders cache, with
    // keys such as versions, lines, crlf, exit, bare and hang as the tests use them. The args file
    // it writes when it runs is removed first, so its absence later proves that no installer
    // process was run.
    void controlInstaller(const QByteArray &properties)
    {
        QVERIFY(Paths::ensureLauncherDirs());
        QVERIFY(writeFile(Paths::loadersCacheDir() + "/fakeinstaller.properties", properties));
        QFile::remove(Paths::loadersCacheDir() + "/fakeinstaller.args");
    }

    // Expected failure text for a non-zero exit: the exit-code message, then the output tail one
    // per line, then the full-log notice with a native path. For example, code 7 with tail {"a"}
    // gives "<exit message>\na\n<full log message>". logName defaults to the plain log name a
    // first failed run gets.
    QString exitMessage(int code, const QStringList &tail,
                        const QString &logName = QStringLiteral("forge-47.1.0-install.log")) const
    {
        QString message = text("loader.error.installerExitCode").arg("Minecraft Forge", QString::number(code));
        if (!tail.isEmpty())
            message += "\n" + tail.join("\n");
        return message + "\n"
            + text("loader.error.fullLog").arg(QDir::toNativeSeparators(Paths::loadersCacheDir() + "/" + logName));
    }

private slots:
    // Runs once for the whole class. The messages are loaded in English, and both jars come from
    // the build's test jar folder; an empty read would make every later comparison meaningless, so
    // it fails here.
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
        m_gameJar = readFile(QStringLiteral(QM_TEST_JAR_DIR "/game.jar"));
        m_installerJar = readFile(QStringLiteral(QM_TEST_JAR_DIR "/fakeloaderinstaller.jar"));
        QVERIFY(!m_gameJar.isEmpty());
        QVERIFY(!m_installerJar.isEmpty());
    }

    void init()
    {
        // A new home for each test, so the game directory, the launcher folders and the loaders
        // cache start out empty.
        m_home = std::make_unique<TestHome>();
        m_gameDir = m_home->gameDir();
        QString error;
        // serveEveryEndpoint starts the HTTPS server and points the launcher's endpoints at it. On
        // failure it returns null and fills error, which QVERIFY2 then prints.
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_manifest = new VersionManifestService(this);
        m_versionInstaller = new VersionInstaller(m_manifest, this);
        m_versions = new ModLoaderVersionService(this);
        // The loader installer takes the version service and the version installer, and uses the
        // version installer for the base game version and the loader's own version files.
        m_installer = new ModLoaderInstaller(m_versions, m_versionInstaller, this);
        // The tests treat the first value as the limit for the installer process to start and the
        // second as the limit for one run (see installerThatCannotStart and timeLimitPerRun).
        // Short values keep a stuck test from hanging the suite.
        m_installer->setInstallerLimits(10000, 60000, 2000);
        resetEvents();
        m_idleInEndSignal = true;
        connect(m_installer, &ModLoaderInstaller::started, this, [this](const QString &label) {
            m_events << "started:" + label;
        });
        // Records a stage only when its text is non-empty and differs from the last one recorded.
        // This turns many progress signals into the ordered list of distinct stages the tests
        // compare.
        connect(m_installer, &ModLoaderInstaller::progressChanged, this, [this] {
            if (!m_installer->stageText().isEmpty()
                && (m_stages.isEmpty() || m_stages.last() != m_installer->stageText()))
                m_stages << m_installer->stageText();
        });
        connect(m_installer, &ModLoaderInstaller::finished, this,
                [this](const QString &key, const QString &mc, const QString &lv, const QString &id) {
                    // One event string "finished:key:mc:loaderVersion:id", so a single QStringList
                    // comparison checks every argument and the order of the events.
                    m_events << QStringList{"finished", key, mc, lv, id}.join(':');
                    m_finishedId = id;
                    m_idleInEndSignal = m_idleInEndSignal && !m_installer->isBusy();
                });
        connect(m_installer, &ModLoaderInstaller::failed, this, [this](const QString &label, const QString &message) {
            m_events << "failed:" + label;
            m_failure = message;
            m_idleInEndSignal = m_idleInEndSignal && !m_installer->isBusy();
        });
        // A cancel adds two events, "canceled" and its label. ended() looks for the first, and the
        // tests count both (three events in all, with "started").
        connect(m_installer, &ModLoaderInstaller::canceled, this, [this](const QString &label) {
            m_events << "canceled";
            m_events << "canceledLabel:" + label;
            m_idleInEndSignal = m_idleInEndSignal && !m_installer->isBusy();
        });
        connect(m_installer, &ModLoaderInstaller::log, this, [this](const QString &line) { m_logLines << line; });
        // Served after the connections are made and before the test body, so every test finds kMc
        // in the catalogue. The local copy is written only by tests that call
        // installMinecraftLocally.
        serveMinecraft();
    }

    void cleanup()
    {
        // The loader installer goes first because it holds pointers to the services deleted after
        // it. The server goes before the home folder, and the endpoints are reset so no test sees
        // the previous test's server address.
        delete m_installer;
        delete m_versions;
        delete m_versionInstaller;
        delete m_manifest;
        m_server.reset();
        m_home.reset();
        Endpoints::setActive(Endpoints());
    }

    // ---- Fabric and Quilt ------------------------------------------------------------------

    void fabricInstallsOverAServedGameVersionAndLaunches()
    {
        serveFabric();
        // The spaces around both versions are trimmed: the label, the finished event and the
        // produced id use "1.20.1" and "0.16.10".
        m_installer->install(m_gameDir, ModLoader::Fabric, " 1.20.1 ", "0.16.10 ", QString());
        QCOMPARE(m_installer->label(), QStringLiteral("Fabric Loader 0.16.10"));
        // install returns at once and works asynchronously; the installer is busy from the call
        // until its end signal.
        QVERIFY(m_installer->isBusy());
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, QString());
        QCOMPARE(m_events, QStringList({"started:Fabric Loader 0.16.10",
                                        "finished:fabric:1.20.1:0.16.10:" + kFabricId}));
        QVERIFY(m_idleInEndSignal);
        // The base version is not on disk, so the installingMinecraft stage appears between
        // preparing and fetching the loader description.
        QCOMPARE(m_stages, QStringList({text("loader.progress.preparing").arg("Fabric Loader"),
                                        text("loader.progress.installingMinecraft").arg(kMc),
                                        text("loader.progress.description").arg("Fabric Loader"),
                                        text("loader.progress.downloadingVersionFiles")}));
        // stageText is cleared after the end, while label still names the last installation.
        QCOMPARE(m_installer->stageText(), QString());
        QCOMPARE(m_installer->label(), QStringLiteral("Fabric Loader 0.16.10")); // kept after the end
        // The loader's version JSON is the served profile stored unchanged.
        QCOMPARE(readFile(versionJsonPath(m_gameDir, kFabricId)),
                 m_server->route("/v2/versions/loader/1.20.1/0.16.10/profile/json").body);

        // The produced version resolves through its parent and starts the test game.
        const VersionProfile profile = resolveVersionProfile(m_gameDir, kFabricId);
        // The resolved profile merges the loader JSON with its parent kMc. The test asserts
        // exactly one library, the loader jar served by serveFabric.
        QVERIFY(profile.isUsable());
        QCOMPARE(profile.libraries.size(), 1);
        // The values are dummy offline credentials. The test game echoes its arguments as "ARG n
        // value" lines and its system properties as "PROP name=value" lines.
        LaunchRequest request;
        request.gameDir = m_gameDir;
        request.versionId = kFabricId;
        request.playerName = QStringLiteral("Steve");
        request.uuid = QStringLiteral("00000000000000000000000000000001");
        request.accessToken = QStringLiteral("0");
        request.userType = QStringLiteral("legacy");
        GameLauncher launcher;
        QStringList output;
        connect(&launcher, &GameLauncher::output, this, [&output](const QString &line) { output << line; });
        QSignalSpy gameFinished(&launcher, &GameLauncher::gameFinished);
        QString error;
        QVERIFY2(launcher.launch(request, profile, &error), qPrintable(error));
        QVERIFY(gameFinished.wait(30000));
        QCOMPARE(gameFinished.first().at(0).toInt(), 0);
        // ARG 1 is expected to be the player name and ARG 3 the version id, which shows that the
        // launch used the loader version and not its parent.
        QVERIFY2(output.contains("ARG 1 Steve"), qPrintable(output.join('\n')));
        QVERIFY(output.contains("ARG 3 " + kFabricId));
        // The class path must contain the loader jar, which only the child profile adds.
        bool loaderOnClassPath = false;
        for (const QString &line : output)
            loaderOnClassPath |= line.startsWith("PROP java.class.path=") && line.contains("fabric-loader-0.16.10.jar");
        QVERIFY(loaderOnClassPath);
    }

    void completeGameVersionIsNotInstalledAgain()
    {
        // With kMc complete on disk, the only version the version installer is asked for is the
        // loader's own, and the base JSON is never requested from the catalogue.
        installMinecraftLocally();
        serveFabric();
        QSignalSpy versionStarted(m_versionInstaller, &VersionInstaller::started);
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_finishedId, kFabricId);
        QVERIFY(!m_stages.contains(text("loader.progress.installingMinecraft").arg(kMc)));
        QCOMPARE(m_server->requestCount("/v1/1.20.1.json"), 0);
        QCOMPARE(versionStarted.size(), 1);
        QCOMPARE(versionStarted.first().first().toString(), kFabricId);
        QCOMPARE(readFile(versionJsonPath(m_gameDir, kFabricId)),
                 m_server->route("/v2/versions/loader/1.20.1/0.16.10/profile/json").body);
    }

    // Each row serves a different Quilt profile answer. An empty producedId means the installation
    // must fail with a message that starts with failure.
    void descriptionProblems_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("producedId"); // empty: the installation fails
        QTest::addColumn<QString>("failure");
        const QString wrongMc = text("loader.error.descriptionWrongMinecraft").arg("Quilt Loader", "1.19.4", kMc);
        const QString badId = text("loader.error.descriptionBadId").arg("Quilt Loader");
        // A well-formed profile with its own id is accepted under that id, not under one built
        // from the loader and game versions.
        QTest::newRow("own id is kept") << 200
            << json(QJsonObject{{"id", "quilt-custom"}, {"inheritsFrom", kMc}, {"mainClass", "FakeGame"}})
            << "quilt-custom" << QString();
        // A profile that inherits from another game version is refused.
        QTest::newRow("other minecraft") << 200
            << json(QJsonObject{{"id", "quilt-loader-0.20.0-1.20.1"}, {"inheritsFrom", "1.19.4"}})
            << QString() << wrongMc;
        // Ids that are a path, are "..", are missing, or come from a non-JSON body all give the
        // same badId message.
        QTest::newRow("id with slash") << 200 << json(QJsonObject{{"id", "../evil"}, {"inheritsFrom", kMc}})
                                       << QString() << badId;
        QTest::newRow("id dot dot") << 200 << json(QJsonObject{{"id", ".."}, {"inheritsFrom", kMc}})
                                    << QString() << badId;
        QTest::newRow("no id") << 200 << json(QJsonObject{{"inheritsFrom", kMc}}) << QString() << badId;
        QTest::newRow("html") << 200 << QByteArray("<html>busy</html>") << QString() << badId;
        // The empty second argument puts the fetch-failed message's detail at the end, so the
        // startsWith check covers everything before it.
        QTest::newRow("not found") << 404 << QByteArray("no") << QString()
            << text("loader.error.descriptionFetchFailed").arg("Quilt Loader", "");
    }
    void descriptionProblems()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, producedId);
        QFETCH(QString, failure);
        installMinecraftLocally();
        // Quilt's list route serves a single entry, 0.20.0, so the install is accepted; only the
        // profile route varies from row to row.
        m_server->route("/v3/versions/loader/1.20.1") = HttpsServer::Response(200, R"([{"loader":{"version":"0.20.0"}}])");
        m_server->route("/v3/versions/loader/1.20.1/0.20.0/profile/json") = HttpsServer::Response(status, body);
        m_installer->install(m_gameDir, ModLoader::Quilt, kMc, "0.20.0", QString());
        QVERIFY(waitEnd());
        QVERIFY(m_idleInEndSignal);
        if (producedId.isEmpty()) {
            // startsWith, because a failure may append detail after the localized text.
            QVERIFY2(m_failure.startsWith(failure), qPrintable(m_failure));
            QCOMPARE(m_events.last(), QStringLiteral("failed:Quilt Loader 0.20.0"));
            // Nothing is written for a refused profile. The second check looks for the "evil"
            // folder the "../evil" row names, one level above the home's Roaming folder.
            QCOMPARE(versionFolders(m_gameDir), QStringList{kMc}); // nothing written
            QVERIFY(!QFileInfo::exists(m_home->path() + "/AppData/Roaming/evil"));
        } else {
            QCOMPARE(m_failure, QString());
            QCOMPARE(m_finishedId, producedId);
            // On success the installer logs exactly one line, the produced version id.
            QCOMPARE(m_logLines, QStringList{text("loader.status.versionId").arg(producedId)});
            QCOMPARE(readFile(versionJsonPath(m_gameDir, producedId)), body);
        }
    }

    // Each row fails one step around the loader description: the version list, the base version
    // download, or a loader library.
    void failuresOfTheStepsAround_data()
    {
        QTest::addColumn<QString>("failingStep");
        QTest::newRow("version list") << "list";
        QTest::newRow("game version") << "minecraft";
        QTest::newRow("loader files") << "library";
    }
    void failuresOfTheStepsAround()
    {
        QFETCH(QString, failingStep);
        serveFabric();
        // A 500 on the version list stops the installation before the version installer is
        // involved.
        if (failingStep == QLatin1String("list"))
            m_server->route("/v2/versions/loader/1.20.1") = HttpsServer::Response(500, "down");
        // Without the local copy and with the base version JSON missing, the version installer
        // fails on kMc. The other two rows install kMc locally so that step passes.
        if (failingStep == QLatin1String("minecraft"))
            m_server->route("/v1/1.20.1.json") = HttpsServer::Response(404, "gone");
        else
            installMinecraftLocally();
        // The loader jar is missing, so the version installer fails on the loader version itself.
        if (failingStep == QLatin1String("library"))
            m_server->route("/maven/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar") =
                HttpsServer::Response(404, "gone");
        QSignalSpy versionFailed(m_versionInstaller, &VersionInstaller::failed);
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        QVERIFY(waitEnd());
        QVERIFY(m_idleInEndSignal);
        QCOMPARE(m_events.last(), QStringLiteral("failed:Fabric Loader 0.16.10"));
        if (failingStep == QLatin1String("list")) {
            QVERIFY2(m_failure.startsWith(text("loader.error.versionsFetchFailed").arg("Fabric Loader", "")),
                     qPrintable(m_failure));
            QCOMPARE(versionFailed.size(), 0);
        } else {
            // The version installer's own message, for the version it was asked to install.
            QCOMPARE(versionFailed.size(), 1);
            // The loader installer passes on the version installer's failure message unchanged,
            // and that failure names the version being installed at that point.
            QCOMPARE(versionFailed.first().at(0).toString(),
                     failingStep == QLatin1String("minecraft") ? kMc : kFabricId);
            QCOMPARE(m_failure, versionFailed.first().at(1).toString());
        }
    }

    // Bad requests are refused at once, inside install, with failed and no started, and leave the
    // installer idle.
    void refusals()
    {
        serveFabric();
        // The delayed list keeps the later valid Fabric install running long enough for the Forge
        // request to arrive while it is busy.
        m_server->route("/v2/versions/loader/1.20.1").delayMs = 300;
        QSignalSpy started(m_installer, &ModLoaderInstaller::started);
        QSignalSpy failed(m_installer, &ModLoaderInstaller::failed);

        // A blank loader version after trimming, an empty game version, and a version containing
        // slashes and ".." are all refused, each with its own message.
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "  ", QString());
        m_installer->install(m_gameDir, ModLoader::Quilt, "", "0.20.0", QString());
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16/../../x", QString());
        QCOMPARE(started.size(), 0);
        QCOMPARE(failed.size(), 3);
        QCOMPARE(failed.at(0), QVariantList({"Fabric Loader", text("loader.error.noVersionSelected").arg("Fabric Loader")}));
        QCOMPARE(failed.at(1), QVariantList({"Quilt Loader", text("loader.error.noVersionSelected").arg("Quilt Loader")}));
        QCOMPARE(failed.at(2), QVariantList({"Fabric Loader", text("loader.error.badVersionText").arg("0.16/../../x")}));
        QVERIFY(!m_installer->isBusy());

        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        // A second install while busy is refused with installInProgress under the new loader's
        // label, while label() still names the running one.
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QCOMPARE(failed.size(), 4);
        QCOMPARE(failed.at(3), QVariantList({"Minecraft Forge", text("loader.error.installInProgress")}));
        QCOMPARE(m_installer->label(), QStringLiteral("Fabric Loader 0.16.10"));
        // The refusal set m_failure, so without this reset ended() would already be true and
        // waitEnd would return before the running install ends.
        m_failure = QString();
        QVERIFY(waitEnd());
        QCOMPARE(m_finishedId, kFabricId); // the running one went on undisturbed
    }

    void cancelBeforeAnythingIsAwaited()
    {
        serveFabric();
        // The delay keeps the list request in flight, so cancel() comes while the installer is
        // only waiting for it.
        m_server->route("/v2/versions/loader/1.20.1").delayMs = 400;
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.9", QString());
        // canceled is emitted inside cancel(), so the events can be compared straight away without
        // waiting.
        m_installer->cancel();
        // Nothing awaited: canceled at once, before cancel() returns.
        QCOMPARE(m_events, QStringList({"started:Fabric Loader 0.16.9", "canceled", "canceledLabel:Fabric Loader 0.16.9"}));
        QVERIFY(!m_installer->isBusy());
        // cancel() on an idle installer reports nothing; the event count stays at 3.
        m_installer->cancel(); // idle: nothing
        QCOMPARE(m_events.size(), 3);

        // A new installation joins the same list request; the first one's late answer is ignored.
        resetEvents();
        // The new installation shares the list request still open from the canceled one (one
        // request in all). That answer completes 0.16.10, and no version folder is written for
        // 0.16.9.
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_finishedId, kFabricId);
        QCOMPARE(m_server->requestCount("/v2/versions/loader/1.20.1"), 1);
        QCOMPARE(m_events.size(), 2);
        QVERIFY(!QFileInfo::exists(versionJsonPath(m_gameDir, "fabric-loader-0.16.9-1.20.1")));
    }

    void cancelWhileVersionFilesDownload()
    {
        installMinecraftLocally();
        serveFabric();
        // stall holds the jar request open without answering, so the installation stays in the
        // version-file stage until it is canceled.
        m_server->route("/maven/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar").stall = true;
        // Connected before the installer exists, so the order below is the order of the reports.
        QStringList order;
        connect(m_versionInstaller, &VersionInstaller::canceled, this,
                [&order](const QString &id) { order << "version:" + id; });
        // A separate installer with this test's own connections; it is destroyed when the function
        // returns, not in cleanup.
        ModLoaderInstaller installer(m_versions, m_versionInstaller);
        connect(&installer, &ModLoaderInstaller::canceled, this, [&order, &installer](const QString &label) {
            order << "loader:" + label;
            // Checked inside the slot: the installer is already idle when it reports canceled.
            QVERIFY(!installer.isBusy());
        });
        installer.install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        QVERIFY(QTest::qWaitFor([this] {
            return m_server->requestCount("/maven/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar") > 0;
        }, 20000));
        // currentItem names the version being downloaded at this stage, the loader version, not
        // kMc.
        QCOMPARE(installer.currentItem(), kFabricId);
        installer.cancel();
        QVERIFY(QTest::qWaitFor([&order] { return order.size() >= 2; }, 10000));
        // The version installer reports its cancel before the loader installer reports its own, so
        // the loader's report comes after the version work has stopped.
        QCOMPARE(order, QStringList({"version:" + kFabricId, "loader:Fabric Loader 0.16.10"}));
        QVERIFY(!installer.isBusy());
        // Its library never arrived: the loader version does not look installed.
        QVERIFY(!installedVersionIds(m_gameDir).contains(kFabricId));
        // Releases the held jar request before the server is destroyed in cleanup.
        m_server->closeStalled();
    }

    // Cancelling the loader while it installs the base game version cancels that download
    // too: nothing goes on downloading behind an idle loader installer.
    void cancelDuringTheBaseVersionStopsIt()
    {
        serveFabric();
        // The base version's client jar stalls, so the loader installation is still at the kMc
        // step, as currentItem confirms.
        m_server->route("/client.jar").stall = true;
        QSignalSpy versionCanceled(m_versionInstaller, &VersionInstaller::canceled);
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        QVERIFY(QTest::qWaitFor([this] { return m_server->requestCount("/client.jar") > 0; }, 20000));
        QCOMPARE(m_installer->currentItem(), kMc);
        m_installer->cancel();
        QVERIFY(QTest::qWaitFor([this] { return ended(); }, 5000));
        QCOMPARE(m_events, QStringList({"started:Fabric Loader 0.16.10", "canceled", "canceledLabel:Fabric Loader 0.16.10"}));
        QVERIFY(m_idleInEndSignal);
        // The version installer reports exactly one cancel, for kMc, and is idle afterwards.
        QCOMPARE(versionCanceled.size(), 1);
        QCOMPARE(versionCanceled.first().first().toString(), kMc);
        QVERIFY(!m_versionInstaller->isBusy());
        // The pause lets any late signal arrive; the event count must still be three.
        QTest::qWait(300);
        QCOMPARE(m_events.size(), 3);
        m_server->closeStalled();
    }

    // The base version ended by someone else's doing: the loader installation still ends,
    // once, and the installer is free for the next one.
    void baseVersionEndedByAnotherCaller_data()
    {
        // road says how the base version request ends from outside the loader installer, and end
        // is the second event expected.
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("end");
        QTest::newRow("running, cancelled") << "cancel running" << "canceled";
        QTest::newRow("queued, cancelled") << "cancel queued" << "canceled";
        QTest::newRow("queued, the request before it fails") << "fail queued" << "failed:Fabric Loader 0.16.10";
        QTest::newRow("asked for by another caller first, cancelled") << "cancel shared" << "canceled";
    }
    void baseVersionEndedByAnotherCaller()
    {
        QFETCH(QString, road);
        QFETCH(QString, end);
        serveFabric();
        // A local version without a catalogue entry that holds the version installer.
        const QString blocker = QStringLiteral("blocker");
        // A local version that is not in the catalogue and has its own client download. Installing
        // it keeps the version installer busy, so a kMc request made after it is queued behind it.
        const QByteArray blockerJson = json(QJsonObject{
            {"id", blocker}, {"type", "release"}, {"mainClass", "FakeGame"},
            {"downloads", QJsonObject{{"client", QJsonObject{{"url", m_server->url("/blocker.jar").toString()},
                                                              {"size", 10}}}}}});
        QVERIFY(writeFile(versionJsonPath(m_gameDir, blocker), blockerJson));
        // For "fail queued" the blocker's jar fails after 1.5 s, while kMc still waits behind it.
        // The test expects the loader installation to fail in that case.
        if (road == "fail queued") {
            m_server->route("/blocker.jar") = HttpsServer::Response(404, "gone");
            m_server->route("/blocker.jar").delayMs = 1500;
        } else {
            m_server->route("/blocker.jar").stall = true;
        }
        // For the two roads where kMc is actually downloading, its client jar stalls so the cancel
        // arrives mid-download.
        m_server->route("/client.jar").stall = road == "cancel running" || road == "cancel shared";

        // "cancel shared": kMc is requested by another caller first, and the loader joins that
        // request. "cancel queued" and "fail queued" put the blocker ahead. "cancel running" has
        // the loader installer request kMc itself.
        if (road == "cancel shared")
            m_versionInstaller->install(m_gameDir, kMc);
        else if (road != "cancel running")
            m_versionInstaller->install(m_gameDir, blocker);
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        if (road == "cancel running" || road == "cancel shared") {
            // Running roads wait until the client jar is requested; queued roads wait until kMc
            // sits in the queue.
            QVERIFY(QTest::qWaitFor([this] { return m_server->requestCount("/client.jar") > 0; }, 20000));
        } else {
            QVERIFY(QTest::qWaitFor([this] { return m_versionInstaller->isQueued(kMc); }, 20000));
        }
        // The cancel is made on the version installer directly, not through the loader installer.
        if (road != "fail queued")
            m_versionInstaller->cancel(); // another caller
        QVERIFY(waitEnd(20000));
        QTest::qWait(300);
        // A cancel yields started, canceled and its label (3 events); a failure yields started and
        // failed (2). The pause before this checks that the end is reported only once.
        QCOMPARE(m_events.size(), end == "canceled" ? 3 : 2);
        QCOMPARE(m_events.at(1), end);
        QVERIFY(m_idleInEndSignal);
        QVERIFY(!m_installer->isBusy());
        m_server->closeStalled();
    }

    // Loader libraries are checked: by the SHA-1 and size their profile gives, else by the
    // ".sha1" the repository publishes beside the jar; a jar that fails the check is not kept.
    void loaderLibrariesAreChecked_data()
    {
        // profileSize -1 means the jar's true size; 0 means no size field.
        QTest::addColumn<QString>("profileSha1");   // "good", "bad" or none
        QTest::addColumn<int>("profileSize");       // 0: none given
        QTest::addColumn<QString>("published");     // ".sha1" beside the jar: "good", "bad" or none
        QTest::addColumn<QString>("failure");       // empty: finishes
        const QString library = QStringLiteral("net.fabricmc:fabric-loader:0.16.10");
        const QString mismatch = text("common.error.downloadFailed").arg(library, text("common.error.checksumMismatch"));
        QTest::newRow("profile digest and size") << "good" << -1 << "" << "";
        // The profile's wrong digest fails the download even though the published ".sha1" is
        // right, so the profile's values are checked in preference.
        QTest::newRow("profile digest wrong") << "bad" << 0 << "good" << mismatch;
        // A size of 5 is smaller than the jar, and the test expects the same checksum-mismatch
        // message.
        QTest::newRow("profile size too small") << "good" << 5 << "" << mismatch;
        QTest::newRow("published digest") << "" << 0 << "good" << "";
        QTest::newRow("published digest wrong") << "" << 0 << "bad" << mismatch;
        // With neither a profile digest nor a published one, the library is refused with
        // libraryNoChecksum.
        QTest::newRow("no digest anywhere") << "" << 0 << "" << "noChecksum";
    }
    void loaderLibrariesAreChecked()
    {
        QFETCH(QString, profileSha1);
        QFETCH(int, profileSize);
        QFETCH(QString, published);
        QFETCH(QString, failure);
        installMinecraftLocally();
        serveFabric();
        const QString jarRoute = "/maven/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar";
        // The loader jar route serves the test game jar's bytes, which is why the good digests and
        // the true size come from m_gameJar.
        QJsonObject library{{"name", "net.fabricmc:fabric-loader:0.16.10"}, {"url", m_server->url("/maven/").toString()}};
        if (!profileSha1.isEmpty())
            library.insert("sha1", QString::fromLatin1(profileSha1 == "good" ? sha1(m_gameJar) : sha1("other")));
        if (profileSize != 0)
            library.insert("size", profileSize < 0 ? m_gameJar.size() : profileSize);
        // Replaces serveFabric's profile with one holding just this library, so the checks apply
        // to one known download.
        m_server->route("/v2/versions/loader/1.20.1/0.16.10/profile/json") = HttpsServer::Response(200,
            json(QJsonObject{{"id", kFabricId}, {"inheritsFrom", kMc}, {"type", "release"},
                             {"mainClass", "FakeGame"}, {"libraries", QJsonArray{library}}}));
        // A 404 on ".sha1" stands for a repository that publishes no digest.
        if (published.isEmpty())
            m_server->route(jarRoute + ".sha1") = HttpsServer::Response(404, "not found");
        else
            m_server->route(jarRoute + ".sha1") = HttpsServer::Response(200, published == "good" ? sha1(m_gameJar) : sha1("other"));

        // Progress never shows more done than total.
        qint64 worst = 0;
        // worst records the largest amount by which bytesDone exceeded bytesTotal. It starts at 0,
        // so the final compare fails if done ever went past total.
        connect(m_versionInstaller, &VersionInstaller::progressChanged, this, [&] {
            worst = qMax(worst, m_versionInstaller->bytesDone() - m_versionInstaller->bytesTotal());
        });
        m_installer->install(m_gameDir, ModLoader::Fabric, kMc, "0.16.10", QString());
        QVERIFY(waitEnd());
        const QString jarPath = m_gameDir + "/libraries/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar";
        if (failure.isEmpty()) {
            QCOMPARE(m_failure, QString());
            QCOMPARE(m_finishedId, kFabricId);
            QCOMPARE(readFile(jarPath), m_gameJar);
        } else {
            QVERIFY(m_finishedId.isEmpty());
            // The no-checksum message is matched on its prefix, with an empty second argument,
            // because the detail comes last.
            if (failure == "noChecksum")
                QVERIFY2(m_failure.startsWith(text("version.error.libraryNoChecksum").arg("net.fabricmc:fabric-loader:0.16.10", "")),
                         qPrintable(m_failure));
            else
                QCOMPARE(m_failure, failure);
            // A jar that fails its check is not left in the libraries folder.
            QVERIFY(!QFileInfo::exists(jarPath));
        }
        QCOMPARE(worst, 0);
    }

    // ---- Forge and NeoForge installer run ----------------------------------------------------

    void forgeInstallerRun()
    {
        installMinecraftLocally();
        serveForge();
        // With no ".sha256" the installer checks the download against the ".sha1" beside it.
        m_server->route(forgeJarRoute() + ".sha256") = HttpsServer::Response(404, "none"); // SHA-1 only
        // The fake installer creates kForgeId, prints two lines and ends them with "\r\n".
        controlInstaller("versions=" + kForgeId.toUtf8() + "\nlines=2\ncrlf=true\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, QString());
        QCOMPARE(m_events, QStringList({"started:Minecraft Forge 47.1.0",
                                        "finished:forge:1.20.1:47.1.0:" + kForgeId}));
        // Forge has no description stage. Its stages are preparing, downloading the installer,
        // running it, and then fetching the new version's files.
        QCOMPARE(m_stages, QStringList({text("loader.progress.preparing").arg("Minecraft Forge"),
                                        text("loader.progress.downloadingInstaller").arg("Minecraft Forge"),
                                        text("loader.progress.installing").arg("Minecraft Forge"),
                                        text("loader.progress.downloadingVersionFiles")}));

        // The command line, working folder and the stub the installer asked for.
        const QStringList args = QString::fromUtf8(readFile(Paths::loadersCacheDir() + "/fakeinstaller.args"))
                                     .split('\n', Qt::SkipEmptyParts);
        // The installer runs with "--installClient" and the native game directory, in the loaders
        // cache as its working folder; the fake writes its cwd canonically, hence
        // canonicalFilePath.
        QCOMPARE(args, QStringList({"--installClient", QDir::toNativeSeparators(m_gameDir),
                                    "cwd=" + QFileInfo(Paths::loadersCacheDir()).canonicalFilePath()}));
        const QJsonObject stub = QJsonDocument::fromJson(readFile(m_gameDir + "/launcher_profiles.json")).object();
        // Before the run a minimal launcher_profiles.json is created in the game directory, with
        // exactly these fields.
        QCOMPARE(stub, (QJsonObject{{"profiles", QJsonObject()}, {"selectedProfile", ""}, {"clientToken", ""},
                                    {"authenticationDatabase", QJsonObject()},
                                    {"launcherVersion", QJsonObject{{"name", ""}, {"format", 21}, {"profilesFormat", 2}}}}));

        // Output lines without "\r", in the log signal and in the log file.
        const QStringList lines{"wrote " + kForgeId, "installer line 1", "installer line 2"};
        // The first line, "wrote <id>", is the fake reporting the folder it made; then come the
        // two numbered lines, with no trailing "\r".
        QCOMPARE(m_logLines, lines);
        QCOMPARE(readFile(Paths::loadersCacheDir() + "/forge-47.1.0-install.log"), (lines.join('\n') + '\n').toUtf8());
        // The checked installer jar is cached under a name built from the loader and its version.
        QCOMPARE(readFile(Paths::loadersCacheDir() + "/forge-47.1.0-installer.jar"), m_installerJar);
    }

    // The Java that runs the installer is chosen by probes on a worker: the event loop keeps
    // turning while a slow Java answers, and the installer then runs with that Java.
    void javaIsChosenOffTheLoop()
    {
        installMinecraftLocally();
        serveForge();
        controlInstaller("versions=" + kForgeId.toUtf8() + "\n");
        const QString marker = m_gameDir + "/probe-answered";
        // A wrapper script whose version probe takes 4 s and touches marker when it answers; the
        // marker proves this Java was actually probed.
        const QString slow = writeSlowJava(m_gameDir + "/slowjava/bin/java", 17, 4, marker);
        // Measures the longest time the event loop went without turning during the install.
        LoopGapWatch loop;
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", slow);
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, QString());
        QVERIFY(QFileInfo::exists(marker));
        // The probe took 4 s; a loop held for it would show that gap.
        QVERIFY2(loop.longestGapMs() < 2500, qPrintable(QString::number(loop.longestGapMs())));
    }

    // properties decides which folders the fake writes; produced is the id the installer must
    // report.
    void producedVersion_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<QString>("existing"); // a version inheriting from 1.20.1 before the run
        QTest::addColumn<QString>("produced");
        QTest::newRow("the one naming the loader version")
            << QByteArray("versions=aaa-other," + kForgeId.toUtf8()) << QString() << kForgeId;
        // With no such name, the first by name wins: "yyy-a" sorts before "zzz-b".
        QTest::newRow("else the first by name") << QByteArray("versions=zzz-b,yyy-a") << QString() << "yyy-a";
        // The installer writes nothing, but kForgeId already exists and inherits from kMc, so it
        // is reported as the produced version.
        QTest::newRow("reinstallation adds no folder") << QByteArray("versions=") << kForgeId << kForgeId;
    }
    void producedVersion()
    {
        QFETCH(QByteArray, properties);
        QFETCH(QString, existing);
        QFETCH(QString, produced);
        installMinecraftLocally();
        serveForge();
        if (!existing.isEmpty())
            QVERIFY(writeFile(versionJsonPath(m_gameDir, existing),
                              json(QJsonObject{{"id", existing}, {"inheritsFrom", kMc}, {"mainClass", "X"}})));
        // Left untouched although it is not JSON at all.
        QVERIFY(writeFile(m_gameDir + "/launcher_profiles.json", "not json {"));
        // An existing launcher_profiles.json, even one that is not JSON, is left as it is and not
        // replaced by the stub.
        controlInstaller(properties);
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, QString());
        QCOMPARE(m_finishedId, produced);
        QCOMPARE(readFile(m_gameDir + "/launcher_profiles.json"), QByteArray("not json {"));
    }

    void installerFailuresLeaveNoVersionFolder_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("exitCode");
        // The rows give an exit code and a number of numbered output lines. The fake also writes
        // kForgeId and a "stray" folder, and both must be gone after the failure.
        QTest::newRow("exit 1 after 30 lines") << QByteArray("exit=1\nlines=30\n") << 30 << 1;
        QTest::newRow("exit 7, 3 lines") << QByteArray("exit=7\nlines=3\n") << 3 << 7;
    }
    void installerFailuresLeaveNoVersionFolder()
    {
        QFETCH(QByteArray, properties);
        QFETCH(int, lines);
        QFETCH(int, exitCode);
        installMinecraftLocally();
        serveForge();
        controlInstaller(properties + "versions=" + kForgeId.toUtf8() + ",stray\nbare=half\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        // The expected log lines are the two "wrote" lines, then the numbered ones, all reported
        // through the log signal.
        QStringList output{"wrote " + kForgeId, "wrote stray"};
        for (int i = 1; i <= lines; ++i)
            output << QStringLiteral("installer line %1").arg(i);
        QCOMPARE(m_failure, exitMessage(exitCode, output.mid(output.size() - qMin(12, int(output.size())))));
        QCOMPARE(versionFolders(m_gameDir), QStringList{kMc});
        QCOMPARE(m_logLines, output);
    }

    // Builds that install the same release one after the other: each failed run's error names
    // a log of its own, which later runs leave alone; past the newest kKeptFailedLogs failures
    // the oldest log is written over, so the folder holds a bounded number of them.
    void failedInstallsKeepTheirOwnLogs()
    {
        installMinecraftLocally();
        serveForge();
        // kKeptFailedLogs is read from the class, so the test follows whatever bound it has.
        const int kept = ModLoaderInstaller::kKeptFailedLogs;
        // Slot 1 is the plain name; slot n from 2 on is "install-n".
        const auto logName = [](int n) {
            return n < 2 ? QStringLiteral("forge-47.1.0-install.log") : QStringLiteral("forge-47.1.0-install-%1.log").arg(n);
        };
        const auto outputOf = [](int run) {
            QStringList lines;
            for (int i = 1; i <= run; ++i)
                lines << QStringLiteral("installer line %1").arg(i);
            return lines;
        };
        // Three runs past the bound make the names wrap around, so the reuse of the oldest slot is
        // exercised.
        const int runs = kept + 3;
        QStringList logOfRun{QString()}; // by run number, from 1
        for (int run = 1; run <= runs; ++run) {
            resetEvents();
            // Run n exits with code n and prints n lines, so each log's contents identify the run
            // that wrote it.
            controlInstaller(QStringLiteral("exit=%1\nlines=%1\n").arg(run).toUtf8());
            m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
            QVERIFY(waitEnd());
            // The first free name: the plain one first, then the numbered ones in turn.
            logOfRun << logName((run - 1) % (kept + 1) + 1);
            // The message names that run's own log, and its tail is the last 12 of its n lines.
            QCOMPARE(m_failure, exitMessage(run, outputOf(run).mid(qMax(0, run - 12)), logOfRun.at(run)));
            // The newest kept failed runs, this one included, still have their logs intact; later
            // runs did not overwrite them.
            for (int earlier = qMax(1, run - kept + 1); earlier <= run; ++earlier) {
                QCOMPARE(readFile(Paths::loadersCacheDir() + "/" + logOfRun.at(earlier)),
                         (outputOf(earlier).join('\n') + '\n').toUtf8());
            }
        }
        // A run that succeeds writes the one log no kept error names.
        resetEvents();
        // A successful run writes to the one slot that none of the newest kept failures names, so
        // their logs survive; the file count stays at kept + 1.
        controlInstaller("versions=" + kForgeId.toUtf8() + "\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, QString());
        for (int earlier = runs - kept + 1; earlier <= runs; ++earlier) {
            QCOMPARE(readFile(Paths::loadersCacheDir() + "/" + logOfRun.at(earlier)),
                     (outputOf(earlier).join('\n') + '\n').toUtf8());
        }
        QCOMPARE(QDir(Paths::loadersCacheDir()).entryList({"forge-47.1.0-install*.log"}, QDir::Files).size(), kept + 1);
    }

    void noVersionProduced()
    {
        installMinecraftLocally();
        serveForge();
        // No versions key, so the fake creates no folder; the message names the versions folder
        // and ends with the installer's output.
        controlInstaller("lines=2\nbare=half\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, text("loader.error.noVersionProduced")
                                .arg("Minecraft Forge", QDir::toNativeSeparators(m_gameDir + "/versions"))
                            + "\ninstaller line 1\ninstaller line 2");
        QCOMPARE(versionFolders(m_gameDir), QStringList{kMc});
    }

    void timeLimitPerRun()
    {
        installMinecraftLocally();
        serveForge();
        // Long enough for a JVM to start, run and write on a busy machine.
        const int runLimit = 20000;
        // Only the run limit is raised; the start limit stays at 10 s.
        m_installer->setInstallerLimits(10000, runLimit, 2000);
        // A first run that ends quickly must not shorten the next run's limit.
        controlInstaller("exit=1\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        QVERIFY(m_failure.startsWith(text("loader.error.installerExitCode").arg("Minecraft Forge", "1")));

        resetEvents();
        // hang keeps the process running after it writes kForgeId, so only the time limit ends it.
        controlInstaller("versions=" + kForgeId.toUtf8() + "\nbare=half\nhang=true\n");
        QElapsedTimer clock;
        clock.start();
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        // The wait allows 20 s beyond the limit, while elapsed must be at least the limit, which
        // shows the time limit ended this second run.
        QVERIFY(waitEnd(runLimit + 20000));
        QCOMPARE(m_failure, text("loader.error.installerTimeout").arg("Minecraft Forge"));
        QVERIFY2(clock.elapsed() >= runLimit, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(m_logLines.contains("wrote " + kForgeId)); // it did create its folders
        // The folder the timed-out run created is removed.
        QCOMPARE(versionFolders(m_gameDir), QStringList{kMc});
    }

    void cancelKillsTheInstaller()
    {
        installMinecraftLocally();
        serveForge();
        controlInstaller("versions=" + kForgeId.toUtf8() + "\nbare=half\nhang=true\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        // Waits until the fake has written its folder, so the process is running and has left work
        // on disk.
        QVERIFY(QTest::qWaitFor([this] { return m_logLines.contains("wrote " + kForgeId); }, 30000));
        QElapsedTimer clock;
        clock.start();
        m_installer->cancel();
        // cancel() has to kill the process and report the end within 2.5 s, before it returns,
        // without waiting for the process to finish.
        QVERIFY(clock.elapsed() < 2500);
        QCOMPARE(m_events.last(), QStringLiteral("canceledLabel:Minecraft Forge 47.1.0"));
        QVERIFY(!m_installer->isBusy());
        QCOMPARE(versionFolders(m_gameDir), QStringList{kMc});
    }

    void installerIsCheckedBeforeItRuns_data()
    {
        QTest::addColumn<int>("sha256Status");
        QTest::addColumn<QByteArray>("sha256Body");
        QTest::addColumn<int>("sha1Status");
        QTest::addColumn<QByteArray>("sha1Body");
        QTest::addColumn<QString>("failureKey");
        QTest::addColumn<int>("jarStatus");
        // "sha256 mismatch" serves a correct ".sha1" with a wrong but well-formed SHA-256, and
        // still fails. So a published SHA-256 is checked in preference and a good SHA-1 does not
        // override it.
        QTest::newRow("sha256 mismatch") << 200 << QByteArray(64, 'a') << 200 << QByteArray() << "loader.error.installerChecksum" << 200;
        QTest::newRow("sha1 mismatch") << 404 << QByteArray() << 200 << QByteArray(40, 'b') << "loader.error.installerChecksum" << 200;
        QTest::newRow("no digest published") << 404 << QByteArray() << 404 << QByteArray() << "loader.error.installerNoChecksum" << 200;
        // Bodies that are not hex digests count as no digest published at all.
        QTest::newRow("unreadable digests") << 200 << QByteArray("<html>") << 200 << QByteArray("xyz") << "loader.error.installerNoChecksum" << 200;
        QTest::newRow("installer not found") << 200 << QByteArray() << 200 << QByteArray() << "loader.error.installerDownloadFailed" << 404;
    }
    void installerIsCheckedBeforeItRuns()
    {
        QFETCH(int, sha256Status);
        QFETCH(QByteArray, sha256Body);
        QFETCH(int, sha1Status);
        QFETCH(QByteArray, sha1Body);
        QFETCH(QString, failureKey);
        QFETCH(int, jarStatus);
        installMinecraftLocally();
        serveForge();
        if (jarStatus != 200)
            m_server->route(forgeJarRoute()) = HttpsServer::Response(jarStatus, "<html>not here</html>");
        // A 200 with an empty body in the data means the correct digest, filled in here from the
        // installer jar.
        if (sha256Body.isEmpty() && sha256Status == 200)
            sha256Body = sha256(m_installerJar);
        if (sha1Body.isEmpty() && sha1Status == 200)
            sha1Body = sha1(m_installerJar);
        m_server->route(forgeJarRoute() + ".sha256") = HttpsServer::Response(sha256Status, sha256Body);
        m_server->route(forgeJarRoute() + ".sha1") = HttpsServer::Response(sha1Status, sha1Body);
        controlInstaller("versions=" + kForgeId.toUtf8() + "\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        // Fills %1 with the loader name and keeps the text before the "%2" placeholder, so the
        // detail the installer appends is not compared. A message without %2 is compared whole.
        QVERIFY2(m_failure.startsWith(text(failureKey.toLatin1().constData()).arg("Minecraft Forge").section("%2", 0, 0)),
                 qPrintable(m_failure));
        // Never started, never saved.
        QVERIFY(!QFileInfo::exists(Paths::loadersCacheDir() + "/fakeinstaller.args"));
        QVERIFY(!QFileInfo::exists(Paths::loadersCacheDir() + "/forge-47.1.0-installer.jar"));
        QVERIFY(!QFileInfo::exists(m_gameDir + "/launcher_profiles.json"));
    }

    void forgeReleaseMustBeListed_data()
    {
        QTest::addColumn<QString>("loaderVersion");
        QTest::addColumn<QString>("javaPath");
        QTest::addColumn<QString>("failure");
        // 47.9.9 is not in the served metadata, so it is refused as incompatible with kMc.
        QTest::newRow("not in the list") << "47.9.9" << QString()
            << text("loader.error.incompatible").arg("Minecraft Forge", "47.9.9", kMc);
        // A given Java path that does not exist gives notAtPath, with that path in native form.
        QTest::newRow("java not at the given path") << "47.1.0" << "/nonexistent/java"
            << text("java.error.notAtPath").arg(QDir::toNativeSeparators("/nonexistent/java"));
    }
    void forgeReleaseMustBeListed()
    {
        QFETCH(QString, loaderVersion);
        QFETCH(QString, javaPath);
        QFETCH(QString, failure);
        installMinecraftLocally();
        serveForge();
        controlInstaller("versions=" + kForgeId.toUtf8() + "\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, loaderVersion, javaPath);
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, failure);
        // Either refusal comes before the installer process is started.
        QVERIFY(!QFileInfo::exists(Paths::loadersCacheDir() + "/fakeinstaller.args"));
    }

    // The cache file is outside input: its installer address is never used, only the configured
    // repository and the release's version.
    void cachedInstallerAddressIsIgnored()
    {
        installMinecraftLocally();
        serveForge();
        QVERIFY(Paths::ensureLauncherDirs());
        const QJsonObject entry{{"loaderVersion", "47.1.0"}, {"gameVersion", kMc},
                                {"installerUrl", "http://127.0.0.1:9/elsewhere/evil-installer.jar"},
                                {"recommended", false}, {"stable", true}};
        // The top-level fetchedAt is now, so the cache counts as fresh; the metadata request count
        // of 0 confirms it was used.
        const QJsonObject cache{
            {"fetchedAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
            {"games", QJsonObject{{kMc, QJsonObject{{"fetchedAt", ""}, {"entries", QJsonArray{entry}}}}}}};
        QVERIFY(writeFile(Paths::loaderCacheFile("forge"), json(cache)));
        controlInstaller("versions=" + kForgeId.toUtf8() + "\n");
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, QString());
        QCOMPARE(m_finishedId, kForgeId);
        QCOMPARE(m_server->requestCount("/net/minecraftforge/forge/maven-metadata.xml"), 0); // fresh cache
        // The jar is downloaded exactly once, from the test server's repository path, even though
        // the cached entry names another address.
        QCOMPARE(m_server->requestCount(forgeJarRoute()), 1);
    }

    // A process that cannot be started ends the installation once, without waiting out the
    // start limit, and leaves nothing behind.
    void installerThatCannotStart()
    {
        installMinecraftLocally();
        serveForge();
        // Needs a real java on the PATH, so that the wrapper can answer the version probe.
        const QString realJava = QStandardPaths::findExecutable("java");
        QVERIFY(!realJava.isEmpty());
        // A Java that answers its version probe (cached per path) and then loses its execute bits.
        const QString java = m_home->path() + "/brokenjava/java";
        QVERIFY(writeFile(java, "#!/bin/sh\nexec '" + realJava.toUtf8() + "' \"$@\"\n"));
        // Executable while probeJavaMajor answers, then made non-executable. The cached probe
        // result lets the install go past choosing a Java, and then starting the process fails.
        QVERIFY(QFile::setPermissions(java, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(probeJavaMajor(java) >= 8);
        QVERIFY(QFile::setPermissions(java, QFile::ReadOwner | QFile::WriteOwner));
        controlInstaller("versions=" + kForgeId.toUtf8() + "\n");
        // A 60 s start limit; the installation must end well within 30 s, so the end comes from
        // the start error and not from that limit.
        m_installer->setInstallerLimits(60000, 60000, 2000);
        QSignalSpy failed(m_installer, &ModLoaderInstaller::failed);
        QElapsedTimer clock;
        clock.start();
        m_installer->install(m_gameDir, ModLoader::Forge, kMc, "47.1.0", java);
        QVERIFY(waitEnd());
        QVERIFY(clock.elapsed() < 30000);
        const QString prefix = text("loader.error.installerStartFailed").arg("Minecraft Forge").section("%2", 0, 0);
        QVERIFY2(m_failure.startsWith(prefix), qPrintable(m_failure));
        QVERIFY(m_idleInEndSignal);
        // The pause gives a second failed signal time to arrive; exactly one is allowed.
        QTest::qWait(200);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!QFileInfo::exists(Paths::loadersCacheDir() + "/fakeinstaller.args"));
        QCOMPARE(versionFolders(m_gameDir), QStringList{kMc});
    }

    void neoForgeUsesTheOlderArtifactForOldMinecraft()
    {
        installMinecraftLocally();
        // The neoforge artifact lists only a 20.4 build, so 47.1.84 for kMc has to come from the
        // older forge artifact in the same repository.
        m_server->route("/releases/net/neoforged/neoforge/maven-metadata.xml") = HttpsServer::Response(200,
            "<metadata><versioning><versions><version>20.4.237</version></versions></versioning></metadata>");
        m_server->route("/releases/net/neoforged/forge/maven-metadata.xml") = HttpsServer::Response(200,
            "<metadata><versioning><versions><version>1.20.1-47.1.84</version></versions></versioning></metadata>");
        const QString jar = "/releases/net/neoforged/forge/1.20.1-47.1.84/forge-1.20.1-47.1.84-installer.jar";
        m_server->route(jar) = HttpsServer::Response(200, m_installerJar);
        // Only a ".sha256" route is set for this jar.
        m_server->route(jar + ".sha256") = HttpsServer::Response(200, sha256(m_installerJar));
        controlInstaller("versions=1.20.1-neoforge-47.1.84\n");
        m_installer->install(m_gameDir, ModLoader::NeoForge, kMc, "47.1.84", QString());
        QVERIFY(waitEnd());
        QCOMPARE(m_failure, QString());
        QCOMPARE(m_finishedId, QStringLiteral("1.20.1-neoforge-47.1.84"));
        // The cached jar is named after NeoForge, not after the artifact it was downloaded from.
        QVERIFY(QFileInfo::exists(Paths::loadersCacheDir() + "/neoforge-47.1.84-installer.jar"));
    }
};

// QTEST_MAIN supplies main() for this class. The moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestLoaderInstaller)
#include "tst_loaderinstaller.moc"
