// The game-version catalogue: parsing and order, the cache and its freshness, one request in
// flight for any number of callers, and what callers hear when a fetch fails.
#include "httpsserver.h"
#include "testenv.h"

#include "core/localization.h"
#include "core/paths.h"
#include "versions/versionmanifestservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Every route and request count in these tests uses this path; makeService points the service's
// endpoints at the local server, so the service's manifest request arrives at this route.
const QString kManifestPath = QStringLiteral("/mc/game/version_manifest_v2.json");

// Builds one manifest version object of type "release"; with no url given it gets an https url
// made from the id, so the entry passes the https filter, and its sha1 is "ab" plus the id, e.g.
// id "new" gives "abnew" as checked in parsing.
QJsonObject entry(const QString &id, const QString &time, const QString &url = {})
{
    return QJsonObject{{"id", id},
                       {"type", "release"},
                       {"url", url.isEmpty() ? "https://meta.test/v/" + id + ".json" : url},
                       {"sha1", "ab" + id},
                       {"releaseTime", time}};
}

// Wraps the versions in a manifest document with an empty "latest" object and returns the JSON
// bytes, ready to serve as a response body.
QByteArray manifest(const QJsonArray &versions)
{
    return QJsonDocument(QJsonObject{{"latest", QJsonObject{}}, {"versions", versions}}).toJson();
}

// Builds cache file contents: a versions array plus fetchedAt. A null fetchedAt leaves the key
// out, which gives the "no fetch time" row a cache without one.
QByteArray cache(const QString &fetchedAt, const QJsonArray &versions)
{
    QJsonObject root{{"versions", versions}};
    if (!fetchedAt.isNull())
        root.insert("fetchedAt", fetchedAt);
    return QJsonDocument(root).toJson();
}

// Reduces entries to their ids in list order, so one comparison checks both which entries survived
// and how they were sorted.
QStringList ids(const QList<VersionManifestEntry> &list)
{
    QStringList out;
    for (const VersionManifestEntry &e : list)
        out << e.id;
    return out;
}

// Records how a completion callback was invoked: the number of calls, and the ok flag and message
// of the latest one.
struct Answer {
    int calls = 0;
    bool ok = false;
    QString message;
};

// The returned lambda captures answer by reference, so answer must outlive every refresh still
// holding the callback; when order is given, each call appends name, so tests can see the order in
// which callbacks ran.
CompletionCallback recorder(Answer &answer, QStringList *order = nullptr, const QString &name = {})
{
    return [&answer, order, name](bool ok, const QString &message) {
        ++answer.calls;
        answer.ok = ok;
        answer.message = message;
        if (order)
            *order << name;
    };
}

} // namespace

// Each slot gets a fresh home directory, HTTPS server and service from init, all destroyed again
// in cleanup.
class TestVersionManifest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<VersionManifestService> m_service;

    // Sets the active endpoints before constructing, so the new service sends its requests to this
    // server; calling it again replaces the service with one that starts from whatever cache is on
    // disk.
    void makeService()
    {
        Endpoints::setActive(endpointsAt(m_server->base()));
        m_service = std::make_unique<VersionManifestService>();
    }

private slots:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        // English is loaded so that failure messages can be compared against the stems of the
        // English texts.
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage("en");
        m_server = std::make_unique<HttpsServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        makeService();
    }
    void cleanup()
    {
        // Destroyed in reverse order of creation: the service goes before the server it talks to
        // and before the home directory that holds its cache.
        m_service.reset();
        m_server.reset();
        m_home.reset();
    }

    void parsingKeepsHttpsEntriesInOrder()
    {
        const QJsonArray versions{
            entry("b", "2020-01-01T00:00:00+00:00"),
            entry("old", "2010-05-05T10:00:00+00:00"),
            entry("plain", "2030-01-01T00:00:00+00:00", "http://meta.test/plain.json"),
            entry("noscheme", "2030-01-01T00:00:00+00:00", "meta.test/noscheme.json"),
            entry("", "2030-01-01T00:00:00+00:00"),
            entry("a", "2020-01-01T00:00:00+00:00"),
            entry("new", "2024-06-13T08:24:03+00:00"),
            entry("notime", "yesterday"),
            QJsonValue(42), // not an object: reads as an entry without id
        };
        // parseManifest is static and needs no service, no server and no cache.
        const QList<VersionManifestEntry> list =
            VersionManifestService::parseManifest(QJsonDocument::fromJson(manifest(versions)).object());
        // Newest first, equal times by id; the entry without a readable time stays.
        QCOMPARE(ids(list).mid(0, 4), QStringList({"new", "a", "b", "old"}));
        // Five of the nine entries survive: the http url, the url without a scheme, the empty id
        // and the number 42 are all dropped.
        QCOMPARE(list.size(), 5);
        QCOMPARE(list.last().id, QStringLiteral("notime"));
        QCOMPARE(list.first().url, QUrl("https://meta.test/v/new.json"));
        QCOMPARE(list.first().sha1, QStringLiteral("abnew"));
        // The +00:00 offset in the text is read into a UTC QDateTime.
        QCOMPARE(list.first().releaseTime, QDateTime(QDate(2024, 6, 13), QTime(8, 24, 3), Qt::UTC));
        // A "versions" value that is not an array gives an empty list, not an error.
        QVERIFY(VersionManifestService::parseManifest(QJsonObject{{"versions", "x"}}).isEmpty());
    }

    void fetchReplacesListAndWritesCache()
    {
        // Id "1.0" appears twice with the same time but different urls, at positions 0 and 2, to
        // show which one find returns.
        m_server->route(kManifestPath).body = manifest({
            entry("1.0", "2011-11-18T22:00:00+00:00", "https://meta.test/first.json"),
            entry("2.0", "2015-01-01T00:00:00+00:00"),
            entry("1.0", "2011-11-18T22:00:00+00:00", "https://meta.test/second.json"),
        });
        QSignalSpy changed(m_service.get(), &VersionManifestService::versionsChanged);
        QSignalSpy refreshing(m_service.get(), &VersionManifestService::refreshingChanged);
        Answer answer;
        m_service->refresh(recorder(answer));
        // The refreshing state is already set when refresh returns, before any reply has arrived.
        QVERIFY(m_service->isRefreshing());
        QTRY_COMPARE(answer.calls, 1);
        QVERIFY(answer.ok);
        QVERIFY(answer.message.isEmpty());
        QVERIFY(!m_service->isRefreshing());
        QCOMPARE(changed.count(), 1);
        // refreshingChanged fires twice, once when the request starts and once when it ends, while
        // versionsChanged fires only once.
        QCOMPARE(refreshing.count(), 2);
        // Newest first: "2.0" from 2015 goes ahead of both 2011 "1.0" entries, and the duplicates
        // both stay.
        QCOMPARE(ids(m_service->versions()), QStringList({"2.0", "1.0", "1.0"}));
        // Duplicate ids: the later position of the sorted list wins.
        QCOMPARE(m_service->find("1.0")->url, QUrl("https://meta.test/second.json"));
        // find matches the id exactly, so a trailing space finds nothing.
        QVERIFY(!m_service->find("1.0 ").has_value());
        QVERIFY(!m_service->find("3.0").has_value());

        // On success the cache file is written with the versions in sorted order and a fetch time
        // close to the current UTC time.
        const QJsonObject saved = QJsonDocument::fromJson(readFile(Paths::versionManifestCacheFile())).object();
        const QDateTime fetchedAt = QDateTime::fromString(saved.value("fetchedAt").toString(), Qt::ISODate);
        // Allows 60 seconds of slack between writing the cache and reading it back.
        QVERIFY(qAbs(fetchedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(saved.value("versions").toArray().size(), 3);
        QCOMPARE(saved.value("versions").toArray().at(0).toObject().value("id").toString(), "2.0");

        // A second service reads the cache and, as it is fresh, sends nothing.
        makeService();
        Answer cached;
        m_service->refresh(recorder(cached));
        // The list is already loaded from the cache file before the callback has run.
        QCOMPARE(ids(m_service->versions()), QStringList({"2.0", "1.0", "1.0"}));
        QTRY_COMPARE(cached.calls, 1);
        QCOMPARE(m_server->requestCount(kManifestPath), 1);
    }

    void callersShareOneRequest()
    {
        // The 200 ms delay keeps the first request in flight while the later refresh calls arrive.
        HttpsServer::Response slow(200, manifest({entry("1.0", "2011-11-18T22:00:00+00:00")}));
        slow.delayMs = 200;
        m_server->route(kManifestPath) = slow;
        QStringList order;
        Answer first, second, third;
        // Forced refreshes would each fetch on their own, yet all three join the request already
        // in flight.
        m_service->refresh(recorder(first, &order, "first"), true);
        m_service->refresh(recorder(second, &order, "second"), true);
        m_service->refresh({}, true); // no callback: allowed
        // Only two names are recorded because the third caller passed no callback.
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order, QStringList({"first", "second"}));
        QCOMPARE(m_server->requestCount(kManifestPath), 1);

        // The queue is emptied before the callbacks run: a callback that refreshes again
        // starts a new request of its own.
        m_service->refresh([&](bool, const QString &) { m_service->refresh(recorder(third), true); }, true);
        QTRY_COMPARE(third.calls, 1);
        // Three requests in all: the shared one, the outer refresh made after it, and the one that
        // refresh's callback started.
        QCOMPARE(m_server->requestCount(kManifestPath), 3);
    }

    void freshness_data()
    {
        QTest::addColumn<QString>("fetchedAt");
        QTest::addColumn<bool>("withEntries");
        QTest::addColumn<bool>("fresh");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QTest::newRow("an hour old") << now.addSecs(-3600).toString(Qt::ISODate) << true << true;
        QTest::newRow("seven hours old") << now.addSecs(-7 * 3600).toString(Qt::ISODate) << true << false;
        QTest::newRow("in the future") << now.addDays(3).toString(Qt::ISODate) << true << true;
        QTest::newRow("no fetch time") << QString() << true << false;
        QTest::newRow("unreadable fetch time") << QStringLiteral("soon") << true << false;
        QTest::newRow("no usable entries") << now.toString(Qt::ISODate) << false << false;
    }
    void freshness()
    {
        QFETCH(QString, fetchedAt);
        QFETCH(bool, withEntries);
        QFETCH(bool, fresh);
        // Without entries, the cache's only version has an http url, so reading the cache leaves
        // no usable entry.
        const QJsonArray cached = withEntries
            ? QJsonArray{entry("cached", "2011-11-18T22:00:00+00:00")}
            : QJsonArray{entry("insecure", "2011-11-18T22:00:00+00:00", "http://meta.test/x.json")};
        QVERIFY(writeFile(Paths::versionManifestCacheFile(), cache(fetchedAt, cached)));
        m_server->route(kManifestPath).body = manifest({entry("fetched", "2012-01-01T00:00:00+00:00")});

        QSignalSpy changed(m_service.get(), &VersionManifestService::versionsChanged);
        Answer answer;
        m_service->refresh(recorder(answer));
        QCOMPARE(answer.calls, 0); // never answered inside the call
        // A usable cache is loaded within the refresh call itself and emits versionsChanged at
        // once; an unusable one emits nothing yet.
        QCOMPARE(changed.count(), withEntries ? 1 : 0);
        QTRY_COMPARE(answer.calls, 1);
        QVERIFY(answer.ok);
        // A fresh cache answers without a request; otherwise a single fetch replaces the cached
        // list.
        QCOMPARE(m_server->requestCount(kManifestPath), fresh ? 0 : 1);
        QCOMPARE(ids(m_service->versions()), QStringList({fresh ? "cached" : "fetched"}));

        if (fresh) {
            // A fresh list answers again without a signal; force still fetches.
            Answer again;
            m_service->refresh(recorder(again));
            QTRY_COMPARE(again.calls, 1);
            QCOMPARE(changed.count(), 1);
            m_service->refresh(recorder(again), true);
            QTRY_COMPARE(again.calls, 2);
            // Fresh rows start with zero requests, so a count of one here is the forced fetch
            // alone.
            QCOMPARE(m_server->requestCount(kManifestPath), 1);
            QCOMPARE(ids(m_service->versions()), QStringList({"fetched"}));
        }
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("listHeld");
        QTest::addColumn<QString>("expectedKey");
        // Each entry here has an http url, so the body is valid JSON but has no usable entry, and
        // it is reported like a body that is not JSON.
        const QByteArray noHttps = manifest({entry("x", "2011-11-18T22:00:00+00:00", "http://a/x.json")});
        for (bool held : {false, true}) {
            const char *suffix = held ? " with a list held" : " with nothing held";
            QTest::newRow(QByteArray("HTTP 500").append(suffix))
                << 500 << QByteArray("oops") << held << "version.error.manifestFetchFailed";
            QTest::newRow(QByteArray("not JSON").append(suffix))
                << 200 << QByteArray("<html>") << held << "version.error.manifestUnparsable";
            QTest::newRow(QByteArray("no https entry").append(suffix))
                << 200 << noHttps << held << "version.error.manifestUnparsable";
        }
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, listHeld);
        QFETCH(QString, expectedKey);
        if (listHeld) {
            // Two days old, so the cache is stale and refresh must fetch from the failing route.
            const QString stale = QDateTime::currentDateTimeUtc().addDays(-2).toString(Qt::ISODate);
            QVERIFY(writeFile(Paths::versionManifestCacheFile(),
                              cache(stale, {entry("kept", "2011-11-18T22:00:00+00:00")})));
        }
        // Snapshot taken before the fetch, to show that a failed fetch leaves the cache file as it
        // was.
        const QByteArray cacheBefore = readFile(Paths::versionManifestCacheFile());
        m_server->route(kManifestPath) = HttpsServer::Response(status, body);
        Answer answer;
        m_service->refresh(recorder(answer));
        QTRY_COMPARE(answer.calls, 1);
        // ok equals listHeld: a caller that still has versions from the cache is told ok, while
        // the message still names the failure.
        QCOMPARE(answer.ok, listHeld);
        // Only the start of the message is compared, against the stem of the text for the key; the
        // full message is printed when the check fails.
        QVERIFY2(answer.message.startsWith(textStem(expectedKey)),
                 qPrintable(answer.message));
        QVERIFY(!m_service->isRefreshing());
        // A held list survives the failure unchanged, and with nothing held the list stays empty.
        QCOMPARE(ids(m_service->versions()), listHeld ? QStringList({"kept"}) : QStringList());
        QCOMPARE(readFile(Paths::versionManifestCacheFile()), cacheBefore);
    }
};

// Runs the slots under a core application, whose event loop the signal spies and the QTRY_ waits
// rely on.
QTEST_GUILESS_MAIN(TestVersionManifest)
#include "tst_versionmanifest.moc"
