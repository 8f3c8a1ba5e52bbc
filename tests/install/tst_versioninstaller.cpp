// Installing game versions from a local catalogue: the request lifecycle, parents first, the
// download plan, the parallel verified engine (limits, retries, cancel, partial files), assets
// and their legacy copies, and the installed version launching.
#include "httpsserver.h"
#include "testenv.h"
#include "treeutil.h"

#include "core/localization.h"
#include "core/paths.h"
#include "versions/diskwork.h"
#include "versions/gamelauncher.h"
#include "versions/versionfiles.h"
#include "versions/versioninstaller.h"
#include "versions/versionmanifestservice.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Returns the SHA-1 of the bytes as 40 lower-case hex characters, because toHex writes lower case.
// Catalogue entries and asset object paths are built from it, and the retries test upper-cases it
// on purpose to check that case does not matter.
QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// Looks up the text for a translation key in the language set in initTestCase and init, so the
// expected messages below are built from the same texts the installer uses rather than copied by
// hand.
QString en(const char *key) { return Localization::tr(key); }

// The fixed start of a translated text, before its first placeholder.

// Every file below a folder, as paths relative to it.
QStringList filesBelow(const QString &dir)
{
    // The result is sorted, so it can be compared with a literal list in any order.
    QStringList out;
    // Hidden and System files are listed too, so a temporary file with a leading dot left by an
    // interrupted download would show up and fail the comparisons that expect only finished files.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A catalogue and the files it points to, all served by one local server.
class Catalogue
{
public:
    // Publishes an empty version list at once, so the catalogue URL answers even before any
    // version has been added.
    explicit Catalogue(HttpsServer &server) : m_server(server) { publish(); }

    // Serves the bytes at `path` and returns a download object for them.
    QJsonObject serve(const QString &path, const QByteArray &content)
    {
        // Each call replaces the route's body, so serving a path a second time changes what later
        // requests receive.
        m_server.route(path).body = content;
        // The returned object has the url, sha1 and size fields of a download entry. Its size is
        // the byte count of the content, for example 5000 for randomBytes(5000, 3).
        return QJsonObject{{"url", m_server.url(path).toString()},
                           {"sha1", sha1(content)},
                           {"size", content.size()}};
    }

    // Maps a library name to its repository path; the request counts checked later rely on
    // "org.fx:alpha:1.0" becoming "org/fx/alpha/1.0/alpha-1.0.jar".
    static QString libraryPath(const QString &name) { return mavenArtifactPath(name); }

    // Serves the jar under /maven/ at the library's path and returns a library entry whose
    // artifact also carries that relative path, which the installer uses to place the file under
    // "libraries".
    QJsonObject library(const QString &name, const QByteArray &content)
    {
        QJsonObject artifact = serve("/maven/" + libraryPath(name), content);
        artifact.insert("path", libraryPath(name));
        return QJsonObject{{"name", name}, {"downloads", QJsonObject{{"artifact", artifact}}}};
    }

    // An asset object at its resources path; returns its index entry.
    QJsonObject asset(const QByteArray &content)
    {
        // An asset is addressed only by its content hash, so two index names that share content
        // share one object and one URL.
        const QString hash = sha1(content);
        // The object is served at "/" plus the first two hex characters of its hash, then "/" and
        // the full hash. The installer builds this URL itself, because the index entry returned
        // below has no url field.
        serve("/" + hash.left(2) + "/" + hash, content);
        return QJsonObject{{"hash", hash}, {"size", content.size()}};
    }

    // Serves the version JSON and lists it in the catalogue (with its SHA-1 unless `sha` is
    // empty, which leaves the check out).
    QByteArray addVersion(const QJsonObject &json, bool withSha = true)
    {
        // The returned body is the exact byte string served, so tests can compare the saved
        // description with it byte for byte.
        const QString id = json.value("id").toString();
        const QByteArray body = QJsonDocument(json).toJson();
        const QString path = "/v1/packages/" + id + ".json";
        m_server.route(path).body = body;
        // Each version is appended and the whole list is published again. With withSha false the
        // listed sha1 is an empty string, and the tests treat that as "no check". The type and
        // release time are fixed.
        m_versions.append(QJsonObject{{"id", id},
                                      {"type", "release"},
                                      {"url", m_server.url(path).toString()},
                                      {"sha1", withSha ? sha1(body) : QString()},
                                      {"releaseTime", "2020-01-01T00:00:00+00:00"}});
        publish();
        return body;
    }

    // Rewrites the catalogue document from all versions added so far; each addVersion calls this.
    void publish()
    {
        m_server.route("/mc/game/version_manifest_v2.json").body =
            QJsonDocument(QJsonObject{{"versions", m_versions}}).toJson();
    }

private:
    // Held by reference, so the server must outlive the catalogue; cleanup resets the catalogue
    // before the server for this reason.
    HttpsServer &m_server;
    QJsonArray m_versions;
};

// Builds a minimal description that names only an id, a main class and a type. inheritsFrom is
// added only for a non-empty parent, so a version without a parent is a root that the installer
// does not resolve further.
QJsonObject version(const QString &id, const QString &parent = {})
{
    QJsonObject json{{"id", id}, {"mainClass", "FakeGame"}, {"type", "release"}};
    if (!parent.isEmpty())
        json.insert("inheritsFrom", parent);
    return json;
}

// Records the installer's end signals as "started:id", "finished:id", "failed:id", ...
struct Events {
    // Every signal in arrival order, which lets tests assert the exact sequence, for example
    // parents finishing before their child.
    QStringList list;
    // Only the failure messages, in order, so messages.last() always belongs to the most recent
    // "failed:" entry.
    QStringList messages;

    void attach(VersionInstaller *installer)
    {
        // The lambdas capture this Events object, so attach must be called again after m_events is
        // reassigned in init. The old connections die with the previous installer.
        QObject::connect(installer, &VersionInstaller::started, [this](const QString &id) { list << "started:" + id; });
        QObject::connect(installer, &VersionInstaller::finished, [this](const QString &id) { list << "finished:" + id; });
        QObject::connect(installer, &VersionInstaller::canceled, [this](const QString &id) { list << "canceled:" + id; });
        QObject::connect(installer, &VersionInstaller::failed, [this](const QString &id, const QString &message) {
            list << "failed:" + id;
            messages << message;
        });
    }
    // Counts only ending events, not "started:". For example {"started:a", "finished:b",
    // "started:a"} gives 1. run() compares this count before and after a call to notice a new end.
    int ends() const
    {
        int n = 0;
        for (const QString &e : list)
            n += e.startsWith("finished:") || e.startsWith("failed:") || e.startsWith("canceled:");
        return n;
    }
};

} // namespace

class TestVersionInstaller : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // HTTPS server on the local host that serves the catalogue, descriptions and files, and
    // records each request with its time so counts and order can be checked.
    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<Catalogue> m_catalogue;
    // The installer is constructed with a raw pointer to this service, so the service must live
    // longer than the installer; cleanup resets them in that order.
    std::unique_ptr<VersionManifestService> m_manifest;
    std::unique_ptr<VersionInstaller> m_installer;
    Events m_events;
    // A fresh directory under the per-test home, created in init, where every installation is
    // written.
    QString m_gameDir;

    // Installs and waits until a request has ended and the installer is idle (a queued request,
    // such as the child after its parent, keeps it busy).
    bool run(const QString &id, int timeoutMs = 20000)
    {
        // Snapshot of ended requests, so an end left over from an earlier install in the same test
        // is not mistaken for this one.
        const int before = m_events.ends();
        m_installer->install(m_gameDir, id);
        QElapsedTimer clock;
        clock.start();
        // A new end alone is not enough: a child whose parent was installed first emits
        // "finished:" for the parent while it is still busy with its own files, so the loop also
        // waits for the installer to go idle.
        while (m_events.ends() <= before || m_installer->isBusy()) {
            // Returning false makes QVERIFY(run(...)) fail instead of letting a hung install block
            // the test until the framework's own timeout.
            if (clock.elapsed() > timeoutMs)
                return false;
            // qWait turns the event loop, which the installer's network replies and timers need in
            // order to progress on this thread.
            QTest::qWait(5);
        }
        return true;
    }

    // Serves the content as the client jar at /client/<id>.jar and wraps the download entry under
    // "client", the shape a description's "downloads" member takes.
    QJsonObject clientFor(const QString &id, const QByteArray &content)
    {
        return QJsonObject{{"client", m_catalogue->serve("/client/" + id + ".jar", content)}};
    }

    QString gamePath(const QString &relative) const { return m_gameDir + "/" + relative; }

private slots:
    // The texts are needed by the _data functions already, which run before init().
    void initTestCase()
    {
        // Data functions call en() before init() runs, so the texts must be loaded once here for
        // the whole test case.
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage("en");
    }
    void init()
    {
        // A new home per test function keeps files from one test out of the next one's checks.
        m_home = std::make_unique<TestHome>();
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage("en");
        m_server = std::make_unique<HttpsServer>();
        QString error;
        // A port or certificate failure is reported with the server's own error text.
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_catalogue = std::make_unique<Catalogue>(*m_server);
        // Points every endpoint the code uses at the local server, so the catalogue, descriptions
        // and downloads are fetched from the routes this test sets up.
        Endpoints::setActive(endpointsAt(m_server->base()));
        m_manifest = std::make_unique<VersionManifestService>();
        m_installer = std::make_unique<VersionInstaller>(m_manifest.get());
        // Replaces the recorder with an empty one before attaching it to the new installer, so
        // each test sees only its own events.
        m_events = Events();
        m_events.attach(m_installer.get());
        m_gameDir = m_home->gameDir();
        QVERIFY(QDir().mkpath(m_gameDir));
    }
    // Tears down in dependency order: the installer first (it uses the manifest service and may
    // hold requests to the server), the catalogue before the server it references, and the home
    // last because the files live under it.
    void cleanup()
    {
        m_installer.reset();
        m_manifest.reset();
        m_catalogue.reset();
        m_server.reset();
        m_home.reset();
    }

    void installsWithParentAndLaunches()
    {
        // A real jar from the build is used because the installed version is launched at the end
        // and must print its arguments and properties.
        const QByteArray gameJar = readFile(QStringLiteral(QM_TEST_JAR_DIR "/game.jar"));
        QVERIFY(!gameJar.isEmpty());
        // randomBytes with a seed is relied on to give the same bytes for the same seed across
        // calls. Distinct seeds keep the library and asset contents, and therefore their hashes
        // and paths, apart.
        const QByteArray one = randomBytes(1000, 1), two = randomBytes(2000, 2);
        const QByteArray logConfig = "<Configuration/>";

        QJsonObject parent = version("fx-1.0");
        parent.insert("downloads", clientFor("fx-1.0", gameJar));
        parent.insert("libraries", QJsonArray{m_catalogue->library("org.fx:alpha:1.0", randomBytes(5000, 3)),
                                              m_catalogue->library("org.fx:beta:2.0", randomBytes(7000, 4))});
        // One object entry reused under two names; the request count on its path later shows it is
        // downloaded once.
        const QJsonObject dup = m_catalogue->asset(one);
        const QJsonObject index{{"objects", QJsonObject{
            {"a/one.txt", dup},
            {"a/two.txt", m_catalogue->asset(two)},
            {"b/same-as-one.txt", dup}, // two names, one object: fetched once
            {"c/bad.txt", QJsonObject{{"hash", sha1(two).left(39)}, {"size", 2000}}},
        }}};
        QJsonObject assetIndex = m_catalogue->serve("/indexes/fx-1.json", QJsonDocument(index).toJson());
        assetIndex.insert("id", "fx-1");
        // 3000 is the sum of the two distinct objects, 1000 plus 2000; the duplicate is not
        // counted twice.
        assetIndex.insert("totalSize", 3000);
        parent.insert("assetIndex", assetIndex);
        parent.insert("assets", "fx-1");
        QJsonObject logFile = m_catalogue->serve("/logs/client-fx.xml", logConfig);
        logFile.insert("id", "client-fx.xml");
        // The logging argument uses ${path}; the launch check below expects it to be replaced by
        // the saved log config's path.
        parent.insert("logging", QJsonObject{{"client", QJsonObject{
            {"argument", "-Dlog4j.configurationFile=${path}"}, {"file", logFile}}}});
        parent.insert("arguments", QJsonObject{{"game", QJsonArray{"--version", "${version_name}"}}});
        const QByteArray parentBody = m_catalogue->addVersion(parent);

        // The child is listed in the catalogue but its parent is not on disk, so the parent has to
        // be installed first within the same request.
        QJsonObject child = version("fx-1.0-mod", "fx-1.0");
        const QByteArray gamma = randomBytes(3000, 5);
        child.insert("libraries", QJsonArray{m_catalogue->library("org.mod:gamma:3.0", gamma)});
        const QByteArray childBody = m_catalogue->addVersion(child);

        QSignalSpy progress(m_installer.get(), &VersionInstaller::progressChanged);
        QVERIFY(run("fx-1.0-mod"));
        // The child is started, its parent is installed and reported as finished without a
        // "started:" of its own, and then the child is started again and finishes.
        QCOMPARE(m_events.list, QStringList({"started:fx-1.0-mod", "finished:fx-1.0", "started:fx-1.0-mod",
                                             "finished:fx-1.0-mod"}));
        QVERIFY(progress.count() > 0);
        QVERIFY(!m_installer->isBusy());
        QVERIFY(m_installer->currentVersionId().isEmpty());

        QCOMPARE(readFile(gamePath("versions/fx-1.0/fx-1.0.json")), parentBody);
        QCOMPARE(readFile(gamePath("versions/fx-1.0-mod/fx-1.0-mod.json")), childBody);
        QCOMPARE(readFile(gamePath("versions/fx-1.0/fx-1.0.jar")), gameJar);
        // The child's description names no client jar, so nothing is written to its folder; the
        // launch resolves the parent's jar.
        QVERIFY(!QFile::exists(gamePath("versions/fx-1.0-mod/fx-1.0-mod.jar")));
        QCOMPARE(readFile(gamePath("libraries/org/mod/gamma/3.0/gamma-3.0.jar")), gamma);
        QCOMPARE(readFile(gamePath("assets/objects/" + sha1(two).left(2) + "/" + sha1(two))), two);
        QCOMPARE(readFile(gamePath("assets/log_configs/client-fx.xml")), logConfig);
        const QString dupPath = "/" + sha1(one).left(2) + "/" + sha1(one);
        QCOMPARE(m_server->requestCount(dupPath), 1);
        // Proves the child's run found the parent's libraries already present and did not download
        // them again.
        QCOMPARE(m_server->requestCount("/maven/org/fx/alpha/1.0/alpha-1.0.jar"), 1); // the child skips it
        // The child's own request: gamma fetched, the parent's libraries found present.
        QCOMPARE(m_installer->bytesTotal(), qint64(3000 + 5000 + 7000));
        QCOMPARE(m_installer->bytesDone(), m_installer->bytesTotal());
        // Game files get the mode of any new file, not an owner-only one.
        QVERIFY(writeFile(m_home->path() + "/plain-file", "x"));
        QCOMPARE(QFileInfo(gamePath("libraries/org/mod/gamma/3.0/gamma-3.0.jar")).permissions(),
                 QFileInfo(m_home->path() + "/plain-file").permissions());
        // Only finished files are left, no temporary ones.
        const QRegularExpression finalName(
            "^(versions/[^/]+/[^/]+\\.(json|jar)|libraries/.+\\.jar|assets/objects/[0-9a-f]{2}/[0-9a-f]{40}"
            "|assets/indexes/fx-1\\.json|assets/log_configs/client-fx\\.xml)$");
        // Every path under the game directory must match one of the finished-file patterns, so a
        // leftover temporary name would fail the loop below.
        const QStringList files = filesBelow(m_gameDir);
        // Two descriptions and the jar, three libraries, two objects, the index, the log config.
        QCOMPARE(files.size(), 3 + 3 + 2 + 1 + 1);
        for (const QString &file : files)
            QVERIFY2(finalName.match(file).hasMatch(), qPrintable(file));

        QString error;
        // Resolving the child merges in its parent. The profile must be usable and list nothing
        // missing before a launch is attempted.
        const VersionProfile profile = resolveVersionProfile(m_gameDir, "fx-1.0-mod", &error);
        QVERIFY2(profile.isUsable(), qPrintable(error));
        LaunchRequest request;
        request.gameDir = m_gameDir;
        request.versionId = "fx-1.0-mod";
        QCOMPARE(GameLauncher::missingFiles(request, profile, 12), QStringList());

        GameLauncher launcher;
        QStringList output;
        connect(&launcher, &GameLauncher::output, this, [&](const QString &line) { output << line; });
        // gameFinished is caught by the spy; its first argument is the exit code, which must be 0.
        QSignalSpy ended(&launcher, &GameLauncher::gameFinished);
        request.playerName = "Tester";
        QVERIFY2(launcher.launch(request, profile, &error), qPrintable(error));
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.first().at(0).toInt(), 0);
        const QString joined = output.join('\n');
        // The game jar prints each argument as "ARG <n> <value>", so this shows ${version_name}
        // became the child's id.
        QVERIFY2(joined.contains(QRegularExpression("ARG \\d+ fx-1.0-mod")), qPrintable(joined));
        // The game prints system properties as "PROP key=value"; this shows the logging argument
        // was expanded with the saved log config's full path.
        QVERIFY2(joined.contains("PROP log4j.configurationFile=" + gamePath("assets/log_configs/client-fx.xml")),
                 qPrintable(joined));
    }

    void neverMoreThanEightTransfers()
    {
        QJsonObject objects;
        // Forty objects of distinct sizes (20000 + i bytes, distinct seeds) give forty distinct
        // hashes. A 40 ms delay on each keeps transfers overlapping, so the engine's limit on
        // parallel transfers is actually reached.
        for (int i = 0; i < 40; ++i) {
            objects.insert(QString("x/%1").arg(i), m_catalogue->asset(randomBytes(20000 + i, 100 + i)));
            const QString hash = objects.value(QString("x/%1").arg(i)).toObject().value("hash").toString();
            m_server->route("/" + hash.left(2) + "/" + hash).delayMs = 40;
        }
        QJsonObject json = version("many");
        json.insert("downloads", clientFor("many", "jar"));
        QJsonObject assetIndex = m_catalogue->serve("/indexes/many.json",
                                                    QJsonDocument(QJsonObject{{"objects", objects}}).toJson());
        assetIndex.insert("id", "many");
        json.insert("assetIndex", assetIndex);
        m_catalogue->addVersion(json);

        QList<qint64> ticks;
        QElapsedTimer clock;
        clock.start();
        // Records the elapsed time of every progress report, to bound how often they are sent.
        connect(m_installer.get(), &VersionInstaller::progressChanged, this, [&] { ticks << clock.elapsed(); });
        QVERIFY(run("many"));
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:many"));
        // The server's peak count of requests in flight may never exceed kMaxActive.
        QVERIFY2(m_server->maxInFlight() <= VersionInstaller::kMaxActive, qPrintable(QString::number(m_server->maxInFlight())));
        // Equality shows the engine really fills every slot, not only that it stays under the
        // limit.
        QCOMPARE(m_server->maxInFlight(), VersionInstaller::kMaxActive);
        // Progress is batched: beside the reports at start and at the end, at most one per 100 ms.
        QVERIFY2(ticks.size() <= clock.elapsed() / 100 + 4, qPrintable(QString::number(ticks.size())));
    }

    void retries_data()
    {
        // The route answers with these responses in turn. The rows "503 three times" and "bad body
        // three times" list one response yet expect three requests, so the last response repeats.
        QTest::addColumn<QList<HttpsServer::Response>>("responses");
        QTest::addColumn<bool>("withSha");
        QTest::addColumn<bool>("upperSha");
        // How many requests reach the library's path. Rows with three show that a failing file is
        // tried at most three times.
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("reason");

        const QByteArray good = randomBytes(4096, 7);
        // randomBytes(4096, 7) again in retries(): the same seed gives the same bytes, so "ok"
        // serves exactly the content whose hash is listed.
        const HttpsServer::Response ok(200, good);
        HttpsServer::Response stall(200, good);
        // A stalled response never completes; with the one-second transfer timeout set in
        // retries() it counts as a failed try.
        stall.stall = true;
        HttpsServer::Response cut(200, good);
        // The connection is dropped after 100 of the 4096 bytes.
        cut.dropAfterBytes = 100;
        const QString checksum = en("common.error.checksumMismatch");

        // Server-side errors such as 503 and 429 are retried, so three tries succeed when the
        // third answers 200.
        QTest::newRow("503 503 200") << QList{HttpsServer::Response(503), HttpsServer::Response(503), ok}
                                     << true << false << 3 << true << QString();
        QTest::newRow("429 200") << QList{HttpsServer::Response(429), ok} << true << false << 2 << true << QString();
        // A 404 is not retried: one request, and the failure reason is the HTTP reason phrase.
        QTest::newRow("404 fails at once") << QList{HttpsServer::Response(404), ok} << true << false << 1 << false
                                           << QString("Not Found");
        QTest::newRow("503 three times") << QList{HttpsServer::Response(503)} << true << false << 3 << false
                                         << QString("Service Unavailable");
        QTest::newRow("bad body, then good") << QList{HttpsServer::Response(200, randomBytes(4096, 8)), ok}
                                             << true << false << 2 << true << QString();
        QTest::newRow("bad body three times") << QList{HttpsServer::Response(200, randomBytes(4096, 8))}
                                              << true << false << 3 << false << checksum;
        // Without a sha1 the size alone catches a 1000-byte body where 4096 are declared, and the
        // second try succeeds.
        QTest::newRow("short body, no sha") << QList{HttpsServer::Response(200, good.left(1000)), ok}
                                            << false << false << 2 << true << QString();
        // The listed hash is upper-case; it is still accepted, so the comparison ignores case.
        QTest::newRow("upper-case sha") << QList{ok} << true << true << 1 << true << QString();
        QTest::newRow("time-out, then good") << QList{stall, ok} << true << false << 2 << true << QString();
        QTest::newRow("connection cut, then good") << QList{cut, ok} << true << false << 2 << true << QString();
    }
    void retries()
    {
        QFETCH(QList<HttpsServer::Response>, responses);
        QFETCH(bool, withSha);
        QFETCH(bool, upperSha);
        QFETCH(int, expectedRequests);
        QFETCH(bool, succeeds);
        QFETCH(QString, reason);

        // Shortens the transfer timeout so the stalled row fails its first try after about a
        // second.
        m_installer->setTransferTimeoutMs(1000);
        const QByteArray good = randomBytes(4096, 7);
        QJsonObject lib = m_catalogue->library("org.r:lib:1", good);
        QJsonObject artifact = lib["downloads"].toObject()["artifact"].toObject();
        // Replaces the listed hash according to the row: lower-case, upper-case, or an empty
        // string meaning no check.
        artifact.insert("sha1", withSha ? (upperSha ? sha1(good).toUpper() : sha1(good)) : QString());
        lib.insert("downloads", QJsonObject{{"artifact", artifact}});
        const QString path = "/maven/org/r/lib/1/lib-1.jar";
        m_server->route(path).responses = responses;
        QJsonObject json = version("r");
        json.insert("downloads", clientFor("r", "jar"));
        json.insert("libraries", QJsonArray{lib});
        m_catalogue->addVersion(json);

        QVERIFY(run("r"));
        QList<qint64> times;
        // Collects the server-side arrival times of every request to the library path, in the
        // order they arrived.
        for (const HttpsServer::Request &r : m_server->requests())
            if (r.path() == path)
                times << r.elapsedMs;
        // Qt itself may send a GET again once when its connection is cut.
        if (QByteArray(QTest::currentDataTag()).startsWith("connection cut"))
            QVERIFY2(times.size() >= expectedRequests, qPrintable(QString::number(times.size())));
        else
            QCOMPARE(times.size(), expectedRequests);
        // When three tries were made, the gaps between them are checked: at least 400 ms before
        // the second try and at least 800 ms before the third, so the wait grows between retries.
        if (times.size() == 3) {
            QVERIFY2(times[1] - times[0] >= 400, qPrintable(QString::number(times[1] - times[0])));
            QVERIFY2(times[2] - times[1] >= 800, qPrintable(QString::number(times[2] - times[1])));
        }
        const QString target = gamePath("libraries/org/r/lib/1/lib-1.jar");
        if (succeeds) {
            QCOMPARE(m_events.list.last(), QStringLiteral("finished:r"));
            QCOMPARE(readFile(target), good);
            // The bytes of failed tries are not counted as done.
            QCOMPARE(m_installer->bytesTotal(), qint64(3 + good.size()));
            QCOMPARE(m_installer->bytesDone(), m_installer->bytesTotal());
        } else {
            QCOMPARE(m_events.list.last(), QStringLiteral("failed:r"));
            const QString message = m_events.messages.last();
            // Filling the failure text with the library name and an empty reason gives its fixed
            // prefix; the row's reason, such as "Not Found", must end the message.
            QVERIFY2(message.startsWith(en("common.error.downloadFailed").arg("org.r:lib:1", QString()))
                         && message.endsWith(reason),
                     qPrintable(message));
            // After a failure the target file does not exist: nothing was moved into place.
            QVERIFY(!QFile::exists(target));
        }
        // The library's folder holds the finished jar on success and nothing on failure, so no
        // partial or temporary file is left either way.
        QCOMPARE(filesBelow(gamePath("libraries/org/r/lib/1")), succeeds ? QStringList{"lib-1.jar"} : QStringList{});
    }

    void retriedTaskGoesFirst()
    {
        // l0 fails at once; l1..l8 hold the eight slots until the test lets them go, one at a
        // time. Once l0's retry has waited its delay, the first freed slot must go to it: it
        // waits at the front of the pending list, before l9, queued long before it. Were the
        // retry put at the back, l9 would be sent first. Slots are freed singly and only after
        // the request of the previous one has arrived, so the order on the wire is the order
        // in which the engine hands out slots (two requests sent in the same instant may
        // overtake each other on the way to the server).
        QVERIFY(writeFile(gamePath("versions/f/f.jar"), "jar"));
        QJsonArray libs;
        // For example path(3) is "/maven/org/f/l3/1/l3-1.jar", the path the catalogue serves
        // library l3 at.
        const auto path = [](int i) { return QString("/maven/org/f/l%1/1/l%1-1.jar").arg(i); };
        for (int i = 0; i < 10; ++i) {
            libs.append(m_catalogue->library(QString("org.f:l%1:1").arg(i), randomBytes(2000, 200 + i)));
            if (i >= 1 && i <= 8)
                m_server->route(path(i)).stall = true;
        }
        // l0 first answers 503, which is retried, then 200 with the same seed as its library, so
        // the second try passes the checksum.
        m_server->route(path(0)).responses = {HttpsServer::Response(503),
                                               HttpsServer::Response(200, randomBytes(2000, 200))};
        QJsonObject json = version("f");
        json.insert("libraries", libs);
        m_catalogue->addVersion(json);

        m_installer->install(m_gameDir, "f");
        // l8 is sent in the slot l0's failed try left: from then on the retry's delay runs.
        // Requests sent in the same instant reach the server in any order: l8 may be first.
        for (int i = 1; i <= 8; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(path(i)), 1, 30000);
        // All eight slots are taken by l1 to l8, so l9 is still waiting.
        QCOMPARE(m_server->requestCount(path(9)), 0);
        // The retry's delay is the engine's own timer on this thread: it has run out (and the
        // retry joined the pending list) once this wait, begun after it, has ended.
        QTest::qWait(VersionInstaller::kRetryStepMs + 100);
        // The retry's delay has run out but all slots are held, so l0 has not been sent a second
        // time.
        QCOMPARE(m_server->requestCount(path(0)), 1); // no slot was free for it
        // One slot freed: it sends one request, whose answer frees the slot for the next.
        const int before = m_server->requestCount();
        // Releasing the one stalled request on l1 frees one slot. The return value is the number
        // of requests let go.
        QCOMPARE(m_server->releaseStalled(path(1)), 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() >= before + 2, 30000);
        const QList<HttpsServer::Request> log = m_server->requests();
        // The two requests after the snapshot are l0's retry first and then l9, which shows the
        // retry was put at the front of the pending list.
        QCOMPARE(QStringList({log.at(before).path(), log.at(before + 1).path()}),
                 QStringList({path(0), path(9)}));
        for (int i = 2; i <= 8; ++i)
            QCOMPARE(m_server->releaseStalled(path(i)), 1);
        // Once every stalled library is released the install finishes.
        QTRY_VERIFY_WITH_TIMEOUT(m_events.ends() == 1 && !m_installer->isBusy(), 30000);
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:f"));
        // l0 was requested exactly twice: the 503 and the good retry.
        QCOMPARE(m_server->requestCount(path(0)), 2);
    }

    void cancelLeavesNoPartialFile_data()
    {
        // With destroy true the installer is deleted mid-download instead of being cancelled; both
        // must leave the same files.
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancel") << false;
        QTest::newRow("destroy") << true;
    }
    void cancelLeavesNoPartialFile()
    {
        QFETCH(bool, destroy);
        // The 200000-byte body is large enough that a partial file would show; both stalled routes
        // keep their requests open until the cancel.
        const QByteArray quick = randomBytes(3000, 9), slow = randomBytes(200000, 10);
        QJsonObject json = version("c");
        json.insert("downloads", clientFor("c", "jar"));
        json.insert("libraries", QJsonArray{m_catalogue->library("org.c:quick:1", quick),
                                            m_catalogue->library("org.c:slow:1", slow),
                                            m_catalogue->library("org.c:slower:1", slow)});
        m_server->route("/maven/org/c/slow/1/slow-1.jar").stall = true;
        m_server->route("/maven/org/c/slower/1/slower-1.jar").stall = true;
        m_catalogue->addVersion(json);
        // An old copy of a stalled file: it must survive the cancel.
        QVERIFY(writeFile(gamePath("libraries/org/c/slower/1/slower-1.jar"), "old"));

        m_installer->install(m_gameDir, "c");
        // Waits until the quick library is written and both stalled requests have reached the
        // server, so the cancel happens mid-transfer.
        QTRY_VERIFY(QFile::exists(gamePath("libraries/org/c/quick/1/quick-1.jar")));
        QTRY_COMPARE(m_server->requestCount("/maven/org/c/slower/1/slower-1.jar"), 1);
        QTRY_COMPARE(m_server->requestCount("/maven/org/c/slow/1/slow-1.jar"), 1);
        QVERIFY(m_installer->isBusy());

        if (destroy) {
            m_installer.reset();
            // Destroying the installer emits no signal, so the list still holds only the start.
            QVERIFY(m_events.list == QStringList{"started:c"}); // nothing emitted
        } else {
            m_installer->cancel();
            // cancel emits "canceled:" before it returns.
            QCOMPARE(m_events.list, QStringList({"started:c", "canceled:c"}));
            QVERIFY(!m_installer->isBusy());
            // A second cancel on an idle installer emits nothing, as the unchanged size of two
            // shows.
            m_installer->cancel(); // idle: nothing
            QCOMPARE(m_events.list.size(), 2);
        }
        // Only the finished quick library and the old slower file are left; the interrupted slow
        // download left no file.
        QCOMPARE(filesBelow(gamePath("libraries")),
                 QStringList({"org/c/quick/1/quick-1.jar", "org/c/slower/1/slower-1.jar"}));
        // Nothing else anywhere in the game directory but finished files.
        const QStringList finished{"libraries/org/c/quick/1/quick-1.jar", "libraries/org/c/slower/1/slower-1.jar",
                                   "versions/c/c.jar", "versions/c/c.json"};
        for (const QString &file : filesBelow(m_gameDir))
            QVERIFY2(finished.contains(file), qPrintable(file));
        QCOMPARE(readFile(gamePath("libraries/org/c/slower/1/slower-1.jar")), QByteArray("old"));
        // Lets any late network callbacks run before the next install, so they would show up as
        // unexpected files or events.
        QTest::qWait(50);
        if (!destroy) {
            // A new install after the cancel completes normally.
            m_server->route("/maven/org/c/slow/1/slow-1.jar").stall = false;
            m_server->route("/maven/org/c/slower/1/slower-1.jar").stall = false;
            QVERIFY(run("c"));
            QCOMPARE(m_events.list.last(), QStringLiteral("finished:c"));
            // The new install replaces the old file with the downloaded content.
            QCOMPARE(readFile(gamePath("libraries/org/c/slower/1/slower-1.jar")), slow);
        }
    }

    void lateAnswersAreIgnored()
    {
        // Two different descriptions for one id: the first (sent before a cancel) answers late,
        // while the second request downloads; it must be neither saved nor planned.
        QJsonObject first = version("late");
        // Each description names a different client jar, so which jar gets requested shows which
        // description was acted on.
        first.insert("downloads", clientFor("late-first", "FIRST"));
        QJsonObject second = version("late");
        second.insert("downloads", clientFor("late-second", "SECOND"));
        // Holds the second run's jar for 900 ms, so the first description, delayed 400 ms, arrives
        // while the second run is still downloading.
        m_server->route("/client/late-second.jar").delayMs = 900;
        const QByteArray secondBody = QJsonDocument(second).toJson();
        // Listed without a sha1, because the two descriptions served for "late" differ and a
        // listed hash would reject one of them.
        m_catalogue->addVersion(first, false);
        HttpsServer::Response a(200, QJsonDocument(first).toJson());
        a.delayMs = 400;
        // The first request for the description waits 400 ms before answering; the second answers
        // at once with the other body.
        m_server->route("/v1/packages/late.json").responses = {a, HttpsServer::Response(200, secondBody)};

        m_installer->install(m_gameDir, "late");
        QVERIFY(m_server->waitForRequests(2)); // the catalogue and the first description
        // The first description request has reached the server but not yet been answered when the
        // cancel comes.
        QTRY_COMPARE(m_server->requestCount("/v1/packages/late.json"), 1);
        m_installer->cancel();
        QCOMPARE(m_events.list, QStringList({"started:late", "canceled:late"}));
        QVERIFY(run("late"));
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:late"));
        // The late first description was neither planned nor acted on: its jar was never
        // requested.
        QCOMPARE(m_server->requestCount("/client/late-first.jar"), 0);
        // The saved description is the second body, so the late answer did not overwrite it.
        QCOMPARE(readFile(gamePath("versions/late/late.json")), secondBody);
        QCOMPARE(readFile(gamePath("versions/late/late.jar")), QByteArray("SECOND"));
        // Two ends in total, the cancel and the finish: the late answer produced no event of its
        // own.
        QCOMPARE(m_events.ends(), 2);
    }

    void localDescription_data()
    {
        QTest::addColumn<bool>("catalogueUp");
        QTest::addColumn<bool>("localFile");
        QTest::addColumn<QString>("expectedFailure");
        // A description already on disk is enough when the catalogue lacks the id or cannot be
        // fetched. Without one, the failure text depends on which of the two happened.
        QTest::newRow("not listed, local file") << true << true << QString();
        QTest::newRow("catalogue down, local file") << false << true << QString();
        QTest::newRow("not listed, no file") << true << false << en("version.error.notInManifest").arg("local");
        QTest::newRow("catalogue down, no file") << false << false << textStem("version.error.manifestFetchFailed");
    }
    void localDescription()
    {
        QFETCH(bool, catalogueUp);
        QFETCH(bool, localFile);
        QFETCH(QString, expectedFailure);
        // Lists another version, so "not listed" means the catalogue answers but does not contain
        // "local".
        m_catalogue->addVersion(version("other"));
        if (!catalogueUp)
            m_server->route("/mc/game/version_manifest_v2.json") = HttpsServer::Response(500);
        QJsonObject json = version("local");
        json.insert("downloads", clientFor("local", "JAR"));
        const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
        if (localFile)
            QVERIFY(writeFile(gamePath("versions/local/local.json"), body));
        // Taken before the run, so the success branch can show the local file was used as it is
        // and not rewritten.
        const QDateTime before = QFileInfo(gamePath("versions/local/local.json")).lastModified();

        QVERIFY(run("local"));
        if (expectedFailure.isEmpty()) {
            QCOMPARE(m_events.list.last(), QStringLiteral("finished:local"));
            QCOMPARE(readFile(gamePath("versions/local/local.jar")), QByteArray("JAR"));
            QCOMPARE(readFile(gamePath("versions/local/local.json")), body);
            // The modification time is unchanged, so the installer only read the local
            // description.
            QCOMPARE(QFileInfo(gamePath("versions/local/local.json")).lastModified(), before);
        } else {
            QCOMPARE(m_events.list.last(), QStringLiteral("failed:local"));
            QVERIFY2(m_events.messages.last().startsWith(expectedFailure), qPrintable(m_events.messages.last()));
        }
    }

    void descriptionFailures_data()
    {
        // An empty value stands for a 404 response on the description's URL.
        QTest::addColumn<QByteArray>("served"); // what the description's URL answers; empty: 404
        QTest::addColumn<bool>("listedSha");
        QTest::addColumn<QString>("expectedStart");
        QJsonObject tampered = version("d");
        tampered.insert("mainClass", "Evil");
        // The listed hash belongs to the untouched description while a changed one is served, so
        // the checksum check must reject it.
        QTest::newRow("checksum differs") << QJsonDocument(tampered).toJson() << true
                                          << en("version.error.descriptionChecksum").arg("d");
        // Listed without a hash, so the checksum passes and the JSON array reaches the parser,
        // which rejects anything that is not an object.
        QTest::newRow("not an object") << QByteArray("[1, 2]") << false
                                       << en("version.error.descriptionUnparsable").arg("d");
        QTest::newRow("HTTP 404") << QByteArray() << true << textStem("version.error.descriptionFetchFailed");
    }
    void descriptionFailures()
    {
        QFETCH(QByteArray, served);
        QFETCH(bool, listedSha);
        QFETCH(QString, expectedStart);
        QJsonObject json = version("d");
        json.insert("downloads", clientFor("d", "jar"));
        m_catalogue->addVersion(json, listedSha);
        // Replaces what the description's URL answers with the row's response.
        m_server->route("/v1/packages/d.json") =
            served.isEmpty() ? HttpsServer::Response(404) : HttpsServer::Response(200, served);

        QVERIFY(run("d"));
        QCOMPARE(m_events.list, QStringList({"started:d", "failed:d"}));
        QVERIFY2(m_events.messages.last().startsWith(expectedStart), qPrintable(m_events.messages.last()));
        // A description that failed its checks is neither saved nor acted on.
        QVERIFY(!QFile::exists(gamePath("versions/d")));
        // The client jar is never requested, so nothing in a rejected description is acted on.
        QCOMPARE(m_server->requestCount("/client/d.jar"), 0);
    }

    void plainHttpLinkIsNotFetched()
    {
        const QString path = "/maven/org/h/plain/1/plain-1.jar";
        QJsonObject lib = m_catalogue->library("org.h:plain:1", "PLAIN");
        QJsonObject artifact = lib["downloads"].toObject()["artifact"].toObject();
        QUrl url = m_server->url(path);
        // Only the scheme changes; the same path is still served, so the request count below shows
        // the installer refused to ask for it.
        url.setScheme("http");
        artifact.insert("url", url.toString());
        lib.insert("downloads", QJsonObject{{"artifact", artifact}});
        QJsonObject json = version("h");
        json.insert("downloads", clientFor("h", "jar"));
        json.insert("libraries", QJsonArray{lib});
        m_catalogue->addVersion(json);

        QVERIFY(run("h"));
        QCOMPARE(m_events.list.last(), QStringLiteral("failed:h"));
        // The library is skipped with a warning, so the check after the download misses it.
        const QString target = QDir::toNativeSeparators(gamePath("libraries/org/h/plain/1/plain-1.jar"));
        // The failure lists the count of missing files, 1, with the target's native path, then on
        // the next line the warning that the library was skipped for its link.
        QCOMPARE(m_events.messages.last(),
                 en("version.error.filesMissingAfterDownload").arg(1).arg(target) + "\n"
                     + en("version.warning.skippedBadUrl").arg("org.h:plain:1"));
        QCOMPARE(m_server->requestCount(path), 0);
        // Other downloads still run: the client jar is fetched once.
        QCOMPARE(m_server->requestCount("/client/h.jar"), 1);
    }

    void requestValidation_data()
    {
        QTest::addColumn<QString>("id");
        // Each id holds a separator, a colon, or is "." or "..", any of which could point the
        // version folder outside "versions".
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("colon") << "c:d";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot-dot") << "..";
    }
    void requestValidation()
    {
        QFETCH(QString, id);
        // The spaces around the id check that it is trimmed before it is validated and reported.
        m_installer->install(m_gameDir, " " + id + " ");
        // Reported from inside the call, with the trimmed id.
        QCOMPARE(m_events.list, QStringList({"failed:" + id}));
        QCOMPARE(m_events.messages, QStringList({en("version.error.invalidName").arg(id)}));
        QVERIFY(!m_installer->isBusy());
    }

    void queueAndDuplicates()
    {
        for (const QString id : {"q1", "q2"}) {
            QJsonObject json = version(id);
            json.insert("downloads", clientFor(id, id.toUtf8()));
            m_catalogue->addVersion(json);
        }
        // A blank id is ignored: no event at all.
        m_installer->install(m_gameDir, "   ");
        QVERIFY(m_events.list.isEmpty());
        // The spaces are trimmed; q1 starts at once and becomes the current request.
        m_installer->install(m_gameDir, " q1 ");
        QCOMPARE(m_events.list, QStringList({"started:q1"}));
        QCOMPARE(m_installer->currentVersionId(), QStringLiteral("q1"));
        // A second install of the running id joins it whatever the folder, so that folder is never
        // created.
        m_installer->install(m_home->path() + "/elsewhere", "q1"); // joined, whatever the folder
        m_installer->install(m_gameDir, "q2");
        // A second install of q2 while it waits is not queued twice, as the single "started:q2"
        // below shows.
        m_installer->install(m_gameDir, "q2");
        QVERIFY(!m_installer->isQueued("q1"));
        QVERIFY(m_installer->isQueued("q2"));
        QTRY_COMPARE(m_events.ends(), 2);
        QCOMPARE(m_events.list, QStringList({"started:q1", "finished:q1", "started:q2", "finished:q2"}));
        QVERIFY(!QFile::exists(m_home->path() + "/elsewhere"));

        // A handler of `finished` that installs at once keeps its request running.
        connect(m_installer.get(), &VersionInstaller::finished, this, [this](const QString &id) {
            if (id == "q1")
                m_installer->install(m_gameDir, "q2");
        });
        // Removing both jars gives each request something to fetch again, so q2's jar existing at
        // the end shows its request really ran.
        QFile::remove(gamePath("versions/q2/q2.jar"));
        QFile::remove(gamePath("versions/q1/q1.jar"));
        QVERIFY(run("q1"));
        QTRY_COMPARE(m_events.ends(), 4);
        // The first four entries belong to the earlier round; the second round repeats the same
        // order.
        QCOMPARE(m_events.list.mid(4), QStringList({"started:q1", "finished:q1", "started:q2", "finished:q2"}));
        QVERIFY(QFile::exists(gamePath("versions/q2/q2.jar")));
    }

    void failureDropsQueueAndListsWarnings()
    {
        QJsonArray libs;
        // Five libraries that have only a name and no download link.
        for (int i = 0; i < 5; ++i)
            libs.append(QJsonObject{{"name", QString("org.nourl:n%1:1").arg(i)}});
        libs.append(m_catalogue->library("org.w:missing:1", "x"));
        // The one downloadable library answers 404, which fails at once without retries.
        m_server->route("/maven/org/w/missing/1/missing-1.jar") = HttpsServer::Response(404);
        QJsonObject json = version("w");
        json.insert("libraries", libs);
        json.insert("downloads", clientFor("w", "jar"));
        m_catalogue->addVersion(json);
        QJsonObject other = version("w2");
        other.insert("downloads", clientFor("w2", "jar"));
        m_catalogue->addVersion(other);

        m_installer->install(m_gameDir, "w");
        // w2 waits in the queue behind w.
        m_installer->install(m_gameDir, "w2");
        QTRY_COMPARE(m_events.ends(), 1);
        // Gives a dropped queue time to reveal itself: had w2 been kept, it would start in this
        // wait.
        QTest::qWait(100);
        QCOMPARE(m_events.list, QStringList({"started:w", "failed:w"}));
        const QStringList lines = m_events.messages.first().split('\n');
        // The 404 line plus three of the five no-link libraries, so the message lists at most
        // three of these.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].startsWith(en("common.error.downloadFailed").arg("org.w:missing:1", QString()))
                     && lines[0].endsWith("Not Found"),
                 qPrintable(lines[0]));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(lines[i + 1], en("version.error.libraryNoUrl").arg(QString("org.nourl:n%1:1").arg(i)));
        QVERIFY(!m_installer->isBusy());
        QVERIFY(!m_installer->isQueued("w2"));
        // w2's description was never requested: a failure drops the requests waiting behind it.
        QCOMPARE(m_server->requestCount("/v1/packages/w2.json"), 0);
    }

    void missingParentChain_data()
    {
        QTest::addColumn<int>("missingParents");
        // Nine missing parents make c0 to c9 plus the root c9 itself, ten descriptions, which
        // still resolve; eleven missing parents exceed the limit.
        QTest::newRow("nine missing parents") << 9; // a chain of ten files still resolves
        QTest::newRow("eleven missing parents") << 11;
    }
    void missingParentChain()
    {
        QFETCH(int, missingParents);
        for (int i = 0; i <= missingParents; ++i) {
            // Each c<i> inherits from c<i+1>, and the last one is the root.
            QJsonObject json = version(QString("c%1").arg(i), i < missingParents ? QString("c%1").arg(i + 1) : QString());
            // Only the root has a client jar; all the others inherit it.
            if (i == missingParents)
                json.insert("downloads", clientFor("root", "ROOT"));
            m_catalogue->addVersion(json);
        }
        QVERIFY(run("c0"));
        if (missingParents < 11) {
            QCOMPARE(m_events.list.first(), QStringLiteral("started:c0"));
            // The root is installed and finished first, right after c0 starts.
            QCOMPARE(m_events.list.at(1), QString("finished:c%1").arg(missingParents));
            QCOMPARE(m_events.list.last(), QStringLiteral("finished:c0"));
            // One finish per missing parent plus c0 itself, for example 10 for nine parents.
            QCOMPARE(m_events.ends(), missingParents + 1);
        } else {
            // The chain fails when resolving c10, before c11 is reached, and only this failure is
            // reported.
            QCOMPARE(m_events.list, QStringList({"started:c0", "failed:c10"}));
            QCOMPARE(m_events.messages.first(), en("common.error.inheritsChainTooLong").arg("c10"));
        }
    }

    void presentFiles_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<bool>("declareSize");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray served = randomBytes(500, 11);
        const QByteArray sameSize = randomBytes(500, 12);
        // A present file of the declared size is kept even though its content differs, so present
        // files are judged by size alone and not hashed.
        QTest::newRow("declared size, other content") << sameSize << true << 200 << false << true << sameSize;
        // Without a declared size or hash, any present file is kept.
        QTest::newRow("no declared size") << QByteArray("tiny") << false << 200 << false << true << QByteArray("tiny");
        // A present file whose size differs from the declared one is downloaded again.
        QTest::newRow("other size") << QByteArray("old") << true << 200 << true << true << served;
        // If the new download fails, the old file is kept and the install fails.
        QTest::newRow("other size, 404") << QByteArray("old") << true << 404 << true << false << QByteArray("old");
    }
    void presentFiles()
    {
        QFETCH(QByteArray, local);
        QFETCH(bool, declareSize);
        QFETCH(int, status);
        QFETCH(bool, fetched);
        QFETCH(bool, succeeds);
        QFETCH(QByteArray, expected);
        // The same seed as in the data function, so "served" equals the row's expected bytes.
        const QByteArray served = randomBytes(500, 11);
        QJsonObject lib = m_catalogue->library("org.p:lib:1", served);
        QJsonObject artifact = lib["downloads"].toObject()["artifact"].toObject();
        // Removing both fields leaves the installer nothing to compare a present file against.
        if (!declareSize) {
            artifact.remove("size");
            artifact.remove("sha1");
        }
        lib.insert("downloads", QJsonObject{{"artifact", artifact}});
        // Only the status changes; the body is still the served bytes.
        m_server->route("/maven/org/p/lib/1/lib-1.jar").status = status;
        QJsonObject json = version("p");
        json.insert("downloads", clientFor("p", "jar"));
        json.insert("libraries", QJsonArray{lib});
        m_catalogue->addVersion(json);
        const QString target = gamePath("libraries/org/p/lib/1/lib-1.jar");
        QVERIFY(writeFile(target, local));

        QVERIFY(run("p"));
        QCOMPARE(m_events.list.last(), QString(succeeds ? "finished:p" : "failed:p"));
        QCOMPARE(m_server->requestCount("/maven/org/p/lib/1/lib-1.jar"), fetched ? 1 : 0);
        QCOMPARE(readFile(target), expected);
        // The folder ends with just the library, with or without a download, and no temporary
        // file.
        QCOMPARE(filesBelow(gamePath("libraries/org/p/lib/1")), QStringList{"lib-1.jar"});
    }

    void clientJarGoesToOwnFolder()
    {
        // The parent is installed with its jar; the child's description names a client jar of
        // its own, which must not land on the parent's.
        QVERIFY(writeFile(gamePath("versions/base/base.json"), QJsonDocument(version("base")).toJson()));
        QVERIFY(writeFile(gamePath("versions/base/base.jar"), "PARENT-JAR"));
        QJsonObject child = version("child", "base");
        child.insert("downloads", clientFor("child", "CHILD-JAR!"));
        m_catalogue->addVersion(child);

        QVERIFY(run("child"));
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:child"));
        // The parent's jar is left untouched.
        QCOMPARE(readFile(gamePath("versions/base/base.jar")), QByteArray("PARENT-JAR"));
        QCOMPARE(readFile(gamePath("versions/child/child.jar")), QByteArray("CHILD-JAR!"));
        // The merged profile takes the child's own jar, not the inherited one.
        QCOMPARE(resolveVersionProfile(m_gameDir, "child").clientJarPath, gamePath("versions/child/child.jar"));
    }

    void assetIndexPresentButDamaged()
    {
        const QByteArray asset = randomBytes(300, 13);
        const QByteArray indexBody =
            QJsonDocument(QJsonObject{{"objects", QJsonObject{{"x", m_catalogue->asset(asset)}}}}).toJson();
        QJsonObject json = version("ai");
        json.insert("downloads", clientFor("ai", "jar"));
        QJsonObject assetIndex = m_catalogue->serve("/indexes/ai.json", indexBody);
        assetIndex.insert("id", "ai");
        json.insert("assetIndex", assetIndex);
        m_catalogue->addVersion(json);
        // Present with the declared size, so it is not fetched, but not JSON.
        const QString indexPath = gamePath("assets/indexes/ai.json");
        // Filled with '#' to the exact size of the real index, so the size rule keeps it without
        // fetching it while its read must fail.
        QVERIFY(writeFile(indexPath, QByteArray(indexBody.size(), '#')));

        QVERIFY(run("ai"));
        QCOMPARE(m_events.list.last(), QStringLiteral("failed:ai"));
        QCOMPARE(m_events.messages.last(), en("version.error.assetIndexReadFailed").arg(QDir::toNativeSeparators(indexPath)));
        // The next attempt fetches the index again and gets the assets.
        QVERIFY(run("ai"));
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:ai"));
        // The damaged index was replaced by the served one, which then led to its asset being
        // downloaded.
        QCOMPARE(readFile(indexPath), indexBody);
        QCOMPARE(readFile(gamePath("assets/objects/" + sha1(asset).left(2) + "/" + sha1(asset))), asset);
    }

    // A file that cannot be written (a full disk) fails the download, with the file's reason.
    void shortWriteFailsAsDownloadError()
    {
        // A one-megabyte library is far larger than the write limit set below.
        const QByteArray big = randomBytes(1 << 20, 14);
        QJsonObject json = version("sw");
        json.insert("downloads", clientFor("sw", "jar"));
        json.insert("libraries", QJsonArray{m_catalogue->library("org.s:big:1", big)});
        m_catalogue->addVersion(json);
        bool ended = false;
        {
            // The limit lasts only for this scope. The run happens inside it, and the checks run
            // after it has been lifted.
            TreeUtil::FileSizeLimit limit(256 * 1024);
            ended = run("sw");
        }
        QVERIFY(ended);
        QCOMPARE(m_events.list.last(), QStringLiteral("failed:sw"));
        QCOMPARE(m_events.messages.last(),
                 en("common.error.downloadFailed").arg("org.s:big:1", TreeUtil::FileSizeLimit::errorText()));
        // The failed write left no partial file in the library's folder.
        QCOMPARE(filesBelow(gamePath("libraries/org/s/big/1")), QStringList());
    }

    void legacyAssets_data()
    {
        QTest::addColumn<QString>("indexId");
        QTest::addColumn<QString>("flag");    // an index member set to true, if any
        QTest::addColumn<QString>("target");  // where the copies go; empty: none are made
        // The index ids "legacy" and "pre-1.6" alone are enough to make copies under
        // assets/virtual/legacy.
        QTest::newRow("legacy assets id") << "legacy" << QString() << "assets/virtual/legacy/";
        QTest::newRow("pre-1.6 assets id") << "pre-1.6" << QString() << "assets/virtual/legacy/";
        QTest::newRow("virtual") << "pre" << "virtual" << "assets/virtual/legacy/";
        // map_to_resources copies into the game directory's "resources" folder instead.
        QTest::newRow("map_to_resources") << "pre" << "map_to_resources" << "resources/";
        // A modern index makes no copies at all.
        QTest::newRow("modern index") << "17" << QString() << QString();
    }
    void legacyAssets()
    {
        QFETCH(QString, indexId);
        QFETCH(QString, flag);
        QFETCH(QString, target);
        const QByteArray a = randomBytes(100, 15), b = randomBytes(200, 16);
        QJsonObject index{{"objects", QJsonObject{{"sounds/a.ogg", m_catalogue->asset(a)},
                                                  {"lang/b.lang", m_catalogue->asset(b)},
                                                  {"../escape.txt", m_catalogue->asset(a)}}}};
        if (!flag.isEmpty())
            index.insert(flag, true);
        QJsonObject json = version("old");
        json.insert("downloads", clientFor("old", "jar"));
        QJsonObject assetIndex = m_catalogue->serve("/indexes/pre.json", QJsonDocument(index).toJson());
        assetIndex.insert("id", indexId);
        json.insert("assetIndex", assetIndex);
        m_catalogue->addVersion(json);
        const QString targetDir = gamePath(target);
        // A target of its source's size is left alone.
        const QByteArray sameSize = randomBytes(200, 17);
        // A pre-existing copy of the source's size (200 bytes, other content) must be left as it
        // is.
        if (!target.isEmpty())
            QVERIFY(writeFile(targetDir + "lang/b.lang", sameSize));

        QVERIFY(run("old"));
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:old"));
        // Objects are always stored by hash, whatever the index kind.
        QCOMPARE(readFile(gamePath("assets/objects/" + sha1(a).left(2) + "/" + sha1(a))), a);
        if (target.isEmpty()) {
            QVERIFY(!QFile::exists(gamePath("resources")));
            QVERIFY(!QFile::exists(gamePath("assets/virtual")));
            return;
        }
        QCOMPARE(readFile(targetDir + "sounds/a.ogg"), a);
        QCOMPARE(readFile(targetDir + "lang/b.lang"), sameSize);
        QCOMPARE(filesBelow(targetDir), QStringList({"lang/b.lang", "sounds/a.ogg"}));
        // The path is resolved to an absolute one so the check looks where "../escape.txt" would
        // really land.
        QVERIFY(!QFile::exists(QFileInfo(targetDir + "../escape.txt").absoluteFilePath()));
        const QString other = target == "resources/" ? "assets/virtual" : "resources";
        // Only one of the two copy targets is ever made.
        QVERIFY(!QFile::exists(gamePath(other)));
    }

    // The asset index is read on the disk thread: the request waits for it (with the index
    // downloaded and nothing else to fetch it neither finishes nor fails), goes on with what
    // it gave, and a cancel meanwhile ends it once, the late read touching nothing.
    void requestWaitsForTheIndexRead_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("read, then the assets") << false;
        QTest::newRow("cancelled while read") << true;
    }
    void requestWaitsForTheIndexRead()
    {
        QFETCH(bool, cancel);
        const QByteArray one = randomBytes(300, 1), two = randomBytes(400, 2);
        const QJsonObject objects{{"a/one", m_catalogue->asset(one)}, {"a/two", m_catalogue->asset(two)}};
        QJsonObject json = version("held");
        json.insert("downloads", clientFor("held", "jar"));
        QJsonObject assetIndex = m_catalogue->serve("/indexes/held.json",
                                                    QJsonDocument(QJsonObject{{"objects", objects}}).toJson());
        assetIndex.insert("id", "held");
        json.insert("assetIndex", assetIndex);
        m_catalogue->addVersion(json);
        // Path of the first asset object, whose request count shows no asset was fetched while the
        // index read was held.
        const QString onePath = "/" + sha1(one).left(2) + "/" + sha1(one);

        // The disk thread is held until the gate opens (also when the test fails early).
        const auto gate = std::make_shared<QSemaphore>();
        // Releases the gate exactly once, either when called or on destruction, so an early return
        // from a failed check does not leave the disk thread blocked forever.
        struct Opener {
            std::shared_ptr<QSemaphore> gate;
            bool open = false;
            // std::exchange sets the flag and returns its old value in one step, so a second call
            // does nothing.
            void operator()() { if (!std::exchange(open, true)) gate->release(); }
            ~Opener() { (*this)(); }
        } opener{gate};
        // Queues a job on the disk thread that blocks on the gate; the installer's index read
        // queued after it cannot run until the gate opens.
        startDiskWork([gate] { gate->acquire(); });

        m_installer->install(m_gameDir, "held");
        QTRY_COMPARE(m_server->requestCount("/indexes/held.json"), 1);
        QTRY_COMPARE(m_server->requestCount("/client/held.jar"), 1);
        // The index and client downloads complete during this wait; with the read still held the
        // request neither ends nor goes on.
        QTest::qWait(300); // the answers arrive meanwhile
        QCOMPARE(m_events.list, QStringList({"started:held"}));
        QVERIFY(m_installer->isBusy());
        QCOMPARE(m_server->requestCount(onePath), 0);

        // The cancel comes while the read is still waiting behind the gate.
        if (cancel)
            m_installer->cancel();
        opener();
        if (!cancel) {
            QTRY_COMPARE_WITH_TIMEOUT(m_events.list.size(), 2, 20000);
            QCOMPARE(m_events.list, QStringList({"started:held", "finished:held"}));
            // After the read, the assets listed in the index are downloaded.
            QCOMPARE(readFile(gamePath("assets/objects/" + sha1(two).left(2) + "/" + sha1(two))), two);
            return;
        }
        // Everything handed to the disk thread before this marker has answered once it answers.
        bool drained = false;
        // A job queued after the held read runs only after it, so its answer means the late read
        // has answered too.
        runDiskWork<bool>(this, [] { return true; }, [&drained](bool) { drained = true; });
        QTRY_VERIFY(drained);
        QCOMPARE(m_events.list, QStringList({"started:held", "canceled:held"}));
        QVERIFY(!m_installer->isBusy());
        // The status text is empty again after the cancel, even though the late read answered
        // afterwards.
        QCOMPARE(m_installer->statusText(), QString());
        // The late read started no downloads.
        QCOMPARE(m_server->requestCount(onePath), 0);
    }

    void presentAssetsAreWalkedInSlices()
    {
        QJsonObject objects;
        // Three thousand entries whose hash is of the loop number, not of the "ok" written, with a
        // declared size of 2. Present files are judged by size, so none is fetched.
        for (int i = 0; i < 3000; ++i) {
            const QString hash = sha1(QByteArray::number(i));
            objects.insert(QString("o/%1").arg(i), QJsonObject{{"hash", hash}, {"size", 2}});
            QVERIFY(writeFile(gamePath("assets/objects/" + hash.left(2) + "/" + hash), "ok"));
        }
        QJsonObject json = version("walk");
        json.insert("downloads", clientFor("walk", "jar"));
        QJsonObject assetIndex = m_catalogue->serve("/indexes/walk.json",
                                                    QJsonDocument(QJsonObject{{"objects", objects}}).toJson());
        assetIndex.insert("id", "walk");
        json.insert("assetIndex", assetIndex);
        m_catalogue->addVersion(json);

        // Event-loop turns seen while the present assets are walked.
        int turns = 0;
        // A zero-interval timer fires on every event-loop turn; each turn seen while the status
        // shows the asset step is counted.
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            turns += m_installer->statusText() == en("version.progress.assets");
        });
        ticker.start();
        QVERIFY(run("walk"));
        ticker.stop();
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:walk"));
        QCOMPARE(m_installer->bytesDone(), m_installer->bytesTotal());
        // Four requests in all: catalogue, description, jar and index. No asset was fetched.
        QCOMPARE(m_server->requests().size(), 4); // catalogue, description, jar, index
        // With slices of kSkipSlice entries, 3000 entries give 3000 / kSkipSlice slices; the event
        // loop must turn between them, so the count of turns is bounded below by one less than the
        // number of slices.
        QVERIFY2(turns >= 3000 / VersionInstaller::kSkipSlice - 1, qPrintable(QString::number(turns)));
    }

    // A body longer than the declared size is cut off as soon as it passes that size and
    // counts as a mismatch: a 13-byte library served as 200 MB is neither written nor read
    // to its end, three times over.
    void overlongBodyIsStoppedAndCountsAsMismatch()
    {
        // The library is 13 bytes long, the declared size every served body is measured against.
        const QByteArray good("thirteen byte");
        QJsonObject json = version("long");
        json.insert("downloads", clientFor("long", "jar"));
        json.insert("libraries", QJsonArray{m_catalogue->library("org.l:long:1", good)});
        m_catalogue->addVersion(json);
        const QString big = m_home->path() + "/big.bin";
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A 200 MiB file to serve as the body, far longer than the declared 13 bytes.
            QVERIFY(file.resize(200 * 1024 * 1024));
        }
        const QString path = "/maven/org/l/long/1/long-1.jar";
        // The body is read from the file rather than held in memory.
        m_server->route(path).bodyFile = big;
        // Watches the library's folder: no temporary file may grow past the declared size.
        qint64 largest = 0;
        QTimer watch;
        // Polls every millisecond for the largest file in the library's folder, temporary files
        // included.
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, this, [&] {
            QDirIterator it(gamePath("libraries/org/l/long/1"), QDir::Files | QDir::Hidden);
            while (it.hasNext()) {
                it.next();
                largest = qMax(largest, it.fileInfo().size());
            }
        });
        watch.start();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(run("long", 30000));
        watch.stop();
        // No file in the folder ever grew past 13 bytes, so writing stopped once the body passed
        // the declared size.
        QVERIFY2(largest <= good.size(), qPrintable(QString::number(largest)));
        QCOMPARE(m_events.list.last(), QStringLiteral("failed:long"));
        QCOMPARE(m_events.messages.last(),
                 en("common.error.downloadFailed").arg("org.l:long:1", en("common.error.checksumMismatch")));
        // Three tries, each counted as a checksum mismatch.
        QCOMPARE(m_server->requestCount(path), 3);
        QCOMPARE(filesBelow(gamePath("libraries/org/l/long/1")), QStringList());
        // Finishing well under 15 seconds shows the 200 MiB body was not read to its end three
        // times.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        // Bytes of the cut-off tries never push done past the total.
        QVERIFY(m_installer->bytesDone() <= m_installer->bytesTotal());
    }

    // The "install and answer once" entry: whatever ends the request for this caller, one
    // answer comes, after the installer's own signal.
    void installThenAnswersOnce_data()
    {
        // Each road is a way the request can end for the caller; the outcome column holds the
        // InstallOutcome value expected.
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("outcome");
        QTest::newRow("finished") << "finished" << int(InstallOutcome::Finished);
        QTest::newRow("refused name") << "refused" << int(InstallOutcome::Failed);
        QTest::newRow("cancelled by another caller") << "cancel running" << int(InstallOutcome::Canceled);
        QTest::newRow("queued, dropped by a cancel") << "cancel queued" << int(InstallOutcome::Canceled);
        QTest::newRow("queued, dropped by a failure") << "fail queued" << int(InstallOutcome::Failed);
        QTest::newRow("queued, cancelled alone") << "cancel one" << int(InstallOutcome::Canceled);
    }
    void installThenAnswersOnce()
    {
        QFETCH(QString, road);
        QFETCH(int, outcome);
        QJsonObject json = version("w");
        json.insert("downloads", clientFor("w", "jar"));
        m_catalogue->addVersion(json);
        // A version that holds the installer while "w" waits behind it.
        QJsonObject blocker = version("blocker");
        blocker.insert("downloads", clientFor("blocker", "jar"));
        m_catalogue->addVersion(blocker);
        if (road == "fail queued") {
            // The blocker fails with a 404 after 600 ms, dropping w, which is queued behind it.
            m_server->route("/client/blocker.jar") = HttpsServer::Response(404, "gone");
            m_server->route("/client/blocker.jar").delayMs = 600;
        } else {
            // Otherwise the blocker's jar never arrives, so the blocker holds the installer until
            // a cancel.
            m_server->route("/client/blocker.jar").stall = true;
        }

        QList<QPair<int, QString>> answers;
        QStringList signalsBefore; // the installer's own signals seen when the answer came
        // Records the outcome and message, plus the installer's signals seen so far, to check the
        // answer came after the installer's own signal.
        const auto answer = [&](InstallOutcome o, const QString &message) {
            answers.append({int(o), message});
            signalsBefore = m_events.list;
        };
        if (road == "finished") {
            m_installer->installThen(m_gameDir, "w", this, answer);
        } else if (road == "refused") {
            m_installer->installThen(m_gameDir, "../w", this, answer);
            // A refused name is answered synchronously, before installThen returns.
            QCOMPARE(answers.size(), 1); // before installThen returned
        } else if (road == "cancel running") {
            // Stalling w's jar keeps it running until another caller cancels it.
            m_server->route("/client/w.jar").stall = true;
            m_installer->installThen(m_gameDir, "w", this, answer);
            QVERIFY(QTest::qWaitFor([&] { return m_server->requestCount("/client/w.jar") > 0; }, 10000));
            m_installer->cancel();
        } else {
            m_installer->install(m_gameDir, "blocker");
            m_installer->installThen(m_gameDir, "w", this, answer);
            QVERIFY(m_installer->isQueued("w"));
            // Waiting for the blocker's jar request ensures it is mid-download before the cancel;
            // in the failing road its 404 ends it anyway.
            if (road != "fail queued")
                QVERIFY(QTest::qWaitFor([&] { return m_server->requestCount("/client/blocker.jar") > 0; }, 10000));
            if (road == "cancel queued")
                m_installer->cancel();
            if (road == "cancel one") {
                // Cancels only the queued w: it is answered at once while the blocker goes on.
                m_installer->cancelVersion("w");
                QCOMPARE(answers.size(), 1);
                QVERIFY(m_installer->isBusy()); // the other request goes on
                QCOMPARE(m_installer->currentVersionId(), QStringLiteral("blocker"));
                // Ends the blocker too, so the wait below sees the installer idle.
                m_installer->cancel();
            }
        }
        QVERIFY(QTest::qWaitFor([&] { return !answers.isEmpty() && !m_installer->isBusy(); }, 20000));
        // Gives a second answer time to arrive, so the count of one also rules out a late
        // duplicate.
        QTest::qWait(200);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().first, outcome);
        if (road == "finished")
            QCOMPARE(signalsBefore.last(), QStringLiteral("finished:w"));
        if (road == "cancel running")
            QCOMPARE(signalsBefore.last(), QStringLiteral("canceled:w"));
        if (road == "fail queued") {
            QCOMPARE(signalsBefore.last(), QStringLiteral("failed:blocker"));
            // The queued caller's message is the blocker's failure text.
            QCOMPARE(answers.first().second, m_events.messages.last());
        }
        // Closes any connection still stalled so it does not outlive the test's server.
        m_server->closeStalled();
    }

    // An answer never reaches a caller that is gone.
    void installThenSkipsAGoneContext()
    {
        QJsonObject json = version("g");
        json.insert("downloads", clientFor("g", "jar"));
        m_catalogue->addVersion(json);
        int answers = 0;
        auto context = std::make_unique<QObject>();
        m_installer->installThen(m_gameDir, "g", context.get(), [&](InstallOutcome, const QString &) { ++answers; });
        // The context is destroyed while the install is still running, before its answer can come.
        context.reset();
        QVERIFY(QTest::qWaitFor([&] { return m_events.ends() > 0 && !m_installer->isBusy(); }, 20000));
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:g"));
        QCOMPARE(answers, 0);
    }

    // Libraries whose path would leave "libraries" are never fetched; the installation says
    // which ones it left out.
    void unsafeLibraryPathsAreReported()
    {
        QJsonObject good = m_catalogue->library("org.g:good:1", "GOOD");
        QJsonObject evil = m_catalogue->library("org.e:evil:1", "EVIL");
        QJsonObject artifact = evil["downloads"].toObject()["artifact"].toObject();
        // A path that climbs two folders above "libraries".
        artifact.insert("path", "../../escape.jar");
        evil.insert("downloads", QJsonObject{{"artifact", artifact}});
        QJsonObject json = version("u");
        json.insert("downloads", clientFor("u", "jar"));
        json.insert("libraries", QJsonArray{good, evil});
        m_catalogue->addVersion(json);
        QVERIFY(run("u"));
        // The install still finishes; only the unsafe library is left out.
        QCOMPARE(m_events.list.last(), QStringLiteral("finished:u"));
        // The warning names the skipped library.
        QCOMPARE(m_installer->warnings(), QStringList{en("version.warning.skippedUnsafeLibrary").arg("org.e:evil:1")});
        // Nothing was written where the path would have led.
        QVERIFY(!QFileInfo::exists(m_gameDir + "/escape.jar"));
        QCOMPARE(readFile(gamePath("libraries/org/g/good/1/good-1.jar")), QByteArray("GOOD"));
    }
};

// Builds a main that runs the test case with a non-GUI application object, so no display is
// needed.
QTEST_GUILESS_MAIN(TestVersionInstaller)
#include "tst_versioninstaller.moc"
