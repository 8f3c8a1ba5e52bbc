/*
 * Tests JavaRuntimeService, which builds a catalogue of Java runtimes from Adoptium feature
 * releases and the Mojang runtime list, merges and orders the entries, writes them to a cache file
 * and reports to refresh callbacks. The helpers in the anonymous namespace build JSON bodies for
 * the local HTTPS test server and for the cache file. init gives each test a fresh TestHome and
 * server, and cleanup deletes them and clears any forced platform. The static parsers are fed JSON
 * text directly. Everything else goes through refresh and is checked through callbacks, signals
 * and the server's request log and counts.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "java/javaruntimeservice.h"

#include "httpsserver.h"
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

// Path of the first request, which lists the available and LTS majors; tests fail, delay or count
// this route to steer the whole fetch.
const QString kReleasesPath = QStringLiteral("/v3/info/available_releases");

// The service is expected to ask for one such path per major in available_releases; for example,
// 17 gives ".../feature_releases/17/ga".
QString featurePath(int major)
{
    return QStringLiteral("/v3/assets/feature_releases/%1/ga").arg(major);
}

// The checksum is "ab" followed by the package name, so a test can see that the entry's checksum
// comes from the package: "OpenJDK21.zip" gives "abOpenJDK21.zip". The size is always 1234 here.
QJsonObject binary(const QString &imageType, const QString &name, const QString &link,
                   const QString &arch = QStringLiteral("x64"))
{
    return QJsonObject{
        {"image_type", imageType},
        {"architecture", arch},
        {"package", QJsonObject{{"name", name}, {"link", link}, {"checksum", "ab" + name},
                                {"size", 1234}}}};
}

// Passing an empty releaseName builds a release without a name; in parsesAdoptiumReleases such a
// release yields no entry.
QJsonObject release(const QJsonObject &versionData, const QString &timestamp,
                    const QJsonArray &binaries, const QString &releaseName = QStringLiteral("rel"))
{
    return QJsonObject{{"release_name", releaseName},
                       {"timestamp", timestamp},
                       {"version_data", versionData},
                       {"binaries", binaries}};
}

// semver defaults to empty; the 22 case leaves openjdk_version empty and sets only semver, and the
// expected version comes from semver.
QJsonObject versionData(int major, const QString &openjdk, int security = 0,
                        const QString &semver = {})
{
    return QJsonObject{{"major", major}, {"openjdk_version", openjdk}, {"security", security},
                       {"semver", semver}};
}

// Compact output has no spaces, which refusesSizesOutOfRange needs to find its exact "size" marker
// text.
QByteArray json(const QJsonArray &a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }
QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// One simple Temurin release of `major` with a jdk and a jre archive.
QByteArray simpleRelease(int major, const QString &version, const QString &arch = "x64")
{
    // The version gets a "-LTS" suffix that the expected entries drop: "17.0.10+7-LTS" is expected
    // back as version "17.0.10+7" and id "temurin-jdk-17.0.10_7-x64".
    return json(QJsonArray{release(
        versionData(major, version + "-LTS"), "2024-01-16T10:00:00Z",
        QJsonArray{binary("jdk", "jdk.tar.gz", "https://example.invalid/jdk.tar.gz", arch),
                   binary("jre", "jre.tar.gz", "https://example.invalid/jre.tar.gz", arch)})});
}

// The manifest sha1 is "m" followed by the name, so "17.0.8" gives checksum "m17.0.8". The default
// release date is in 2023, so a Temurin 2024 release sorts ahead of the Mojang entry of the same
// major.
QJsonObject mojangComponent(const QString &name, const QString &url,
                            const QString &released = QStringLiteral("2023-08-09T14:05:09+00:00"))
{
    return QJsonObject{{"manifest", QJsonObject{{"url", url}, {"sha1", "m" + name}, {"size", 10}}},
                       {"version", QJsonObject{{"name", name}, {"released", released}}}};
}

// Next to the given platform member there is an empty "gamecore" member; only the member named by
// the platform key should yield entries.
QByteArray mojangList(const QString &platformKey, const QJsonObject &components)
{
    return json(QJsonObject{{platformKey, components}, {"gamecore", QJsonObject{}}});
}

// One recorded callback invocation: the success flag and the message passed to it.
struct Answer {
    bool ok = false;
    QString message;
};

// A completion callback that records its answers in order.
CompletionCallback recorder(QList<Answer> *answers)
{
    // Captures the list by pointer, so the list must outlive every refresh that may still answer.
    return [answers](bool ok, const QString &message) { answers->append({ok, message}); };
}

// One entry in the cache-file format. kind is lower-case text ("JDK" is refused), released may be
// empty to test a missing time, and url defaults to an https link.
QJsonObject cacheEntry(const QString &id, const QString &kind, int major, const QString &version,
                       const QString &released, const QString &url = "https://example.invalid/a")
{
    return QJsonObject{{"id", id},          {"kind", kind},       {"major", major},
                       {"version", version}, {"component", ""},    {"released", released},
                       {"url", url},         {"checksum", "00"},   {"size", 1},
                       {"archive", "zip"},   {"architecture", "x64"}, {"lts", true}};
}

// fetchedAt decides freshness: the tests treat 1 hour old and a time in the future as fresh, and
// 25 hours or 2 days old as stale. A platform other than this machine's key makes the service
// ignore the file.
bool writeCache(const QJsonArray &entries, const QDateTime &fetchedAt,
                const QString &platform = Platform::mojangPlatformKey())
{
    return writeFile(Paths::javaCatalogCacheFile(),
                     json(QJsonObject{{"fetchedAt", fetchedAt.toString(Qt::ISODate)},
                                      {"platform", platform},
                                      {"entries", entries}}));
}

} // namespace

// Test cases covering parsing, fetching, merging, caching, ordering and picking the best entry,
// each run against a local server and home.
class TestJavaRuntimeService : public QObject
{
    Q_OBJECT

private:
    // Created in init and deleted in cleanup, so each test starts with a server that has no routes
    // and no request log.
    HttpsServer *m_server = nullptr;
    // Created in init and deleted in cleanup; the cache-file tests write into it through
    // Paths::javaCatalogCacheFile().
    TestHome *m_home = nullptr;

    // Routes of a healthy catalogue: Adoptium 17 and 21, Mojang gamma (17) and delta (21).
    void serveHealthyCatalogue()
    {
        // Two majors, so the service is expected to make one feature-release request each for 17
        // and 21.
        m_server->route(kReleasesPath).body =
            R"({"available_releases":[17,21],"available_lts_releases":[17,21]})";
        m_server->route(featurePath(17)).body = simpleRelease(17, "17.0.10+7");
        m_server->route(featurePath(21)).body = simpleRelease(21, "21.0.2+13");
        // The Mojang list is keyed by this machine's platform key, so it yields a gamma (17) entry
        // and a delta (21) entry.
        m_server->route(JavaRuntimeService::mojangRuntimeListPath()).body = mojangList(
            Platform::mojangPlatformKey(),
            QJsonObject{{"java-runtime-gamma",
                         QJsonArray{mojangComponent("17.0.8", "https://example.invalid/g.json")}},
                        {"java-runtime-delta",
                         QJsonArray{mojangComponent("21.0.3", "https://example.invalid/d.json")}}});
    }

    std::unique_ptr<JavaRuntimeService> makeService()
    {
        // Points the active endpoints at this test's server before the service exists, so every
        // request it makes reaches m_server.
        Endpoints::setActive(endpointsAt(m_server->base()));
        auto service = std::make_unique<JavaRuntimeService>();
        return service;
    }

    static bool waitIdle(JavaRuntimeService &service)
    {
        // Spins the event loop until no fetch is open; returns false after 10 seconds, which
        // callers turn into a failure with QVERIFY.
        return QTest::qWaitFor([&] { return !service.isRefreshing(); }, 10000);
    }

private slots:
    void initTestCase()
    {
        // Messages are localized; failedSourcesReachTheCallback and arm64AsksForX64Builds match
        // English text, so English must be loaded before any test runs.
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        m_home = new TestHome;
        m_server = new HttpsServer;
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        // Undoes Platform::force from data-driven rows, so later tests see the real machine again.
        Platform::resetForced();
        delete m_server;
        delete m_home;
    }

    // Expected filtering and mapping: the .msi package, the "testimage" and "java" image types,
    // the plain http link, the unnamed 17 release and major 0 all yield nothing. The archive type
    // comes from the lower-cased extension ("TAR.GZ" becomes "tar.gz"). The id is
    // temurin-kind-version-arch, with '+' replaced by '_'. Major 8 is written as "8u432" from its
    // security number. The aarch64 binary is kept, so the parser does not filter by architecture.
    void parsesAdoptiumReleases()
    {
        const QJsonArray releases{
            release(versionData(21, "21.0.2+13-LTS"), "2024-01-16T22:45:23Z",
                    QJsonArray{binary("jdk", "OpenJDK21.zip", "https://h.invalid/21.zip"),
                               binary("jre", "OpenJDK21.TAR.GZ", "https://h.invalid/21.tgz"),
                               binary("jdk", "OpenJDK21.ZIP", "https://h.invalid/21b.zip", "aarch64"),
                               binary("jdk", "OpenJDK21.msi", "https://h.invalid/21.msi"),
                               binary("testimage", "test.zip", "https://h.invalid/t.zip"),
                               binary("java", "j.zip", "https://h.invalid/j.zip"),
                               binary("jdk", "plain.zip", "http://h.invalid/plain.zip")}),
            release(versionData(8, "1.8.0_432-b06", 432), "2024-10-01T00:00:00Z",
                    QJsonArray{binary("jre", "jre8.zip", "https://h.invalid/8.zip")}),
            release(versionData(22, "", 0, "22.0.1+8.0.LTS"), "2024-04-01T00:00:00Z",
                    QJsonArray{binary("jdk", "jdk22.tar.gz", "https://h.invalid/22.tgz")}),
            release(versionData(17, "17.0.1"), "2024-01-01T00:00:00Z",
                    QJsonArray{binary("jdk", "x.zip", "https://h.invalid/x.zip")}, QString()),
            release(versionData(0, "0.0"), "2024-01-01T00:00:00Z",
                    QJsonArray{binary("jdk", "x.zip", "https://h.invalid/x.zip")})};

        // The second argument lists the LTS majors: 8 and 21 are marked lts, while 22 is not, even
        // though its semver text ends in LTS.
        const auto entries = JavaRuntimeService::parseAdoptiumReleases(json(releases), {8, 21});
        QStringList got;
        for (const JavaCatalogEntry &e : entries)
            got << QStringLiteral("%1|%2|%3|%4|%5|%6").arg(e.id, e.version, e.archive, e.architecture,
                                                         e.lts ? "lts" : "-", e.url.toString());
        const QStringList expected{
            "temurin-jdk-21.0.2_13-x64|21.0.2+13|zip|x64|lts|https://h.invalid/21.zip",
            "temurin-jre-21.0.2_13-x64|21.0.2+13|tar.gz|x64|lts|https://h.invalid/21.tgz",
            "temurin-jdk-21.0.2_13-aarch64|21.0.2+13|zip|aarch64|lts|https://h.invalid/21b.zip",
            "temurin-jre-8u432-x64|8u432|zip|x64|lts|https://h.invalid/8.zip",
            "temurin-jdk-22.0.1_8.0.LTS-x64|22.0.1+8.0.LTS|tar.gz|x64|-|https://h.invalid/22.tgz"};
        QCOMPARE(got, expected);
        QCOMPARE(entries.first().kind, JavaKind::Jdk);
        QCOMPARE(entries.first().checksum, QStringLiteral("abOpenJDK21.zip"));
        QCOMPARE(entries.first().size, qint64(1234));
        QCOMPARE(entries.first().released, QDateTime(QDate(2024, 1, 16), QTime(22, 45, 23), Qt::UTC));
        // A JSON object instead of an array yields no entries.
        QVERIFY(JavaRuntimeService::parseAdoptiumReleases("{}", {}).isEmpty());
    }

    void parsesMojangRuntimes_data()
    {
        // Runs on the real platform and on a forced Windows x86_64, building the list with
        // whichever platform key is active.
        QTest::addColumn<bool>("forceWindows");
        QTest::newRow("this machine") << false;
        QTest::newRow("windows x64") << true;
    }

    void parsesMojangRuntimes()
    {
        QFETCH(bool, forceWindows);
        if (forceWindows)
            Platform::force(Platform::Os::Windows, QStringLiteral("x86_64"));
        const QJsonObject components{
            {"minecraft-java-exe", QJsonArray{mojangComponent("1.0", "https://h.invalid/exe.json")}},
            {"jre-legacy", QJsonArray{mojangComponent("8u51", "https://h.invalid/legacy.json")}},
            {"java-runtime-gamma", QJsonArray{mojangComponent("17.0.8", "https://h.invalid/g.json"),
                                              mojangComponent("17.0.1", "https://h.invalid/old.json")}},
            {"java-runtime-delta", QJsonArray{mojangComponent("21", "https://h.invalid/d.json")}},
            {"java-runtime-odd", QJsonArray{mojangComponent("beta", "https://h.invalid/o.json")}},
            {"java-runtime-plain", QJsonArray{mojangComponent("17.0.2", "http://h.invalid/p.json")}},
            {"java-runtime-empty", QJsonArray{}}};
        // Expected: minecraft-java-exe, the "beta" version with no major, the http manifest and
        // the empty array all yield nothing. jre-legacy gets major 8 from "8u51", and gamma's
        // second element (old.json) is ignored.
        const auto entries = JavaRuntimeService::parseMojangRuntimes(
            mojangList(Platform::mojangPlatformKey(), components));
        QStringList got;
        for (const JavaCatalogEntry &e : entries)
            got << QStringLiteral("%1|%2|%3|%4").arg(e.id).arg(e.major).arg(e.version, e.url.toString());
        // Members in name order; only the first element of each counts.
        QCOMPARE(got, (QStringList{"mojang-java-runtime-delta|21|21|https://h.invalid/d.json",
                                   "mojang-java-runtime-gamma|17|17.0.8|https://h.invalid/g.json",
                                   "mojang-jre-legacy|8|8u51|https://h.invalid/legacy.json"}));
        // Index 1 is gamma in name order (delta, gamma, jre-legacy).
        const JavaCatalogEntry &e = entries.at(1);
        QCOMPARE(e.kind, JavaKind::Java);
        QCOMPARE(e.archive, QStringLiteral("mojang"));
        QCOMPARE(e.checksum, QStringLiteral("m17.0.8"));
        QCOMPARE(e.component, QStringLiteral("java-runtime-gamma"));
        // The architecture comes from the platform, since the list itself carries none; Mojang
        // entries are never marked lts.
        QCOMPARE(e.architecture, Platform::cpuArchitecture());
        QVERIFY(!e.lts);
        // Another platform's member is not this machine's.
        QVERIFY(JavaRuntimeService::parseMojangRuntimes(mojangList("no-such-os", components)).isEmpty());
    }

    void fetchesMergesAndCaches()
    {
        serveHealthyCatalogue();
        auto service = makeService();
        // Both spies are attached before refresh so the change signals of the first fetch are
        // counted.
        QSignalSpy refreshing(service.get(), &JavaRuntimeService::refreshingChanged);
        QSignalSpy changed(service.get(), &JavaRuntimeService::catalogChanged);
        QList<Answer> answers;
        service->refresh(recorder(&answers));
        // Right after refresh returns, isRefreshing already reports a fetch that completes later.
        QVERIFY(service->isRefreshing());
        QVERIFY(waitIdle(*service));
        QCOMPARE(answers.size(), 1);
        QVERIFY(answers.first().ok);
        QCOMPARE(answers.first().message, QString());
        // Two refreshingChanged signals (start and end of the fetch) and one catalogChanged for
        // the merged result.
        QCOMPARE(refreshing.size(), 2);
        QCOMPARE(changed.size(), 1);

        // The feature-release query names this machine's Adoptium OS and architecture.
        const QUrlQuery query = m_server->lastRequest(featurePath(21)).query();
        // QUrlQuery::toString keeps insertion order, so this exact-text check also fixes the order
        // in which the service adds the query items.
        QCOMPARE(query.toString(),
                 QStringLiteral("architecture=%1&heap_size=normal&jvm_impl=hotspot&os=%2&page=0"
                                "&page_size=3&project=jdk&sort_method=DEFAULT&sort_order=DESC"
                                "&vendor=eclipse")
                     .arg(Platform::adoptiumArchitecture(), Platform::adoptiumOs()));

        QStringList ids;
        for (const JavaCatalogEntry &e : service->entries())
            ids << e.id;
        // Larger major first, then the later release (Temurin 2024 before Mojang 2023).
        QCOMPARE(ids, (QStringList{"temurin-jdk-21.0.2_13-x64", "temurin-jre-21.0.2_13-x64",
                                   "mojang-java-runtime-delta", "temurin-jdk-17.0.10_7-x64",
                                   "temurin-jre-17.0.10_7-x64", "mojang-java-runtime-gamma"}));
        // Two jre entries, one per Temurin major; Mojang entries are of kind Java.
        QCOMPARE(service->entriesOfKind(JavaKind::Jre).size(), 2);
        QCOMPARE(service->findEntry("temurin-jdk-17.0.10_7-x64")->version, QStringLiteral("17.0.10+7"));
        // Ids are matched case-sensitively.
        QVERIFY(!service->findEntry("TEMURIN-jdk-17.0.10_7-x64"));
        // Gamma is also major 17, but the jdk outranks it, as picksTheBestEntryForAMajor shows in
        // detail.
        QCOMPARE(service->bestEntryForMajor(17)->id, QStringLiteral("temurin-jdk-17.0.10_7-x64"));

        // A second service in the same home answers from the cache file without a request.
        const int requestsBefore = m_server->requestCount();
        auto second = makeService();
        QSignalSpy secondChanged(second.get(), &JavaRuntimeService::catalogChanged);
        QList<Answer> cached;
        second->refresh(recorder(&cached));
        // catalogChanged fires inside refresh when the cache is loaded, while the callback waits
        // for the event loop.
        QCOMPARE(secondChanged.size(), 1);
        QVERIFY(cached.isEmpty()); // answered on the next loop turn, not inside the call
        QTRY_COMPARE(cached.size(), 1);
        QVERIFY(cached.first().ok);
        QCOMPARE(cached.first().message, QString());
        // All six entries survive the write and read, including the Mojang manifest checksum.
        QCOMPARE(second->entries().size(), 6);
        QCOMPARE(second->findEntry("mojang-java-runtime-gamma")->checksum, QStringLiteral("m17.0.8"));
        second->refresh({}); // fresh and no callback: nothing at all
        QTest::qWait(20);
        QVERIFY(!second->isRefreshing());
        QCOMPARE(m_server->requestCount(), requestsBefore);
    }

    void queuesCallersDuringOneFetch()
    {
        serveHealthyCatalogue();
        // The 200 ms delay keeps the first fetch open while the next two calls arrive.
        m_server->route(kReleasesPath).delayMs = 200;
        auto service = makeService();
        QList<int> order;
        // Three refreshes during one fetch: the callbacks run in call order once it ends, the call
        // without a callback adds none, and each source is requested only once.
        service->refresh([&](bool ok, const QString &) { order << (ok ? 1 : -1); }, true);
        service->refresh([&](bool ok, const QString &) { order << (ok ? 2 : -2); }, true);
        service->refresh({}, true);
        QVERIFY(waitIdle(*service));
        QCOMPARE(order, (QList<int>{1, 2}));
        QCOMPARE(m_server->requestCount(kReleasesPath), 1);
        QCOMPARE(m_server->requestCount(JavaRuntimeService::mojangRuntimeListPath()), 1);
        // The count of open requests falls to zero only after every feature request.
        QCOMPARE(m_server->requestCount(featurePath(17)), 1);
        QCOMPARE(m_server->requestCount(featurePath(21)), 1);
    }

    void staleOrForeignCacheIsFetchedAgain_data()
    {
        // ageHours is subtracted from now for fetchedAt; a negative value puts the cache in the
        // future.
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("fetches");
        QTest::newRow("fresh") << 1 << Platform::mojangPlatformKey() << false;
        QTest::newRow("stale") << 25 << Platform::mojangPlatformKey() << true;
        QTest::newRow("in the future") << -5 << Platform::mojangPlatformKey() << false;
        // A fresh cache of another platform is still refetched.
        QTest::newRow("other platform") << 1 << QStringLiteral("mac-os-arm64") << true;
    }

    void staleOrForeignCacheIsFetchedAgain()
    {
        QFETCH(int, ageHours);
        QFETCH(QString, platform);
        QFETCH(bool, fetches);
        serveHealthyCatalogue();
        // The cached entry has no release time; it is used only to see whether the cache was
        // loaded.
        QVERIFY(writeCache(QJsonArray{cacheEntry("cached-17", "jdk", 17, "17.0.1", "")},
                           QDateTime::currentDateTimeUtc().addSecs(-3600 * ageHours), platform));
        auto service = makeService();
        QList<Answer> answers;
        service->refresh(recorder(&answers));
        // Whether a fetch started is visible right after refresh returns; a fresh cache of this
        // platform answers without one.
        QCOMPARE(service->isRefreshing(), fetches);
        // The cache is loaded synchronously whenever its platform matches, even if stale; a
        // foreign cache is never loaded.
        QCOMPARE(service->findEntry("cached-17").has_value(), platform == Platform::mojangPlatformKey());
        // QTRY because a cache-only answer arrives on a later event-loop turn.
        QTRY_COMPARE(answers.size(), 1);
        QVERIFY(waitIdle(*service));
        QCOMPARE(m_server->requestCount(kReleasesPath), fetches ? 1 : 0);
        // A fetch that delivered replaces the catalogue whole.
        QCOMPARE(service->findEntry("cached-17").has_value(), !fetches);
    }

    void failedSourcesReachTheCallback_data()
    {
        // Each row sets which sources fail and whether a stale cache exists, then gives the
        // expected ok flag, the message keys and the number of entries kept.
        QTest::addColumn<bool>("adoptiumFails");
        QTest::addColumn<bool>("mojangFails");
        QTest::addColumn<bool>("cacheHeld");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("messageKeys");
        QTest::addColumn<int>("entries");
        // Mojang alone failing still counts as success: the four Temurin entries stay and one
        // error message is reported.
        QTest::newRow("mojang down") << false << true << false << true
                                     << QStringList{"java.error.mojangRuntimesFailed"} << 4;
        QTest::newRow("both down, nothing held")
            << true << true << false << false
            << QStringList{"java.error.versionsFetchFailed", "java.error.mojangRuntimesFailed"} << 0;
        // When both sources fail, a held cache turns the answer into success and keeps its single
        // entry.
        QTest::newRow("both down, cache held")
            << true << true << true << true
            << QStringList{"java.error.versionsFetchFailed", "java.error.mojangRuntimesFailed"} << 1;
        // No source fails, but none delivers an entry, so the stale cache is kept and the message
        // says the catalogue came from the cache.
        QTest::newRow("nothing delivered, cache held")
            << false << false << true << true << QStringList{"java.status.catalogFromCache"} << 1;
    }

    void failedSourcesReachTheCallback()
    {
        QFETCH(bool, adoptiumFails);
        QFETCH(bool, mojangFails);
        QFETCH(bool, cacheHeld);
        QFETCH(bool, ok);
        QFETCH(QStringList, messageKeys);
        QFETCH(int, entries);
        serveHealthyCatalogue();
        if (adoptiumFails)
            m_server->route(kReleasesPath) = HttpsServer::Response(500, "down");
        if (mojangFails)
            m_server->route(JavaRuntimeService::mojangRuntimeListPath()) = HttpsServer::Response(503);
        if (cacheHeld) {
            QVERIFY(writeCache(QJsonArray{cacheEntry("cached-17", "jdk", 17, "17.0.1", "")},
                               QDateTime::currentDateTimeUtc().addDays(-2)));
            if (!adoptiumFails) {
                // Answers without any usable entry and without an error.
                m_server->route(featurePath(17)) = HttpsServer::Response(404);
                m_server->route(featurePath(21)).body = "[]";
                m_server->route(JavaRuntimeService::mojangRuntimeListPath()).body = "{}";
            }
        }
        auto service = makeService();
        QList<Answer> answers;
        service->refresh(recorder(&answers));
        QVERIFY(waitIdle(*service));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().ok, ok);
        // One message per failed request, joined in the order the requests ended.
        const QStringList parts = answers.first().message.split(QStringLiteral("; "));
        QCOMPARE(parts.size(), messageKeys.size());
        for (const QString &key : messageKeys) {
            // Each key is matched by prefix against any part, so the check does not depend on
            // which request ended first.
            const QString prefix = textStem(key);
            QVERIFY2(std::any_of(parts.begin(), parts.end(),
                                 [&](const QString &part) { return part.startsWith(prefix); }),
                     qPrintable(answers.first().message));
        }
        QCOMPARE(service->entries().size(), entries);
        // With Mojang down, every remaining entry must come from Temurin.
        if (entries == 4) {
            for (const JavaCatalogEntry &e : service->entries())
                QVERIFY(e.id.startsWith(QLatin1String("temurin-")));
        }
    }

    void arm64AsksForX64Builds_data()
    {
        // Rows: the forced OS, the status and body of the aarch64 request, the number of x64
        // requests expected, the expected entry architecture and whether an error message is
        // expected.
        QTest::addColumn<int>("os");
        QTest::addColumn<int>("armStatus");
        QTest::addColumn<QByteArray>("armBody");
        QTest::addColumn<int>("x64Requests");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<bool>("error");
        const int windows = int(Platform::Os::Windows);
        const int onLinux = int(Platform::Os::Linux);
        // On Windows arm64, a 404 or an empty list for aarch64 leads to exactly one x64 request; a
        // 500 leads to none and to an error.
        QTest::newRow("windows, 404") << windows << 404 << QByteArray("nope") << 1 << "x64" << false;
        QTest::newRow("windows, empty 200") << windows << 200 << QByteArray("[]") << 1 << "x64" << false;
        QTest::newRow("windows, 500") << windows << 500 << QByteArray("bad") << 0 << "" << true;
        // When aarch64 builds exist, no x64 request is made and the entries are aarch64.
        QTest::newRow("windows, arm build")
            << windows << 200 << simpleRelease(17, "17.0.10+7", "aarch64") << 0 << "aarch64" << false;
        // x64 Java cannot run on arm64 Linux: no fallback there.
        QTest::newRow("linux, 404") << onLinux << 404 << QByteArray("nope") << 0 << "" << false;
    }

    void arm64AsksForX64Builds()
    {
        QFETCH(int, os);
        QFETCH(int, armStatus);
        QFETCH(QByteArray, armBody);
        QFETCH(int, x64Requests);
        QFETCH(QString, arch);
        QFETCH(bool, error);
        // The real OS is replaced for this test and restored in cleanup.
        Platform::force(Platform::Os(os), QStringLiteral("arm64"));
        m_server->route(kReleasesPath).body = R"({"available_releases":[17],"available_lts_releases":[17]})";
        // One route serves both architectures and tells them apart by the query. The x64 answer is
        // a 404, which counts as no builds and not as an error, so only an aarch64 500 can produce
        // the error text.
        m_server->route(featurePath(17)).handler = [&](const HttpsServer::Request &r) {
            if (r.query().queryItemValue("architecture") == QLatin1String("aarch64"))
                return HttpsServer::Response(armStatus, armBody);
            return HttpsServer::Response(404, "never x64 twice"); // the x64 answer: no builds
        };
        // An empty Mojang list, so every entry must come from Adoptium.
        m_server->route(JavaRuntimeService::mojangRuntimeListPath()).body = "{}";
        auto service = makeService();
        QList<Answer> answers;
        service->refresh(recorder(&answers));
        QVERIFY(waitIdle(*service));
        QCOMPARE(answers.size(), 1);
        int x64 = 0;
        // Counts the x64 feature requests in the server's request log.
        for (const HttpsServer::Request &r : m_server->requests()) {
            if (r.path() == featurePath(17) && r.query().queryItemValue("architecture") == "x64")
                ++x64;
        }
        QCOMPARE(x64, x64Requests);
        // The message is matched in English, loaded in initTestCase.
        QCOMPARE(answers.first().message.contains(QStringLiteral("Could not fetch Java 17 builds")), error);
        // Checks the architecture only in rows where aarch64 builds were delivered.
        if (!arch.isEmpty() && x64Requests == 0) {
            QVERIFY(!service->entries().isEmpty());
            QCOMPARE(service->entries().first().architecture, arch);
        }
    }

    void picksTheBestEntryForAMajor_data()
    {
        // Each row writes a fresh cache and asks for one major; expected is the id picked, or
        // empty for none.
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<int>("wanted");
        QTest::addColumn<QString>("expected");
        const QString t1 = "2024-01-01T00:00:00Z";
        const QString t2 = "2024-06-01T00:00:00Z";
        // jdk wins over java and jre although it is the oldest release, so kind outranks release
        // time.
        QTest::newRow("jdk before java before jre")
            << QJsonArray{cacheEntry("jre17", "jre", 17, "17.0.9", t2),
                          cacheEntry("java17", "java", 17, "17.0.9", t2),
                          cacheEntry("jdk17", "jdk", 17, "17.0.9", t1)}
            << 17 << "jdk17";
        // A jre of major 17 beats a java of major 21 for wanted 17: the smallest sufficient major
        // outranks kind.
        QTest::newRow("smallest major that suffices")
            << QJsonArray{cacheEntry("java21", "java", 21, "21", t2),
                          cacheEntry("jre17", "jre", 17, "17.0.9", t1)}
            << 17 << "jre17";
        // Within a major and kind, the later release wins even with the smaller version text.
        QTest::newRow("later release wins")
            << QJsonArray{cacheEntry("old", "jdk", 21, "21.0.9", t1),
                          cacheEntry("new", "jdk", 21, "21.0.1", t2)}
            << 21 << "new";
        QTest::newRow("equal times: greater version text")
            << QJsonArray{cacheEntry("a", "jdk", 21, "21.0.1", t1),
                          cacheEntry("b", "jdk", 21, "21.0.2", t1)}
            << 21 << "b";
        // When one side has no time, the greater version text wins: "21.0.3" beats "21.0.2".
        QTest::newRow("missing time: greater version text")
            << QJsonArray{cacheEntry("a", "jdk", 21, "21.0.3", t1),
                          cacheEntry("b", "jdk", 21, "21.0.2", "")}
            << 21 << "a";
        QTest::newRow("nothing new enough")
            << QJsonArray{cacheEntry("a", "jdk", 17, "17", t1)} << 21 << "";
        // A wanted major of 0 picks nothing, even though an entry exists.
        QTest::newRow("zero wants nothing")
            << QJsonArray{cacheEntry("a", "jdk", 17, "17", t1)} << 0 << "";
    }

    void picksTheBestEntryForAMajor()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(int, wanted);
        QFETCH(QString, expected);
        // A fresh cache of this platform, so refresh({}) loads it synchronously without touching
        // the server.
        QVERIFY(writeCache(entries, QDateTime::currentDateTimeUtc()));
        auto service = makeService();
        service->refresh({});
        QVERIFY(!service->isRefreshing());
        const auto best = service->bestEntryForMajor(wanted);
        QCOMPARE(best ? best->id : QString(), expected);
    }

    // Sizes as the JSON text gives them: only whole numbers from 0 to 2^53 are sizes; the rest
    // refuses the entry, from the Adoptium answer and from the cache alike.
    void refusesSizesOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("sizeText"); // empty: no "size" member
        QTest::addColumn<bool>("kept");
        QTest::addColumn<qint64>("size");
        QTest::newRow("missing") << QByteArray() << true << qint64(0);
        QTest::newRow("0") << QByteArray("0") << true << qint64(0);
        QTest::newRow("2^53") << QByteArray("9007199254740992") << true << (qint64(1) << 53);
        QTest::newRow("written as a double") << QByteArray("1234.0") << true << qint64(1234);
        QTest::newRow("-1") << QByteArray("-1") << false << qint64(0);
        QTest::newRow("2^53+1") << QByteArray("9007199254740993") << false << qint64(0);
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("1e30") << QByteArray("1e30") << false << qint64(0);
        QTest::newRow("-1e30") << QByteArray("-1e30") << false << qint64(0);
        QTest::newRow("fraction") << QByteArray("0.5") << false << qint64(0);
        QTest::newRow("text") << QByteArray("\"abc\"") << false << qint64(0);
        QTest::newRow("text NaN") << QByteArray("\"NaN\"") << false << qint64(0);
        QTest::newRow("text number") << QByteArray("\"1234\"") << false << qint64(0);
        QTest::newRow("true") << QByteArray("true") << false << qint64(0);
        QTest::newRow("object") << QByteArray("{}") << false << qint64(0);
    }

    void refusesSizesOutOfRange()
    {
        QFETCH(QByteArray, sizeText);
        QFETCH(bool, kept);
        QFETCH(qint64, size);
        // The raw text goes in place of a marker, so the parser sees exactly these digits.
        const auto withSize = [&](QByteArray body) {
            // The placeholder string "@" makes the compact JSON contain exactly this text;
            // replacing it inserts the raw size text, or an unrelated member so that no "size"
            // member exists.
            const QByteArray marker = "\"size\":\"@\"";
            Q_ASSERT(body.contains(marker));
            return body.replace(marker, sizeText.isEmpty() ? QByteArray("\"other\":0")
                                                           : "\"size\":" + sizeText);
        };

        QJsonObject jdk = binary("jdk", "jdk.zip", "https://h.invalid/jdk.zip");
        // toObject returns a copy, so the changed package must be inserted back into jdk.
        QJsonObject package = jdk.value("package").toObject();
        package.insert("size", "@");
        jdk.insert("package", package);
        const QByteArray adoptium = withSize(json(QJsonArray{
            release(versionData(21, "21.0.2+13-LTS"), "2024-01-16T22:45:23Z", QJsonArray{jdk})}));
        // Major 21 is listed as LTS; only the size decides whether the entry is kept.
        const auto parsed = JavaRuntimeService::parseAdoptiumReleases(adoptium, {21});
        QCOMPARE(parsed.size(), kept ? 1 : 0);
        if (kept)
            QCOMPARE(parsed.first().size, size);

        // The same size text goes into a cache entry next to a well-formed one, so refusal applies
        // per entry and not to the whole file.
        QJsonObject cached = cacheEntry("sized", "jdk", 17, "17.0.1", "2024-01-01T00:00:00Z");
        cached.insert("size", "@");
        const QByteArray cache = withSize(json(QJsonObject{
            {"fetchedAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
            {"platform", Platform::mojangPlatformKey()},
            {"entries", QJsonArray{cached, cacheEntry("plain", "jdk", 21, "21", "2024-01-01T00:00:00Z")}}}));
        QVERIFY(writeFile(Paths::javaCatalogCacheFile(), cache));
        auto service = makeService();
        service->refresh({});
        QCOMPARE(service->entries().size(), kept ? 2 : 1); // the well-formed entry stays
        QCOMPARE(service->findEntry("sized").has_value(), kept);
        if (kept)
            QCOMPARE(service->findEntry("sized")->size, size);
        QCOMPARE(m_server->requestCount(), 0); // a fresh cache: nothing fetched
    }

    void cacheKeepsOnlyUsableEntriesAndLaterDuplicates()
    {
        // Holds two entries with the same id, an http link, an upper-case kind and major 0.
        QVERIFY(writeCache(QJsonArray{cacheEntry("dup", "jdk", 17, "17.0.1", "2024-01-01T00:00:00Z"),
                                      cacheEntry("dup", "jre", 11, "11.0.1", "2024-01-01T00:00:00Z"),
                                      cacheEntry("http", "jdk", 21, "21", "", "http://x.invalid/a"),
                                      cacheEntry("badkind", "JDK", 21, "21", ""),
                                      cacheEntry("nomajor", "jdk", 0, "0", "")},
                           QDateTime::currentDateTimeUtc()));
        auto service = makeService();
        service->refresh({});
        // Both "dup" entries stay in the list; the http, upper-case-kind and zero-major entries
        // are refused.
        QCOMPARE(service->entries().size(), 2);
        // Catalogue order puts 17 before 11, so the index keeps the 11 entry for "dup".
        QCOMPARE(service->findEntry("dup")->major, 11);
    }
};

// A Qt core application without a GUI; its event loop carries the network replies and the queued
// callbacks.
QTEST_GUILESS_MAIN(TestJavaRuntimeService)
#include "tst_javaruntimeservice.moc"
