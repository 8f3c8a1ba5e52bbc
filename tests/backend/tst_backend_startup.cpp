// The backend's start-up: data files on a fresh root, the first-run import of an existing game
// directory, the legacy builds file, start-up warnings as one message, save failures that
// happen before the window is connected, and the recovery of a switch a killed process left.
#include "backendtest.h"
#include "builds/buildstore.h"
#include "storagetest.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <memory>
#include <utility>

using namespace BackendTest;

namespace {

// Child process: starts a switch from build 1 to build 2 and is killed once the journal says
// "switching" and the game directory is being cleared.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!Localization::instance()->load())
        return 2;
    BuildSwitcher switcher;
    QObject::connect(&switcher, &BuildSwitcher::progressChanged, &app, [&] {
        if (switcher.stage() == BuildSwitcher::Clearing)
            std::raise(SIGKILL);
    });
    QObject::connect(&switcher, &BuildSwitcher::finished, &app, [&] { app.exit(3); });
    QObject::connect(&switcher, &BuildSwitcher::failed, &app, [&] { app.exit(4); });
    QTimer::singleShot(0, &app, [&] {
        switcher.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"),
                             qEnvironmentVariable("QM_GAME_DIR"));
    });
    QTimer::singleShot(60000, &app, [&] { app.exit(5); });
    return app.exec();
}

QJsonArray readArray(const QString &path) { return QJsonDocument::fromJson(readFile(path)).array(); }
QJsonObject readObject(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

} // namespace

class TestBackendStartup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<HttpsServer> m_server;

    // A backend with spies that exist before its first event-loop turn, and the order in which
    // the deferred signals arrived.
    struct Started {
        std::unique_ptr<LauncherBackend> backend;
        std::unique_ptr<QSignalSpy> errors;
        std::unique_ptr<QSignalSpy> imported;
        QStringList order;
    };
    static void start(Started &s)
    {
        s.backend = std::make_unique<LauncherBackend>();
        s.errors = std::make_unique<QSignalSpy>(s.backend.get(), &LauncherBackend::launchError);
        s.imported = std::make_unique<QSignalSpy>(s.backend.get(), &LauncherBackend::gameDirImported);
        QObject::connect(s.backend.get(), &LauncherBackend::launchError, s.backend.get(),
                         [&s] { s.order << "launchError"; });
        QObject::connect(s.backend.get(), &LauncherBackend::gameDirImported, s.backend.get(),
                         [&s] { s.order << "gameDirImported"; });
    }

private slots:
    void initTestCase()
    {
        loadEnglishTexts();
        QString error;
        m_server = serveEveryEndpoint(&error);
        QVERIFY2(m_server, qPrintable(error));
    }

    void emptyDataRoot()
    {
        TestHome home;
        Started s;
        start(s);
        settle();
        QCOMPARE(s.errors->size(), 0);
        QCOMPARE(s.imported->size(), 0);
        const QString root = home.dataRoot();
        QCOMPARE(readArray(root + "/profiles.json"), QJsonArray());
        QCOMPARE(readArray(root + "/customBuilds.json"), QJsonArray());
        const QJsonObject settings = readObject(root + "/settings.json");
        QCOMPARE(settings.keys(), QJsonObject::fromVariantMap(LauncherDataStore::defaultSettings()).keys());
        QCOMPARE(settings.size(), 12);
        QVERIFY(!QFileInfo::exists(home.gameDir()));
        QVERIFY(s.backend->profileNames().isEmpty());
    }

    void importsExistingGameDir_data()
    {
        QTest::addColumn<QString>("versionId");
        QTest::addColumn<QJsonObject>("versionJson");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedLoader");
        QTest::newRow("vanilla") << "1.20.1" << QJsonObject{{"id", "1.20.1"}, {"mainClass", "M"}}
                                 << "Minecraft 1.20.1" << "";
        QTest::newRow("fabric")
            << "fabric-loader-0.15.0-1.20.1"
            << QJsonObject{{"id", "fabric-loader-0.15.0-1.20.1"}, {"inheritsFrom", "1.20.1"},
                           {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                           {"libraries", QJsonArray{QJsonObject{{"name", "net.fabricmc:fabric-loader:0.15.0"}}}}}
            << "Fabric Loader 1.20.1" << "fabric";
        QTest::newRow("content only") << "" << QJsonObject() << Localization::tr("build.title.fromGameDir") << "";
    }
    // A game directory another launcher filled becomes the first build, announced after the
    // window could connect.
    void importsExistingGameDir()
    {
        QFETCH(QString, versionId);
        QFETCH(QJsonObject, versionJson);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedLoader);
        TestHome home;
        QVERIFY(writeFile(home.gameDir() + "/saves/World/level.dat", "level"));
        if (!versionId.isEmpty())
            QVERIFY(writeFile(versionJsonPath(home.gameDir(), versionId), QJsonDocument(versionJson).toJson()));

        Started s;
        start(s);
        QCOMPARE(s.imported->size(), 0); // not before the event loop runs
        settle();
        QCOMPARE(texts(*s.imported), QStringList{expectedName});
        QCOMPARE(s.errors->size(), 0);
        const QJsonArray builds = readArray(home.dataRoot() + "/customBuilds.json");
        QCOMPARE(builds.size(), 1);
        const QJsonObject build = builds.at(0).toObject();
        QCOMPARE(build.value("name").toString(), expectedName);
        QCOMPARE(build.value("loader").toString(), expectedLoader);
        QCOMPARE(readObject(home.dataRoot() + "/settings.json").value("activeBuildId").toInt(),
                 build.value("id").toInt());
        QCOMPARE(readFile(home.gameDir() + "/saves/World/level.dat"), QByteArray("level"));
    }

    // Only a legacy builds file: not a first run, so nothing is imported; the builds migrate.
    void legacyBuildsFileOnly()
    {
        TestHome home;
        QVERIFY(writeFile(home.gameDir() + "/saves/World/level.dat", "level"));
        QVERIFY(writeFile(home.dataRoot() + "/versions.json",
                          R"([{"id":3,"name":"Old","serverUrl":"","versionId":"1.8.9"}])"));
        Started s;
        start(s);
        settle();
        QCOMPARE(s.imported->size(), 0);
        QCOMPARE(s.errors->size(), 0);
        const QJsonArray builds = readArray(home.dataRoot() + "/customBuilds.json");
        QCOMPARE(builds.size(), 1);
        QCOMPARE(builds.at(0).toObject().value("minecraftVersion").toString(), QString("1.8.9"));
        QVERIFY(QFileInfo::exists(home.dataRoot() + "/versions.json.migrated"));
    }

    // A later start with the builds all removed imports nothing.
    void secondStartImportsNothing()
    {
        TestHome home;
        {
            Started first;
            start(first);
            settle();
        }
        QVERIFY(writeFile(home.gameDir() + "/saves/World/level.dat", "level"));
        Started s;
        start(s);
        settle();
        QCOMPARE(s.imported->size(), 0);
        QCOMPARE(readArray(home.dataRoot() + "/customBuilds.json"), QJsonArray());
    }

    // Every warning arrives in one message, after the import announcement.
    void warningsArriveAsOneMessage()
    {
        TestHome home;
        QVERIFY(writeFile(home.dataRoot() + "/profiles.json", "{}"));
        QVERIFY(writeFile(home.dataRoot() + "/settings.json", "{ not json"));
        Started s;
        start(s);
        QCOMPARE(s.errors->size(), 0);
        settle();
        QCOMPARE(s.errors->size(), 1);
        const QStringList lines = s.errors->at(0).at(0).toString().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).contains(QDir::toNativeSeparators(home.dataRoot() + "/settings.json")));
        QVERIFY(lines.at(1).contains(QDir::toNativeSeparators(home.dataRoot() + "/profiles.json")));
        // Both were set aside and written anew.
        QCOMPARE(readArray(home.dataRoot() + "/profiles.json"), QJsonArray());
        QCOMPARE(readObject(home.dataRoot() + "/settings.json").size(), 12);
    }

    void importAnnouncedBeforeWarnings()
    {
        TestHome home;
        QVERIFY(writeFile(home.gameDir() + "/saves/World/level.dat", "level"));
        QVERIFY(writeFile(home.dataRoot() + "/profiles.json", "[1,"));
        Started s;
        start(s);
        settle();
        QCOMPARE(s.order, (QStringList{"gameDirImported", "launchError"}));
    }

    // Files that cannot be written at start-up: the failures are reported once the window is
    // connected, inside the one start-up message, instead of being emitted into the void.
    void saveFailuresJoinTheStartupMessage()
    {
        TestHome home;
        QVERIFY(Paths::ensureLauncherDirs());
        QVERIFY(QFile::setPermissions(home.dataRoot(), QFile::ReadOwner | QFile::ExeOwner));
        {
            FilePermissionsEnforced enforced;
            Started s;
            start(s);
            QCOMPARE(s.errors->size(), 0);
            settle();
            QCOMPARE(s.errors->size(), 1);
            const QStringList lines = s.errors->at(0).at(0).toString().split('\n');
            // One line for each of the three files that could not be written.
            QVERIFY2(lines.size() == 3, qPrintable(lines.join(" // ")));
            const QString prefix = textStem("storage.error.saveFailedWhy");
            for (const QString &line : lines)
                QVERIFY2(line.startsWith(prefix), qPrintable(line));
        }
        QVERIFY(QFile::setPermissions(home.dataRoot(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // A switch cut short by a killed process: the next start reports it among the warnings
    // and finishes it in the first event-loop turn.
    void resumesSwitchLeftByKilledProcess()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(writeFile(game + "/saves/Alpha/level.dat", "alpha world"));
        QVERIFY(writeFile(game + "/options.txt", "alpha options"));
        int exitCode = 0;
        runChild({}, {{"QM_BACKEND_CHILD", "switch"}, {"QM_GAME_DIR", game}}, &exitCode);
        QCOMPARE(exitCode, -1); // killed
        QCOMPARE(BuildStore::loadIndex().value(BuildStore::kState).toString(), QString("switching"));
        QVERIFY(writeFile(home.dataRoot() + "/customBuilds.json",
                          R"([{"id":1,"name":"Alpha","minecraftVersion":"1.20.1"},)"
                          R"({"id":2,"name":"Beta","minecraftVersion":"1.20.1"}])"));
        QVERIFY(writeFile(home.dataRoot() + "/settings.json", R"({"activeBuildId":1})"));

        Started s;
        start(s);
        BackendProbe probe(*s.backend);
        const QString interrupted = probe.switcher().interruptedOperationText();
        QVERIFY(!interrupted.isEmpty());
        QSignalSpy finished(&probe.switcher(), &BuildSwitcher::finished);
        QSignalSpy named(s.backend.get(), SIGNAL(operationMessage(QString,QString,bool)));
        QVERIFY(named.isValid());
        // The recovery is the first deferred work: the warnings arrive once it has started.
        bool recoveryStartedFirst = false;
        QStringList errorOperations;
        connect(s.backend.get(), &LauncherBackend::launchError, this, [&](const QString &message) {
            recoveryStartedFirst = probe.switcher().isBusy() || !finished.isEmpty();
            // The operation is named just before its message.
            errorOperations << (!named.isEmpty() && named.last().at(1).toString() == message
                                    ? named.last().at(0).toString() : QString());
        });
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toInt(), 2);
        settle();
        QCOMPARE(s.errors->size(), 1);
        QVERIFY(s.errors->at(0).at(0).toString().split('\n').contains(interrupted));
        QVERIFY(recoveryStartedFirst);
        // The start-up notice is sent as a message of the switch, whose outcome then takes its
        // place.
        QCOMPARE(errorOperations, QStringList({"switch"}));
        QCOMPARE(named.size(), 2);
        QCOMPARE(named.at(0), QVariantList({"switch", interrupted, false}));
        QCOMPARE(named.at(1), QVariantList({"switch", Localization::tr("build.status.active").arg("Beta"), true}));
        QCOMPARE(BuildStore::loadIndex().value(BuildStore::kState).toString(), QString("idle"));
        // Alpha's files went into its archive, and the directory now holds Beta (nothing yet).
        QVERIFY(!QFileInfo::exists(game + "/saves/Alpha/level.dat"));
        QVERIFY(!BuildStore::archivePathFor(1).isEmpty());
        QVERIFY(!s.backend->busy());
    }

    // A resumed switch that ends in the first turn, before the start-up warnings go out, has
    // told its outcome: its start-up notice is left out, and the other warnings still come as
    // one message of no operation.
    void resumedSwitchEndingFirstLeavesItsNoticeOut()
    {
        TestHome home;
        QVERIFY(writeFile(home.dataRoot() + "/customBuilds.json",
                          R"([{"id":1,"name":"Alpha","minecraftVersion":"1.20.1"},)"
                          R"({"id":2,"name":"Beta","minecraftVersion":"1.20.1"}])"));
        QVERIFY(writeFile(home.dataRoot() + "/settings.json", R"({"activeBuildId":1})"));
        QVERIFY(writeFile(home.dataRoot() + "/profiles.json", "{ damaged"));
        // The journal names the data root as its game folder: the resumed switch is refused at
        // once, in the first turn.
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "switching"}, {"from", 1}, {"to", 2},
                                                  {"gameDir", home.dataRoot()}}));

        Started s;
        start(s);
        BackendProbe probe(*s.backend);
        const QString interrupted = probe.switcher().interruptedOperationText();
        QVERIFY(!interrupted.isEmpty());
        QStringList operations;
        // The operation and whether it ends, named just before its message; a message of none
        // has no name.
        QString named;
        QString namedMessage;
        connect(s.backend.get(), &LauncherBackend::operationMessage, this,
                [&](const QString &operation, const QString &message, bool ends) {
                    named = operation + (ends ? " ends" : "");
                    namedMessage = message;
                });
        connect(s.backend.get(), &LauncherBackend::launchError, this, [&](const QString &message) {
            operations << (namedMessage == message ? std::exchange(named, QString()) : QString());
            namedMessage.clear();
        });
        settle();
        QCOMPARE(operations, QStringList({"switch ends", ""}));
        QCOMPARE(s.errors->size(), 2);
        QVERIFY2(s.errors->at(0).at(0).toString().contains(home.dataRoot()), qPrintable(s.errors->at(0).at(0).toString()));
        const QString warnings = s.errors->at(1).at(0).toString();
        QVERIFY2(warnings.contains("profiles.json"), qPrintable(warnings));
        QVERIFY2(!warnings.contains(interrupted), qPrintable(warnings));
    }

    // The game directory rule: trimmed, forward slashes, no trailing separator.
    void gameDirRule_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks around") << "  /srv/games/mc  " << "/srv/games/mc";
        QTest::newRow("trailing separator") << "/srv/games/mc/" << "/srv/games/mc";
    }
    void gameDirRule()
    {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        TestHome home;
        LauncherBackend backend;
        BackendProbe probe(backend);
        probe.store().setSetting("gameDir", setting);
        QCOMPARE(backend.gameDir(), expected);
        probe.store().setSetting("gameDir", "   ");
        QCOMPARE(backend.gameDir(), Paths::defaultGameDir());
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QM_BACKEND_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestBackendStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backend_startup.moc"
