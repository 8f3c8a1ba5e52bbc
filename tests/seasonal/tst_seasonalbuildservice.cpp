// The seasonal catalogue against the local HTTPS server: validation, order, caching per
// address, shared requests and the failures the window shows.
#include "builds/seasonalbuildservice.h"
#include "core/localization.h"
#include "core/paths.h"
#include "httpsserver.h"
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Sixty-four lower-case hex digits, the form the service keeps a SHA-256 digest in;
// fieldsAreReadAndNormalised expects an upper-case digest to come back as this exact string.
const QString kDigest = QString(64, u'a');

// Holds what the refresh callback received. `called` separates "answered with failure" from "never
// answered", so a test can tell a refused catalogue from a hang.
struct Outcome
{
    bool called = false;
    bool ok = false;
    QString message;
};


// The format is taken as a QJsonValue rather than an int so that callers can also pass fractional,
// textual or missing values. Entries go in unchanged and in the given order.
QByteArray catalogue(const QJsonArray &entries, const QJsonValue &format = 1)
{
    QJsonObject document;
    document.insert(QStringLiteral("formatVersion"), format);
    document.insert(QStringLiteral("builds"), entries);
    return QJsonDocument(document).toJson();
}

// Reduces builds to their ids, in the service's order, so one QCOMPARE can check both the contents
// and the order of the list.
QStringList idsOf(const QList<SeasonalBuild> &builds)
{
    QStringList ids;
    for (const SeasonalBuild &b : builds)
        ids << b.id;
    return ids;
}

} // namespace

// The HTTPS server is started once and shared. Each test gets a new TestHome in init(), so a cache
// file written by one test is never seen by the next, and the server's routes and request log are
// cleared at the same point.
class TestSeasonalBuildService : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<TestHome> home;

    // A valid entry whose pack lives on the test server.
    QJsonObject entry(const QString &id, const QString &name = QStringLiteral("Season"),
                      const QString &start = QStringLiteral("2024-06-01"), const QString &end = QString())
    {
        // The archive URL is built from this server's own origin because the validation rows
        // refuse any other scheme, host or port.
        QJsonObject archive{{"url", server->url("/packs/" + id + ".zip").toString()},
                            {"size", 1234},
                            {"sha256", kDigest}};
        // Every field the service requires is present, so a changed entry is dropped only because
        // of the one field that a test alters.
        QJsonObject e{{"id", id},
                      {"name", name},
                      {"revision", 3},
                      {"minecraftVersion", "1.20.1"},
                      {"loader", "fabric"},
                      {"loaderVersion", "0.15.0"},
                      {"seasonStart", start},
                      {"archive", archive}};
        // An empty end leaves the key out entirely, which is how the catalogue marks an open
        // season.
        if (!end.isEmpty())
            e.insert("seasonEnd", end);
        return e;
    }

    // The callback captures the shared_ptr by value, so `outcome` stays valid even if the service
    // calls it after a time-out has already returned. A synchronous answer is reported as
    // called-but-not-ok with a marker message, so any test that checks `ok` fails and prints the
    // reason.
    static Outcome refreshAndWait(SeasonalBuildService &service, bool force = false)
    {
        auto outcome = std::make_shared<Outcome>();
        service.refresh([outcome](bool ok, const QString &message) {
            outcome->called = true;
            outcome->ok = ok;
            outcome->message = message;
        }, force);
        // Never answered from inside the call itself.
        if (outcome->called)
            return {true, false, QStringLiteral("<called synchronously>")};
        // qWaitFor runs the event loop, which the network reply needs in order to arrive. Ten
        // seconds is far above the longest server delay these tests set (300 ms).
        if (!QTest::qWaitFor([&] { return outcome->called; }, 10000))
            return {false, false, QStringLiteral("<no answer>")};
        return *outcome;
    }

private slots:
    void initTestCase()
    {
        // The catalogue must be loaded before the _data functions run, because the expected error
        // texts are built with Localization::tr.
        QVERIFY(Localization::instance()->load());
        server = std::make_unique<HttpsServer>();
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
    }

    void init()
    {
        home = std::make_unique<TestHome>();
        server->clearRoutes();
        server->clearLog();
    }

    void cleanup() { home.reset(); }

    // Each row changes one field of an otherwise valid entry and says whether that entry survives.
    // The rows show that a missing size and an unreadable or differently formatted date still keep
    // the entry, a revision of 2.0 counts as an integer, and an empty loader is accepted even
    // while loaderVersion is set.
    void entryValidation_data()
    {
        QTest::addColumn<QString>("key");      // "archive/<key>" reaches into the archive object
        QTest::addColumn<QByteArray>("value"); // JSON; empty removes the key; %ORIGIN% = server
        QTest::addColumn<bool>("kept");

        // The lengths sit on both sides of the limits the rows expect: an id of 64 characters is
        // kept and one of 65 is dropped; a minecraftVersion of 128 characters is kept and one of
        // 129 is dropped.
        const QByteArray id64 = '"' + QByteArray(64, 'a') + '"';
        const QByteArray id65 = '"' + QByteArray(65, 'a') + '"';
        const QByteArray mc128 = '"' + QByteArray(128, '1') + '"';
        const QByteArray mc129 = '"' + QByteArray(129, '1') + '"';
        QTest::newRow("valid") << "name" << QByteArray("\"Season\"") << true;
        QTest::newRow("id 64 chars") << "id" << id64 << true;
        QTest::newRow("id 65 chars") << "id" << id65 << false;
        QTest::newRow("id leading dot") << "id" << QByteArray("\".abc\"") << false;
        QTest::newRow("id leading dash") << "id" << QByteArray("\"-abc\"") << false;
        QTest::newRow("id upper case") << "id" << QByteArray("\"Abc\"") << false;
        QTest::newRow("id trailing newline") << "id" << QByteArray("\"abc\\n\"") << false;
        QTest::newRow("id not a string") << "id" << QByteArray("5") << false;
        QTest::newRow("name blank") << "name" << QByteArray("\"   \"") << false;
        QTest::newRow("revision 0") << "revision" << QByteArray("0") << false;
        QTest::newRow("revision as text") << "revision" << QByteArray("\"3\"") << false;
        QTest::newRow("revision fractional") << "revision" << QByteArray("2.5") << false;
        QTest::newRow("revision 2.0") << "revision" << QByteArray("2.0") << true;
        QTest::newRow("version 128 chars") << "minecraftVersion" << mc128 << true;
        QTest::newRow("version 129 chars") << "minecraftVersion" << mc129 << false;
        QTest::newRow("version slash") << "minecraftVersion" << QByteArray("\"1.20/x\"") << false;
        QTest::newRow("version backslash") << "minecraftVersion" << QByteArray("\"1.20\\\\x\"") << false;
        QTest::newRow("version colon") << "minecraftVersion" << QByteArray("\"c:x\"") << false;
        QTest::newRow("version dot-dot") << "minecraftVersion" << QByteArray("\"..\"") << false;
        QTest::newRow("version missing") << "minecraftVersion" << QByteArray() << false;
        QTest::newRow("loader capitalised") << "loader" << QByteArray("\"Fabric\"") << false;
        QTest::newRow("loader unknown") << "loader" << QByteArray("\"rift\"") << false;
        QTest::newRow("loader without version") << "loaderVersion" << QByteArray("\"  \"") << false;
        QTest::newRow("no loader, version kept") << "loader" << QByteArray("\"\"") << true;
        QTest::newRow("sha256 upper case") << "archive/sha256" << ('"' + QByteArray(64, 'F') + '"') << true;
        QTest::newRow("sha256 63 digits") << "archive/sha256" << ('"' + QByteArray(63, 'a') + '"') << false;
        QTest::newRow("sha256 65 digits") << "archive/sha256" << ('"' + QByteArray(65, 'a') + '"') << false;
        QTest::newRow("sha256 not hex") << "archive/sha256" << ('"' + QByteArray(64, 'g') + '"') << false;
        QTest::newRow("sha256 missing") << "archive/sha256" << QByteArray() << false;
        QTest::newRow("size negative") << "archive/size" << QByteArray("-1") << false;
        QTest::newRow("size missing") << "archive/size" << QByteArray() << true;
        QTest::newRow("url relative") << "archive/url" << QByteArray("\"/packs/s.zip\"") << false;
        // Even on the same port, "localhost" is refused because it does not match the host of the
        // catalogue server's origin; %PORT% is filled in by entryValidation.
        QTest::newRow("url other host") << "archive/url" << QByteArray("\"https://localhost:%PORT%/packs/s.zip\"") << false;
        QTest::newRow("url plain http") << "archive/url" << QByteArray("\"http://127.0.0.1:%PORT%/packs/s.zip\"") << false;
        QTest::newRow("url other port") << "archive/url" << QByteArray("\"https://127.0.0.1:1/packs/s.zip\"") << false;
        QTest::newRow("url missing") << "archive/url" << QByteArray() << false;
        QTest::newRow("start date unreadable") << "seasonStart" << QByteArray("\"2024-13-01\"") << true;
        QTest::newRow("end date in other format") << "seasonEnd" << QByteArray("\"01.06.2024\"") << true;
    }
    void entryValidation()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(bool, kept);

        // value() returns a copy of the archive object, so the copy is edited and then written
        // back at the insert below the branch; without that write-back, changes to archive fields
        // would be lost.
        QJsonObject e = entry(QStringLiteral("subject"));
        QJsonObject archive = e.value("archive").toObject();
        QJsonObject &target = key.startsWith("archive/") ? archive : e;
        // Takes the last part of the key after a slash, so "archive/sha256" gives "sha256" and
        // "name" stays "name".
        const QString field = key.section(u'/', -1);
        if (value.isEmpty()) {
            target.remove(field);
        } else {
            value.replace("%PORT%", QByteArray::number(server->port()));
            // Wrapping the value in brackets lets QJsonDocument, which only parses an object or an
            // array at top level, read a bare scalar such as 5 or "abc".
            target.insert(field, QJsonDocument::fromJson("[" + value + "]").array().at(0));
        }
        e.insert("archive", archive);
        // The always-valid "anchor" entry keeps the catalogue usable when the subject is dropped.
        // Without it, a dropped subject would make the whole refresh fail as an empty catalogue
        // (see documentErrors), and the count check would never be reached.
        server->route("/index.json").body = catalogue({entry("anchor"), e});

        SeasonalBuildService service;
        service.setServerUrl(server->base());
        const Outcome outcome = refreshAndWait(service);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(service.builds().size(), kept ? 2 : 1);
        QVERIFY(service.findBuild("anchor").has_value());
    }

    // The expected values show which fields are trimmed (name, loaderVersion, serverUrl,
    // description) and which are not (minecraftVersion keeps its leading space). The digest is
    // lower-cased and unknown keys are ignored. The size 1234.9 becomes 1234, so it is truncated,
    // not rounded, which would give 1235.
    void fieldsAreReadAndNormalised()
    {
        QJsonObject e = entry("s1", "  Spring  ", "2024-03-01", "2024-05-31");
        e.insert("minecraftVersion", " 1.20.1");
        e.insert("loader", "");
        e.insert("loaderVersion", " 0.15.0 ");
        e.insert("serverUrl", " play.example.net ");
        e.insert("description", "\tMods\n");
        e.insert("javaMajor", 17);
        e.insert("unknownKey", true);
        QJsonObject archive = e.value("archive").toObject();
        archive.insert("sha256", QString(64, u'A'));
        archive.insert("size", 1234.9);
        e.insert("archive", archive);
        // 30 February and an empty end cannot be parsed as dates. The entry is still kept, with
        // both dates invalid.
        QJsonObject bad = entry("s2", "Bad dates", "2024-02-30");
        bad.insert("seasonEnd", "");
        server->route("/index.json").body = catalogue({e, bad});

        SeasonalBuildService service;
        service.setServerUrl(server->base());
        QVERIFY(refreshAndWait(service).ok);

        const auto s1 = service.findBuild("s1");
        QVERIFY(s1.has_value());
        QCOMPARE(s1->name, QStringLiteral("Spring"));
        QCOMPARE(s1->revision, 3);
        QCOMPARE(s1->minecraftVersion, QStringLiteral(" 1.20.1"));
        QCOMPARE(s1->loader, QString());
        QCOMPARE(s1->loaderVersion, QStringLiteral("0.15.0"));
        // The entry has no modCount key, so the field falls back to 0.
        QCOMPARE(s1->modCount, 0);
        QCOMPARE(s1->seasonStart, QDate(2024, 3, 1));
        QCOMPARE(s1->seasonEnd, QDate(2024, 5, 31));
        QCOMPARE(s1->serverUrl, QStringLiteral("play.example.net"));
        QCOMPARE(s1->javaMajor, 17);
        QCOMPARE(s1->description, QStringLiteral("Mods"));
        QCOMPARE(s1->archiveUrl, server->url("/packs/s1.zip"));
        QCOMPARE(s1->archiveSize, qint64(1234));
        QCOMPARE(s1->archiveSha256, QString(64, u'a'));

        const auto s2 = service.findBuild("s2");
        QVERIFY(s2.has_value());
        QVERIFY(!s2->seasonStart.isValid());
        QVERIFY(!s2->seasonEnd.isValid());
        QVERIFY(!service.findBuild("missing").has_value());
    }

    // The number in formatUnknown is formatVersion read as a whole number. It is 0 when the value
    // is fractional, text or missing, and 0 when the body is not JSON at all; -2 is passed through
    // unchanged. A version above the supported one gets its own formatTooNew message. A version of
    // 1.0 is accepted, but a catalogue with no valid entry, or with builds that are not an array,
    // fails as empty.
    void documentErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QString unknown = Localization::tr("seasonal.error.formatUnknown");
        QTest::newRow("format 1.5") << QByteArray(R"({"formatVersion":1.5,"builds":[]})") << unknown.arg(0);
        QTest::newRow("format as text") << QByteArray(R"({"formatVersion":"1","builds":[]})") << unknown.arg(0);
        QTest::newRow("format missing") << QByteArray(R"({"builds":[]})") << unknown.arg(0);
        QTest::newRow("format negative") << QByteArray(R"({"formatVersion":-2})") << unknown.arg(-2);
        QTest::newRow("html page") << QByteArray("<html>maintenance</html>") << unknown.arg(0);
        QTest::newRow("format 2")
            << QByteArray(R"({"formatVersion":2,"builds":[]})")
            << Localization::tr("seasonal.error.formatTooNew").arg(2);
        QTest::newRow("no valid entry")
            << QByteArray(R"({"formatVersion":1.0,"builds":[{"id":"x"}]})")
            << Localization::tr("seasonal.error.catalogEmpty");
        QTest::newRow("builds not an array")
            << QByteArray(R"({"formatVersion":1,"builds":{}})") << Localization::tr("seasonal.error.catalogEmpty");
    }
    // A rejected document must leave every trace the same: the callback message and lastError
    // agree, no builds are listed, and no cache file is written.
    void documentErrors()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        server->route("/index.json").body = body;

        SeasonalBuildService service;
        service.setServerUrl(server->base());
        const Outcome outcome = refreshAndWait(service);
        QVERIFY(outcome.called);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, expected);
        QCOMPARE(service.lastError(), expected);
        QVERIFY(service.builds().isEmpty());
        QVERIFY(!QFile::exists(Paths::seasonalBuildsCacheFile()));
    }

    // The expected order puts open seasons before closed ones. Among open seasons, a dated one
    // comes before the undated one, and a tie on the start date is settled by name (Alpha before
    // Zeta). Among closed seasons, the later one comes first. The input order is shuffled on
    // purpose, so that none of this can come from the catalogue's order.
    void catalogueOrder()
    {
        server->route("/index.json").body = catalogue({
            entry("march-closed", "B", "2024-03-01", "2024-05-31"),
            entry("june-closed", "C", "2024-06-01", "2024-08-31"),
            entry("undated-open", "A", QString()),
            entry("june-open-z", "Zeta", "2024-06-01"),
            entry("june-open-a", "Alpha", "2024-06-01"),
        });
        SeasonalBuildService service;
        service.setServerUrl(server->base());
        QVERIFY(refreshAndWait(service).ok);
        QCOMPARE(idsOf(service.builds()), (QStringList{"june-open-a", "june-open-z", "undated-open",
                                                      "june-closed", "march-closed"}));
    }

    // A 300 ms delay keeps the first request open while the other calls arrive. Pointing the
    // address at a /season prefix also shows that index.json is added to the configured path.
    void refreshesWhileFetchingShareOneRequest()
    {
        server->route("/season/index.json") = HttpsServer::Response(200, catalogue({entry("s1")}));
        server->route("/season/index.json").delayMs = 300;

        SeasonalBuildService service;
        service.setServerUrl(QUrl(server->base().toString() + "/season"));
        QSignalSpy refreshing(&service, &SeasonalBuildService::refreshingChanged);
        QStringList calls;
        // QString::arg(bool) writes true as 1, and a successful fetch has an empty message, hence
        // the expected "first 1 ".
        service.refresh([&](bool ok, const QString &m) { calls << QStringLiteral("first %1 %2").arg(ok).arg(m); });
        QVERIFY(service.isRefreshing());
        service.refresh([&](bool ok, const QString &m) { calls << QStringLiteral("second %1 %2").arg(ok).arg(m); });
        service.refresh({}, true); // forced, but the running request already answers it
        // Neither caller may be answered from inside refresh itself.
        QVERIFY(calls.isEmpty());

        QTRY_COMPARE(calls.size(), 2);
        QCOMPARE(calls, (QStringList{"first 1 ", "second 1 "}));
        QCOMPARE(server->requestCount("/season/index.json"), 1);
        // Two changes: refreshing turns on once for the shared request and off once when it ends.
        QCOMPARE(refreshing.count(), 2);
        QVERIFY(!service.isRefreshing());
        QCOMPARE(idsOf(service.builds()), QStringList{"s1"});
    }

    // waitForRequests makes sure the request is already in flight before the service is destroyed.
    // Waiting 400 ms is longer than the 200 ms delay, so the reply would have arrived by then if
    // anything still listened for it.
    void destructionDropsWaitingCallbacks()
    {
        server->route("/index.json") = HttpsServer::Response(200, catalogue({entry("s1")}));
        server->route("/index.json").delayMs = 200;
        auto service = std::make_unique<SeasonalBuildService>();
        service->setServerUrl(server->base());
        int calls = 0;
        service->refresh([&calls](bool, const QString &) { ++calls; });
        QVERIFY(server->waitForRequests(1));
        service.reset();
        QTest::qWait(400);
        QCOMPARE(calls, 0);
    }

    // A second refresh soon after a fetch is answered from the list in memory, successfully and
    // with an empty message. Only force = true goes back to the server, and that picks up the
    // catalogue's second entry.
    void freshListAnswersWithoutRequest()
    {
        server->route("/index.json").body = catalogue({entry("s1")});
        SeasonalBuildService service;
        service.setServerUrl(server->base());
        QVERIFY(refreshAndWait(service).ok);
        QCOMPARE(server->requestCount("/index.json"), 1);

        const Outcome again = refreshAndWait(service);
        QVERIFY(again.ok);
        QCOMPARE(again.message, QString());
        QCOMPARE(server->requestCount("/index.json"), 1);

        server->route("/index.json").body = catalogue({entry("s1"), entry("s2")});
        QVERIFY(refreshAndWait(service, true).ok);
        QCOMPARE(server->requestCount("/index.json"), 2);
        QCOMPARE(service.builds().size(), 2);
    }

    void cacheIsTiedToItsAddress()
    {
        const QUrl base = server->base();
        const QUrl other(base.toString() + "/other");
        server->route("/index.json").body = catalogue({entry("root-build")});
        {
            // This service lives in its own scope, so it is destroyed before the cache file it
            // wrote is read back.
            SeasonalBuildService first;
            first.setServerUrl(base);
            QVERIFY(refreshAndWait(first).ok);
        }
        // The cache records the address it came from, the format, and an ISO fetch time. An open
        // season is stored with an empty seasonEnd, and the file is compact JSON with no line
        // breaks.
        const QJsonObject cached = QJsonDocument::fromJson(readFile(Paths::seasonalBuildsCacheFile())).object();
        QCOMPARE(cached.value("baseUrl").toString(), base.toString());
        QCOMPARE(cached.value("formatVersion").toInt(), 1);
        QVERIFY(QDateTime::fromString(cached.value("fetchedAt").toString(), Qt::ISODate).isValid());
        QCOMPARE(cached.value("builds").toArray().first().toObject().value("seasonEnd").toString(), QString());
        QVERIFY(!readFile(Paths::seasonalBuildsCacheFile()).contains('\n'));

        // Same address: the cache answers, no request.
        SeasonalBuildService service;
        service.setServerUrl(base);
        QSignalSpy changed(&service, &SeasonalBuildService::buildsChanged);
        QVERIFY(refreshAndWait(service).ok);
        QCOMPARE(server->requestCount("/index.json"), 1);
        QCOMPARE(idsOf(service.builds()), QStringList{"root-build"});
        // Loading from the cache has to announce the new list; the count is only bounded below, as
        // more than one change may be signalled.
        QVERIFY(changed.count() >= 1);

        // Another address: the list goes, the cache of the first address does not count.
        server->route("/other/index.json").body = catalogue({entry("other-build")});
        changed.clear();
        service.setServerUrl(other);
        // Changing the address empties the list and signals this exactly once, before any refresh.
        QCOMPARE(changed.count(), 1);
        QVERIFY(service.builds().isEmpty());
        QVERIFY(refreshAndWait(service).ok);
        QCOMPARE(server->requestCount("/other/index.json"), 1);
        QCOMPARE(idsOf(service.builds()), QStringList{"other-build"});

        // Back to the first address: the cache (now the other address's) is consulted again
        // and refused, so a fetch follows.
        service.setServerUrl(base);
        QVERIFY(refreshAndWait(service).ok);
        // The cache now holds the /other address, so it cannot answer for `base`, and a second
        // request to /index.json is made.
        QCOMPARE(server->requestCount("/index.json"), 2);
        QCOMPARE(idsOf(service.builds()), QStringList{"root-build"});

        // A stale cache is shown at once and then replaced by a fetch.
        QJsonObject old = QJsonDocument::fromJson(readFile(Paths::seasonalBuildsCacheFile())).object();
        // Backdating fetchedAt by 901 seconds, one second past fifteen minutes, makes the file old
        // enough that, as this test expects, it is shown first and then replaced by a fetch.
        old.insert("fetchedAt", QDateTime::currentDateTimeUtc().addSecs(-901).toString(Qt::ISODate));
        QVERIFY(writeFile(Paths::seasonalBuildsCacheFile(), QJsonDocument(old).toJson()));
        server->route("/index.json").body = catalogue({entry("fresh-build")});
        SeasonalBuildService late;
        late.setServerUrl(base);
        bool cachedFirst = false;
        // Records whether the cached "root-build" was ever listed before the fetched list replaced
        // it.
        connect(&late, &SeasonalBuildService::buildsChanged, this, [&] {
            if (late.findBuild("root-build"))
                cachedFirst = true;
        });
        QVERIFY(refreshAndWait(late).ok);
        QVERIFY(cachedFirst);
        QCOMPARE(idsOf(late.builds()), QStringList{"fresh-build"});
    }

    // The old reply is delayed by 300 ms so the address can change while it is still pending. The
    // two rows check that the late reply neither pollutes a refresh for the new address nor does
    // anything on its own.
    void replyForAnOldAddressIsDropped_data()
    {
        QTest::addColumn<bool>("refreshAfterChange");
        QTest::newRow("refresh for the new address") << true;
        QTest::newRow("no refresh after the change") << false;
    }
    void replyForAnOldAddressIsDropped()
    {
        QFETCH(bool, refreshAfterChange);
        server->route("/old/index.json") = HttpsServer::Response(200, catalogue({entry("old-build")}));
        server->route("/old/index.json").delayMs = 300;
        server->route("/new/index.json").body = catalogue({entry("new-build")});
        const QUrl oldAddress(server->base().toString() + "/old");
        const QUrl newAddress(server->base().toString() + "/new");

        SeasonalBuildService service;
        service.setServerUrl(oldAddress);
        // An empty callback is allowed; nothing waits for this answer.
        service.refresh({});
        QVERIFY(server->waitForRequests(1));
        service.setServerUrl(newAddress);
        Outcome outcome;
        if (refreshAfterChange) {
            outcome = refreshAndWait(service);
            QVERIFY2(outcome.ok, qPrintable(outcome.message));
            QCOMPARE(idsOf(service.builds()), QStringList{"new-build"});
            QCOMPARE(server->requestCount("/new/index.json"), 1);
            const QJsonObject cached =
                QJsonDocument::fromJson(readFile(Paths::seasonalBuildsCacheFile())).object();
            QCOMPARE(cached.value("baseUrl").toString(), newAddress.toString());
            QVERIFY(!readFile(Paths::seasonalBuildsCacheFile()).contains("old-build"));
        } else {
            // Without a refresh for the new address, the dropped reply sets no error, lists
            // nothing and writes no cache. The change of address does not start a fetch by itself
            // either.
            QTRY_VERIFY(!service.isRefreshing());
            QVERIFY(service.builds().isEmpty());
            QCOMPARE(service.lastError(), QString());
            QVERIFY(!QFile::exists(Paths::seasonalBuildsCacheFile()));
            QCOMPARE(server->requestCount("/new/index.json"), 0);
        }
    }

    // An empty string, a bare scheme and text that does not parse as a URL all count as "no server
    // address". A plain-http address gets its own message.
    void unusableAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        const QString noServer = Localization::tr("seasonal.error.noServerUrl");
        QTest::newRow("empty") << QString() << noServer;
        QTest::newRow("no host") << QStringLiteral("https://") << noServer;
        QTest::newRow("not a URL") << QStringLiteral("seasons here") << noServer;
        QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:%PORT%")
                                    << Localization::tr("seasonal.error.serverNotHttps");
    }
    void unusableAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        address.replace("%PORT%", QString::number(server->port()));
        // The address is filled in only when the translated text contains %1, so the row holds
        // whichever way the text is worded.
        if (expected.contains(QStringLiteral("%1")))
            expected = expected.arg(address);
        server->route("/index.json").body = catalogue({entry("s1")});

        SeasonalBuildService service;
        service.setServerUrl(QUrl(address));
        // The spy is connected after setServerUrl, so the one change it counts comes from the
        // failed refresh.
        QSignalSpy changed(&service, &SeasonalBuildService::buildsChanged);
        const Outcome outcome = refreshAndWait(service);
        QVERIFY(outcome.called);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, expected);
        QCOMPARE(service.lastError(), expected);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!service.isRefreshing());
        // The refusal happens before any network access: the server saw no request at all.
        QCOMPARE(server->requestCount(), 0);
    }

    void failedFetchKeepsTheList()
    {
        server->route("/index.json").body = catalogue({entry("s1")});
        SeasonalBuildService service;
        service.setServerUrl(server->base());
        QVERIFY(refreshAndWait(service).ok);

        // A 503 makes the forced fetch fail. The list from the first fetch stays and the outcome
        // still reports ok, with the failure carried in the message and lastError. The message is
        // matched only by its start.
        server->route("/index.json") = HttpsServer::Response(503, "down");
        const Outcome outcome = refreshAndWait(service, true);
        QVERIFY(outcome.ok); // the earlier list is still usable
        QVERIFY2(outcome.message.startsWith(textStem("seasonal.error.catalogFetchFailed")),
                 qPrintable(outcome.message));
        QCOMPARE(service.lastError(), outcome.message);
        QCOMPARE(idsOf(service.builds()), QStringList{"s1"});

        // Nothing to fall back on: not usable.
        SeasonalBuildService empty;
        empty.setServerUrl(server->base());
        // QVERIFY on remove also proves the first service left a cache file. With that file gone,
        // the new service has neither a list nor a cache to fall back on, so the failure is
        // reported as not ok.
        QVERIFY(QFile::remove(Paths::seasonalBuildsCacheFile()));
        const Outcome failed = refreshAndWait(empty);
        QVERIFY(failed.called);
        QVERIFY(!failed.ok);
    }
};

// Runs under a QCoreApplication; the tests need an event loop for the network but no GUI.
QTEST_GUILESS_MAIN(TestSeasonalBuildService)
#include "tst_seasonalbuildservice.moc"
