// The version and Java catalogues as the window sees them, against the local HTTPS server:
// the merged lists, removal information and removal rules, runtime details, and a runtime that
// a running game or loader installer uses.
#include "backendrig.h"

#include "core/platform.h"
#include "java/javadetection.h"
#include "java/managedruntimes.h"
#include "versions/versioninstaller.h"

#include <QFileInfo>
#include <QTimer>

using namespace BackendTest;
using namespace GameFixture;

namespace {

const QString kMc = QStringLiteral("1.20.1");
const QString kForgeId = QStringLiteral("1.20.1-forge-47.1.0");

QStringList column(const QVariantList &items, const char *key)
{
    QStringList out;
    for (const QVariant &item : items)
        out.append(item.toMap().value(QLatin1String(key)).toString());
    return out;
}

// A runtime record as the Java installer leaves it, with a java that only answers "-version".
bool placeRuntime(const QString &id, int major, qint64 size)
{
    const QString dir = managedRuntimeDir(id);
    const QString java = dir + "/bin/java";
    if (!writeFile(java, "#!/bin/sh\necho 'openjdk version \"" + QByteArray::number(major) + ".0.1\"' >&2\n"))
        return false;
    QFile::setPermissions(java, QFile::permissions(java) | QFile::ExeOwner);
    ManagedJavaRuntime runtime{id, QStringLiteral("jdk"), major, QStringLiteral("%1.0.1").arg(major), java, size};
    return writeManagedRuntime(runtime);
}

} // namespace

class TestBackendCatalogs : public QObject
{
    Q_OBJECT

private:
    static bool refreshVersions(LauncherBackend &b)
    {
        QSignalSpy loading(&b, &LauncherBackend::catalogLoadingChanged);
        b.refreshVersionCatalog(true);
        return QTest::qWaitFor([&] { return loading.size() >= 2 && !b.catalogLoading(); }, 20000);
    }
    static bool refreshJava(LauncherBackend &b)
    {
        b.refreshJavaCatalog(true);
        return QTest::qWaitFor([&] { return !b.javaCatalogLoading(); }, 20000) && (settle(), true);
    }

private slots:
    void initTestCase() { loadEnglishTexts(); }

    // The picker's list: catalogue entries in catalogue order, then installed versions the
    // catalogue does not know, by id, in "other".
    void versionCatalogMergesInstalledVersions()
    {
        BackendRig rig;
        serveVersions(rig.server, {"24w10a", kMc, "b1.7"});
        // Types as published: a snapshot, a release and one spelled with a capital letter.
        const QByteArray body = rig.server.route("/mc/game/version_manifest_v2.json").body;
        QJsonObject doc = QJsonDocument::fromJson(body).object();
        QJsonArray versions = doc.value("versions").toArray();
        QJsonObject first = versions.at(0).toObject();
        first.insert("type", "snapshot");
        versions.replace(0, first);
        QJsonObject third = versions.at(2).toObject();
        third.insert("type", "Release");
        versions.replace(2, third);
        doc.insert("versions", versions);
        rig.server.route("/mc/game/version_manifest_v2.json").body = QJsonDocument(doc).toJson();
        QVERIFY(installGame(rig.gameDir(), kMc));
        QVERIFY(installGame(rig.gameDir(), "fabric-loader-0.15.11-1.20.1"));
        QVERIFY(installGame(rig.gameDir(), "Custom"));

        LauncherBackend &b = rig.start();
        settle();
        // Nothing fetched yet: the installed versions alone, by id, in "other".
        QVariantList items = b.versionCatalog();
        QCOMPARE(column(items, "id"), (QStringList{"1.20.1", "Custom", "fabric-loader-0.15.11-1.20.1"}));
        QCOMPARE(column(items, "category"), (QStringList{"other", "other", "other"}));
        QCOMPARE(column(items, "type"), (QStringList{"", "", ""}));
        QCOMPARE(column(items, "search").first(), QString("1.20.1 "));

        QSignalSpy changed(&b, &LauncherBackend::versionCatalogChanged);
        QVERIFY(refreshVersions(b));
        QVERIFY(changed.size() >= 2);
        items = b.versionCatalog();
        QCOMPARE(column(items, "id"), (QStringList{"24w10a", "1.20.1", "b1.7", "Custom", "fabric-loader-0.15.11-1.20.1"}));
        QCOMPARE(column(items, "category"), (QStringList{"snapshot", "release", "other", "other", "other"}));
        QCOMPARE(column(items, "installed"), (QStringList{"false", "true", "false", "true", "true"}));
        QCOMPARE(column(items, "search").at(2), QString("b1.7 release"));
        QCOMPARE(column(items, "label"), column(items, "id"));

        // The id exactly as passed.
        QVERIFY(b.isVersionInstalled(kMc));
        QVERIFY(!b.isVersionInstalled(" " + kMc));
        QVERIFY(!b.isVersionInstalled("  "));
        QCOMPARE(b.installedVersions(), (QStringList{"1.20.1", "Custom", "fabric-loader-0.15.11-1.20.1"}));
    }

    // A Forge installation cancelled while it fetches its version's files leaves the installer's
    // description behind without them. The version picker, the builds dialog's check and Play
    // agree that the version is not installed; once a new installation completes it, all three
    // agree that it is.
    void loaderCancelledInItsFilesStepIsNotInstalled()
    {
        BackendRig rig;
        QVERIFY(installLocally(rig.gameDir(), serveVersions(rig.server, {kMc}).first()));
        serveForge(rig.server, kMc, "47.1.0");
        const QByteArray jar = "the loader's own library";
        rig.server.route("/libs/slow-1.0.jar").stall = true;
        const QJsonArray libraries{QJsonObject{
            {"name", "net.example:slow:1.0"},
            {"downloads", QJsonObject{{"artifact", QJsonObject{
                {"path", "net/example/slow/1.0/slow-1.0.jar"}, {"url", rig.server.url("/libs/slow-1.0.jar").toString()},
                {"sha1", sha1Hex(jar)}, {"size", jar.size()}}}}}}};
        QVERIFY(controlLoaderInstaller("versions=" + kForgeId.toUtf8() + "\nlibraries="
                                       + QJsonDocument(libraries).toJson(QJsonDocument::Compact) + "\n"));
        LauncherBackend &b = rig.start();
        settle();
        // The folder's version was taken in as the first build, which is the active one.
        QCOMPARE(b.customBuildNames().size(), 1);
        b.updateCustomBuild(0, {{"name", "Forge"}, {"loader", "forge"}, {"loaderVersion", "47.1.0"}});
        b.addProfile("Tester", "Tester", "", "offline");
        const auto pickerMark = [&](const QString &id) {
            for (const QVariant &item : b.versionCatalog()) {
                if (item.toMap().value("id").toString() == id)
                    return item.toMap().value("installed").toString();
            }
            return QStringLiteral("not listed");
        };

        auto *versions = rig.service<VersionInstaller>();
        b.installLoaderForBuild(0);
        QVERIFY2(QTest::qWaitFor([&] { return versions->currentVersionId() == kForgeId; }, 60000),
                 qPrintable(rig.log.join('\n')));
        QVERIFY(QTest::qWaitFor([&] { return rig.server.requestCount("/libs/slow-1.0.jar") > 0; }, 20000));
        b.cancelDownload();
        QVERIFY(rig.waitIdle());
        QVERIFY(QFileInfo::exists(versionJsonPath(rig.gameDir(), kForgeId))); // left behind

        QCOMPARE(pickerMark(kMc), QStringLiteral("true"));
        QCOMPARE(pickerMark(kForgeId), QStringLiteral("false"));
        QVERIFY(!b.isVersionInstalled(kForgeId));
        QVERIFY(!b.checkInstallation(0).isEmpty());
        rig.clearLog();
        b.launchGame(0, 0);
        QCOMPARE(rig.errors, QStringList{Localization::tr("build.error.loaderNotInstalled").arg("Forge")});
        // Picked as a plain version (the picker lists it), it is refused for the files it lacks.
        b.updateCustomBuild(0, {{"loader", ""}, {"minecraftVersion", kForgeId}});
        QVERIFY2(b.checkInstallation(0).join('\n').contains("slow-1.0.jar"), qPrintable(b.checkInstallation(0).join('\n')));
        rig.clearLog();
        b.launchGame(0, 0);
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY2(rig.errors.first().startsWith(textStem("launch.error.gameFilesMissing")), qPrintable(rig.errors.first()));
        QVERIFY(!b.busy());
        b.updateCustomBuild(0, {{"loader", "forge"}, {"minecraftVersion", kMc}, {"loaderVersion", "47.1.0"}});

        // A new installation finds the version and fetches what it lacks.
        rig.server.route("/libs/slow-1.0.jar") = HttpsServer::Response(200, jar);
        rig.server.closeStalled();
        rig.clearLog();
        b.installLoaderForBuild(0);
        QVERIFY(rig.waitIdle());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(rig.build("Forge").resolvedVersionId, kForgeId);
        QCOMPARE(pickerMark(kForgeId), QStringLiteral("true"));
        QVERIFY(b.isVersionInstalled(kForgeId));
        QCOMPARE(b.checkInstallation(0), QStringList());
    }

    void failedRefreshWithoutAListIsShownOnce()
    {
        BackendRig rig;
        rig.server.route("/mc/game/version_manifest_v2.json") = HttpsServer::Response(500, "down");
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(refreshVersions(b));
        settle();
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(rig.errors.first().startsWith(textStem("version.error.manifestFetchFailed")));
    }

    void removalInfo_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("sizeMb");
        QTest::newRow("one byte") << qint64(1) << 1;
        QTest::newRow("one MiB") << qint64(1048576) << 1;
        QTest::newRow("one byte more") << qint64(1048577) << 2;
        QTest::newRow("missing") << qint64(-1) << 0;
    }
    void removalInfo()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, sizeMb);
        BackendRig rig;
        LauncherBackend &b = rig.start();
        settle();
        if (bytes >= 0) {
            QVERIFY(writeFile(versionJsonPath(rig.gameDir(), kMc), QByteArray(int(bytes), 'x')));
            QVERIFY(writeFile(versionJsonPath(rig.gameDir(), "child"), R"({"inheritsFrom":"1.20.1"})"));
        }
        addBuild(rig.store(), "Uses it", kMc);
        addBuild(rig.store(), "Other", "1.19.4");
        addBuild(rig.store(), "1.20.1", "");          // named after the version, nothing else set
        addBuild(rig.store(), "Loader", "1.19", "fabric", kMc);
        QCOMPARE(b.versionRemovalInfo("  "), QVariantMap());
        const QVariantMap info = b.versionRemovalInfo(" 1.20.1 ");
        QCOMPARE(info.value("id").toString(), kMc);
        // Those bytes are no description that resolves: the folder is counted, but no version
        // is installed there (the rule of the picker's mark and of Play).
        QCOMPARE(info.value("installed").toBool(), false);
        QCOMPARE(info.value("sizeMb").toInt(), sizeMb);
        QCOMPARE(info.value("builds").toStringList(), (QStringList{"Uses it", "1.20.1", "Loader"}));
        QCOMPARE(info.value("dependents").toStringList(), bytes >= 0 ? QStringList{"child"} : QStringList());
        QVERIFY(installGame(rig.gameDir(), "complete"));
        QVERIFY(b.versionRemovalInfo("complete").value("installed").toBool());
    }

    // Removal refusals: the version being downloaded, a loader installation (but not a Java
    // installation), the running game; then the removal itself.
    void removeVersionRules()
    {
        BackendRig rig;
        serveVersions(rig.server, {kMc, "1.19.4"});
        serveFabric(rig.server, kMc, {"0.16.10"});
        rig.server.route("/v2/versions/loader/1.20.1/0.16.10/profile/json").stall = true;
        const QString runtime = serveTemurin(rig.server, 61);
        rig.server.route("/archives/temurin-61.tar.gz").stall = true;
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(writeFile(versionJsonPath(rig.gameDir(), "old"), "{}"));

        // While a Java runtime downloads, a removal goes ahead.
        QVERIFY(refreshJava(b));
        b.installJavaRuntime(runtime);
        QVERIFY(rig.probe().javaInstaller().isRunning());
        QSignalSpy installed(&b, &LauncherBackend::installedVersionsChanged);
        b.removeVersion(" old ");
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QVERIFY(!b.isVersionInstalled("old"));
        QCOMPARE(installed.size(), 1);
        QCOMPARE(rig.progress.last(), Localization::tr("version.status.removed").arg("old"));
        // A second Java installation is refused with the running one's label.
        rig.clearLog();
        b.installJavaRuntime("anything");
        QCOMPARE(rig.errors, QStringList{Localization::tr("java.error.installBusy").arg(rig.probe().javaInstaller().label())});
        b.cancelDownload();
        QVERIFY(rig.waitIdle());

        // While a loader installs, no version may go.
        addBuild(rig.store(), "F", kMc, "fabric");
        b.updateCustomBuild(0, {{"loaderVersion", "0.16.10"}});
        b.installLoaderForBuild(0);
        QVERIFY2(QTest::qWaitFor([&] { return rig.server.requestCount("/v2/versions/loader/1.20.1/0.16.10/profile/json") > 0; }, 20000),
                 qPrintable(rig.errors.join('\n')));
        rig.clearLog();
        b.removeVersion("1.19.4");
        QCOMPARE(rig.errors, QStringList{Localization::tr("common.error.busyOperation")});
        b.cancelDownload();
        QVERIFY(rig.waitIdle());

        // The version being downloaded (or queued) is not removed, and not asked for twice.
        rig.server.route("/client.jar").stall = true;
        b.installVersion("1.19.4");
        QVERIFY(rig.probe().versionInstaller().isBusy());
        rig.clearLog();
        b.installVersion(" 1.19.4 ");
        b.installVersion("   ");
        QVERIFY(rig.errors.isEmpty());
        QCOMPARE(rig.probe().versionInstaller().isQueued("1.19.4"), false);
        b.removeVersion("1.19.4");
        QCOMPARE(rig.errors, QStringList{Localization::tr("version.error.currentlyDownloading")});
        b.cancelDownload();
        QVERIFY(rig.waitIdle());
        rig.server.closeStalled();
    }

    // The Java picker: installed runtimes first (once, even when the catalogue lists them),
    // then the catalogue by kind.
    void javaCatalogList()
    {
        BackendRig rig;
        const QString listed = serveTemurin(rig.server, 61);
        QVERIFY(placeRuntime(listed, 61, 524288));
        QVERIFY(placeRuntime("own-runtime", 8, 524287));
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(refreshJava(b));
        const QVariantList items = b.javaCatalog();
        QCOMPARE(column(items, "id"), (QStringList{listed, "own-runtime"}));
        const QVariantMap first = items.at(0).toMap();
        QVERIFY(first.value("installed").toBool());
        QVERIFY(first.value("downloadable").toBool());
        QVERIFY(first.value("lts").toBool());
        QCOMPARE(first.value("sizeMb").toInt(), 1);
        QCOMPARE(first.value("detail").toString(), Localization::tr("java.label.temurin").arg(Platform::adoptiumArchitecture()));
        QCOMPARE(first.value("label").toString(), QString("Java 61.0.1"));
        const QVariantMap own = items.at(1).toMap();
        QCOMPARE(own.value("detail").toString(), Localization::tr("java.label.downloadedByLauncher"));
        QVERIFY(!own.value("lts").toBool());
        QVERIFY(!own.value("downloadable").toBool());
        QCOMPARE(own.value("sizeMb").toInt(), 0);
        QCOMPARE(own.value("coverage").toString(), javaRangeLabel(8));
        QCOMPARE(own.value("search").toString(),
                 QString("8.0.1 8 jdk " + Localization::tr("java.label.downloadedByLauncher")).toLower());

        // One runtime's details in its three shapes.
        QCOMPARE(b.javaRuntimeInfo(" "), QVariantMap());
        QCOMPARE(b.javaRuntimeInfo("nobody"), (QVariantMap{{"id", "nobody"}, {"label", "nobody"}, {"installed", false}}));
        const QVariantMap installedInfo = b.javaRuntimeInfo("own-runtime");
        QVERIFY(installedInfo.value("installed").toBool());
        QCOMPARE(installedInfo.value("javaPath").toString(),
                 QDir::toNativeSeparators(managedRuntimeDir("own-runtime") + "/bin/java"));
        QVERIFY(removeManagedRuntime(listed));
        const QVariantMap catalogued = b.javaRuntimeInfo(listed);
        QVERIFY(!catalogued.value("installed").toBool());
        QCOMPARE(catalogued.value("kind").toString(), QString("jdk"));
        QCOMPARE(catalogued.value("javaPath").toString(), QString());

        QCOMPARE(b.requiredJavaMajor(-1), 0);
        addBuild(rig.store(), "B", kMc);
        QCOMPARE(b.requiredJavaMajor(0), 17);
        QCOMPARE(b.requiredJavaMajor(1), 0);

        // Removing the runtime the settings name clears the setting first.
        rig.store().setSetting("javaRuntime", "own-runtime");
        QStringList order;
        connect(&b, &LauncherBackend::settingsChanged, this, [&] { order << "settings"; });
        connect(&b, &LauncherBackend::javaCatalogChanged, this, [&] { order << "catalog"; });
        b.removeJavaRuntime("own-runtime");
        QCOMPARE(order, (QStringList{"settings", "catalog"}));
        QCOMPARE(rig.store().setting("javaRuntime").toString(), QString());
        QCOMPARE(rig.progress.last(), Localization::tr("java.status.removed"));
        QVERIFY(!QFileInfo::exists(managedRuntimeDir("own-runtime")));
    }

    // The search and its probes run on a worker: the call answers at once with what is known
    // (nothing yet), a slow Java has not even answered then, and the lines arrive as a signal.
    void detectedJavaListsProbes()
    {
        BackendRig rig;
        const QString broken = rig.gameDir() + "/runtime/broken/bin/java";
        QVERIFY(writeFile(broken, "#!/bin/sh\nexit 1\n"));
        QFile::setPermissions(broken, QFile::permissions(broken) | QFile::ExeOwner);
        const QString marker = rig.gameDir() + "/slow-answered";
        const QString slow = writeSlowJava(rig.gameDir() + "/runtime/slow/bin/java", 21, 2, marker);
        LauncherBackend &b = rig.start();
        settle();
        QSignalSpy arrived(&b, &LauncherBackend::detectedJavaChanged);
        QCOMPARE(b.detectedJava(), QStringList());
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(arrived.wait(30000));
        const QStringList found = arrived.at(0).at(0).toStringList();
        QCOMPARE(b.detectedJava(), found); // the last answer, while a new search runs
        QVERIFY2(found.contains("Java 21 \u2014 " + QDir::toNativeSeparators(slow)), qPrintable(found.join('\n')));
        QVERIFY(found.contains(QDir::toNativeSeparators(broken)));
        bool probed = false;
        for (const QString &line : found)
            probed = probed || line.startsWith("Java 17 \u2014 ");
        QVERIFY2(probed, qPrintable(found.join('\n')));
    }

    // The found Java follows the disk for the launcher's whole life: a runtime installed is
    // listed once it is in place and gone once removed, without the window asking again; a
    // Java in a new game folder is listed at the next question.
    void detectedJavaFollowsTheDisk()
    {
        BackendRig rig;
        const QString runtime = serveTemurin(rig.server, 62);
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(refreshJava(b));
        QSignalSpy detected(&b, &LauncherBackend::detectedJavaChanged);
        const auto last = [&] { return detected.isEmpty() ? QStringList() : detected.last().at(0).toStringList(); };
        const auto lists = [&](const QString &line) { return last().contains(line); };
        b.detectedJava();
        QVERIFY(detected.wait(30000));
        QVERIFY2(!last().join('\n').contains("Java 62"), qPrintable(last().join('\n')));

        QSignalSpy installed(&b, &LauncherBackend::javaRuntimeInstalled);
        b.installJavaRuntime(runtime);
        QVERIFY2(installed.wait(30000), qPrintable(rig.errors.join('\n')));
        const QString line = "Java 62 \u2014 " + QDir::toNativeSeparators(readManagedRuntime(runtime)->javaPath);
        QTRY_VERIFY2_WITH_TIMEOUT(lists(line), qPrintable(last().join('\n')), 30000);

        b.removeJavaRuntime(runtime);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QTRY_VERIFY2_WITH_TIMEOUT(!lists(line), qPrintable(last().join('\n')), 30000);

        const QString otherDir = rig.home.path() + "/other-game";
        const QString inOther = otherDir + "/runtime/bundled/bin/java";
        QVERIFY(writeFile(inOther, "#!/bin/sh\necho 'openjdk version \"23.0.2\"' >&2\n"));
        QFile::setPermissions(inOther, QFile::permissions(inOther) | QFile::ExeOwner);
        b.updateSettings({{"gameDir", otherDir}});
        const QString otherLine = "Java 23 \u2014 " + QDir::toNativeSeparators(QFileInfo(inOther).absoluteFilePath());
        QVERIFY(!lists(otherLine));
        b.detectedJava();
        QTRY_VERIFY2_WITH_TIMEOUT(lists(otherLine), qPrintable(last().join('\n')), 30000);
    }

    // A runtime the running game or a running loader installer uses cannot be removed: its
    // files would go from under the process.
    void runtimeInUseIsKept_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("game") << "game";
        QTest::newRow("loader installer") << "loader";
    }
    void runtimeInUseIsKept()
    {
        QFETCH(QString, user);
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        serveForge(rig.server, kMc, "47.1.0");
        const QString runtime = serveTemurin(rig.server, 61);
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(installGame(rig.gameDir(), "sleepy", {"--qm-sleep-ms", "20000"}));
        QVERIFY(refreshJava(b));
        QSignalSpy runtimes(&b, &LauncherBackend::javaRuntimeInstalled);
        b.installJavaRuntime(runtime);
        QVERIFY(runtimes.wait(30000));
        b.updateSettings({{"javaRuntime", runtime}});
        QCOMPARE(b.managedJavaPath(), readManagedRuntime(runtime)->javaPath);

        if (user == "game") {
            addBuild(rig.store(), "Sleepy", "sleepy");
            b.addProfile("Tester", "Tester", "", "offline");
            b.launchGame(0, 0);
            QVERIFY2(QTest::qWaitFor([&] { return rig.output.join('\n').contains("CWD "); }, 30000),
                     qPrintable(rig.errors.join('\n')));
            QVERIFY(b.gameRunning());
        } else {
            addBuild(rig.store(), "Forge", kMc, "forge");
            b.updateCustomBuild(0, {{"loaderVersion", "47.1.0"}});
            QVERIFY(controlLoaderInstaller("versions=1.20.1-forge-47.1.0\nhang=true\n"));
            QVERIFY(installLocally(rig.gameDir(), serveVersions(rig.server, {kMc}).first()));
            QSignalSpy lines(&b, &LauncherBackend::gameOutput);
            b.installLoaderForBuild(0);
            QVERIFY2(QTest::qWaitFor([&] { return texts(lines).contains("wrote 1.20.1-forge-47.1.0"); }, 60000),
                     qPrintable(rig.errors.join('\n') + texts(lines).join('\n')));
        }
        rig.clearLog();
        b.removeJavaRuntime(runtime);
        QCOMPARE(rig.errors, QStringList{Localization::tr("java.error.runtimeInUse")});
        QVERIFY(readManagedRuntime(runtime).has_value());

        if (user == "game") {
            QSignalSpy ended(&b, &LauncherBackend::gameFinished);
            b.stopGame();
            QVERIFY(ended.wait(30000));
        } else {
            b.cancelDownload();
            QVERIFY(rig.waitIdle());
        }
        rig.clearLog();
        b.removeJavaRuntime(runtime);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QVERIFY(!readManagedRuntime(runtime).has_value());
    }
};

QTEST_MAIN(TestBackendCatalogs)

#include "tst_backend_catalogs.moc"
