// The one download panel of the window and the loader lists, against the local HTTPS server:
// which downloader the panel shows while several run, what cancel stops first, and how the
// loader versions read.
#include "backendrig.h"

#include "loaders/modloaderversionservice.h"

#include <QTimer>

#include <algorithm>

using namespace BackendTest;
using namespace GameFixture;

namespace {

const QString kMc = QStringLiteral("1.20.1");

QString joined(const QString &status, const QString &item)
{
    if (status.isEmpty())
        return item;
    return item.isEmpty() ? status : status + QStringLiteral(" \u2014 ") + item;
}

double ratio(qint64 done, qint64 total)
{
    return total <= 0 ? -1.0 : qBound(0.0, double(done) / double(total), 1.0);
}

} // namespace

class TestBackendDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { loadEnglishTexts(); }

    // The panel while downloaders run together: what it shows (by its display order) and what
    // each cancel stops (by its own order).
    void panel_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("shown");        // the downloader whose values the panel shows
        QTest::addColumn<QString>("version");      // downloadVersion
        QTest::addColumn<QStringList>("cancels");  // what each cancelDownload reports, in order
        QTest::newRow("nothing") << "idle" << "none" << "" << QStringList{};
        QTest::newRow("a version") << "version" << "version" << "1.20.1"
                                   << QStringList{Localization::tr("version.status.downloadCancelled").arg(kMc)};
        // The files coming are the game version's: the title names them as a plain version
        // download does.
        QTest::newRow("a loader fetching its game version")
            << "loader" << "version" << "1.20.1"
            << QStringList{Localization::tr("loader.status.installCancelled").arg("Fabric Loader 0.16.10")};
        QTest::newRow("Java and a pack") << "java+pack" << "java" << "JDK 61.0.99+1"
                                         << QStringList{Localization::tr("java.status.downloadCancelled").arg("JDK 61.0.99+1"),
                                                        Localization::tr("seasonal.status.downloadCancelled").arg("Pack")};
        QTest::newRow("a finished version") << "finished" << "none" << "" << QStringList{};
    }
    void panel()
    {
        QFETCH(QString, state);
        QFETCH(QString, shown);
        QFETCH(QString, version);
        QFETCH(QStringList, cancels);
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        serveFabric(rig.server, kMc, {"0.16.10"});
        const QString runtime = serveTemurin(rig.server, 61);
        rig.server.route("/archives/temurin-61.tar.gz").stall = true;
        const QByteArray pack = randomBytes(100000, 9);
        rig.server.route("/packs/pack.zip") = HttpsServer::Response(200, pack);
        rig.server.route("/packs/pack.zip").stall = true;
        if (state != "finished")
            rig.server.route("/client.jar").stall = true;
        LauncherBackend &b = rig.start();
        settle();
        BackendProbe probe = rig.probe();
        auto *packs = rig.service<SeasonalPackDownloader>();

        if (state == "version" || state == "finished") {
            b.installVersion(kMc);
        } else if (state == "loader") {
            addBuild(rig.store(), "F", kMc, "fabric");
            b.updateCustomBuild(0, {{"loaderVersion", "0.16.10"}});
            b.installLoaderForBuild(0);
            QVERIFY(QTest::qWaitFor([&] { return probe.versionInstaller().isBusy(); }, 20000));
        } else if (state == "java+pack") {
            b.refreshJavaCatalog(true);
            QVERIFY(QTest::qWaitFor([&] { return !b.javaCatalogLoading() && !b.javaCatalog().isEmpty(); }, 20000));
            b.installJavaRuntime(runtime);
            packs->start(rig.server.url("/packs/pack.zip"), Paths::buildDir(9) + "/.pack-r1.zip",
                         sha256Hex(pack), pack.size(), "Pack");
        }
        if (state == "finished") {
            QVERIFY(rig.waitIdle());
        } else if (state != "idle") {
            // Every download this state starts has reached the request that stalls it, so
            // each downloader has reported its totals.
            const QStringList stalled = state == "java+pack"
                ? QStringList{"/archives/temurin-61.tar.gz", "/packs/pack.zip"}
                : QStringList{"/client.jar"};
            QVERIFY(QTest::qWaitFor([&] {
                return std::all_of(stalled.begin(), stalled.end(),
                                   [&](const QString &path) { return rig.server.requestCount(path) > 0; });
            }, 20000));
            settle();
        }

        QCOMPARE(b.downloading(), state != "idle" && state != "finished");
        QCOMPARE(b.downloadVersion(), version);
        const VersionInstaller &vi = probe.versionInstaller();
        const JavaInstaller &java = probe.javaInstaller();
        if (shown == "none") {
            QCOMPARE(b.downloadStatus(), QString());
            QCOMPARE(b.downloadBytesDone(), vi.bytesDone());
            QCOMPARE(b.downloadBytesTotal(), vi.bytesTotal());
            QCOMPARE(b.downloadProgress(), ratio(vi.bytesDone(), vi.bytesTotal()));
            if (state == "idle") {
                QCOMPARE(b.downloadProgress(), -1.0);
                QCOMPARE(b.downloadBytesTotal(), qint64(0));
            } else {
                QVERIFY(b.downloadBytesTotal() > 0);
                QCOMPARE(b.downloadProgress(), 1.0);
            }
        } else if (shown == "version") {
            QVERIFY(!b.downloadStatus().isEmpty());
            QCOMPARE(b.downloadStatus(), joined(vi.statusText(), vi.currentFile()));
            QCOMPARE(b.downloadBytesDone(), vi.bytesDone());
            QCOMPARE(b.downloadBytesTotal(), vi.bytesTotal());
            QCOMPARE(b.downloadProgress(), ratio(vi.bytesDone(), vi.bytesTotal()));
        } else if (shown == "java") {
            QCOMPARE(b.downloadStatus(), joined(java.statusText(), java.currentFile()));
            QCOMPARE(b.downloadBytesDone(), java.receivedBytes());
            QCOMPARE(b.downloadBytesTotal(), java.totalBytes());
            QVERIFY(b.downloadBytesTotal() > 0);
            QCOMPARE(b.downloadProgress(), ratio(java.receivedBytes(), java.totalBytes()));
        }

        rig.clearLog();
        for (int i = 0; i < cancels.size(); ++i) {
            b.cancelDownload();
            QVERIFY(QTest::qWaitFor([&] { return rig.progress.size() > i; }, 20000));
            QCOMPARE(rig.progress.at(i), cancels.at(i));
            if (state == "java+pack" && i == 0) {
                // The pack download goes on and is now the one shown.
                QVERIFY(packs->isBusy());
                QCOMPARE(b.downloadVersion(), QString("Pack"));
                QCOMPARE(b.downloadBytesTotal(), packs->bytesTotal());
                QCOMPARE(b.downloadStatus(), joined(packs->statusText(), packs->currentFile()));
            }
        }
        QCOMPARE(rig.progress.size(), cancels.size());
        // Cancelling a loader also cancels the base version download it started: nothing is
        // left downloading behind the panel.
        QVERIFY(rig.waitIdle());
        QVERIFY(!probe.versionInstaller().isBusy());
        QVERIFY(!b.downloading());
        QCOMPARE(b.downloadStatus(), QString());
        const int reported = rig.progress.size();
        b.cancelDownload(); // nothing left: nothing happens
        settle();
        QCOMPARE(rig.progress.size(), reported);
        rig.server.closeStalled();
    }

    // A Forge installation in the panel's title: while it has its game version fetched, the
    // title names that version as a plain version download does; its own files (the version
    // its installer writes) carry the loader's name again.
    void forgeTitleNamesWhatIsFetched_data()
    {
        QTest::addColumn<bool>("gameInstalled");
        QTest::addColumn<QString>("fetching");
        QTest::addColumn<QString>("title");
        QTest::newRow("its game version") << false << "/client.jar" << kMc;
        QTest::newRow("its own files") << true << "/libs/slow-1.0.jar" << "Minecraft Forge 47.1.0";
    }
    void forgeTitleNamesWhatIsFetched()
    {
        QFETCH(bool, gameInstalled);
        QFETCH(QString, fetching);
        QFETCH(QString, title);
        const QString forgeId = kMc + "-forge-47.1.0";
        BackendRig rig;
        const QList<Version> served = serveVersions(rig.server, {kMc});
        if (gameInstalled)
            QVERIFY(installLocally(rig.gameDir(), served.first()));
        serveForge(rig.server, kMc, "47.1.0");
        const QByteArray jar = "the loader's own library";
        const QJsonArray libraries{QJsonObject{
            {"name", "net.example:slow:1.0"},
            {"downloads", QJsonObject{{"artifact", QJsonObject{
                {"path", "net/example/slow/1.0/slow-1.0.jar"}, {"url", rig.server.url("/libs/slow-1.0.jar").toString()},
                {"sha1", sha1Hex(jar)}, {"size", jar.size()}}}}}}};
        QVERIFY(controlLoaderInstaller("versions=" + forgeId.toUtf8() + "\nlibraries="
                                       + QJsonDocument(libraries).toJson(QJsonDocument::Compact) + "\n"));
        rig.server.route(fetching).stall = true;
        LauncherBackend &b = rig.start();
        settle();
        BackendProbe probe = rig.probe();
        addBuild(rig.store(), "Forge", kMc, "forge");
        b.updateCustomBuild(b.customBuildNames().indexOf("Forge"), {{"loaderVersion", "47.1.0"}});
        b.installLoaderForBuild(b.customBuildNames().indexOf("Forge"));
        QVERIFY2(QTest::qWaitFor([&] { return rig.server.requestCount(fetching) > 0; }, 60000),
                 qPrintable(rig.log.join('\n')));
        settle();
        QVERIFY(b.downloading());
        QCOMPARE(probe.versionInstaller().currentVersionId(), gameInstalled ? forgeId : kMc);
        QCOMPARE(b.downloadVersion(), title);
        // The rest of the panel is the version installer's, as for any version download.
        const VersionInstaller &vi = probe.versionInstaller();
        QCOMPARE(b.downloadStatus(), joined(vi.statusText(), vi.currentFile()));
        QCOMPARE(b.downloadProgress(), ratio(vi.bytesDone(), vi.bytesTotal()));
        rig.clearLog();
        b.cancelDownload(); // the loader's installation, and with it the download it waits for
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.progress, QStringList{Localization::tr("loader.status.installCancelled").arg("Minecraft Forge 47.1.0")});
        rig.server.closeStalled();
    }

    // Two builds install the same Forge release and its installer fails alike for both: each
    // error names its build, so the two are told apart (and neither takes the other's place).
    void loaderFailureNamesItsBuild()
    {
        BackendRig rig;
        const QList<Version> served = serveVersions(rig.server, {kMc});
        QVERIFY(installLocally(rig.gameDir(), served.first()));
        serveForge(rig.server, kMc, "47.1.0");
        QVERIFY(controlLoaderInstaller("exit=1\n"));
        LauncherBackend &b = rig.start();
        settle();
        QSignalSpy named(&b, SIGNAL(operationMessage(QString,QString,bool)));
        QStringList failures;
        for (const QString &name : {QStringLiteral("Forge A"), QStringLiteral("Forge B")}) {
            addBuild(rig.store(), name, kMc, "forge");
            const int index = b.customBuildNames().indexOf(name);
            b.updateCustomBuild(index, {{"loaderVersion", "47.1.0"}});
            rig.clearLog();
            b.installLoaderForBuild(index);
            QVERIFY(rig.waitIdle());
            QCOMPARE(rig.errors.size(), 1);
            QVERIFY2(rig.errors.first().startsWith(Localization::tr("loader.status.forBuild").arg(name, QString())),
                     qPrintable(rig.errors.first()));
            failures << rig.errors.first();
        }
        QVERIFY2(failures.at(0) != failures.at(1), qPrintable(failures.join('\n')));
        // Without the names the two texts differ only in the log each names: its own, so the
        // second run did not write over the log the first error points at.
        const QString logs = QDir::toNativeSeparators(Paths::loadersCacheDir() + "/forge-47.1.0-install");
        const QString first = failures.at(0).mid(Localization::tr("loader.status.forBuild").arg("Forge A", QString()).size());
        const QString second = failures.at(1).mid(Localization::tr("loader.status.forBuild").arg("Forge B", QString()).size());
        QVERIFY2(first.endsWith(logs + ".log") && second.endsWith(logs + "-2.log"), qPrintable(failures.join('\n')));
        QCOMPARE(first.chopped(QString(".log").size()), second.chopped(QString("-2.log").size()));
    }

    // A per-file Java runtime whose manifest gives no sizes: the panel counts files instead.
    void javaFilesCountWhenBytesAreUnknown()
    {
        BackendRig rig;
        QJsonObject files;
        for (int i = 0; i < 120; ++i) {
            const QString name = QStringLiteral("%1%2").arg(i < 30 ? "a" : "b").arg(i, 3, 10, QLatin1Char('0'));
            const QByteArray body = "file " + name.toUtf8();
            const QString route = "/files/" + name;
            rig.server.route(route) = HttpsServer::Response(200, body);
            rig.server.route(route).stall = i >= 30;
            files.insert("lib/" + name, QJsonObject{
                {"type", "file"},
                {"downloads", QJsonObject{{"raw", QJsonObject{{"url", rig.server.url(route).toString()},
                                                              {"sha1", sha1Hex(body)}}}}}});
        }
        const QByteArray manifest = compactJson(QJsonObject{{"files", files}});
        rig.server.route("/manifest.json") = HttpsServer::Response(200, manifest);
        JavaCatalogEntry entry;
        entry.id = "per-file";
        entry.kind = JavaKind::Java;
        entry.major = 17;
        entry.version = "17.0.8";
        entry.url = rig.server.url("/manifest.json");
        entry.checksum = sha1Hex(manifest);
        entry.archive = "mojang";
        LauncherBackend &b = rig.start();
        settle();
        JavaInstaller &java = rig.probe().javaInstaller();
        java.install(entry);
        QVERIFY(QTest::qWaitFor([&] { return java.doneFiles() == 30 && rig.server.inFlight() > 0; }, 20000));
        QCOMPARE(java.totalFiles(), 120);
        QTRY_COMPARE_WITH_TIMEOUT(b.downloadProgress(), 0.25, 20000);
        QCOMPARE(b.downloadBytesTotal(), qint64(0));
        b.cancelDownload();
        QVERIFY(rig.waitIdle());
        rig.server.closeStalled();
    }

    // Every byte counted is in while the download still runs (the game's jar declares no size
    // and has not answered yet): the panel does not say the work is whole.
    void unfinishedDownloadIsNeverWhole()
    {
        BackendRig rig;
        const QList<Version> versions = serveVersions(rig.server, {kMc});
        QJsonObject description = QJsonDocument::fromJson(versions.first().json).object();
        QJsonObject downloads = description.value("downloads").toObject();
        QJsonObject client = downloads.value("client").toObject();
        client.remove("size");
        downloads.insert("client", client);
        description.insert("downloads", downloads);
        const QByteArray json = compactJson(description);
        rig.server.route("/v1/" + kMc + ".json") = HttpsServer::Response(200, json);
        HttpsServer::Route &manifestRoute = rig.server.route("/mc/game/version_manifest_v2.json");
        QJsonObject manifest = QJsonDocument::fromJson(manifestRoute.body).object();
        QJsonArray listed = manifest.value("versions").toArray();
        QJsonObject entry = listed.at(0).toObject();
        entry.insert("sha1", sha1Hex(json));
        listed.replace(0, entry);
        manifest.insert("versions", listed);
        manifestRoute = HttpsServer::Response(200, compactJson(manifest));
        rig.server.route("/client.jar").stall = true;
        LauncherBackend &b = rig.start();
        settle();
        const VersionInstaller &vi = rig.probe().versionInstaller();
        b.installVersion(kMc);
        QVERIFY(QTest::qWaitFor([&] {
            return rig.server.requestCount("/client.jar") > 0 && vi.bytesTotal() > 0 && vi.bytesDone() == vi.bytesTotal();
        }, 20000));
        settle();
        QVERIFY(b.downloading());
        QCOMPARE(vi.bytesDone(), vi.bytesTotal());
        QCOMPARE(b.downloadProgress(), -1.0);
        b.cancelDownload();
        QVERIFY(rig.waitIdle());
        rig.server.closeStalled();
        // Once the work is over, the last values stand again.
        QVERIFY(!b.downloading());
        QCOMPARE(b.downloadProgress(), ratio(vi.bytesDone(), vi.bytesTotal()));
    }

    // Each message of a version download is named with it, so the window can put the
    // outcome of a retry in place of the earlier failure.
    void downloadMessagesNameTheirOperation()
    {
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        rig.server.route("/client.jar") = HttpsServer::Response(404, "gone");
        LauncherBackend &b = rig.start();
        settle();
        QSignalSpy named(&b, SIGNAL(operationMessage(QString,QString,bool)));
        QVERIFY(named.isValid());
        // Each message with the number of names sent up to it (the name comes just before) and
        // the operation that name gave it.
        QStringList order;
        const auto said = [&named](const QString &m) {
            if (named.isEmpty() || named.last().at(1).toString() != m)
                return QString();
            return named.last().at(0).toString() + (named.last().at(2).toBool() ? " ends" : "");
        };
        connect(&b, &LauncherBackend::launchError, this,
                [&](const QString &m) { order << QStringLiteral("%1 error (%2):%3").arg(named.size()).arg(said(m), m); });
        connect(&b, &LauncherBackend::launchProgress, this,
                [&](const QString &m) { order << QStringLiteral("%1 progress (%2):%3").arg(named.size()).arg(said(m), m); });
        b.installVersion(kMc);
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.errors.size(), 1);
        const QString operation = "version:" + kMc;
        QCOMPARE(named.size(), 2);
        QCOMPARE(named.at(0), QVariantList({operation, Localization::tr("version.progress.downloading").arg(kMc), false}));
        QCOMPARE(named.at(1), QVariantList({operation, rig.errors.first(), true}));
        rig.server.route("/client.jar") = HttpsServer::Response(200, gameJar());
        b.installVersion(kMc);
        QVERIFY(rig.waitIdle());
        QVERIFY(b.isVersionInstalled(kMc));
        QCOMPARE(named.size(), 4);
        QCOMPARE(named.at(3), QVariantList({operation, Localization::tr("version.status.downloaded").arg(kMc), true}));
        QCOMPARE(order, QStringList({"1 progress (" + operation + "):" + Localization::tr("version.progress.downloading").arg(kMc),
                                     "2 error (" + operation + " ends):" + rig.errors.first(),
                                     "3 progress (" + operation + "):" + Localization::tr("version.progress.downloading").arg(kMc),
                                     "4 progress (" + operation + " ends):" + Localization::tr("version.status.downloaded").arg(kMc)}));
    }

    // A version download cut short (cancelled, or failed on a file) leaves no version that
    // looks installed: the version list, a build's status and Play agree that it is not there,
    // and the next install fetches it whole.
    void interruptedDownloadIsNotInstalled_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("failed") << false;
    }
    void interruptedDownloadIsNotInstalled()
    {
        QFETCH(bool, cancel);
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        const QByteArray jar = gameJar();
        if (cancel)
            rig.server.route("/client.jar").stall = true;
        else
            rig.server.route("/client.jar") = HttpsServer::Response(404, "gone");
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "Main", kMc);
        b.addProfile("Tester", "Tester", "");
        b.installVersion(kMc);
        if (cancel) {
            QVERIFY(QTest::qWaitFor([&] { return rig.server.requestCount("/client.jar") > 0; }, 30000));
            b.cancelDownload();
        }
        QVERIFY(rig.waitIdle());
        rig.server.closeStalled();

        QVERIFY(!b.isVersionInstalled(kMc));
        QVERIFY(!b.installedVersions().contains(kMc));
        for (const QVariant &item : b.versionCatalog()) {
            if (item.toMap().value("id").toString() == kMc)
                QVERIFY(!item.toMap().value("installed").toBool());
        }
        const QString notThere = b.checkInstallation(0).value(0);
        QVERIFY2(notThere.startsWith(textStem("version.error.fileMissing")), qPrintable(notThere));
        rig.clearLog();
        b.launchGame(0, 0);
        QCOMPARE(rig.errors, QStringList{Localization::tr("launch.error.noVersionsInstalled")
                                             .arg(QDir::toNativeSeparators(versionsDir(rig.gameDir())))});

        rig.server.route("/client.jar") = HttpsServer::Response(200, jar);
        QSignalSpy finished(rig.service<VersionInstaller>(), &VersionInstaller::finished);
        b.installVersion(kMc);
        QVERIFY(finished.wait(30000));
        QVERIFY(b.isVersionInstalled(kMc));
        QCOMPARE(b.checkInstallation(0), QStringList());
    }

    void loaderLists()
    {
        BackendRig rig;
        rig.server.route("/net/minecraftforge/forge/maven-metadata.xml") = HttpsServer::Response(200,
            "<metadata><versioning><versions><version>1.20.1-47.1.0</version><version>1.20.1-47.2.0</version>"
            "<version>1.20.1-47.3.0-beta</version><version>1.20.1-47.4.0-rc1</version></versions></versioning></metadata>");
        rig.server.route("/maven/net/minecraftforge/forge/promotions_slim.json") =
            HttpsServer::Response(200, R"({"promos":{"1.20.1-recommended":"47.3.0-beta"}})");
        rig.server.route("/v2/versions/loader/1.19") = HttpsServer::Response(500, "down");
        LauncherBackend &b = rig.start();
        settle();
        QSignalSpy changed(&b, &LauncherBackend::loaderVersionsChanged);

        // Keys are exact: a capital letter names no loader, and nothing is asked for.
        b.refreshLoaderVersions("Fabric", kMc);
        QCOMPARE(b.loaderVersions("Fabric", kMc), QVariantList());
        QVERIFY(!b.loaderVersionsLoading("Fabric", kMc));
        settle();
        QCOMPARE(rig.server.requestCount(), 0);
        QCOMPARE(changed.size(), 0);

        b.refreshLoaderVersions("forge", kMc);
        QVERIFY(b.loaderVersionsLoading("forge", kMc));
        QVERIFY(b.loaderVersionsLoading("forge", "1.12.2")); // one list for every game version
        QVERIFY(QTest::qWaitFor([&] { return !b.loaderVersionsLoading("forge", kMc); }, 20000));
        settle();
        QVERIFY(changed.size() >= 1);
        QCOMPARE(changed.last().at(0).toString(), QString("forge"));
        QCOMPARE(changed.last().at(1).toString(), kMc);
        QHash<QString, QString> labels;
        for (const QVariant &item : b.loaderVersions("forge", kMc))
            labels.insert(item.toMap().value("version").toString(), item.toMap().value("label").toString());
        QCOMPARE(labels.value("47.3.0-beta"), "47.3.0-beta" + Localization::tr("loader.label.recommended"));
        QCOMPARE(labels.value("47.4.0-rc1"), "47.4.0-rc1" + Localization::tr("loader.label.unstable"));
        QCOMPARE(labels.value("47.2.0"), QString("47.2.0"));
        QCOMPARE(labels.size(), 4);
        QVERIFY(rig.errors.isEmpty());

        // A failed fetch with nothing to fall back on is shown once; the rows reload anyway.
        changed.clear();
        b.refreshLoaderVersions("fabric", "1.19");
        QVERIFY(QTest::qWaitFor([&] { return changed.size() > 0; }, 20000));
        settle();
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(rig.errors.first().startsWith(textStem("loader.error.versionsFetchFailed")));
        QCOMPARE(changed.last().at(0).toString(), QString("fabric"));
        QCOMPARE(changed.last().at(1).toString(), QString("1.19"));
    }
};

QTEST_MAIN(TestBackendDownloads)

#include "tst_backend_downloads.moc"
