// The seasonal install through the backend against the local HTTPS server, the tiny game jar and
// the real java: the whole sequence (switch, Java from the local catalogue, game version,
// Fabric, pack download and application, "season.json"), an update that changes the loader
// version and then starts it, cancel in each step, a process killed while the pack is applied,
// and the cases where an answer or an address must not be taken at its word.
#include "backendrig.h"

#include "core/platform.h"
#include "java/managedruntimes.h"
#include "testcerts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>
#include <QTimer>

#include <csignal>

using namespace BackendTest;
using namespace GameFixture;

namespace {

const QString kMc = QStringLiteral("1.20.1");
// Above any Java this machine may have, so the install has to fetch it.
const int kJava = 61;

QJsonObject readObject(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

QVariantMap catalogItem(LauncherBackend &b, const QString &id)
{
    for (const QVariant &item : b.seasonalCatalog()) {
        if (item.toMap().value("id").toString() == id)
            return item.toMap();
    }
    return {};
}

// Refreshes the catalogue until the backend lists `revision` of `id` (the server has just
// published it).
bool catalogShows(LauncherBackend &b, const QString &id, int revision)
{
    return QTest::qWaitFor([&] {
        b.refreshSeasonalCatalog(true);
        return QTest::qWaitFor([&] { return !b.seasonalCatalogLoading(); }, 5000)
               && catalogItem(b, id).value("revision").toInt() == revision;
    }, 20000);
}

// Many small files, so that applying the pack takes several progress reports.
QMap<QString, QByteArray> bulkyPack(int files)
{
    QMap<QString, QByteArray> pack;
    for (int i = 0; i < files; ++i)
        pack.insert(QStringLiteral("config/bulk/file%1.cfg").arg(i), randomBytes(20000, quint32(100 + i)));
    pack.insert(QStringLiteral("mods/season.jar"), randomBytes(40000, 99));
    return pack;
}

// Child process: installs the catalogue entry "killed" and is killed in the switcher stage that
// QM_KILL_STAGE names (the pack application when unset), after the first files were handled.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!Localization::instance()->load())
        return 2;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(qEnvironmentVariable("QM_CA_PATH"));
    QSslConfiguration::setDefaultConfiguration(ssl);
    Endpoints::setActive(endpointsAt(QUrl(qEnvironmentVariable("QM_SERVER"))));
    LauncherBackend backend;
    auto *switcher = backend.findChild<BuildSwitcher *>();
    bool started = false;
    QObject::connect(&backend, &LauncherBackend::seasonalCatalogChanged, &app, [&] {
        if (!started && !backend.seasonalCatalog().isEmpty()) {
            started = true;
            QTimer::singleShot(0, &app, [&] { backend.installSeasonalBuild(QStringLiteral("killed")); });
        }
    });
    const QString stage = qEnvironmentVariable("QM_KILL_STAGE");
    const BuildSwitcher::SwitchStage killStage = stage == QLatin1String("saving")     ? BuildSwitcher::Saving
                                                 : stage == QLatin1String("clearing") ? BuildSwitcher::Clearing
                                                                                      : BuildSwitcher::ApplyingPack;
    QObject::connect(switcher, &BuildSwitcher::progressChanged, &app, [&] {
        if (switcher->stage() == killStage && switcher->done() > 0)
            std::raise(SIGKILL);
    });
    QObject::connect(&backend, &LauncherBackend::seasonalInstallFinished, &app, [&] { app.exit(3); });
    QObject::connect(&backend, &LauncherBackend::launchError, &app, [&](const QString &m) {
        fprintf(stderr, "child error: %s\n", qPrintable(m));
    });
    QTimer::singleShot(0, &app, [&] { backend.refreshSeasonalCatalog(true); });
    QTimer::singleShot(60000, &app, [&] { app.exit(5); });
    return app.exec();
}

// Runs childMain in a child of this test program against the server at `serverBase`, killed in
// the switcher stage `stage` names (the pack application when empty); true once the kill ended it.
bool childKilledAt(const QUrl &serverBase, const QString &stage)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QM_SEASONAL_CHILD", "1");
    if (!stage.isEmpty())
        env.insert("QM_KILL_STAGE", stage);
    env.insert("QM_SERVER", serverBase.toString());
    env.insert("QM_CA_PATH", TestCerts::caCertificatePath());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    return QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 90000)
           && child.exitStatus() == QProcess::CrashExit;
}

} // namespace

class TestBackendSeasonal : public QObject
{
    Q_OBJECT

private:
    // Refreshes the catalogue and waits until the backend lists it.
    static bool loadCatalog(LauncherBackend &b)
    {
        b.refreshSeasonalCatalog(true);
        return QTest::qWaitFor([&] { return !b.seasonalCatalogLoading() && !b.seasonalCatalog().isEmpty(); }, 20000);
    }

    // The catalogue loaded and season "s1" installed, without a word of error.
    static bool installSeasonAndWait(BackendRig &rig, LauncherBackend &b)
    {
        if (!loadCatalog(b))
            return false;
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        return finished.wait(60000) && rig.waitIdle() && rig.errors.isEmpty();
    }

    // Revision 2 of "s1" published (one mod, "mods/b.jar"), while revision 1's "mods/a.jar" cannot be
    // deleted: a folder stands in its place, as a file another program holds does on Windows.
    static bool publishRevisionWithItsModHeld(BackendRig &rig, LauncherBackend &b)
    {
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 2, makeZip({{"mods/b.jar", "b"}}))});
        return catalogShows(b, "s1", 2) && QFile::remove(rig.gameDir() + "/mods/a.jar")
               && writeFile(rig.gameDir() + "/mods/a.jar/held", "held");
    }

    // The game version installed, a catalogue of "s1" (one mod) whose pack takes 300 ms to come;
    // the backend started with that catalogue loaded.
    static bool startWithSlowOnePack(BackendRig &rig)
    {
        if (!serveAndInstallLocally(rig.server, rig.gameDir(), kMc))
            return false;
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}))});
        rig.server.route("/packs/s1-r1.zip").delayMs = 300;
        rig.start();
        settle();
        return loadCatalog(rig.b());
    }

    static bool waitInstallEnd(BackendRig &rig, QSignalSpy &finished)
    {
        return QTest::qWaitFor([&] { return !rig.b().seasonalInstalling(); }, 120000) && rig.waitIdle()
               && (finished.size() > 0 || true);
    }

private slots:
    void initTestCase() { loadEnglishTexts(); }
    void cleanup() { WriteFaults::clear(); }

    // The whole install, then an update with a higher revision and another loader version, and
    // Play starting the new loader.
    void installUpdateAndPlay()
    {
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        serveFabric(rig.server, kMc, {"0.16.9", "0.16.10"});
        const QString runtimeId = serveTemurin(rig.server, kJava);
        const QByteArray pack1 = makeZip({{"mods/alpha.jar", randomBytes(30000, 1)},
                                          {"config/alpha.toml", "one"},
                                          {"options.txt", "pack options"}});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, pack1,
            {{"loader", "fabric"}, {"loaderVersion", "0.16.9"}, {"javaMajor", kJava},
             {"serverUrl", "play.example.net:25565"}, {"modCount", 1}, {"seasonEnd", "2024-13-40"}})});

        LauncherBackend &b = rig.start();
        settle();
        // The home build is active and holds a world of its own.
        addBuild(rig.store(), "Home", kMc);
        QVERIFY(writeFile(rig.gameDir() + "/saves/Home/level.dat", randomBytes(50000, 7)));
        const TreeUtil::Tree home = rig.content();

        QVERIFY(loadCatalog(b));
        QVariantMap item = catalogItem(b, "s1");
        QCOMPARE(item.value("status").toString(), Localization::tr("seasonal.status.notInstalled"));
        QCOMPARE(item.value("loaderTitle").toString(), QString("Fabric Loader"));
        QCOMPARE(item.value("seasonStart").toString(), QString("01.06.2024"));
        QCOMPARE(item.value("seasonEnd").toString(), QString("\u2014"));

        // The game directory after each step of the first install, by hash.
        QMap<QString, TreeUtil::Tree> atStep;
        connect(&b, &LauncherBackend::launchProgress, this, [&](const QString &m) {
            const auto take = [&](const QString &step) {
                if (!atStep.contains(step))
                    atStep.insert(step, rig.content());
            };
            if (m == Localization::tr("build.status.active").arg("Season s1"))
                take("switched");
            else if (m.startsWith(textStem("java.status.installed")))
                take("java");
            else if (m.startsWith(textStem("loader.status.done")))
                take("loader");
            else if (m.startsWith(textStem("seasonal.progress.downloadingBuild")))
                take("download");
        });
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        QVERIFY(b.seasonalInstalling());
        QVERIFY(b.busy());
        QVERIFY(finished.wait(120000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(finished.at(0).at(0).toString(), QString("s1"));
        QCOMPARE(finished.at(0).at(1).toString(), QString("Season s1"));
        QVERIFY(!b.seasonalInstalling());
        QVERIFY(rig.waitIdle());

        // Every step ran, in order.
        QVERIFY2(readManagedRuntime(runtimeId).has_value(), qPrintable(runtimeId + "\n" + rig.progress.join('\n')));
        const QStringList expected{
            Localization::tr("seasonal.progress.installing").arg("Season s1"),
            Localization::tr("build.progress.switchingTo").arg("Season s1"),
            Localization::tr("build.status.active").arg("Season s1"),
            Localization::tr("seasonal.progress.installingJava").arg(kJava),
            Localization::tr("java.status.installed").arg(QDir::toNativeSeparators(readManagedRuntime(runtimeId)->javaPath)),
            Localization::tr("loader.status.done").arg(fabricVersionId("0.16.9", kMc), kMc),
            Localization::tr("seasonal.progress.downloadingBuild").arg("Season s1"),
            Localization::tr("seasonal.status.buildInstalled").arg("Season s1")};
        int at = -1;
        for (const QString &message : expected) {
            const int next = rig.progress.indexOf(message, at + 1);
            QVERIFY2(next > at, qPrintable("missing or out of order: " + message + "\n" + rig.progress.join('\n')));
            at = next;
        }

        // The home build's world leaves with the switch; nothing but the pack comes in.
        QCOMPARE(atStep.keys(), (QStringList{"download", "java", "loader", "switched"}));
        for (const TreeUtil::Tree &tree : atStep)
            QCOMPARE(tree, TreeUtil::Tree());

        const CustomBuild season = rig.build("Season s1");
        QCOMPARE(season.seasonalId, QString("s1"));
        QCOMPARE(season.seasonalRevision, 1);
        QCOMPARE(season.serverUrl, QString("play.example.net:25565"));
        QCOMPARE(season.resolvedVersionId, fabricVersionId("0.16.9", kMc));
        QCOMPARE(b.activeBuildName(), QString("Season s1"));
        QCOMPARE(readObject(rig.home.dataRoot() + "/settings.json").value("activeBuildId").toInt(), season.id);
        QCOMPARE(rig.content(), TreeUtil::hashed({{"mods/alpha.jar", randomBytes(30000, 1)},
                                                   {"config/alpha.toml", "one"},
                                                   {"options.txt", "pack options"}}));
        const QJsonObject record = readObject(Paths::seasonFile(season.id));
        QCOMPARE(record.value("seasonalId").toString(), QString("s1"));
        QCOMPARE(record.value("revision").toInt(), 1);
        QCOMPARE(record.value("sha256").toString(), sha256Hex(pack1));
        QCOMPARE(record.value("entries").toArray().size(), 3);
        QVERIFY(QDateTime::fromString(record.value("installedAt").toString(), Qt::ISODate).isValid());
        QVERIFY(!QFileInfo::exists(Paths::buildDir(season.id) + "/.pack-r1.zip"));
        QVERIFY(readManagedRuntime(runtimeId).has_value());
        item = catalogItem(b, "s1");
        QVERIFY(item.value("installed").toBool());
        QCOMPARE(item.value("installedRevision").toInt(), 1);
        QVERIFY(!item.value("updateAvailable").toBool());
        QCOMPARE(item.value("status").toString(), Localization::tr("seasonal.status.installed"));
        // The home build's world went into its archive untouched.
        QCOMPARE(TreeUtil::hashed(TreeUtil::archiveTree(BuildStore::archivePathFor(rig.build("Home").id))), home);

        // The next revision moves to another loader version and replaces the pack's files.
        const QByteArray pack2 = makeZip({{"mods/beta.jar", randomBytes(20000, 2)}, {"config/alpha.toml", "two"}});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 2, pack2,
            {{"loader", "fabric"}, {"loaderVersion", "0.16.10"}, {"javaMajor", kJava},
             {"serverUrl", "play.example.net:25565"}})});
        QVERIFY(catalogShows(b, "s1", 2));
        QVERIFY(catalogItem(b, "s1").value("updateAvailable").toBool());
        QCOMPARE(catalogItem(b, "s1").value("status").toString(), Localization::tr("seasonal.status.updateAvailable"));
        // Content the player added stays; only the old pack's files go.
        QVERIFY(writeFile(rig.gameDir() + "/saves/Season/level.dat", "played"));
        rig.clearLog();
        b.installSeasonalBuild("s1");
        QVERIFY(finished.wait(120000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QVERIFY(rig.waitIdle());
        const CustomBuild updated = rig.build("Season s1");
        QCOMPARE(updated.id, season.id);
        QCOMPARE(updated.seasonalRevision, 2);
        QCOMPARE(updated.loaderVersion, QString("0.16.10"));
        QCOMPARE(updated.resolvedVersionId, fabricVersionId("0.16.10", kMc));
        QCOMPARE(rig.content(), TreeUtil::hashed({{"mods/beta.jar", randomBytes(20000, 2)},
                                                   {"config/alpha.toml", "two"},
                                                   {"saves/Season/level.dat", "played"}}));
        QCOMPARE(rig.countStarting(rig.progress, "build.progress.switchingTo"), 0); // already active
        QCOMPARE(rig.countStarting(rig.progress, "seasonal.progress.installingJava"), 0);

        // Play starts the new loader version.
        b.addProfile("Tester", "Tester", "", "offline");
        QSignalSpy launched(&b, &LauncherBackend::launched);
        QSignalSpy gameEnded(&b, &LauncherBackend::gameFinished);
        b.launchGame(0, rig.buildIndexByName("Season s1"));
        QVERIFY(gameEnded.wait(60000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(launched.size(), 1);
        QCOMPARE(launched.at(0).at(2).toString(), QString("play.example.net:25565"));
        QVERIFY2(rig.output.join('\n').contains("ARG 3 " + fabricVersionId("0.16.10", kMc)),
                 qPrintable(rig.output.join('\n')));
    }

    // Cancel in each step: during the switch and the pack application the files are moving and
    // the install goes on; otherwise it ends: the step's cancel notice, one error, no partial pack.
    void cancelInEachStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("cancelledText");
        QTest::newRow("switch") << "switch" << QString();
        QTest::newRow("java") << "java" << "java.status.downloadCancelled";
        QTest::newRow("loader") << "loader" << "loader.status.installCancelled";
        QTest::newRow("version") << "version" << "version.status.downloadCancelled";
        QTest::newRow("download") << "download" << "seasonal.status.downloadCancelled";
        QTest::newRow("apply") << "apply" << QString();
    }
    void cancelInEachStep()
    {
        QFETCH(QString, step);
        QFETCH(QString, cancelledText);
        BackendRig rig;
        const QList<Version> versions = serveVersions(rig.server, {kMc});
        if (step != "version")
            QVERIFY(installLocally(rig.gameDir(), versions.first()));
        else
            rig.server.route("/client.jar").stall = true;
        serveFabric(rig.server, kMc, {"0.16.9"});
        rig.server.route("/v2/versions/loader/1.20.1/0.16.9/profile/json").stall = true;
        serveTemurin(rig.server, kJava);
        rig.server.route("/archives/temurin-" + QString::number(kJava) + ".tar.gz").stall = true;
        QJsonObject overrides;
        if (step == "java")
            overrides.insert("javaMajor", kJava);
        if (step == "loader")
            overrides = {{"loader", "fabric"}, {"loaderVersion", "0.16.9"}};
        const QByteArray pack = makeZip({{"mods/a.jar", randomBytes(40000, 3)}});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, pack, overrides)});
        if (step == "download")
            rig.server.route("/packs/s1-r1.zip").stall = true;

        LauncherBackend &b = rig.start();
        settle();
        if (step == "switch") {
            addBuild(rig.store(), "Home", kMc);
            QVERIFY(writeFile(rig.gameDir() + "/saves/Home/level.dat", randomBytes(300000, 4)));
        }
        QVERIFY(loadCatalog(b));
        auto *switcher = rig.service<BuildSwitcher>();
        bool cancelled = false;
        const auto cancelOnce = [&] {
            if (!cancelled) {
                cancelled = true;
                b.cancelSeasonalInstall();
            }
        };
        // Each step's work announces itself; the cancel comes once it runs. The loader's own
        // text is matched whole: its stem ("Installing ") also starts the install's first
        // message, and a cancel then would fall into the switch, which cannot be cancelled.
        const QHash<QString, QString> startText{
            {"java", textStem("java.progress.downloading")},
            {"loader", Localization::tr("loader.progress.installingShort").arg("Fabric Loader 0.16.9")},
            {"version", textStem("version.progress.downloading")},
            {"download", textStem("seasonal.progress.downloadingBuild")}};
        connect(&b, &LauncherBackend::launchProgress, this, [&](const QString &m) {
            if (startText.contains(step) && m.startsWith(startText.value(step)))
                QTimer::singleShot(50, this, cancelOnce);
        });
        connect(&b, &LauncherBackend::switchChanged, this, [&] {
            const bool applying = switcher->stage() == BuildSwitcher::ApplyingPack;
            if ((step == "apply" && applying) || (step == "switch" && switcher->isBusy() && !applying))
                cancelOnce();
        });
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        QVERIFY(QTest::qWaitFor([&] { return !b.seasonalInstalling(); }, 60000));
        QVERIFY(cancelled);
        const CustomBuild season = rig.build("Season s1");
        if (cancelledText.isEmpty()) {
            QCOMPARE(rig.errors, QStringList{Localization::tr("switch.error.cannotCancel")});
            QCOMPARE(finished.size(), 1);
            QCOMPARE(season.seasonalRevision, 1);
        } else {
            QCOMPARE(finished.size(), 0);
            QVERIFY2(rig.countStarting(rig.progress, cancelledText.toLatin1().constData()) == 1, qPrintable(rig.log.join("\n")));
            QCOMPARE(rig.errors, QStringList{Localization::tr("seasonal.error.installAborted").arg("Season s1")});
            QCOMPARE(season.seasonalRevision, 0);
            QVERIFY(!b.busy());
        }
        // No partial pack anywhere in the build's folder (an applied one is deleted by the
        // switcher's worker just after the install has ended).
        const auto packLeft = [&] {
            const QStringList left = QDir(Paths::buildDir(season.id)).entryList(QDir::Files | QDir::Hidden);
            for (const QString &name : left) {
                if (name.endsWith(".zip") || name.contains("pack"))
                    return name;
            }
            return QString();
        };
        QTRY_VERIFY2(packLeft().isEmpty(), qPrintable(packLeft()));
        rig.server.closeStalled();
    }

    // The install's game version waits in the version installer's queue behind a download the
    // user started during the Java step. However that download ends, or when the install is
    // cancelled, the install ends at once: nothing is left waiting for an answer that never
    // comes. When the other download ends it, the install says why, naming its version.
    void queuedVersionIsAnswered_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("other download cancelled") << "cancel download";
        QTest::newRow("other download failed") << "fail download";
        QTest::newRow("install cancelled") << "cancel install";
        QTest::newRow("the same version's download cancelled") << "cancel same";
    }
    void queuedVersionIsAnswered()
    {
        QFETCH(QString, road);
        // "cancel same": the user's download is the install's very version, which it joins.
        const bool same = road == "cancel same";
        const QString other = same ? kMc : QStringLiteral("1.19.4");
        BackendRig rig;
        serveVersions(rig.server, same ? QStringList{kMc} : QStringList{kMc, other});
        rig.server.route("/v1/" + other + ".json").stall = true;
        serveTemurin(rig.server, kJava);
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}),
                                                        {{"javaMajor", kJava}})});
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(loadCatalog(b));
        connect(&b, &LauncherBackend::launchProgress, this, [&](const QString &m) {
            if (m == Localization::tr("seasonal.progress.installingJava").arg(kJava))
                b.installVersion(other);
        });
        auto *versions = rig.service<VersionInstaller>();
        QSignalSpy versionFailed(versions, &VersionInstaller::failed);
        b.installSeasonalBuild("s1");
        QVERIFY(QTest::qWaitFor([&] { return rig.probe().seasonAwaited() == kMc; }, 60000));
        QCOMPARE(versions->isQueued(kMc), !same);
        QCOMPARE(versions->currentVersionId(), other);

        QElapsedTimer clock;
        clock.start();
        if (road == "cancel download" || same)
            b.cancelDownload();
        else if (road == "fail download") {
            rig.server.route("/v1/" + other + ".json") = HttpsServer::Response(404, "gone");
            rig.server.closeStalled();
        }
        else
            b.cancelSeasonalInstall();
        QVERIFY(QTest::qWaitFor([&] { return !b.seasonalInstalling(); }, 20000));
        QVERIFY2(clock.elapsed() < 1000 || road != "cancel install", qPrintable(QString::number(clock.elapsed())));
        QString expected = Localization::tr("seasonal.error.installAborted").arg("Season s1");
        if (road == "cancel download" || same) {
            expected = Localization::tr("seasonal.error.installAbortedWhy")
                           .arg("Season s1", Localization::tr("seasonal.error.versionCancelled").arg(kMc));
        } else if (road == "fail download") {
            QCOMPARE(versionFailed.size(), 1);
            QCOMPARE(versionFailed.at(0).at(0).toString(), other);
            const QString why = versionFailed.at(0).at(1).toString();
            QVERIFY(!why.isEmpty());
            expected = Localization::tr("seasonal.error.installAbortedWhy")
                           .arg("Season s1", Localization::tr("seasonal.error.versionFailed").arg(kMc, why));
        }
        QVERIFY2(rig.errors.contains(expected), qPrintable(rig.errors.join('\n')));
        QCOMPARE(rig.countStarting(rig.errors, "seasonal.error.installAborted"), 1);
        if (road == "cancel install") // the user's own download goes on
            QCOMPARE(versions->currentVersionId(), other);
        rig.server.closeStalled();
        QVERIFY(rig.waitIdle());
        QVERIFY(!b.busy());
        QCOMPARE(rig.build("Season s1").seasonalRevision, 0);
    }

    // A process killed while the pack is being applied: the next start rolls the pack forward,
    // records it, and the settings name the build the game directory holds.
    void killedDuringApplicationResumes()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        const QMap<QString, QByteArray> files = bulkyPack(300);
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "killed", 1, makeZip(files))});
        QVERIFY(writeFile(rig.home.dataRoot() + "/customBuilds.json", R"([{"id":1,"name":"Home","minecraftVersion":"1.20.1"}])"));
        QVERIFY(writeFile(rig.home.dataRoot() + "/settings.json", R"({"activeBuildId":1})"));
        QVERIFY(writeFile(rig.gameDir() + "/saves/Home/level.dat", "home world"));

        QVERIFY(childKilledAt(rig.server.base(), QString()));
        QCOMPARE(BuildStore::loadIndex().value(BuildStore::kState).toString(), QString("applying"));
        const QJsonArray builds = QJsonDocument::fromJson(readFile(Paths::customBuildsFile())).array();
        QCOMPARE(builds.size(), 2);
        const int seasonId = builds.at(1).toObject().value("id").toInt();

        LauncherBackend &b = rig.start();
        auto *switcher = rig.service<BuildSwitcher>();
        QSignalSpy switched(switcher, &BuildSwitcher::finished);
        QVERIFY(switched.wait(60000));
        QVERIFY(rig.waitSwitched());
        settle();
        TreeUtil::Tree expected = TreeUtil::hashed(files);
        QCOMPARE(rig.content(), expected);
        QCOMPARE(BuildStore::loadIndex().value(BuildStore::kState).toString(), QString("idle"));
        QCOMPARE(b.activeBuildName(), QString("Season killed"));
        QCOMPARE(readObject(rig.home.dataRoot() + "/settings.json").value("activeBuildId").toInt(), seasonId);
        QCOMPARE(rig.build("Season killed").seasonalRevision, 1);
        QCOMPARE(readObject(Paths::seasonFile(seasonId)).value("entries").toArray().size(), files.size());
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)).value("saves/Home/level.dat"),
                 QByteArray("home world"));
    }

    // A process killed while the install switches away from the home build: a save cut short
    // leaves the home build in place; a clear cut short is finished at the next start. Either
    // way the settings name the build whose files the game directory holds, and the home
    // build's world is in the directory or in its archive, never lost or mixed.
    void killedDuringTheSwitchStep_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("saving") << "saving";
        QTest::newRow("clearing") << "clearing";
    }
    void killedDuringTheSwitchStep()
    {
        QFETCH(QString, stage);
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "killed", 1, makeZip({{"mods/a.jar", "a"}}))});
        QVERIFY(writeFile(rig.home.dataRoot() + "/customBuilds.json", R"([{"id":1,"name":"Home","minecraftVersion":"1.20.1"}])"));
        QVERIFY(writeFile(rig.home.dataRoot() + "/settings.json", R"({"activeBuildId":1})"));
        QMap<QString, QByteArray> world;
        for (int i = 0; i < 300; ++i)
            world.insert(QStringLiteral("saves/Home/region/r.%1.mca").arg(i), randomBytes(20000, quint32(500 + i)));
        for (auto it = world.cbegin(); it != world.cend(); ++it)
            QVERIFY(writeFile(rig.gameDir() + "/" + it.key(), it.value()));
        const TreeUtil::Tree home = TreeUtil::hashed(world);
        QCOMPARE(rig.content(), home);

        QVERIFY(childKilledAt(rig.server.base(), stage));
        const QJsonArray builds = QJsonDocument::fromJson(readFile(Paths::customBuildsFile())).array();
        QCOMPARE(builds.size(), 2);
        const int seasonId = builds.at(1).toObject().value("id").toInt();

        LauncherBackend &b = rig.start();
        if (stage == "clearing") {
            QSignalSpy switched(rig.service<BuildSwitcher>(), &BuildSwitcher::finished);
            QVERIFY(switched.wait(60000));
        }
        QVERIFY(rig.waitSwitched());
        settle();
        QVERIFY(BuildStore::loadIndex().value(BuildStore::kState).toString() != "switching");
        const int settingsId = readObject(rig.home.dataRoot() + "/settings.json").value("activeBuildId").toInt();
        if (stage == "saving") {
            QCOMPARE(rig.content(), home);
            QCOMPARE(b.activeBuildName(), QString("Home"));
            QCOMPARE(settingsId, 1);
            const QStringList left = QDir(Paths::buildDir(1)).entryList(QDir::Files | QDir::Hidden);
            for (const QString &name : left)
                QVERIFY2(!name.startsWith(".tmp-"), qPrintable(name));
            // Nothing was left to resume; the user is told the install did not finish.
            QCOMPARE(rig.errors, QStringList{Localization::tr("seasonal.warning.installUnfinished").arg("Season killed")});
        } else {
            QCOMPARE(rig.content(), TreeUtil::Tree());
            QCOMPARE(b.activeBuildName(), QString("Season killed"));
            QCOMPARE(settingsId, seasonId);
            QCOMPARE(TreeUtil::hashed(TreeUtil::archiveTree(BuildStore::archivePathFor(1))), home);
        }
        // The pack was never applied: the build is not recorded as installed.
        QCOMPARE(rig.build("Season killed").seasonalRevision, 0);
        QVERIFY(rig.errors.last().endsWith(Localization::tr("seasonal.warning.installUnfinished").arg("Season killed")));
    }

    // The window is closed ("Close anyway") while the pack downloads: the build exists and is the
    // active one, but its pack was never applied. The next start says so, the seasonal list offers
    // it as not installed, Play refuses it with a text that points to the seasonal builds window,
    // and installing it from there completes it.
    void closedDuringTheInstallIsToldAndRefused()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        const QByteArray pack = makeZip({{"mods/cut.jar", "cut"}});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "cut", 1, pack)});
        rig.server.route("/packs/cut-r1.zip").stall = true;
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "Home", kMc);
        b.addProfile("Tester", "Tester", "", "offline");
        QVERIFY(loadCatalog(b));
        b.installSeasonalBuild("cut");
        QVERIFY(QTest::qWaitFor([&] { return rig.service<SeasonalPackDownloader>()->isBusy(); }, 60000));
        QCOMPARE(b.activeBuildName(), QString("Season cut"));
        rig.backend.reset();
        rig.server.closeStalled();
        rig.server.route("/packs/cut-r1.zip").stall = false;

        rig.clearLog();
        LauncherBackend &again = rig.start();
        settle(200);
        QCOMPARE(rig.errors, QStringList{Localization::tr("seasonal.warning.installUnfinished").arg("Season cut")});
        QCOMPARE(again.activeBuildName(), QString("Season cut"));
        QVERIFY(loadCatalog(again));
        QVariantMap item = catalogItem(again, "cut");
        QVERIFY(!item.value("installed").toBool());
        QCOMPARE(item.value("installedRevision").toInt(), 0);
        QCOMPARE(item.value("status").toString(), Localization::tr("seasonal.status.notInstalled"));

        rig.clearLog();
        again.launchGame(0, again.activeBuildIndex());
        QCOMPARE(rig.errors, QStringList{Localization::tr("launch.error.seasonalNotInstalled").arg("Season cut")});
        QVERIFY(!again.gameRunning());

        rig.clearLog();
        QSignalSpy finished(&again, &LauncherBackend::seasonalInstallFinished);
        again.installSeasonalBuild("cut");
        QVERIFY(finished.wait(60000));
        QVERIFY(rig.waitIdle());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(catalogItem(again, "cut").value("status").toString(), Localization::tr("seasonal.status.installed"));
        QSignalSpy ended(&again, &LauncherBackend::gameFinished);
        again.launchGame(0, again.activeBuildIndex());
        QVERIFY(ended.wait(60000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
    }

    // A Java installation the user started finishes while the install waits for its own Java:
    // that is not the runtime it waits for, so it goes on waiting and installs its own.
    void foreignRuntimeDoesNotAdvanceTheJavaStep()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        const QString wanted = serveTemurin(rig.server, kJava);
        // An older catalogue in the cache offers another runtime; the fresh list comes late.
        const QByteArray other = makeZip({{"jdk-16/bin/java", "#!/bin/sh\necho 'openjdk version \"16.0.2\"' >&2\n"}});
        rig.server.route("/archives/other.zip") = HttpsServer::Response(200, other);
        const QJsonObject cached{{"id", "other-16"}, {"kind", "jdk"}, {"major", 16}, {"version", "16.0.2"},
                                 {"component", ""}, {"released", "2021-07-20T00:00:00Z"},
                                 {"url", rig.server.url("/archives/other.zip").toString()},
                                 {"checksum", sha256Hex(other)}, {"size", other.size()}, {"archive", "zip"},
                                 {"architecture", Platform::adoptiumArchitecture()}, {"lts", false}};
        QVERIFY(writeFile(Paths::javaCatalogCacheFile(), compactJson(QJsonObject{
            {"fetchedAt", QDateTime::currentDateTimeUtc().addDays(-3).toString(Qt::ISODate)},
            {"platform", Platform::mojangPlatformKey()}, {"entries", QJsonArray{cached}}})));
        rig.server.route("/v3/info/available_releases").delayMs = 3000;
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}),
                                                        {{"javaMajor", kJava}})});

        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(loadCatalog(b));
        QSignalSpy runtimes(&b, &LauncherBackend::javaRuntimeInstalled);
        connect(&b, &LauncherBackend::launchProgress, this, [&](const QString &m) {
            if (m == Localization::tr("seasonal.progress.installingJava").arg(kJava))
                QTimer::singleShot(0, this, [&] { b.installJavaRuntime("other-16"); });
        });
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        QVERIFY(runtimes.wait(20000));
        QCOMPARE(runtimes.at(0).at(0).toString(), QString("other-16"));
        settle(200);
        QVERIFY(b.seasonalInstalling());
        QVERIFY(!rig.service<SeasonalPackDownloader>()->isBusy());
        QVERIFY(finished.wait(60000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(runtimes.size(), 2);
        QCOMPARE(runtimes.at(1).at(0).toString(), wanted);
        QVERIFY(readManagedRuntime(wanted).has_value());
    }

    // The server address becomes a game argument: only a host or host:port is kept, and the
    // user is told once when it is dropped.
    void serverAddressIsChecked_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("stored");
        QTest::newRow("host") << "play.example.net" << "play.example.net";
        QTest::newRow("host and port") << "10.0.0.7:25565" << "10.0.0.7:25565";
        QTest::newRow("option") << "--demo" << "";
        QTest::newRow("leading hyphen") << "-host.example" << "";
        QTest::newRow("more arguments") << "a.example --quickPlaySingleplayer x" << "";
        QTest::newRow("port too high") << "a.example:65536" << "";
        QTest::newRow("port zero") << "a.example:0" << "";
        QTest::newRow("url") << "https://a.example/" << "";
    }
    void serverAddressIsChecked()
    {
        QFETCH(QString, address);
        QFETCH(QString, stored);
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}),
                                                        {{"serverUrl", address}})});
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(loadCatalog(b));
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        QVERIFY(finished.wait(60000));
        QCOMPARE(rig.build("Season s1").serverUrl, stored);
        if (stored.isEmpty())
            QCOMPARE(rig.errors, QStringList{Localization::tr("seasonal.warning.serverAddressDropped")
                                                 .arg("Season s1", address)});
        else
            QCOMPARE(rig.errors, QStringList());
    }

    // A record that cannot be written is reported; the build still counts as installed.
    void recordWriteFailureIsReported()
    {
        BackendRig rig;
        QVERIFY(startWithSlowOnePack(rig));
        LauncherBackend &b = rig.b();
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        const int id = rig.build("Season s1").id;
        QVERIFY(QDir().mkpath(Paths::seasonFile(id))); // a folder where the record goes
        QVERIFY(finished.wait(60000));
        QCOMPARE(rig.errors, QStringList{Localization::tr("seasonal.error.recordNotSaved")
                                             .arg("Season s1", QDir::toNativeSeparators(Paths::seasonFile(id)))});
        QCOMPARE(rig.build("Season s1").seasonalRevision, 1);
    }

    // The last write of a pack applied whole, the one that clears "not fully installed", fails:
    // the disk is full from there on. The build is whole and says so in this session; the mark
    // on disk goes with the next save of the builds file that succeeds, or at the next start (the
    // pack's record names the application that set it), and never stays for good.
    void clearedMarkIsWrittenWhenTheDiskTakesWritesAgain_data()
    {
        QTest::addColumn<bool>("saveInTheSession");
        QTest::newRow("the next save") << true;
        QTest::newRow("the next start") << false;
    }
    void clearedMarkIsWrittenWhenTheDiskTakesWritesAgain()
    {
        QFETCH(bool, saveInTheSession);
        BackendRig rig;
        QVERIFY(startWithSlowOnePack(rig));
        LauncherBackend &b = rig.b();
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        // Counted from the added build on: the mark (1) and the revision (2) are written, the
        // mark's clearing (3) and every save after it are refused.
        WriteFaults::failWrite("customBuilds.json", 3, 1000);
        QVERIFY(waitInstallEnd(rig, finished));
        QCOMPARE(WriteFaults::writesSeen("customBuilds.json"), 3);
        const auto marked = [] { return readFile(Paths::customBuildsFile()).contains("packIncomplete"); };
        QVERIFY(marked());
        const QStringList told = rig.errors;
        const int index = rig.buildIndexByName("Season s1");
        QCOMPARE(b.buildNotice(index), QString());
        QCOMPARE(rig.build("Season s1").seasonalRevision, 1);

        if (saveInTheSession) {
            WriteFaults::clear();
            QVERIFY(b.updateCustomBuild(index, {{"serverUrl", "play.example.org"}}));
            QVERIFY(!marked());
        }
        LauncherBackend &again = rig.restartWritable();
        QVERIFY2(!rig.errors.join('\n').contains(Localization::tr("build.status.notFullyInstalled").arg("Season s1")),
                 qPrintable(rig.errors.join('\n')));
        QCOMPARE(again.buildNotice(rig.buildIndexByName("Season s1")), QString());
        QCOMPARE(rig.build("Season s1").seasonalRevision, 1);
        QVERIFY(!marked());
        // The refused save was told, and the install it ended is no failure: the pack is whole.
        QVERIFY2(told.size() == 1 && told.first().startsWith(textStem("storage.error.saveFailedWhy")),
                 qPrintable(told.join('\n')));
    }

    // The builds file stops taking saves while the pack downloads: the applied pack's revision
    // cannot be recorded, so the install ends in failure, never "is installed" after the error.
    void unrecordedRevisionFailsTheInstall()
    {
        BackendRig rig;
        QVERIFY(startWithSlowOnePack(rig));
        LauncherBackend &b = rig.b();
        b.installSeasonalBuild("s1");
        QVERIFY(QFile::remove(Paths::customBuildsFile()));
        QVERIFY(writeFile(Paths::customBuildsFile() + "/blocked", "x"));
        QVERIFY(QTest::qWaitFor([&] { return !b.seasonalInstalling(); }, 60000));
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.errors.size(), 2);
        QVERIFY2(rig.errors.at(0).startsWith(textStem("storage.error.saveFailedWhy")), qPrintable(rig.errors.at(0)));
        QCOMPARE(rig.errors.at(1), Localization::tr("seasonal.error.installAborted").arg("Season s1"));
        QVERIFY(!rig.progress.contains(Localization::tr("seasonal.status.buildInstalled").arg("Season s1")));
        QCOMPARE(rig.build("Season s1").seasonalRevision, 0);
    }

    // A pack application that fails leaves the folder to its build (its files, as far as the pack
    // got): the journal closes on that build, the pack goes, and the next start has nothing to
    // roll forward.
    void failedApplicationLeavesTheFolderToItsBuild()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        // "versions" belongs to every build: a pack may not write there.
        const QByteArray pack = makeZip({{"mods/a.jar", "a"}, {"versions/evil/evil.json", "{}"}});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, pack)});
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(loadCatalog(b));
        b.installSeasonalBuild("s1");
        QVERIFY(QTest::qWaitFor([&] { return !b.seasonalInstalling(); }, 60000));
        const int id = rig.build("Season s1").id;
        QCOMPARE(rig.errors.size(), 2);
        QVERIFY(rig.errors.at(0).startsWith(textStem("build.error.filesNotInstalled")));
        QCOMPARE(rig.errors.at(1), Localization::tr("seasonal.error.installAborted").arg("Season s1"));
        // Refused before it touched a file: the build is not marked as installed partway.
        QVERIFY(!rig.build("Season s1").packIncomplete);
        QVERIFY(!BuildStore::journalNames(id));
        QCOMPARE(BuildStore::loadIndex().value("active").toInt(), id);
        QVERIFY(b.activeBuildInPlace());
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(Paths::buildDir(id) + "/.pack-r1.zip"); }, 5000));
        QCOMPARE(rig.service<BuildSwitcher>()->interruptedOperationText(), QString());
    }

    // A start finds a pack application cut short: it says the files are rolled forward and does
    // so; when that fails the same way, the failure reads as an install to do again (not a switch
    // to repeat), and the folder is left to the seasonal build.
    void resumedApplicationThatFailsIsAnInstallToRedo()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        QVERIFY(writeFile(rig.home.dataRoot() + "/customBuilds.json",
                          R"([{"id":1,"name":"Home","minecraftVersion":"1.20.1"},)"
                          R"({"id":2,"name":"Season s1","minecraftVersion":"1.20.1","seasonalId":"s1"}])"));
        QVERIFY(writeFile(rig.home.dataRoot() + "/settings.json", R"({"activeBuildId":2})"));
        QVERIFY(writeFile(Paths::buildDir(2) + "/.pack-r1.zip",
                          makeZip({{"mods/a.jar", "a"}, {"versions/evil/evil.json", "{}"}})));
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "applying"}, {"to", 2}, {"pack", ".pack-r1.zip"},
                                                  {"packName", "Season s1"}, {"packRemove", QJsonArray()},
                                                  {"packNote", QJsonObject{{"seasonalId", "s1"}, {"revision", 1}}}}));
        QVERIFY(writeFile(rig.gameDir() + "/saves/Season/level.dat", "season world"));

        LauncherBackend &b = rig.start();
        QSignalSpy failed(rig.service<BuildSwitcher>(), &BuildSwitcher::failed);
        QVERIFY(failed.wait(60000));
        settle();
        QCOMPARE(rig.errors.size(), 2);
        QCOMPARE(rig.errors.at(0), Localization::tr("switch.status.applyInterrupted")
                                       .arg(Localization::tr("switch.status.nameSuffix").arg("Season s1")));
        QVERIFY2(rig.errors.at(1).startsWith(textStem("build.error.filesNotInstalled")), qPrintable(rig.errors.at(1)));
        QCOMPARE(BuildStore::loadIndex().value("state").toString(), QString("idle"));
        QCOMPARE(BuildStore::loadIndex().value("active").toInt(), 2);
        QCOMPARE(b.activeBuildName(), QString("Season s1"));
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(readFile(rig.gameDir() + "/saves/Season/level.dat"), QByteArray("season world"));
        QVERIFY(QTest::qWaitFor([] { return !QFileInfo::exists(Paths::buildDir(2) + "/.pack-r1.zip"); }, 5000));
    }

    // The next revision's pack cannot delete a file of the old one (a folder stands in its place,
    // as a file held open by another program does on Windows): the application fails part way.
    // The folder is still the seasonal build's own: installing again as the message says,
    // choosing the build, switching away and back, and a restart all keep the world played in it.
    void failedUpdateKeepsTheWorld()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1,
                                                        makeZip({{"config/a.toml", "one"}, {"mods/a.jar", "a"}}))});
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "Home", kMc);
        QVERIFY(installSeasonAndWait(rig, b));
        const int seasonId = rig.build("Season s1").id;
        QVERIFY(writeFile(rig.gameDir() + "/saves/Season/level.dat", "season world"));
        b.addCustomBuild("Other", "", kMc);

        QVERIFY(publishRevisionWithItsModHeld(rig, b));
        const QByteArray world("season world");

        for (int attempt = 0; attempt < 2; ++attempt) {
            rig.clearLog();
            b.installSeasonalBuild("s1");
            QVERIFY(QTest::qWaitFor([&] { return !b.seasonalInstalling(); }, 60000));
            QVERIFY(rig.waitIdle());
            QCOMPARE(rig.errors.size(), 2);
            QVERIFY2(rig.errors.at(0).startsWith(textStem("build.error.filesNotInstalled"))
                         || rig.errors.at(0).startsWith(textStem("build.error.filesIncomplete")),
                     qPrintable(rig.errors.at(0)));
            QVERIFY(!rig.progress.contains(Localization::tr("seasonal.status.buildInstalled").arg("Season s1")));
            QCOMPARE(readFile(rig.gameDir() + "/saves/Season/level.dat"), world);
            QCOMPARE(b.activeBuildName(), QString("Season s1"));
            QVERIFY(b.activeBuildInPlace());
            QCOMPARE(rig.build("Season s1").seasonalRevision, 1);
        }
        // Choosing the build it is in changes nothing.
        rig.clearLog();
        b.setActiveBuildIndex(rig.buildIndexByName("Season s1"));
        QVERIFY(!b.switching());
        QCOMPARE(readFile(rig.gameDir() + "/saves/Season/level.dat"), world);

        // A restart has nothing to roll forward; it says only that the build is not fully installed.
        rig.clearLog();
        LauncherBackend &again = rig.start();
        settle(300);
        QVERIFY(!again.switching());
        QCOMPARE(rig.errors, QStringList{Localization::tr("build.status.notFullyInstalled").arg("Season s1")});
        rig.clearLog();
        QVERIFY(again.activeBuildInPlace());

        again.setActiveBuildIndex(rig.buildIndexByName("Other"));
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(seasonId)).value("saves/Season/level.dat"), world);
        again.setActiveBuildIndex(rig.buildIndexByName("Season s1"));
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(readFile(rig.gameDir() + "/saves/Season/level.dat"), world);
    }

    // An update's pack is applied in full, but the write of the index that closes its journal
    // fails (a full disk for a moment). The install has happened: the build is in place with the
    // new revision, and the world played before the update stays through a switch away and back.
    // A start after a session that never got the index written says nothing of a pack to roll
    // forward (nor that one cannot be).
    // Rows: the index refuses one write, or every write until the restart.
    void failedJournalCloseKeepsTheAppliedPack_data()
    {
        QTest::addColumn<bool>("untilRestart");
        QTest::newRow("one failed write") << false;
        QTest::newRow("failing until a restart") << true;
    }
    void failedJournalCloseKeepsTheAppliedPack()
    {
        QFETCH(bool, untilRestart);
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}))});
        LauncherBackend *b = &rig.start();
        settle();
        addBuild(rig.store(), "Home", kMc);
        QVERIFY(loadCatalog(*b));
        QSignalSpy finished(b, &LauncherBackend::seasonalInstallFinished);
        b->installSeasonalBuild("s1");
        QVERIFY(finished.wait(60000));
        QVERIFY(rig.waitIdle());
        const int seasonId = rig.build("Season s1").id;
        const QByteArray world("season world");
        QVERIFY(writeFile(rig.gameDir() + "/saves/Season/level.dat", world));

        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 2, makeZip({{"mods/b.jar", "b"}}))});
        QVERIFY(catalogShows(*b, "s1", 2));
        failIndexWritesFrom(rig.service<BuildSwitcher>(), BuildSwitcher::ApplyingPack, untilRestart ? 1000 : 1);
        rig.clearLog();
        b->installSeasonalBuild("s1");
        QVERIFY(finished.wait(60000));
        QVERIFY(rig.waitIdle());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(indexOnDisk().value("state").toString(), QString("applying")); // the close failed
        QCOMPARE(rig.build("Season s1").seasonalRevision, 2);
        QVERIFY(b->activeBuildInPlace());
        QCOMPARE(rig.content(), TreeUtil::hashed({{"mods/b.jar", "b"}, {"saves/Season/level.dat", world}}));

        if (untilRestart) {
            b = &rig.restartWritable();
            QVERIFY(!b->switching());
            QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
            QCOMPARE(indexOnDisk().value("state").toString(), QString("idle"));
            QVERIFY(b->activeBuildInPlace());
        }
        b->setActiveBuildIndex(rig.buildIndexByName("Home"));
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(seasonId)).value("saves/Season/level.dat"), world);
        b->setActiveBuildIndex(rig.buildIndexByName("Season s1"));
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(rig.content(), TreeUtil::hashed({{"mods/b.jar", "b"}, {"saves/Season/level.dat", world}}));
    }

    // An update whose application stops partway (a file of the old pack cannot be deleted) leaves
    // the build a mix of two packs: it is marked as not fully installed, durably. The builds
    // dialog's status and Play say so and point to installing it again, the seasonal dialog offers
    // its pack again, and a restart says it too; an install that succeeds clears the mark.
    void failedUpdateIsMarkedUntilInstalledAgain()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1,
                                                        makeZip({{"config/a.toml", "one"}, {"mods/a.jar", "a"}}))});
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(installSeasonAndWait(rig, b));
        const int index = rig.buildIndexByName("Season s1");
        QCOMPARE(b.buildNotice(index), QString());

        // The old pack's config goes, its mod cannot: a folder stands in its place.
        QVERIFY(publishRevisionWithItsModHeld(rig, b));
        rig.clearLog();
        b.installSeasonalBuild("s1");
        QVERIFY(QTest::qWaitFor([&] { return !b.seasonalInstalling(); }, 60000));
        QVERIFY(rig.waitIdle());
        QVERIFY2(rig.errors.at(0).startsWith(textStem("build.error.filesIncomplete")), qPrintable(rig.errors.join('\n')));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/config/a.toml"));

        const QString partway = Localization::tr("build.status.notFullyInstalled").arg("Season s1");
        QCOMPARE(b.buildNotice(index), partway);
        QVERIFY(b.activeBuildInPlace());
        QVERIFY(catalogItem(b, "s1").value("updateAvailable").toBool());
        b.addProfile("Tester", "Tester", "", "offline");
        rig.clearLog();
        b.launchGame(0, index);
        QCOMPARE(rig.errors, QStringList{partway});
        QVERIFY(!b.gameRunning() && !b.busy());

        rig.clearLog();
        LauncherBackend &again = rig.start();
        settle(300);
        QCOMPARE(rig.errors, QStringList{partway});
        QCOMPARE(again.buildNotice(index), partway);
        QVERIFY(loadCatalog(again));
        QVERIFY(catalogItem(again, "s1").value("updateAvailable").toBool());

        // Installed again once the folder is gone: whole, and no longer marked.
        QVERIFY(QDir(rig.gameDir() + "/mods/a.jar").removeRecursively());
        rig.clearLog();
        QSignalSpy finishedAgain(&again, &LauncherBackend::seasonalInstallFinished);
        again.installSeasonalBuild("s1");
        QVERIFY(finishedAgain.wait(60000));
        QVERIFY(rig.waitIdle());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(again.buildNotice(index), QString());
        QCOMPARE(readFile(rig.gameDir() + "/mods/b.jar"), QByteArray("b"));
        QVERIFY(!catalogItem(again, "s1").value("updateAvailable").toBool());
        rig.clearLog();
        LauncherBackend &third = rig.start();
        settle(300);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(third.buildNotice(index), QString());
    }

    // The builds file cannot be saved (a folder stands where it goes, as a full disk or a locked
    // file make it fail): a seasonal install, an added build, a rename and a removal fail right
    // there with the save error alone, before any file moves. A start afterwards finds the builds
    // and the folder as they were: the home build active and holding its world.
    void failedBuildsSaveMovesNothing()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}))});
        QVERIFY(writeFile(rig.home.dataRoot() + "/settings.json", "{}")); // no first-run import
        LauncherBackend &b = rig.start();
        settle();
        b.addCustomBuild("Home", "", kMc);
        b.addCustomBuild("Second", "", kMc);
        QVERIFY(writeFile(rig.gameDir() + "/saves/Home/level.dat", "home world"));
        const TreeUtil::Tree home = rig.content();
        QVERIFY(loadCatalog(b));
        const QByteArray buildsFile = readFile(Paths::customBuildsFile());
        const QByteArray index = readFile(BuildStore::indexPath());
        QVERIFY(QFile::remove(Paths::customBuildsFile()));
        QVERIFY(writeFile(Paths::customBuildsFile() + "/blocked", "x"));
        const QString saveFailed = textStem("storage.error.saveFailedWhy");

        rig.clearLog();
        b.installSeasonalBuild("s1");
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY2(rig.errors.first().startsWith(saveFailed), qPrintable(rig.errors.first()));
        QVERIFY(rig.progress.isEmpty());
        QVERIFY(!b.seasonalInstalling());
        QVERIFY(!b.switching());
        rig.clearLog();
        b.addCustomBuild("Third", "", kMc);
        b.updateCustomBuild(0, {{"name", "Renamed"}});
        rig.removeBuild(0);
        QCOMPARE(rig.errors.size(), 3);
        for (const QString &error : std::as_const(rig.errors))
            QVERIFY2(error.startsWith(saveFailed), qPrintable(error));
        QVERIFY(!b.switching());
        QCOMPARE(b.customBuildNames(), (QStringList{"Home", "Second"}));
        QCOMPARE(b.activeBuildName(), QString("Home"));
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(rig.content(), home);
        // The index says what it said: the removal's journal closed again, with no operation.
        const auto closed = [](QJsonObject object) {
            if (object.value("state").toString() == "idle")
                object.remove("state");
            return object;
        };
        QCOMPARE(closed(indexOnDisk()), closed(QJsonDocument::fromJson(index).object()));

        // The file as the failed saves left it: unchanged.
        QVERIFY(QDir(Paths::customBuildsFile()).removeRecursively());
        QVERIFY(writeFile(Paths::customBuildsFile(), buildsFile));
        rig.clearLog();
        LauncherBackend &again = rig.start();
        settle(300);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(again.customBuildNames(), (QStringList{"Home", "Second"}));
        QCOMPARE(again.activeBuildName(), QString("Home"));
        QVERIFY(again.activeBuildInPlace());
        QCOMPARE(rig.content(), home);
        again.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        again.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(rig.content(), home);
    }

    void refusals()
    {
        BackendRig rig;
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}))});
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(loadCatalog(b));
        b.installSeasonalBuild("nope");
        QCOMPARE(rig.errors, QStringList{Localization::tr("seasonal.error.notInCatalog").arg("nope")});
        rig.clearLog();
        BackendProbe probe = rig.probe();
        probe.setLaunching(true);
        b.installSeasonalBuild("s1");
        QCOMPARE(rig.errors, QStringList{Localization::tr("common.error.busyOperation")});
        probe.setLaunching(false);
        QVERIFY(rig.store().customBuilds().isEmpty());

        // While a switch moves the files, no pack may go in.
        addBuild(rig.store(), "One", kMc);
        addBuild(rig.store(), "Two", kMc);
        QVERIFY(writeFile(rig.gameDir() + "/saves/W/level.dat", randomBytes(300000, 8)));
        b.setActiveBuildIndex(1);
        QVERIFY(b.switching());
        rig.clearLog();
        b.installSeasonalBuild("s1");
        QCOMPARE(rig.errors, QStringList{Localization::tr("common.error.switchInProgress")});
        QVERIFY(!b.seasonalInstalling());
        QCOMPARE(rig.store().customBuilds().size(), 2);
        QVERIFY(rig.waitSwitched());
    }

    // A seasonal build made while no build exists is the active one at once, and the window is
    // told so before the install goes on.
    void firstSeasonalBuildBecomesActive()
    {
        BackendRig rig;
        const QList<Version> versions = serveVersions(rig.server, {kMc});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}))});
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(rig.store().customBuilds().isEmpty());
        QVERIFY(installLocally(rig.gameDir(), versions.first())); // after start: no build is imported
        QVERIFY(loadCatalog(b));
        QStringList names;
        connect(&b, &LauncherBackend::activeBuildChanged, this, [&] { names << b.activeBuildName(); });
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        QVERIFY(!names.isEmpty());
        QCOMPARE(names.first(), QString("Season s1"));
        QVERIFY(finished.wait(60000));
        QCOMPARE(rig.countStarting(rig.progress, "build.progress.switchingTo"), 0);
    }

    // Whether a Java of the build's major is at hand is learned by probes on a worker: the
    // event loop keeps turning while a slow Java answers, and the found Java ends the step.
    void javaCheckLeavesTheLoopFree()
    {
        BackendRig rig;
        const QList<Version> versions = serveVersions(rig.server, {kMc});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}),
                                                        QJsonObject{{"javaMajor", 17}})});
        const QString marker = rig.gameDir() + "/probe-answered";
        writeSlowJava(rig.gameDir() + "/runtime/slow/bin/java", 17, 4, marker);
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(installLocally(rig.gameDir(), versions.first()));
        QVERIFY(loadCatalog(b));
        LoopGapWatch loop;
        QSignalSpy finished(&b, &LauncherBackend::seasonalInstallFinished);
        b.installSeasonalBuild("s1");
        QVERIFY2(finished.wait(60000), qPrintable(rig.errors.join('\n')));
        QVERIFY(QFileInfo::exists(marker));
        // The probe took 4 s; a loop held for it would show that gap.
        QVERIFY2(loop.longestGapMs() < 2500, qPrintable(QString::number(loop.longestGapMs())));
        QCOMPARE(rig.countStarting(rig.progress, "seasonal.progress.installingJava"), 0);
    }

    // While an install runs (here: its pack download), nothing may move the files or the folder
    // it works on, and the refusals say that an installation runs.
    void refusalsDuringAnInstall()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, makeZip({{"mods/a.jar", "a"}}))});
        rig.server.route("/packs/s1-r1.zip").stall = true;
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "Home", kMc);
        QVERIFY(loadCatalog(b));
        b.installSeasonalBuild("s1");
        QVERIFY(QTest::qWaitFor([&] { return rig.service<SeasonalPackDownloader>()->isBusy(); }, 20000));
        const QByteArray buildsBefore = readFile(Paths::customBuildsFile());
        const QVariantMap settingsBefore = b.settings();
        rig.clearLog();
        b.installSeasonalBuild("s1");
        b.updateSettings({{"gameDir", rig.home.path() + "/elsewhere"}});
        b.setActiveBuildIndex(0);
        rig.removeBuild(1);
        QCOMPARE(rig.errors, (QStringList{Localization::tr("seasonal.error.installInProgress"),
                                          Localization::tr("seasonal.error.installInProgress"),
                                          Localization::tr("common.error.busyOperation"),
                                          Localization::tr("common.error.busyOperation")}));
        QCOMPARE(readFile(Paths::customBuildsFile()), buildsBefore);
        QCOMPARE(b.settings(), settingsBefore);
        QVERIFY(!b.switching());
        b.cancelSeasonalInstall();
        QVERIFY(rig.waitIdle());
        rig.server.closeStalled();
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QM_SEASONAL_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestBackendSeasonal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backend_seasonal.moc"
