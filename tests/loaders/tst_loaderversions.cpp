/*
 * Tests the loader version helpers and ModLoaderVersionService against a local HTTPS server that
 * is created again for each test function. The pure helpers are checked directly from data rows:
 * version ordering, version-text checks, the NeoForge-to-Minecraft mapping, JSON round trips,
 * Maven parsing and installer URLs. The service tests first route canned fixture bodies to server
 * paths. They then point the active endpoints at that server through makeService and call
 * ensureVersions with callbacks that Answers records. Finally they check callback order, signal
 * counts, request counts and the cache file written under a TestHome. Localization must be loaded
 * first, because the expected error texts are built with Localization::tr.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "httpsserver.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderversionservice.h"
#include "testenv.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <tuple>

namespace {

// Reads a file from the directory given by QM_TEST_DATA_DIR, with the name appended after a slash.
QByteArray fixture(const QString &name)
{
    return readFile(QStringLiteral(QM_TEST_DATA_DIR "/") + name);
}

// Keeps the list order, so comparing the result also checks how the list was sorted.
QStringList loaderVersionsOf(const QList<LoaderVersion> &list)
{
    QStringList out;
    for (const LoaderVersion &v : list)
        out << v.loaderVersion;
    return out;
}

// Records every completion callback in call order.
struct Answers {
    // Each entry is (tag, ok, message), appended in the order the callbacks run.
    QList<std::tuple<QString, bool, QString>> calls;
    CompletionCallback make(const QString &tag)
    {
        // The lambda captures this, so the Answers object must outlive every callback it hands
        // out. Each test keeps it on the stack until its last waitFor.
        return [this, tag](bool ok, const QString &message) { calls.append({tag, ok, message}); };
    }
    // Spins the event loop until at least n callbacks have arrived. It gives up after 10000 ms and
    // returns false, so the surrounding QVERIFY fails instead of hanging.
    bool waitFor(int n) { return QTest::qWaitFor([&] { return calls.size() >= n; }, 10000); }
};

} // namespace

class TestLoaderVersions : public QObject
{
    Q_OBJECT

private:
    // init creates this and cleanup deletes it, so routes, delays and request counts never carry
    // over between test functions.
    HttpsServer *m_server = nullptr;

    ModLoaderVersionService *makeService()
    {
        // The endpoints are switched before the service is built, so every request it sends goes
        // to the local server's base URL.
        Endpoints::setActive(endpointsAt(m_server->base()));
        // Parented to the test object, so Qt deletes it with that object rather than in cleanup. A
        // test may create several services.
        auto *service = new ModLoaderVersionService(this);
        return service;
    }

private slots:
    void initTestCase()
    {
        // This must succeed before any test builds expected messages with Localization::tr.
        // Choosing English keeps those texts fixed.
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        m_server = new HttpsServer(this);
        QString error;
        // start fills error when it fails, and the failure message shows it.
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
    }

    // ---- release order and version texts --------------------------------------------------

    void releaseOrder_data()
    {
        // compareLoaderVersions(a, b) is true when a comes first in newest-first order. aFirst and
        // bFirst hold the result for each argument order.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("aFirst");
        QTest::addColumn<bool>("bFirst");
        // Parts compare as numbers, so 10 beats 9, whereas text order would put "9" first.
        QTest::newRow("numeric not textual") << "0.16.10" << "0.16.9" << true << false;
        QTest::newRow("longer wins") << "1.2.3" << "1.2" << true << false;
        // A text part outranks a missing part, so "0.15.0-beta.1" sorts before "0.15.0".
        QTest::newRow("text part beats missing") << "0.15.0-beta.1" << "0.15.0" << true << false;
        QTest::newRow("integer beats text") << "1.2.3" << "1.2.beta" << true << false;
        // Text parts compare by code unit: 'r' (0x72) is above 'b' (0x62), so "rc" comes first.
        QTest::newRow("texts by code unit") << "1.0-rc" << "1.0-beta" << true << false;
        // Equal texts give false both ways, so the order is strict.
        QTest::newRow("equal") << "47.1.0" << "47.1.0" << false << false;
        // "+" and "." only separate parts, so both texts have the parts 1 and 2 and neither comes
        // first.
        QTest::newRow("separators ignored") << "1+2" << "1.2" << false << false;
        // 99999999999 does not fit in 32 bits, so it is compared as text, and the integer 2 beats
        // text, putting b first.
        QTest::newRow("beyond 32 bits is text") << "1.99999999999" << "1.2" << false << true;
    }
    void releaseOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, aFirst);
        QFETCH(bool, bFirst);
        QCOMPARE(compareLoaderVersions(a, b), aFirst);
        // The swapped call checks that the order is not merely symmetric-false or symmetric-true.
        QCOMPARE(compareLoaderVersions(b, a), bFirst);
    }

    void versionTexts_data()
    {
        QTest::addColumn<QString>("text");
        // unstable is the result of isUnstableVersion, and safe is the result of
        // isSafeVersionText.
        QTest::addColumn<bool>("unstable");
        QTest::addColumn<bool>("safe");
        QTest::newRow("release") << "20.4.237" << false << true;
        QTest::newRow("beta") << "20.2.3-beta" << true << true;
        // Markers match regardless of case.
        QTest::newRow("alpha upper") << "1.0-ALPHA" << true << true;
        // A "+" build part also counts as unstable.
        QTest::newRow("build metadata") << "1.0.0+build.5" << true << true;
        QTest::newRow("dash rc") << "1.21-rc1" << true << true;
        // Without a dash the marker is not recognised, so the text counts as stable.
        QTest::newRow("rc without dash") << "1.21RC1" << false << true;
        QTest::newRow("pre") << "1.14.4-pre2" << true << true;
        // Inner spaces keep the text safe, but "Pre-Release" after a space is not recognised as
        // unstable.
        QTest::newRow("spaces inside") << "1.14 Pre-Release 1" << false << true;
        // Per the rows, a safe text is non-empty ASCII with no slash, backslash, colon, '?', '%',
        // "..", or outer whitespace.
        QTest::newRow("slash") << "1.20/../x" << false << false;
        QTest::newRow("dot dot") << ".." << false << false;
        QTest::newRow("query") << "1.20?x=1" << false << false;
        QTest::newRow("percent") << "1.20%2F" << false << false;
        QTest::newRow("backslash") << "1\\2" << false << false;
        QTest::newRow("colon") << "C:1" << false << false;
        // Leading whitespace makes the text unsafe, although inner spaces do not.
        QTest::newRow("outer space") << " 1.20" << false << false;
        QTest::newRow("non-ascii") << QString::fromUtf8("20w14\u221e") << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void versionTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, unstable);
        QFETCH(bool, safe);
        QCOMPARE(isUnstableVersion(text), unstable);
        QCOMPARE(isSafeVersionText(text), safe);
    }

    void neoForgeMinecraft_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minecraft");
        QTest::newRow("three parts") << "20.4.237" << "1.20.4";
        // The minor part 0 is dropped: "21.0" gives "1.21", not "1.21.0".
        QTest::newRow("three parts, .0") << "21.0.167" << "1.21";
        // A "-" or "+" suffix is cut before mapping.
        QTest::newRow("suffix") << "20.2.3-beta" << "1.20.2";
        QTest::newRow("plus suffix") << "20.6.1+mc" << "1.20.6";
        // With four parts, the first three already form the Minecraft version, and a trailing .0
        // is dropped, so 26.1.0 becomes 26.1.
        QTest::newRow("four parts, .0") << "26.1.0.1-beta" << "26.1";
        QTest::newRow("four parts") << "26.1.2.5" << "26.1.2";
        // Fewer than three parts give an empty string.
        QTest::newRow("two parts") << "20.4" << "";
        QTest::newRow("one part") << "weird" << "";
    }
    void neoForgeMinecraft()
    {
        QFETCH(QString, version);
        QFETCH(QString, minecraft);
        QCOMPARE(neoForgeMinecraftVersion(version), minecraft);
    }

    void loaderVersionJson()
    {
        LoaderVersion v;
        v.loaderVersion = QStringLiteral("47.1.0");
        v.gameVersion = QStringLiteral("1.20.1");
        v.installerUrl = QUrl(QStringLiteral("https://h.example/f/forge-1.20.1-47.1.0-installer.jar"));
        v.recommended = true;
        v.stable = false;
        const QJsonObject json = loaderVersionToJson(v);
        // The object has exactly six members. Reading it back must restore every field set above.
        QCOMPARE(json.keys().size(), 6);
        const LoaderVersion back = loaderVersionFromJson(json);
        QCOMPARE(back.loaderVersion, v.loaderVersion);
        QCOMPARE(back.gameVersion, v.gameVersion);
        QCOMPARE(back.installerUrl, v.installerUrl);
        QCOMPARE(back.recommended, true);
        QCOMPARE(back.stable, false);

        // Missing or mistyped members fall back to the defaults.
        const LoaderVersion odd = loaderVersionFromJson(QJsonObject{
            {QStringLiteral("recommended"), QStringLiteral("true")},
            {QStringLiteral("stable"), 0},
            {QStringLiteral("installerUrl"), 5}});
        QVERIFY(odd.loaderVersion.isEmpty());
        QVERIFY(odd.installerUrl.isEmpty());
        QCOMPARE(odd.recommended, false);
        // stable falls back to true when the member is not a bool, so the number 0 is not read as
        // false. The string "true" is likewise not taken for recommended.
        QCOMPARE(odd.stable, true);
    }

    // ---- Maven metadata -------------------------------------------------------------------

    void mavenForge()
    {
        // The port in the base URL must survive into the installer URL below.
        const Endpoints e = endpointsAt(QUrl(QStringLiteral("https://maven.test:8443")));
        const LoaderCatalogue catalogue =
            parseMavenVersions(fixture(QStringLiteral("forge_metadata.xml")), MavenSource::Forge, e);
        // The keys come in plain text order, so "1.7.10" follows "1.20.1".
        QCOMPARE(catalogue.keys(), QStringList({"1.19.2", "1.20.1", "1.7.10"}));
        QCOMPARE(loaderVersionsOf(catalogue.value("1.20.1")),
                 QStringList({"47.1.3", "47.1.0", "47.0.1-beta"}));
        // The third and last entry, "47.0.1-beta", is marked unstable.
        QCOMPARE(catalogue.value("1.20.1").at(2).stable, false);
        const LoaderVersion old = catalogue.value("1.7.10").first();
        // The old version text keeps its trailing game version, and the path joins game and loader
        // version with a dash, so "1.7.10" appears twice.
        QCOMPARE(old.loaderVersion, QStringLiteral("10.13.4.1614-1.7.10"));
        QCOMPARE(old.installerUrl.toString(),
                 QStringLiteral("https://maven.test:8443/net/minecraftforge/forge/1.7.10-10.13.4.1614-1.7.10/"
                                "forge-1.7.10-10.13.4.1614-1.7.10-installer.jar"));
        // Maven entries carry no versionId, unlike the Fabric entries below.
        QVERIFY(old.versionId.isEmpty());
    }

    void mavenBroken_data()
    {
        QTest::addColumn<QByteArray>("xml");
        const QByteArray good = fixture(QStringLiteral("forge_metadata.xml"));
        // The cut falls inside the tag "<vers", so the XML breaks after some complete versions.
        // The parser must then return nothing rather than a partial catalogue.
        QTest::newRow("truncated after some versions")
            << good.left(good.indexOf("<version>1.7.10") + 5);
        QTest::newRow("html") << QByteArray("<html><body><h1>502 Bad Gateway</h1><br></body></html>");
        QTest::newRow("empty") << QByteArray();
    }
    void mavenBroken()
    {
        QFETCH(QByteArray, xml);
        // A default Endpoints is enough here, because no URL is ever built from broken input.
        QVERIFY(parseMavenVersions(xml, MavenSource::Forge, Endpoints()).isEmpty());
    }

    void installerUrlIsRebuiltAndEncoded()
    {
        const Endpoints e = endpointsAt(QUrl(QStringLiteral("https://m.test")));
        // Forge uses "<game>-<loader>" both as the folder and inside the file name.
        QCOMPARE(loaderInstallerUrl(ModLoader::Forge, "1.20.1", "47.1.0", e).toString(),
                 QStringLiteral("https://m.test/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar"));
        // For 1.20.4, NeoForge uses the neoforge artifact under releases, with only the loader
        // version in the path.
        QCOMPARE(loaderInstallerUrl(ModLoader::NeoForge, "1.20.4", "20.4.237", e).toString(),
                 QStringLiteral("https://m.test/releases/net/neoforged/neoforge/20.4.237/neoforge-20.4.237-installer.jar"));
        // For 1.20.1, NeoForge uses its forge artifact under releases, laid out like Forge.
        QCOMPARE(loaderInstallerUrl(ModLoader::NeoForge, "1.20.1", "47.1.84", e).toString(),
                 QStringLiteral("https://m.test/releases/net/neoforged/forge/1.20.1-47.1.84/forge-1.20.1-47.1.84-installer.jar"));
        // Characters with a meaning in a URL never leave their path segment.
        const QUrl odd = loaderInstallerUrl(ModLoader::Forge, "1.20.1", "4/../../x?y#z", e);
        QCOMPARE(odd.host(), QStringLiteral("m.test"));
        QVERIFY(!odd.hasQuery());
        QVERIFY(!odd.hasFragment());
        // '/', '?' and '#' are encoded as %2F, %3F and %23 inside the one segment. The ".."
        // between them stays plain text, not a path step.
        QVERIFY(odd.toEncoded().contains("%2F..%2F..%2Fx%3Fy%23z"));
    }

    // ---- the service over the local HTTPS server ------------------------------------------

    void fabricRequestsAreMergedAndAnsweredInOrder()
    {
        TestHome home;
        m_server->route("/v2/versions/loader/1.20.1") = HttpsServer::Response(200, fixture("fabric_loaders.json"));
        // The 200 ms delay keeps the first request in flight while the second call arrives, so the
        // two calls can be merged.
        m_server->route("/v2/versions/loader/1.20.1").delayMs = 200;
        ModLoaderVersionService *service = makeService();
        QSignalSpy changed(service, &ModLoaderVersionService::versionsChanged);
        QSignalSpy refreshing(service, &ModLoaderVersionService::refreshingChanged);
        Answers answers;

        service->ensureVersions(ModLoader::Fabric, "1.20.1", answers.make("first"));
        // The refresh state is already set when ensureVersions returns.
        QVERIFY(service->isRefreshing(ModLoader::Fabric, "1.20.1"));
        // Even the forced call, with a fourth argument of true, joins the request in flight, as
        // the request count of 1 shows.
        service->ensureVersions(ModLoader::Fabric, "1.20.1", answers.make("forced"), true);
        // No callback runs inside ensureVersions.
        QVERIFY(answers.calls.isEmpty());
        QVERIFY(answers.waitFor(2));
        QCOMPARE(m_server->requestCount("/v2/versions/loader/1.20.1"), 1);
        QCOMPARE(std::get<0>(answers.calls.at(0)), QStringLiteral("first"));
        QCOMPARE(std::get<0>(answers.calls.at(1)), QStringLiteral("forced"));
        QVERIFY(std::get<1>(answers.calls.at(0)) && std::get<1>(answers.calls.at(1)));
        QVERIFY(std::get<2>(answers.calls.at(0)).isEmpty());
        // refreshingChanged fires once at start and once at end, although there are two callers.
        QCOMPARE(refreshing.size(), 2);
        QVERIFY(!service->isRefreshing(ModLoader::Fabric, "1.20.1"));
        QCOMPARE(changed.size(), 1);
        // The signal carries the loader's lowercase name and the game version.
        QCOMPARE(changed.first(), QVariantList({"fabric", "1.20.1"}));

        // Odd members are skipped, the rest ordered newest first with their stable marks.
        const QList<LoaderVersion> list = service->versions(ModLoader::Fabric, "1.20.1");
        QCOMPARE(loaderVersionsOf(list),
                 QStringList({"0.16.10", "0.16.9", "0.15.0-beta.1", "0.15.0", "0.14.0"}));
        QList<bool> stable;
        for (const LoaderVersion &v : list)
            stable << v.stable;
        // "0.14.0" has no marker in its text, so its false mark comes from the fetched data rather
        // than from isUnstableVersion.
        QCOMPARE(stable, QList<bool>({true, true, false, true, false}));
        // Fabric entries get a versionId and the requested game version filled in.
        QCOMPARE(list.first().versionId, QStringLiteral("fabric-loader-0.16.10-1.20.1"));
        QCOMPARE(list.first().gameVersion, QStringLiteral("1.20.1"));
        QVERIFY(service->findVersion(ModLoader::Fabric, "1.20.1", "0.16.9").has_value());
        // findVersion matches the whole text, so the prefix "0.16" finds nothing.
        QVERIFY(!service->findVersion(ModLoader::Fabric, "1.20.1", "0.16").has_value());

        // The cache file holds the list with its own fetch time; the top-level time stays empty.
        const QJsonObject cache =
            QJsonDocument::fromJson(readFile(Paths::loaderCacheFile("fabric"))).object();
        QCOMPARE(cache.value("fetchedAt").toString(), QString());
        const QJsonObject game = cache.value("games").toObject().value("1.20.1").toObject();
        QCOMPARE(game.value("entries").toArray().size(), 5);
        QVERIFY(QDateTime::fromString(game.value("fetchedAt").toString(), Qt::ISODate).isValid());
        // The cache is written as compact JSON with no line breaks.
        QVERIFY(!readFile(Paths::loaderCacheFile("fabric")).contains('\n'));

        // Fresh now: answered on the next loop turn without a request.
        service->ensureVersions(ModLoader::Fabric, "1.20.1", answers.make("fresh"));
        // Right after the call the count is still 2, because even a fresh answer is deferred.
        QCOMPARE(answers.calls.size(), 2);
        QVERIFY(answers.waitFor(3));
        QCOMPARE(m_server->requestCount("/v2/versions/loader/1.20.1"), 1);

        // A second service reads the cache file and needs no request either.
        ModLoaderVersionService *again = makeService();
        QSignalSpy loaded(again, &ModLoaderVersionService::versionsChanged);
        again->ensureVersions(ModLoader::Fabric, "1.20.1", answers.make("from disk"));
        // Loading the cache file emits versionsChanged inside ensureVersions itself, before any
        // callback.
        QCOMPARE(loaded.size(), 1);
        QVERIFY(answers.waitFor(4));
        QCOMPARE(m_server->requestCount("/v2/versions/loader/1.20.1"), 1);
        // The reloaded list has the same entries in the same order.
        QCOMPARE(loaderVersionsOf(again->versions(ModLoader::Fabric, "1.20.1")),
                 loaderVersionsOf(list));
    }

    void metaFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // When true, a quilt cache file holding only game 1.16.5 is written before the service
        // starts.
        QTest::addColumn<bool>("cachedOtherVersion");
        QTest::addColumn<bool>("expectedOk");
        QTest::addColumn<QString>("expectedKey");
        // A 200 reply whose body is not a JSON array, whether HTML or an object, is unparsable.
        QTest::newRow("html, nothing cached") << 200 << QByteArray("<html><body>maintenance</body></html>")
                                              << false << false << "loader.error.versionsUnparsable";
        QTest::newRow("object, nothing cached") << 200 << QByteArray("{\"loader\":[]}")
                                                << false << false << "loader.error.versionsUnparsable";
        QTest::newRow("503, nothing cached") << 503 << QByteArray("down") << false << false
                                             << "loader.error.versionsFetchFailed";
        // With any game version cached, the callback reports ok=true yet still carries the error
        // text.
        QTest::newRow("503, another version cached") << 503 << QByteArray("down") << true << true
                                                     << "loader.error.versionsFetchFailed";
        QTest::newRow("html, another version cached") << 200 << QByteArray("<html/>") << true << true
                                                      << "loader.error.versionsUnparsable";
    }
    void metaFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cachedOtherVersion);
        QFETCH(bool, expectedOk);
        QFETCH(QString, expectedKey);
        TestHome home;
        if (cachedOtherVersion) {
            QJsonObject entry{{"loaderVersion", "0.10.0"}, {"gameVersion", "1.16.5"}};
            // The cached game has an empty fetchedAt, and only its existence matters here.
            QJsonObject games{{"1.16.5", QJsonObject{{"fetchedAt", ""}, {"entries", QJsonArray{entry}}}}};
            QVERIFY(Paths::ensureLauncherDirs());
            QVERIFY(writeFile(Paths::loaderCacheFile("quilt"),
                              QJsonDocument(QJsonObject{{"fetchedAt", ""}, {"games", games}}).toJson()));
        }
        // Quilt is fetched from the /v3 path, whereas Fabric uses /v2.
        m_server->route("/v3/versions/loader/1.20.1") = HttpsServer::Response(status, body);
        ModLoaderVersionService *service = makeService();
        QSignalSpy changed(service, &ModLoaderVersionService::versionsChanged);
        Answers answers;
        service->ensureVersions(ModLoader::Quilt, "1.20.1", answers.make("q"));
        QVERIFY(answers.waitFor(1));
        QCOMPARE(std::get<1>(answers.calls.first()), expectedOk);
        const QString message = std::get<2>(answers.calls.first());
        // The unparsable text takes one argument and the fetch-failed text takes two. The second
        // is left empty here because the real message may carry a detail after the prefix.
        const QString expected = expectedKey == QLatin1String("loader.error.versionsUnparsable")
            ? Localization::tr(expectedKey).arg("Quilt Loader")
            : Localization::tr(expectedKey).arg("Quilt Loader", QString());
        QVERIFY2(message.startsWith(expected) && message.size() >= expected.size(), qPrintable(message));
        // Loading the existing file is the only announcement, since a failed fetch adds no list.
        QCOMPARE(changed.size(), cachedOtherVersion ? 1 : 0); // only the cache file announced
        QVERIFY(service->versions(ModLoader::Quilt, "1.20.1").isEmpty());
        // A failed fetch never writes a cache file, so the file exists only when the test wrote
        // it.
        QVERIFY(!QFile::exists(Paths::loaderCacheFile("quilt")) || cachedOtherVersion);
    }

    void emptyArrayIsAValidList()
    {
        TestHome home;
        // "[]" is a valid array holding no versions.
        m_server->route("/v3/versions/loader/1.20.1") = HttpsServer::Response(200, "[]");
        ModLoaderVersionService *service = makeService();
        QSignalSpy changed(service, &ModLoaderVersionService::versionsChanged);
        Answers answers;
        service->ensureVersions(ModLoader::Quilt, "1.20.1", answers.make("q"));
        QVERIFY(answers.waitFor(1));
        QCOMPARE(std::get<1>(answers.calls.first()), true);
        QCOMPARE(changed.size(), 1);
        // An empty list is cached and announced like any other list.
        QVERIFY(QFile::exists(Paths::loaderCacheFile("quilt")));
        // Fresh although empty.
        service->ensureVersions(ModLoader::Quilt, "1.20.1", answers.make("again"));
        QVERIFY(answers.waitFor(2));
        // The request count stays at 1, because an empty result counts as fresh.
        QCOMPARE(m_server->requestCount("/v3/versions/loader/1.20.1"), 1);
    }

    void blankAndUnsafeGameVersions()
    {
        TestHome home;
        QVERIFY(Paths::ensureLauncherDirs());
        // This entry has no fetchedAt, so the file would be readable if it were ever loaded.
        QJsonObject games{{"1.20.1", QJsonObject{{"entries", QJsonArray{QJsonObject{{"loaderVersion", "1"}}}}}}};
        QVERIFY(writeFile(Paths::loaderCacheFile("fabric"),
                          QJsonDocument(QJsonObject{{"games", games}}).toJson()));
        ModLoaderVersionService *service = makeService();
        QSignalSpy changed(service, &ModLoaderVersionService::versionsChanged);
        Answers answers;
        // A game version of only whitespace counts as blank.
        service->ensureVersions(ModLoader::Fabric, "  ", answers.make("blank"));
        service->ensureVersions(ModLoader::Fabric, "1.20/../../x", answers.make("unsafe"));
        QVERIFY(answers.calls.isEmpty());
        QVERIFY(answers.waitFor(2));
        // A blank version is answered with ok and an empty message, since there is nothing to
        // fetch.
        QCOMPARE(answers.calls.at(0), std::make_tuple(QStringLiteral("blank"), true, QString()));
        QCOMPARE(std::get<1>(answers.calls.at(1)), false);
        QCOMPARE(std::get<2>(answers.calls.at(1)),
                 Localization::tr("loader.error.badVersionText").arg("1.20/../../x"));
        // Neither read the cache file nor asked the server.
        QCOMPARE(changed.size(), 0);
        // The 1.20.1 entry in the file stays unread, so rejected calls do not load the cache at
        // all.
        QVERIFY(service->versions(ModLoader::Fabric, "1.20.1").isEmpty());
        // Without a path, requestCount counts requests to every route.
        QCOMPARE(m_server->requestCount(), 0);
    }

    void cacheFileTimes_data()
    {
        QTest::addColumn<QString>("gamesJson");
        QTest::addColumn<QString>("topFetchedAt");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<bool>("fetches");
        // The times are relative to now: 3 days ahead, 1 hour ago, and 21700 s (6 h 1 min 40 s)
        // ago. The rows place the freshness limit between 3600 and 21700 seconds.
        const QString future = QDateTime::currentDateTimeUtc().addDays(3).toString(Qt::ISODate);
        const QString recent = QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate);
        const QString old = QDateTime::currentDateTimeUtc().addSecs(-21700).toString(Qt::ISODate);
        // The second entry, 7, is not an object and must load as an entry with default fields.
        const QString oneGame = R"({"1.20.1":{"fetchedAt":"","entries":[{"loaderVersion":"47.1.0","gameVersion":"1.20.1"}, 7]}})";
        QTest::newRow("recent catalogue") << oneGame << recent << true << false;
        // A time in the future still counts as fresh.
        QTest::newRow("future catalogue") << oneGame << future << true << false;
        QTest::newRow("stale catalogue") << oneGame << old << true << true;
        QTest::newRow("no catalogue time") << oneGame << "" << true << true;
        QTest::newRow("garbage time") << oneGame << "yesterday" << true << true;
        // A file with no games is not loaded, and its recent time does not stop the fetch.
        QTest::newRow("empty games ignore the time") << "{}" << recent << false << true;
        QTest::newRow("not json") << "" << recent << false << true;
    }
    void cacheFileTimes()
    {
        QFETCH(QString, gamesJson);
        QFETCH(QString, topFetchedAt);
        QFETCH(bool, loads);
        QFETCH(bool, fetches);
        TestHome home;
        QVERIFY(Paths::ensureLauncherDirs());
        // An empty gamesJson writes cut-off JSON for the "not json" row.
        const QByteArray content = gamesJson.isEmpty()
            ? QByteArray("{\"games\": {\"1.20.1\": ")
            : QStringLiteral(R"({"fetchedAt":"%1","games":%2})").arg(topFetchedAt, gamesJson).toUtf8();
        QVERIFY(writeFile(Paths::loaderCacheFile("forge"), content));
        m_server->route("/net/minecraftforge/forge/maven-metadata.xml") =
            HttpsServer::Response(200, fixture("forge_metadata.xml"));
        // Promotions fail with 404, which must not fail the Forge answer.
        m_server->route("/maven/net/minecraftforge/forge/promotions_slim.json") =
            HttpsServer::Response(404, "no");

        ModLoaderVersionService *service = makeService();
        QSignalSpy changed(service, &ModLoaderVersionService::versionsChanged);
        Answers answers;
        service->ensureVersions(ModLoader::Forge, "1.20.1", answers.make("f"));
        // The cache file is read synchronously inside ensureVersions.
        QCOMPARE(changed.size(), loads ? 1 : 0);
        if (loads) {
            const QList<LoaderVersion> list = service->versions(ModLoader::Forge, "1.20.1");
            QCOMPARE(list.size(), 2);
            QCOMPARE(list.at(1).loaderVersion, QString()); // a non-object entry keeps the defaults
        }
        QVERIFY(answers.waitFor(1));
        // Every row succeeds, whether it is answered from the cache or from the fetched catalogue.
        QVERIFY(std::get<1>(answers.calls.first()));
        // Forge freshness comes from the catalogue-wide top-level fetchedAt, not from a per-game
        // time.
        QCOMPARE(m_server->requestCount("/net/minecraftforge/forge/maven-metadata.xml"), fetches ? 1 : 0);
    }

    void forgeCatalogueWithPromotions_data()
    {
        QTest::addColumn<int>("promoStatus");
        QTest::addColumn<QByteArray>("promoBody");
        QTest::addColumn<QString>("recommended"); // empty: no release marked
        QTest::newRow("promotions") << 200 << fixture("forge_promotions.json") << "47.1.0";
        // A JSON object without a promos member marks nothing and does not fail.
        QTest::newRow("no promos member") << 200 << QByteArray(R"({"homepage":"x"})") << "";
        QTest::newRow("promotions unavailable") << 500 << QByteArray("err") << "";
    }
    void forgeCatalogueWithPromotions()
    {
        QFETCH(int, promoStatus);
        QFETCH(QByteArray, promoBody);
        QFETCH(QString, recommended);
        TestHome home;
        m_server->route("/net/minecraftforge/forge/maven-metadata.xml") =
            HttpsServer::Response(200, fixture("forge_metadata.xml"));
        m_server->route("/maven/net/minecraftforge/forge/promotions_slim.json") =
            HttpsServer::Response(promoStatus, promoBody);
        // The 100 ms delay keeps the refresh running while isRefreshing is checked.
        m_server->route("/maven/net/minecraftforge/forge/promotions_slim.json").delayMs = 100;
        ModLoaderVersionService *service = makeService();
        Answers answers;
        service->ensureVersions(ModLoader::Forge, "1.20.1", answers.make("f"));
        // The Forge refresh state is keyed per loader, so an unrequested game version also reports
        // refreshing.
        QVERIFY(service->isRefreshing(ModLoader::Forge, "1.19.2")); // one key for every version
        QVERIFY(answers.waitFor(1));
        QCOMPARE(answers.calls.first(), std::make_tuple(QStringLiteral("f"), true, QString()));

        QStringList marked;
        for (const LoaderVersion &v : service->versions(ModLoader::Forge, "1.20.1")) {
            QVERIFY(v.versionId.isEmpty());
            // Every installer URL is rebuilt from the game and loader versions.
            QVERIFY(v.installerUrl.toString().endsWith("/forge-1.20.1-" + v.loaderVersion + "-installer.jar"));
            if (v.recommended)
                marked << v.loaderVersion;
        }
        // Only the release named by the promotions is marked recommended.
        QCOMPARE(marked, recommended.isEmpty() ? QStringList() : QStringList{recommended});

        // The catalogue time covers every Minecraft version.
        service->ensureVersions(ModLoader::Forge, "1.19.2", answers.make("other"));
        QVERIFY(answers.waitFor(2));
        // The count is still 1, because 1.19.2 is served from the catalogue already fetched.
        QCOMPARE(m_server->requestCount("/net/minecraftforge/forge/maven-metadata.xml"), 1);
        QCOMPARE(loaderVersionsOf(service->versions(ModLoader::Forge, "1.19.2")), QStringList{"43.2.0"});
        const QJsonObject cache = QJsonDocument::fromJson(readFile(Paths::loaderCacheFile("forge"))).object();
        QVERIFY(!cache.value("fetchedAt").toString().isEmpty());
        // Forge stores only the top-level time, while the per-game time stays empty, which is the
        // reverse of Fabric.
        QCOMPARE(cache.value("games").toObject().value("1.20.1").toObject().value("fetchedAt").toString(), QString());
    }

    void forgeMainCatalogueDecides_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedKey");
        const QByteArray good = fixture("forge_metadata.xml");
        // Half of the fixture is unfinished XML.
        QTest::newRow("truncated xml") << 200 << good.left(good.size() / 2) << "loader.error.versionsUnparsable";
        QTest::newRow("html page") << 200 << QByteArray("<html><body>oops</body></html>") << "loader.error.versionsUnparsable";
        QTest::newRow("404") << 404 << QByteArray("missing") << "loader.error.versionsFetchFailed";
    }
    void forgeMainCatalogueDecides()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedKey);
        TestHome home;
        m_server->route("/net/minecraftforge/forge/maven-metadata.xml") = HttpsServer::Response(status, body);
        m_server->route("/maven/net/minecraftforge/forge/promotions_slim.json") =
            HttpsServer::Response(200, fixture("forge_promotions.json"));
        ModLoaderVersionService *service = makeService();
        QSignalSpy changed(service, &ModLoaderVersionService::versionsChanged);
        Answers answers;
        service->ensureVersions(ModLoader::Forge, "1.20.1", answers.make("f"));
        QVERIFY(answers.waitFor(1));
        // A failed Maven catalogue fails the call even though the promotions answer fine.
        QCOMPARE(std::get<1>(answers.calls.first()), false);
        const QString message = std::get<2>(answers.calls.first());
        // The unparsable text must match exactly, whereas the fetch-failed text only as a prefix,
        // since a detail may follow it.
        if (expectedKey == QLatin1String("loader.error.versionsUnparsable"))
            QCOMPARE(message, Localization::tr(expectedKey).arg("Minecraft Forge"));
        else
            QVERIFY2(message.startsWith(Localization::tr(expectedKey).arg("Minecraft Forge", "")), qPrintable(message));
        QCOMPARE(changed.size(), 0);
        // A failure writes no cache file.
        QVERIFY(!QFile::exists(Paths::loaderCacheFile("forge")));
    }

    void neoForgeMergesTheOlderArtifact()
    {
        TestHome home;
        m_server->route("/releases/net/neoforged/neoforge/maven-metadata.xml") =
            HttpsServer::Response(200, fixture("neoforge_metadata.xml"));
        // The 150 ms delay makes the legacy artifact answer first, so the result must not depend
        // on arrival order.
        m_server->route("/releases/net/neoforged/neoforge/maven-metadata.xml").delayMs = 150;
        m_server->route("/releases/net/neoforged/forge/maven-metadata.xml") =
            HttpsServer::Response(200, fixture("neoforge_legacy_metadata.xml"));
        ModLoaderVersionService *service = makeService();
        Answers answers;
        service->ensureVersions(ModLoader::NeoForge, "1.20.4", answers.make("n"));
        QVERIFY(answers.waitFor(1));
        QVERIFY(std::get<1>(answers.calls.first()));

        QCOMPARE(loaderVersionsOf(service->versions(ModLoader::NeoForge, "1.20.4")),
                 QStringList({"20.4.237", "20.4.80-beta"}));
        // One fetch fills several games, grouped by the Minecraft version that
        // neoForgeMinecraftVersion derives.
        QCOMPARE(loaderVersionsOf(service->versions(ModLoader::NeoForge, "1.21")), QStringList{"21.0.167"});
        QCOMPARE(loaderVersionsOf(service->versions(ModLoader::NeoForge, "26.1")), QStringList{"26.1.0.1-beta"});
        QCOMPARE(loaderVersionsOf(service->versions(ModLoader::NeoForge, "26.1.2")), QStringList{"26.1.2.5"});
        const QList<LoaderVersion> legacy = service->versions(ModLoader::NeoForge, "1.20.1");
        // Legacy forge-artifact versions are listed under their own game version, newest first.
        QCOMPARE(loaderVersionsOf(legacy), QStringList({"47.1.84", "47.1.7"}));
        // Each installer URL points into the artifact its version came from.
        QCOMPARE(legacy.first().installerUrl,
                 m_server->url("/releases/net/neoforged/forge/1.20.1-47.1.84/forge-1.20.1-47.1.84-installer.jar"));
        QCOMPARE(service->versions(ModLoader::NeoForge, "1.20.4").first().installerUrl,
                 m_server->url("/releases/net/neoforged/neoforge/20.4.237/neoforge-20.4.237-installer.jar"));
    }

    void neoForgeOlderArtifactIsOptional()
    {
        TestHome home;
        m_server->route("/releases/net/neoforged/neoforge/maven-metadata.xml") =
            HttpsServer::Response(200, fixture("neoforge_metadata.xml"));
        m_server->route("/releases/net/neoforged/forge/maven-metadata.xml") =
            HttpsServer::Response(200, "<metadata><versions><version>1.20.1-4");
        ModLoaderVersionService *service = makeService();
        Answers answers;
        service->ensureVersions(ModLoader::NeoForge, "1.21", answers.make("n"));
        QVERIFY(answers.waitFor(1));
        // The broken legacy artifact is ignored: the call succeeds with an empty message.
        QCOMPARE(answers.calls.first(), std::make_tuple(QStringLiteral("n"), true, QString()));
        // Nothing from the broken artifact is listed.
        QVERIFY(service->versions(ModLoader::NeoForge, "1.20.1").isEmpty());
        QCOMPARE(service->versions(ModLoader::NeoForge, "1.21").size(), 1);
    }
};

// Builds the application object and runs every private slot as a test, with initTestCase once and
// init and cleanup around each test.
QTEST_MAIN(TestLoaderVersions)
#include "tst_loaderversions.moc"
