// The launcher's release list and setup download against the local HTTPS server.
#include "updates/launcherupdates.h"
#include "httpsserver.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Path of the release list on the local server; init() routes it to a handler that serves the
// entries of `pages` by page number.
const QString kListPath = QStringLiteral("/api/v1/repos/corvane/Quillmarsh/releases");

// Turns a channel's catalog (a list of maps) into its version strings in catalog order; anything
// that is not a list gives an empty list.
QStringList versionsOf(const QVariant &list)
{
    QStringList out;
    for (const QVariant &item : list.toList())
        out << item.toMap().value("version").toString();
    return out;
}

} // namespace

// Each test builds a fresh LauncherUpdates with makeUpdates(). The HTTPS server is shared:
// initTestCase() starts it once, and init() clears its routes and log before each test.
class TestLauncherUpdates : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpsServer> server;
    // initTestCase() points TMPDIR here, so the update folders this process makes land where
    // leftovers() looks for them.
    QTemporaryDir tmp;   // the system temporary folder of this test process
    QList<QByteArray> pages; // page n (1-based) of the release list; past the end: []
    QStringList started;     // paths handed to the program starter
    // How many times the quit handler ran; init() resets it to zero.
    int quits = 0;
    // What the fake program starter returns; init() resets it to true, and installOutcome sets it
    // to false to test a refused start.
    bool starterResult = true;

    // Links in the release list and the expected changelog and setup URLs are all built on this
    // address, so they share the server's origin.
    QString repository() const { return server->base().toString() + "/corvane/Quillmarsh"; }

    QString setupUrl(const QString &tag) const
    {
        // mid(1) drops the tag's first character, so "v1.2.3" gives
        // ".../releases/download/v1.2.3/Quillmarsh-1.2.3-win64-setup.exe".
        return repository() + "/releases/download/" + tag + "/Quillmarsh-" + tag.mid(1) + "-win64-setup.exe";
    }

    // Every release gets a CHANGELOG.md asset. A setup asset is added only when assetSize >= 0, so
    // -1 means no setup asset and 0 means an empty one. All releases share one publish date.
    QJsonObject release(const QString &tag, bool prerelease = false, qint64 assetSize = 0, bool draft = false)
    {
        QJsonArray assets;
        assets.append(QJsonObject{{"name", "CHANGELOG.md"}, {"browser_download_url", repository() + "/x"}, {"size", 10}});
        if (assetSize >= 0) {
            assets.append(QJsonObject{{"name", "Quillmarsh-" + tag.mid(1) + "-win64-setup.exe"},
                                      {"browser_download_url", setupUrl(tag)},
                                      {"size", assetSize}});
        }
        return QJsonObject{{"tag_name", tag},
                           {"draft", draft},
                           {"prerelease", prerelease},
                           {"published_at", "2024-05-01T10:00:00Z"},
                           {"assets", assets}};
    }

    // Stores each array as the JSON body of one page, with index 0 being page 1, for the handler
    // set up in init().
    void servePages(const QList<QJsonArray> &arrays)
    {
        pages.clear();
        for (const QJsonArray &a : arrays)
            pages << QJsonDocument(a).toJson();
    }

    // Makes the server the active endpoint set before the object is built. Installs a fake starter
    // that records each path and fails with "refused" when starterResult is false, and a quit
    // handler that only counts calls.
    std::unique_ptr<LauncherUpdates> makeUpdates()
    {
        Endpoints::setActive(endpointsAt(server->base()));
        auto updates = std::make_unique<LauncherUpdates>();
        updates->setProgramStarter([this](const QString &path, QString *error) {
            started << path;
            if (!starterResult && error)
                *error = QStringLiteral("refused");
            return starterResult;
        });
        updates->setQuitHandler([this] { ++quits; });
        return updates;
    }

    // True once the channel's state leaves "loading" within 20 s, whether it ends up "ready" or
    // "error". A channel with no state reads as an empty string, so the wait ends at once.
    bool refreshAndWait(LauncherUpdates &updates, const QString &channel)
    {
        updates.refresh(channel);
        return QTest::qWaitFor([&] {
            return updates.states().value(channel).toString() != QLatin1String("loading");
        }, 20000);
    }

    // Update folders this process left in the temporary folder.
    QStringList leftovers() const
    {
        // Matches folders named "<applicationName>-*" directly in tmp.
        return QDir(tmp.path()).entryList({QCoreApplication::applicationName() + "-*"}, QDir::Dirs);
    }

    // One installable release "v1.2.3" whose setup program is `size` bytes long.
    std::unique_ptr<LauncherUpdates> catalogWithSetup(qint64 size)
    {
        // Returns null when the refresh never leaves "loading", and the caller's QVERIFY then
        // fails.
        servePages({QJsonArray{release("v1.2.3", false, size)}});
        auto updates = makeUpdates();
        if (!refreshAndWait(*updates, "release"))
            return nullptr;
        return updates;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        server = std::make_unique<HttpsServer>();
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        // Set after the server has started, so only temporary files the code under test makes
        // later go into tmp.
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    }

    void init()
    {
        // Routes and the request log are cleared so no route or request count carries over from an
        // earlier test.
        server->clearRoutes();
        server->clearLog();
        server->route(kListPath).handler = [this](const HttpsServer::Request &request) {
            const int page = request.query().queryItemValue("page").toInt();
            // Any page outside 1..pages.size() gets "[]". For example, with one stored page,
            // page=2 answers an empty array, which ends the paging; a missing or unreadable page
            // number reads as 0 and also gets "[]".
            return HttpsServer::Response(200, page >= 1 && page <= pages.size() ? pages.at(page - 1) : "[]");
        };
        started.clear();
        quits = 0;
        starterResult = true;
    }

    void cleanup()
    {
        // Releases connections still held by stalled routes, such as the setup download in
        // cancelDownload.
        server->closeStalled();
        for (const QString &dir : leftovers())
            QDir(tmp.filePath(dir)).removeRecursively();
    }

    // Release keeps only unflagged "vX.Y.Z" tags; rc keeps only flagged "vX.Y.Z-rcN" tags. Drafts,
    // a missing "v", two or four parts, other suffixes, surrounding whitespace and the bare 42 are
    // all dropped.
    void channelsListOnlyTheirOwnTags()
    {
        servePages({QJsonArray{
            release("v1.2.0", false, 100), release("v1.10.0", false, 100), release("v1.3.0", false, 100),
            release("1.4.0", false, 100), release("v1.4", false, 100), release("v1.4.0.1", false, 100),
            release("v1.4.0-beta1", false, 100), release("v1.4.0-rc", true, 100),
            release("v2.0.0-rc1", false, 100),       // rc part, not flagged: neither channel
            release("v1.9.0", true, 100),            // flagged, no rc part: neither channel
            release("v3.0.0", false, 100, true),     // draft
            release("v1.5.0\n", false, 100), release(" v1.5.0", false, 100),
            release("v1.4.0-rc9", true, 100), release("v1.4.0-rc12", true, 100), release("v1.5.0-rc1", true, 100),
            QJsonValue(42)}});
        auto updates = makeUpdates();
        QSignalSpy changed(updates.get(), &LauncherUpdates::catalogChanged);

        QVERIFY(refreshAndWait(*updates, "release"));
        QVERIFY(refreshAndWait(*updates, "rc"));
        // An unknown channel name starts nothing and creates no state entry.
        updates->refresh("beta"); // not a channel
        QCOMPARE(updates->states().value("release").toString(), QStringLiteral("ready"));
        QCOMPARE(updates->states().value("rc").toString(), QStringLiteral("ready"));
        QVERIFY(!updates->states().contains("beta"));
        QCOMPARE(changed.count(), 4); // loading and ready, per channel
        // Sorted newest first by number, so 1.10.0 comes before 1.3.0, which a text sort would
        // reverse.
        QCOMPARE(versionsOf(updates->catalogs().value("release")), (QStringList{"1.10.0", "1.3.0", "1.2.0"}));
        QCOMPARE(versionsOf(updates->catalogs().value("rc")),
                 (QStringList{"1.5.0-rc1", "1.4.0-rc12", "1.4.0-rc9"}));
        QCOMPARE(updates->latest(), QStringLiteral("1.10.0"));

        const auto requests = server->requests();
        // Each channel reads page 1 with the entries, then page 2, which is empty and ends the
        // paging.
        QCOMPARE(requests.size(), 4); // two pages per channel
        QCOMPARE(requests.at(0).target, kListPath + "?draft=false&pre-release=false&page=1&limit=50");
        QCOMPARE(requests.at(1).target, kListPath + "?draft=false&pre-release=false&page=2&limit=50");
        QCOMPARE(requests.at(2).target, kListPath + "?draft=false&pre-release=true&page=1&limit=50");

        // Index 1 of the release list is v1.3.0, since 1.10.0 sorts first.
        const QVariantMap item = updates->catalogs().value("release").toList().at(1).toMap();
        QCOMPARE(item.keys(), (QStringList{"changelog", "date", "download", "size", "version"}));
        // The changelog link is built from the repository and the tag, not taken from the
        // CHANGELOG.md asset's URL ("/x").
        QCOMPARE(item.value("changelog").toString(), repository() + "/src/tag/v1.3.0/CHANGELOG.md");
        QCOMPARE(item.value("download").toString(), setupUrl("v1.3.0"));
        QCOMPARE(item.value("size").toLongLong(), qint64(100));
        QCOMPARE(item.value("date").toDateTime(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    }

    void setupAssetAndLatest_data()
    {
        // case_ chooses how v1.3.0 appears: without a setup asset, with one on another origin, or
        // with an empty one. "none newer" leaves out both 1.3.0 and 1.2.3.
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("expectedLatest");
        QTest::addColumn<QStringList>("installable");
        QTest::newRow("newer without setup is not latest") << "missing" << "1.2.3" << QStringList{"1.2.3", "1.1.1"};
        QTest::newRow("same name, foreign URL") << "foreign" << "1.2.3" << QStringList{"1.2.3", "1.1.1"};
        QTest::newRow("empty setup asset") << "empty" << "1.2.3" << QStringList{"1.2.3", "1.1.1"};
        // Only 1.1.1 and 1.0.0 are listed, so no listed version counts as latest and latest() is
        // empty.
        QTest::newRow("running version is newest") << "none newer" << "" << QStringList{"1.1.1", "1.0.0"};
    }
    void setupAssetAndLatest()
    {
        QFETCH(QString, case_);
        QFETCH(QString, expectedLatest);
        QFETCH(QStringList, installable);
        QJsonArray list;
        if (case_ == "missing") {
            list.append(release("v1.3.0", false, -1));
        } else if (case_ == "foreign") {
            QJsonObject r = release("v1.3.0", false, -1);
            QJsonArray assets = r.value("assets").toArray();
            // Same file name as a real setup asset, but the URL uses the server's localhost
            // address rather than its base, so it is another origin.
            assets.append(QJsonObject{{"name", "Quillmarsh-1.3.0-win64-setup.exe"},
                                      {"browser_download_url", server->localhostUrl("/corvane/Quillmarsh/releases/download/v1.3.0/Quillmarsh-1.3.0-win64-setup.exe").toString()},
                                      {"size", 100}});
            r.insert("assets", assets);
            list.append(r);
        } else if (case_ == "empty") {
            list.append(release("v1.3.0", false, 0));
        }
        if (case_ != "none newer")
            list.append(release("v1.2.3", false, 100));
        list.append(release("v1.1.1", false, 100));
        // v1.0.0 has a setup program only in the "none newer" row; elsewhere it shows the
        // no-download case next to 1.2.3 and 1.1.1.
        list.append(release("v1.0.0", false, case_ == "none newer" ? 100 : -1));
        servePages({list});

        auto updates = makeUpdates();
        QVERIFY(refreshAndWait(*updates, "release"));
        QCOMPARE(updates->latest(), expectedLatest);
        QStringList withSetup;
        for (const QVariant &v : updates->catalogs().value("release").toList()) {
            const QVariantMap item = v.toMap();
            // A release with no usable setup must also report size 0, for example the empty 1.3.0
            // asset.
            if (!item.value("download").toString().isEmpty())
                withSetup << item.value("version").toString();
            else
                QCOMPARE(item.value("size").toLongLong(), qint64(0));
        }
        QCOMPARE(withSetup, installable);
    }

    // Paging stops only at an empty page, even when every entry of an earlier page was rejected.
    void pagesRunUntilAnEmptyOne()
    {
        // Every element of page 1 is skipped; paging still goes on.
        servePages({QJsonArray{release("nope"), release("v1.0")}, QJsonArray{release("v1.2.0", false, 5)}});
        auto updates = makeUpdates();
        QVERIFY(refreshAndWait(*updates, "release"));
        QCOMPARE(versionsOf(updates->catalogs().value("release")), QStringList{"1.2.0"});
        // Pages 1 and 2 with entries, then page 3, which is empty.
        QCOMPARE(server->requestCount(kListPath), 3);

        // A page that fails drops everything of this refresh; the last good list stays.
        server->clearLog();
        servePages({QJsonArray{release("v1.3.0", false, 5)}, QJsonArray{release("v1.2.0", false, 5)}});
        // Now page 3, the point where the paging would end, answers 500, so the refresh fails
        // after two good pages.
        server->route(kListPath).handler = [this](const HttpsServer::Request &request) {
            const int page = request.query().queryItemValue("page").toInt();
            if (page == 3)
                return HttpsServer::Response(500, "oops");
            // value() falls back to "[]" for a page past the end, as the handler in init() does.
            return HttpsServer::Response(200, pages.value(page - 1, "[]"));
        };
        QSignalSpy changed(updates.get(), &LauncherUpdates::catalogChanged);
        QVERIFY(refreshAndWait(*updates, "release"));
        QCOMPARE(updates->states().value("release").toString(), QStringLiteral("error"));
        // v1.3.0 from the failed refresh is not kept; the catalog still shows the earlier list.
        QCOMPARE(versionsOf(updates->catalogs().value("release")), QStringList{"1.2.0"});
        // One change for "loading" and one for "error".
        QCOMPARE(changed.count(), 2);

        // A body that is not an array is an error too.
        server->route(kListPath).handler = {};
        server->route(kListPath) = HttpsServer::Response(200, R"({"message":"not found"})");
        QVERIFY(refreshAndWait(*updates, "release"));
        QCOMPARE(updates->states().value("release").toString(), QStringLiteral("error"));
    }

    // An empty first page is a success with an empty catalog, not an error.
    void emptyFirstPageIsReady()
    {
        servePages({});
        auto updates = makeUpdates();
        updates->refresh("release");
        // The first refresh's request is still in flight, so this call adds no second request.
        updates->refresh("release"); // ignored while loading
        QTRY_COMPARE(updates->states().value("release").toString(), QStringLiteral("ready"));
        QCOMPARE(server->requestCount(kListPath), 1);
        QCOMPARE(updates->catalogs().value("release").toList().size(), 0);
        QCOMPARE(updates->latest(), QString());
    }

    void endlessPagingStops()
    {
        // A server that ignores the page number never sends an empty page.
        server->route(kListPath).handler = [this](const HttpsServer::Request &) {
            // Every page gets the same non-empty array, so an empty page never arrives.
            return HttpsServer::Response(200, QJsonDocument(QJsonArray{release("v1.2.0", false, 5)}).toJson());
        };
        auto updates = makeUpdates();
        QVERIFY(refreshAndWait(*updates, "release"));
        QCOMPARE(updates->states().value("release").toString(), QStringLiteral("error"));
        // The refresh gives up after exactly kMaxReleasePages requests.
        QCOMPARE(server->requestCount(kListPath), LauncherUpdates::kMaxReleasePages);
        // On this error no catalog entry exists at all, not even an empty list.
        QVERIFY(!updates->catalogs().contains("release"));
    }

    void installOutcome_data()
    {
        QTest::addColumn<qint64>("servedDelta"); // bytes served minus the listed size
        QTest::addColumn<QString>("route");      // "plain", "same-origin", "cross-origin", "missing"
        QTest::addColumn<bool>("starterOk");
        QTest::addColumn<bool>("succeeds");
        // "missing" sets no route for the setup path, so the download is not found.
        QTest::newRow("exact size") << qint64(0) << "plain" << true << true;
        QTest::newRow("same-origin redirect") << qint64(0) << "same-origin" << true << true;
        QTest::newRow("one byte short") << qint64(-1) << "plain" << true << false;
        QTest::newRow("one byte over") << qint64(1) << "plain" << true << false;
        QTest::newRow("cross-origin redirect") << qint64(0) << "cross-origin" << true << false;
        QTest::newRow("not found") << qint64(0) << "missing" << true << false;
        QTest::newRow("start refused") << qint64(0) << "plain" << false << false;
    }
    void installOutcome()
    {
        QFETCH(qint64, servedDelta);
        QFETCH(QString, route);
        QFETCH(bool, starterOk);
        QFETCH(bool, succeeds);
        // 400 KiB, 409600 bytes. With servedDelta -1 the server sends 409599 bytes against a
        // listed size of 409600.
        const qint64 size = 400 * 1024;
        const QByteArray body(size + servedDelta, 'x');
        const QString setupPath = QUrl(setupUrl("v1.2.3")).path();
        if (route == "plain") {
            server->route(setupPath).body = body;
        } else if (route == "same-origin") {
            // A redirect to the server's own base URL keeps the origin; the localhostUrl target
            // below changes it and must fail.
            server->route(setupPath).redirectTo = server->url("/mirror/setup.exe").toString();
            server->route("/mirror/setup.exe").body = body;
        } else if (route == "cross-origin") {
            server->route(setupPath).redirectTo = server->localhostUrl("/mirror/setup.exe").toString();
            server->route("/mirror/setup.exe").body = body;
        }
        starterResult = starterOk;

        auto updates = catalogWithSetup(size);
        QVERIFY(updates);
        QSignalSpy installation(updates.get(), &LauncherUpdates::installationChanged);
        QSignalSpy failed(updates.get(), &LauncherUpdates::installationFailed);
        QSignalSpy progress(updates.get(), &LauncherUpdates::downloadProgressChanged);
        updates->install("release", "1.2.3");
        // install() marks the installation as running and announces it before any reply arrives.
        QVERIFY(updates->installing());
        QCOMPARE(installation.count(), 1);
        QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty() || !started.isEmpty(); }, 20000));
        // Gives signals that come after the first sign of success or failure time to arrive before
        // counting them.
        QTest::qWait(50);

        if (succeeds) {
            QCOMPARE(started.size(), 1);
            QCOMPARE(quits, 1);
            QCOMPARE(failed.count(), 0);
            // On success the launcher quits, so the only installation change is the one made at
            // the start.
            QCOMPARE(installation.count(), 1); // the launcher ends; nothing more is announced
            QCOMPARE(QFileInfo(started.first()).fileName(), QStringLiteral("Quillmarsh-1.2.3-win64-setup.exe"));
            QCOMPARE(readFile(started.first()), body);
            QCOMPARE(leftovers().size(), 1); // the setup program runs from there
            QCOMPARE(updates->downloadProgress(), 1.0);
        } else {
            // A refused start still called the starter once with the downloaded file.
            QCOMPARE(started.size(), starterOk ? 0 : 1);
            QCOMPARE(quits, 0);
            QCOMPARE(failed.count(), 1);
            // One change at the start and one at the end.
            QCOMPARE(installation.count(), 2);
            QVERIFY(!updates->installing());
            QCOMPARE(updates->downloadProgress(), -1.0);
            // Progress must have been announced at least once, even for a failure.
            QVERIFY(progress.count() >= 1);
            // Every failure removes its download folder.
            QCOMPARE(leftovers(), QStringList());
        }
    }

    void cancelDownload()
    {
        auto updates = catalogWithSetup(1000);
        QVERIFY(updates);
        // The stalled route holds the download open, so the cancel below lands mid-download.
        server->route(QUrl(setupUrl("v1.2.3")).path()).stall = true;
        QSignalSpy installation(updates.get(), &LauncherUpdates::installationChanged);
        QSignalSpy failed(updates.get(), &LauncherUpdates::installationFailed);

        // With no installation running, cancelling announces nothing.
        updates->cancelDownload(); // nothing to cancel
        QCOMPARE(installation.count(), 0);

        server->clearLog();
        updates->install("release", "1.2.3");
        QVERIFY(server->waitForRequests(1));
        // A second install while one runs makes no new request and no new folder.
        updates->install("release", "1.2.3"); // ignored while installing
        QCOMPARE(installation.count(), 1);
        QCOMPARE(leftovers().size(), 1);

        updates->cancelDownload();
        // The repeated cancel adds no third installation change.
        updates->cancelDownload();
        QTest::qWait(100);
        QCOMPARE(installation.count(), 2);
        // A cancel ends the installation without reporting a failure.
        QCOMPARE(failed.count(), 0);
        QVERIFY(!updates->installing());
        QCOMPARE(updates->downloadProgress(), -1.0);
        QCOMPARE(leftovers(), QStringList());
        QVERIFY(started.isEmpty());
        QCOMPARE(server->requestCount(QUrl(setupUrl("v1.2.3")).path()), 1);
    }

    // Destroying the object mid-download removes its folder without starting the setup program or
    // quitting.
    void destroyedMidDownloadRemovesItsFolder()
    {
        auto updates = catalogWithSetup(1000);
        QVERIFY(updates);
        server->route(QUrl(setupUrl("v1.2.3")).path()).stall = true;
        server->clearLog();
        updates->install("release", "1.2.3");
        QVERIFY(server->waitForRequests(1));
        QCOMPARE(leftovers().size(), 1);
        updates.reset();
        QTest::qWait(50);
        QCOMPARE(leftovers(), QStringList());
        QVERIFY(started.isEmpty());
        QCOMPARE(quits, 0);
    }

    void installNeedsAnInstallableRelease_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("version");
        QTest::newRow("unknown version") << "release" << "9.9.9";
        QTest::newRow("no setup program") << "release" << "1.0.0";
        // rc was never refreshed, so it has no catalog to look the version up in.
        QTest::newRow("channel not loaded") << "rc" << "1.2.3";
    }
    void installNeedsAnInstallableRelease()
    {
        QFETCH(QString, channel);
        QFETCH(QString, version);
        servePages({QJsonArray{release("v1.2.3", false, 10), release("v1.0.0", false, -1)}});
        auto updates = makeUpdates();
        QVERIFY(refreshAndWait(*updates, "release"));
        server->clearLog();
        QSignalSpy failed(updates.get(), &LauncherUpdates::installationFailed);
        QSignalSpy installation(updates.get(), &LauncherUpdates::installationChanged);
        updates->install(channel, version);
        // The failure is signalled inside install() itself, before any request, so it can be
        // counted with no wait.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(installation.count(), 0);
        QCOMPARE(server->requestCount(), 0);
        QCOMPARE(leftovers(), QStringList());
    }

    // A setup program whose file cannot be made (a listed version so long that its file name
    // passes the file system's limit) fails before the installation announces itself.
    void setupFileCannotBeOpened()
    {
        // "v" plus 300 ones and ".0.0"; the refresh accepts it as a version.
        const QString version = QString(300, '1') + ".0.0";
        servePages({QJsonArray{release("v" + version, false, 10)}});
        auto updates = makeUpdates();
        QVERIFY(refreshAndWait(*updates, "release"));
        QCOMPARE(versionsOf(updates->catalogs().value("release")), QStringList{version});
        server->clearLog();
        QSignalSpy failed(updates.get(), &LauncherUpdates::installationFailed);
        QSignalSpy installation(updates.get(), &LauncherUpdates::installationChanged);
        updates->install("release", version);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(installation.count(), 0);
        QVERIFY(!updates->installing());
        QCOMPARE(server->requestCount(), 0);
        QCOMPARE(leftovers(), QStringList());
    }

    // compareReleaseVersions is tested as strict "newer than": true one way, false the other, and
    // false for equal versions.
    void versionOrder_data()
    {
        QTest::addColumn<QString>("newer");
        QTest::addColumn<QString>("older");
        QTest::newRow("minor") << "1.10.0" << "1.9.9";
        // rc numbers compare as numbers, so rc12 is newer than rc9.
        QTest::newRow("higher rc") << "1.4.0-rc12" << "1.4.0-rc9";
        QTest::newRow("rc of a higher version") << "1.5.0-rc1" << "1.4.0-rc12";
        QTest::newRow("above running") << "1.1.2" << "1.1.1";
    }
    void versionOrder()
    {
        QFETCH(QString, newer);
        QFETCH(QString, older);
        QVERIFY(LauncherUpdates::compareReleaseVersions(newer, older));
        QVERIFY(!LauncherUpdates::compareReleaseVersions(older, newer));
        QVERIFY(!LauncherUpdates::compareReleaseVersions(newer, newer));
    }
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestLauncherUpdates)
#include "tst_launcherupdates.moc"
