/*
 * Tests JavaInstaller end to end: a catalog entry is installed from a tar.gz or zip archive or
 * from a per-file JSON manifest, served by a local HttpsServer. Helpers write archives with
 * libarchive, hostile entries included, serve them or a manifest with each of its files, and
 * compute the digests and sizes the entry must carry; Recorder logs the started, finished, failed
 * and canceled signals and whether isRunning() was still true in an end handler. initTestCase
 * builds a small real runtime with jlink once and packs it into both archive kinds, while init and
 * cleanup give each test a new home and server. Tests judge the result on disk: the runtime folder
 * and its record after success, and after a failure or cancel no runtime folder, no dot-named
 * leftover in the store and mostly an empty download cache.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "java/javadetection.h"
#include "java/javainstaller.h"
#include "java/managedruntimes.h"

#include "httpsserver.h"
#include "testenv.h"
#include "treeutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <archive.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <archive_entry.h>

namespace {

// One member of a test archive or manifest.
struct Item {
    // Relative path inside the archive or manifest, used exactly as given, so ".." and similar
    // parts reach the installer unchanged.
    QString path;
    // Content of a regular file; an empty one gets a header but no data.
    QByteArray data;
    // Permission bits of a regular file or special entry; folders always get 0755 and links 0777
    // in writeArchive.
    int mode = 0644;
    QString linkTarget; // non-empty: a symbolic link
    // A folder entry; it takes precedence over linkTarget and special in writeArchive.
    bool dir = false;
    unsigned special = 0; // AE_IFIFO, AE_IFCHR, ...: a special entry
};

// A shell script that prints a version line to stderr, as java -version does, and a line to stdout
// that checksOrFailsTheArchiveDigest looks for after running it.
const QByteArray kFakeJava = "#!/bin/sh\n"
                             "echo 'openjdk version \"17.0.99\" 2024-01-16' >&2\n"
                             "echo fake-java-ran\n";

// A minimal runtime: a bin folder, the executable bin/java, lib/modules and lib/<marker> holding
// the marker text, all below `top` when it is given. Tests pass a different marker to tell two
// installs of the same id apart, e.g. lib/v1 against lib/v2.
QList<Item> fakeRuntime(const QString &top = {}, const QByteArray &marker = "v1")
{
    const QString p = top.isEmpty() ? QString() : top + '/';
    return {{p + "bin", {}, 0755, {}, true},
            {p + "bin/java", kFakeJava, 0755},
            {p + "lib/modules", "MODULES", 0644},
            {p + "lib/" + marker, marker, 0644}};
}

// Writes a tar.gz or zip with libarchive, entries exactly as given (hostile ones included).
bool writeArchive(const QString &file, const QList<Item> &items, bool zip)
{
    // A zip when `zip` is set, otherwise a restricted pax tar through gzip, matching the tar.gz
    // and zip kinds the tests serve.
    archive *a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    if (archive_write_open_filename(a, QFile::encodeName(file).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const Item &item : items) {
        archive_entry *e = archive_entry_new();
        // The path is set verbatim, so entries such as "../sentinel" are written as they stand.
        archive_entry_set_pathname_utf8(e, item.path.toUtf8().constData());
        if (item.dir) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else if (!item.linkTarget.isEmpty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_perm(e, 0777);
            archive_entry_set_symlink_utf8(e, item.linkTarget.toUtf8().constData());
        } else if (item.special != 0) {
            archive_entry_set_filetype(e, item.special);
            archive_entry_set_perm(e, item.mode);
            // A character device entry needs a device number as well as its type.
            if (item.special == AE_IFCHR)
                archive_entry_set_rdev(e, makedev(1, 3));
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, item.mode);
            archive_entry_set_size(e, item.data.size());
        }
        // Once a header or data write failed, later headers are skipped, but each entry is still
        // freed.
        ok = ok && archive_write_header(a, e) == ARCHIVE_OK;
        // Only regular files with content get data; folders, links, special entries and empty
        // files have none.
        if (ok && !item.dir && item.linkTarget.isEmpty() && item.special == 0 && !item.data.isEmpty())
            ok = archive_write_data(a, item.data.constData(), size_t(item.data.size())) == item.data.size();
        archive_entry_free(e);
    }
    // The close runs before `&& ok` is tested, so the archive is closed and flushed even after an
    // earlier failure.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Every file and folder below `dir` as archive items under `top`.
QList<Item> itemsOfDir(const QString &dir, const QString &top)
{
    QList<Item> items;
    // Hidden entries come along, and the walk descends into every subfolder.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        Item item;
        item.path = (top.isEmpty() ? QString() : top + '/') + QDir(dir).relativeFilePath(path);
        // The link test comes first because QFileInfo::isDir follows links, so a link to a folder
        // would otherwise be packed as a folder.
        if (info.isSymLink()) {
            item.linkTarget = QFile::symLinkTarget(path);
        } else if (info.isDir()) {
            item.dir = true;
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            item.data = f.readAll();
            // Only two modes are kept: 0755 for executables and 0644 for the rest.
            item.mode = info.isExecutable() ? 0755 : 0644;
        }
        items.append(item);
    }
    // Sorting by path puts each folder before its contents, since a path sorts before any longer
    // path it begins, e.g. "bin" before "bin/java".
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.path < b.path; });
    return items;
}

// Lower-case hex of the digest; tests upper-case it to show that digest comparison ignores case.
QString hex(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}


// The signals of one installation, with `isRunning()` as each end handler saw it.
struct Recorder {
    // Signal names in the order they arrived, e.g. "started", "failed".
    QStringList events;
    // Set by started, failed and canceled; finished leaves it as it was.
    QString label;
    // The error text of failed; empty after success or cancel.
    QString message;
    QString runtimeId;
    QString javaPath;
    // Sticky: true if any end handler saw the installer still running.
    bool runningInHandler = false;
    // Counts finished, failed and canceled together, so waitEnd(n) waits for the n-th install on
    // one installer.
    int ends = 0;

    // Every connection uses the installer as its context, so deleting the installer drops them.
    void attach(JavaInstaller *installer)
    {
        QObject::connect(installer, &JavaInstaller::started, installer,
                         [this](const QString &l) { events << "started"; label = l; });
        QObject::connect(installer, &JavaInstaller::finished, installer,
                         [this, installer](const QString &id, const QString &path) {
                             events << "finished";
                             runtimeId = id;
                             javaPath = path;
                             end(installer);
                         });
        QObject::connect(installer, &JavaInstaller::failed, installer,
                         [this, installer](const QString &l, const QString &m) {
                             events << "failed";
                             label = l;
                             message = m;
                             end(installer);
                         });
        QObject::connect(installer, &JavaInstaller::canceled, installer,
                         [this, installer](const QString &l) {
                             events << "canceled";
                             label = l;
                             end(installer);
                         });
    }
    void end(JavaInstaller *installer)
    {
        ++ends;
        runningInHandler = runningInHandler || installer->isRunning();
    }
    // Runs the event loop for up to 60 s until `count` end signals have come; false if they did
    // not.
    bool waitEnd(int count = 1) { return QTest::qWaitFor([&] { return ends >= count; }, 60000); }
};

} // namespace

// Lets QList<Item> serve as a QTest data column.
Q_DECLARE_METATYPE(Item)

class TestJavaInstaller : public QObject
{
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(), so routes and request logs start empty for each
    // test.
    HttpsServer *m_server = nullptr;
    TestHome *m_home = nullptr;
    // Lives for the whole test case and holds every archive written, including the jlink runtime
    // and its packed forms.
    QTemporaryDir m_fixtures;
    QString m_jlinkDir;
    QHash<QString, QString> m_realArchive; // archive kind -> the packed jlink runtime

    // Writes the items into a new archive file and serves it like serveArchive.
    JavaCatalogEntry archiveEntry(const QString &id, const QString &kind, const QList<Item> &items,
                                  const QString &routePath = {})
    {
        // The serial makes each file name unique, so a second archive for the same id and kind
        // never overwrites one already served.
        const QString file = m_fixtures.filePath(id + '.' + kind + QString::number(m_serial++));
        // "zip" is compared without case here, so an entry whose archive field is "ZIP" is still
        // backed by a real zip.
        if (!writeArchive(file, items, kind.compare("zip", Qt::CaseInsensitive) == 0))
            qFatal("cannot write test archive");
        return serveArchive(id, kind, file, routePath);
    }

    JavaCatalogEntry serveArchive(const QString &id, const QString &kind, const QString &file,
                                  const QString &routePath = {})
    {
        // By default /archives/<id>.<kind>; a caller gives routePath to serve a second archive for
        // the same id at another URL.
        const QString path = routePath.isEmpty() ? "/archives/" + id + '.' + kind : routePath;
        m_server->route(path).bodyFile = file;
        JavaCatalogEntry e;
        e.id = id;
        e.kind = JavaKind::Jdk;
        e.major = 17;
        e.version = "17.0.99";
        e.url = m_server->url(path);
        // An archive entry carries the SHA-256 of the file and its exact size in bytes; tests
        // change either one to provoke a failure.
        e.checksum = hex(readFile(file), QCryptographicHash::Sha256);
        e.size = QFileInfo(file).size();
        // The kind text, such as "tar.gz" or "zip", is what the installer chooses the extraction
        // by.
        e.archive = kind;
        return e;
    }

    // Serves every file item at /files/<id>/<path> and returns the manifest entry. `extra`
    // members are added to the manifest as they are.
    JavaCatalogEntry manifestEntry(const QString &id, const QList<Item> &items,
                                   const QJsonObject &extra = {}, QByteArray *manifest = nullptr)
    {
        // Starting from `extra` means an item with the same path replaces the extra member.
        QJsonObject files = extra;
        for (const Item &item : items) {
            if (item.dir) {
                files.insert(item.path, QJsonObject{{"type", "directory"}});
            } else if (!item.linkTarget.isEmpty()) {
                files.insert(item.path, QJsonObject{{"type", "link"}, {"target", item.linkTarget}});
            } else {
                // Each file gets its own route, so fileRequests and requestCount can tell which
                // files were asked for and how often.
                const QString route = "/files/" + id + '/' + item.path;
                m_server->route(route).body = item.data;
                files.insert(item.path,
                             QJsonObject{{"type", "file"},
                                         {"executable", (item.mode & 0100) != 0},
                                         {"downloads",
                                          QJsonObject{{"raw", QJsonObject{
                                                                  {"url", m_server->url(route).toString()},
                                                                  {"sha1", hex(item.data, QCryptographicHash::Sha1)},
                                                                  {"size", item.data.size()}}}}}});
            }
        }
        // toJson writes indented text with "key": value pairs, which refusesFileSizesOutOfRange
        // relies on when it rewrites a size in the text.
        const QByteArray body = QJsonDocument(QJsonObject{{"files", files}}).toJson();
        if (manifest)
            *manifest = body;
        const QString path = "/manifests/" + id + ".json";
        m_server->route(path).body = body;
        JavaCatalogEntry e;
        e.id = id;
        e.kind = JavaKind::Java;
        e.major = 17;
        e.version = "17.0.99";
        e.component = id;
        e.url = m_server->url(path);
        // The manifest's checksum is the SHA-1 of the body exactly as served, so a test that
        // changes the body must also set a new checksum.
        e.checksum = hex(body, QCryptographicHash::Sha1);
        e.archive = "mojang";
        return e;
    }

    // Counts every request under /files/<id>/, retries included.
    int fileRequests(const QString &id) const
    {
        int n = 0;
        for (const HttpsServer::Request &r : m_server->requests())
            n += r.path().startsWith("/files/" + id + '/') ? 1 : 0;
        return n;
    }

    // Nothing of an installation that did not finish may stay in the store.
    void verifyNothingLeft(const QString &id)
    {
        QVERIFY2(!QFileInfo::exists(managedRuntimeDir(id)), qPrintable(managedRuntimeDir(id)));
        // Hidden names are listed too, since any dot-named entry in the store counts as a leftover
        // of the installer.
        const QStringList hidden =
            QDir(Paths::javaRuntimesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : hidden)
            QVERIFY2(!name.startsWith('.'), qPrintable(name));
    }

    // Only runtimes stay in the store: no staging or set-aside folder.
    void verifyNothingLeftButRuntime()
    {
        const QStringList names =
            QDir(Paths::javaRuntimesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            QVERIFY2(!name.startsWith('.'), qPrintable(name));
    }

    int m_serial = 0;

private slots:
    // Runs once for the whole case; every test then shares the jlink runtime and both packed
    // archives.
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
        QVERIFY(m_fixtures.isValid());
        // A real, small Java runtime made by the JDK that builds these tests.
        m_jlinkDir = m_fixtures.filePath("jlink-runtime");
        // Needs jlink on PATH; only the java.base module is taken, without debug data, headers or
        // man pages, to keep the runtime small.
        QProcess jlink;
        jlink.start("jlink", {"--add-modules", "java.base", "--strip-debug", "--no-header-files",
                              "--no-man-pages", "--output", m_jlinkDir});
        QVERIFY(jlink.waitForFinished(120000));
        QVERIFY2(jlink.exitCode() == 0, jlink.readAllStandardError().constData());
        // Packed once, under a top folder as published archives have it.
        const QList<Item> items = itemsOfDir(m_jlinkDir, "jdk-17-image");
        // The assignment inside the call stores each archive's path in m_realArchive before it is
        // written.
        QVERIFY(writeArchive(m_realArchive["tar.gz"] = m_fixtures.filePath("real.tar.gz"), items, false));
        QVERIFY(writeArchive(m_realArchive["zip"] = m_fixtures.filePath("real.zip"), items, true));
    }

    void init()
    {
        // A new home and server for each test; the server must start or the test stops at once.
        m_home = new TestHome;
        m_server = new HttpsServer;
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        delete m_server;
        delete m_home;
    }

    void installsARealRuntime_data()
    {
        // Either an archive kind or the per-file manifest.
        QTest::addColumn<QString>("road");
        QTest::newRow("tar.gz") << "tar.gz";
        QTest::newRow("zip") << "zip";
        QTest::newRow("per-file manifest") << "mojang";
    }

    void installsARealRuntime()
    {
        QFETCH(QString, road);
        // Dots become dashes, so "tar.gz" installs as "real-tar-gz".
        const QString id = "real-" + QString(road).replace('.', '-');
        JavaCatalogEntry entry = road == "mojang"
                                     ? manifestEntry(id, itemsOfDir(m_jlinkDir, {}))
                                     : serveArchive(id, road, m_realArchive.value(road));
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        // The message is printed when the events differ, which shows why an install failed.
        QVERIFY2(rec.events == (QStringList{"started", "finished"}), qPrintable(rec.message));
        // By the time the end signal arrives the installer no longer reports itself running.
        QVERIFY(!rec.runningInHandler);
        QCOMPARE(rec.runtimeId, id);
        // Archive installs keep the archive's top folder, while manifest files lie straight in the
        // runtime folder.
        const QString prefix = road == "mojang" ? QString() : QStringLiteral("/jdk-17-image");
        QCOMPARE(rec.javaPath, managedRuntimeDir(id) + prefix + "/bin/java");

        QProcess java;
        java.start(rec.javaPath, {"-version"});
        QVERIFY(java.waitForFinished(30000));
        QCOMPARE(java.exitCode(), 0);
        // The installed runtime is a real JDK image, so java -version prints its own version line
        // on stderr.
        QVERIFY(java.readAllStandardError().contains("version \"17"));
        QCOMPARE(probeJavaMajor(rec.javaPath), 17);
        // With this runtime in the fresh home, resolving a Java for major 17 must give the new
        // executable.
        QCOMPARE(resolveJavaForLaunch(m_home->gameDir(), 17, {}), rec.javaPath);

        const auto record = readManagedRuntime(id);
        QVERIFY(record);
        QCOMPARE(record->javaPath, rec.javaPath);
        QCOMPARE(record->kind, javaKindName(entry.kind));
        // An archive install records the archive size from the entry.
        if (road != "mojang")
            QCOMPARE(record->size, entry.size);
        else
            QVERIFY(record->size > 1000000); // the sum of the listed file sizes
        QVERIFY(QDir(Paths::javaCacheDir()).isEmpty()); // the archive is gone
        verifyNothingLeftButRuntime();
    }

    void perFileManifestDetails()
    {
        QList<Item> items = fakeRuntime();
        // Adds two small files, a folder and two links, one to a file beside it and one climbing
        // to lib/a from legal.
        items << Item{"lib/a", "A", 0644} << Item{"lib/b", "BB", 0644} << Item{"legal", {}, 0, {}, true}
              << Item{"bin/java-link", {}, 0, "java"} << Item{"legal/NOTICE", {}, 0, "../lib/a"};
        const JavaCatalogEntry entry = manifestEntry("mf", items);
        // The delay keeps the five downloads overlapping long enough for the server to see the
        // most requests at once.
        for (const QString &name : {"bin/java", "lib/modules", "lib/v1", "lib/a", "lib/b"})
            m_server->route("/files/mf/" + name).delayMs = 150;
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        int maxTotalFiles = 0;
        // The largest totalFiles seen during progress, which counts only the files that are
        // downloaded.
        connect(&installer, &JavaInstaller::progressChanged, this,
                [&] { maxTotalFiles = qMax(maxTotalFiles, installer.totalFiles()); });
        installer.install(entry);
        QVERIFY(installer.isRunning());
        installer.install(entry); // ignored while running: no signal at all
        QVERIFY(rec.waitEnd());
        QCOMPARE(rec.events, (QStringList{"started", "finished"}));
        QCOMPARE(rec.label, QStringLiteral("Java 17.0.99"));
        // Of the nine manifest members only five are files; folders and links are not counted.
        QCOMPARE(maxTotalFiles, 5);
        // Five files are fetched but never more than four at a time, so the fifth waits for a free
        // slot.
        QCOMPARE(m_server->maxInFlight(), 4); // five files, four at a time
        QCOMPARE(fileRequests("mf"), 5);

        const QString dir = managedRuntimeDir("mf");
        const auto exe = QFile::permissions(dir + "/bin/java");
        QVERIFY(exe.testFlag(QFileDevice::ExeOwner) && exe.testFlag(QFileDevice::ExeGroup)
                && exe.testFlag(QFileDevice::ExeOther));
        QVERIFY(!QFile::permissions(dir + "/lib/a").testFlag(QFileDevice::ExeOwner));
        QVERIFY(QFileInfo(dir + "/legal").isDir());
        QVERIFY(QFileInfo(dir + "/bin/java-link").isSymLink());
        // symLinkTarget gives the absolute path the link resolves to inside the runtime folder.
        QCOMPARE(QFileInfo(dir + "/bin/java-link").symLinkTarget(), dir + "/bin/java");
        // legal/NOTICE points to ../lib/a, so reading through it gives lib/a's content.
        QCOMPARE(readFile(dir + "/legal/NOTICE"), QByteArray("A"));
        // The record's size sums the downloaded files: the script, 7 bytes of "MODULES", 2 of
        // "v1", 1 of "A" and 2 of "BB"; folders and links add nothing.
        QCOMPARE(readManagedRuntime("mf")->size, qint64(kFakeJava.size() + 7 + 2 + 1 + 2));
    }

    void retriesTransientFailures_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // 0: the right body, -1: a wrong body, -2: no answer
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("reason");
        // A server error is retried: two 503 answers and then the body make three requests and a
        // success, while three 503 answers fail after three.
        QTest::newRow("503, 503, 200") << QList<int>{503, 503, 0} << true << 3 << "";
        QTest::newRow("503 three times") << QList<int>{503, 503, 503} << false << 3 << "";
        // A 404 fails at once without a retry.
        QTest::newRow("404 at once") << QList<int>{404} << false << 1 << "";
        QTest::newRow("wrong digest, then right") << QList<int>{-1, 0} << true << 2 << "";
        QTest::newRow("wrong digest three times")
            << QList<int>{-1, -1, -1} << false << 3 << Localization::tr("common.error.checksumMismatch");
        QTest::newRow("time-out, then 200") << QList<int>{-2, 0} << true << 2 << "";
        QTest::newRow("time-out three times")
            << QList<int>{-2, -2, -2} << false << 3 << Localization::tr("common.error.transferTimedOut");
        // -3: the right bytes followed by 32 MB more, -4: the body cut short; both count as a
        // mismatch of the listed size.
        QTest::newRow("over-long body three times")
            << QList<int>{-3, -3, -3} << false << 3 << Localization::tr("common.error.checksumMismatch");
        QTest::newRow("short body, then right") << QList<int>{-4, 0} << true << 2 << "";
    }

    void retriesTransientFailures()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, succeeds);
        QFETCH(int, requests);
        QFETCH(QString, reason);
        const JavaCatalogEntry entry = manifestEntry("retry", fakeRuntime());
        HttpsServer::Route &route = m_server->route("/files/retry/bin/java");
        for (int status : statuses) {
            if (status == 0)
                route.responses << HttpsServer::Response(200, kFakeJava);
            else if (status == -1)
                route.responses << HttpsServer::Response(200, "#!/bin/sh\necho tampered\n");
            else if (status == -2)
                route.responses << HttpsServer::Response(200, kFakeJava), route.responses.last().stall = true;
            else if (status == -3)
                route.responses << HttpsServer::Response(200, kFakeJava + QByteArray(32 << 20, 'x'));
            else if (status == -4)
                route.responses << HttpsServer::Response(200, kFakeJava.left(10));
            else
                route.responses << HttpsServer::Response(status, "busy");
        }
        JavaInstaller installer;
        // Only a stalled answer may meet the time-out; the others must never race it.
        installer.setTransferTimeout(statuses.contains(-2) ? 3000 : 60000);
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        QCOMPARE(rec.events.last(), succeeds ? QStringLiteral("finished") : QStringLiteral("failed"));
        // Every attempt at bin/java reaches the server, so the count equals the number of tries.
        QCOMPARE(m_server->requestCount("/files/retry/bin/java"), requests);
        if (succeeds) {
            QCOMPARE(readFile(managedRuntimeDir("retry") + "/bin/java"), kFakeJava);
        } else {
            // Formatted with an empty reason, the text ends where the reason would begin, so the
            // real message must start with it.
            QVERIFY2(rec.message.startsWith(Localization::tr("common.error.downloadFailed")
                                                .arg("bin/java", QString())),
                     qPrintable(rec.message));
            if (!reason.isEmpty())
                QVERIFY(rec.message.endsWith(reason));
            // A failed download must leave neither the runtime folder nor a dot-named folder in
            // the store.
            verifyNothingLeft("retry");
        }
    }

    // A file that failed goes to the end of the installer's queue: it is asked for again only
    // after every other file (but those started in the same instant, at most the three that
    // run beside it, whose requests may overtake it on the way to the server).
    void retriedFileGoesLast()
    {
        QList<Item> items = fakeRuntime();
        // Twenty more files lib/f00 to lib/f19, with two-digit names so they sort in number order.
        for (int i = 0; i < 20; ++i)
            items << Item{QString("lib/f%1").arg(i, 2, 10, QChar('0')), "F" + QByteArray::number(i), 0644};
        const JavaCatalogEntry entry = manifestEntry("order", items);
        // bin/java fails once with 503 and succeeds on the second request.
        m_server->route("/files/order/bin/java").responses << HttpsServer::Response(503, "busy")
                                                          << HttpsServer::Response(200, kFakeJava);
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        QCOMPARE(rec.events.last(), QStringLiteral("finished"));
        QStringList order;
        for (const HttpsServer::Request &request : m_server->requests()) {
            if (request.path().startsWith("/files/order/"))
                order << request.path().mid(int(strlen("/files/order/")));
        }
        QCOMPARE(order.size(), 24); // 23 files, one of them twice
        // Its first try starts with the first slots' worth, in any order on the wire.
        const int first = int(order.indexOf("bin/java"));
        // The first try of bin/java must be among the first four requests, the ones started at
        // once.
        QVERIFY2(first >= 0 && first <= 3, qPrintable(order.join(' ')));
        const int retried = int(order.lastIndexOf("bin/java"));
        // The retry must be among the last four requests, so at most three come after it.
        QVERIFY2(order.size() - 1 - retried <= 3, qPrintable(order.join(' ')));
    }

    void refusesUnsafeManifests_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        // 0 none, 1 wrong manifest digest, 2 not JSON, 3 no members, 4 only a folder and a link
        QTest::addColumn<int>("tamper");
        QTest::addColumn<QString>("expected");
        // A file member with a size of 1; the URL and digest differ from row to row.
        const auto file = [](const QString &url, const QString &sha1) {
            return QJsonObject{{"type", "file"},
                               {"downloads", QJsonObject{{"raw", QJsonObject{{"url", url}, {"sha1", sha1}, {"size", 1}}}}}};
        };
        QTest::newRow("manifest digest") << QJsonObject{} << 1 << Localization::tr("java.error.manifestChecksum");
        QTest::newRow("not JSON") << QJsonObject{} << 2 << Localization::tr("java.error.manifestUnparsable");
        QTest::newRow("no files") << QJsonObject{} << 3 << Localization::tr("java.error.manifestUnparsable");
        // A manifest with just a folder and a link has nothing to download and so no executable to
        // run.
        QTest::newRow("nothing to download")
            << QJsonObject{} << 4 << Localization::tr("java.error.noExecutable");
        // Keys and link targets are checked against the runtime folder; each refusal names the
        // offending key.
        QTest::newRow("parent folder key")
            << QJsonObject{{"../evil", QJsonObject{{"type", "directory"}}}} << 0
            << Localization::tr("java.error.manifestBadPath").arg("../evil");
        QTest::newRow("key names the runtime folder")
            << QJsonObject{{".", QJsonObject{{"type", "directory"}}}} << 0
            << Localization::tr("java.error.manifestBadPath").arg(".");
        QTest::newRow("link climbs out")
            << QJsonObject{{"lib/up", QJsonObject{{"type", "link"}, {"target", "../../outside"}}}} << 0
            << Localization::tr("java.error.manifestBadPath").arg("lib/up");
        QTest::newRow("absolute link")
            << QJsonObject{{"lib/etc", QJsonObject{{"type", "link"}, {"target", "/etc"}}}} << 0
            << Localization::tr("java.error.manifestBadPath").arg("lib/etc");
        // d1/d2/x leads one level below the runtime folder; three steps up from it leave the
        // folder, although the text of y's target stays inside and "z" does not exist.
        QTest::newRow("link chain through an earlier link")
            << QJsonObject{{"d1/d2/x", QJsonObject{{"type", "link"}, {"target", "../../s"}}},
                           {"y", QJsonObject{{"type", "link"}, {"target", "d1/d2/x/../../../z"}}}} << 0
            << Localization::tr("java.error.manifestBadPath").arg("y");
        // A file is refused if its URL is not https or it has no SHA-1.
        QTest::newRow("plain http file")
            << QJsonObject{{"lib/http", file("http://127.0.0.1:1/x", "00")}} << 0
            << Localization::tr("java.error.insecureUrl").arg("lib/http");
        QTest::newRow("file without digest")
            << QJsonObject{{"lib/nodigest", file("https://127.0.0.1:1/x", "")}} << 0
            << Localization::tr("java.error.noChecksum").arg("lib/nodigest");
    }

    void refusesUnsafeManifests()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(int, tamper);
        QFETCH(QString, expected);
        JavaCatalogEntry entry = manifestEntry("unsafe", fakeRuntime(), extra);
        // The manifest's route, reused below to serve a changed body in its place.
        const QString path = entry.url.path();
        if (tamper == 1)
            entry.checksum = hex("something else", QCryptographicHash::Sha1);
        // The body is only used for tamper 2 to 4: text that is not JSON, a files object with no
        // members, or only a folder and a link.
        const QByteArray body = tamper == 2   ? QByteArray("<html>")
                                : tamper == 3 ? QByteArray(R"({"files":{}})")
                                              : QByteArray(R"({"files":{"bin":{"type":"directory"},)"
                                                           R"("bin/java":{"type":"link","target":"j"}}})");
        if (tamper >= 2) {
            m_server->route(path).body = body;
            entry.checksum = hex(body, QCryptographicHash::Sha1).toUpper(); // digests ignore case
        }
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        QCOMPARE(rec.events, (QStringList{"started", "failed"}));
        QCOMPARE(rec.message, expected);
        // No file was ever requested, so every refusal happens once the manifest is read and
        // before any download.
        QCOMPARE(fileRequests("unsafe"), 0); // refused before anything was downloaded
        verifyNothingLeft("unsafe");
    }

    // The size of a manifest file as the JSON text gives it: a whole number from 0 to 2^53, or
    // none. Anything else refuses the manifest before a file is fetched.
    void refusesFileSizesOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("sizeText"); // empty: no "size" member
        QTest::addColumn<bool>("kept");
        QTest::newRow("missing") << QByteArray() << true;
        QTest::newRow("0") << QByteArray("0") << true;
        QTest::newRow("exact") << QByteArray("5") << true;
        QTest::newRow("-1") << QByteArray("-1") << false;
        // 9007199254740993 is one above 2^53; it, 1e30, a fraction and any text are refused.
        QTest::newRow("2^53+1") << QByteArray("9007199254740993") << false;
        QTest::newRow("1e30") << QByteArray("1e30") << false;
        QTest::newRow("fraction") << QByteArray("4.5") << false;
        QTest::newRow("text") << QByteArray("\"abc\"") << false;
        QTest::newRow("text NaN") << QByteArray("\"NaN\"") << false;
    }

    void refusesFileSizesOutOfRange()
    {
        QFETCH(QByteArray, sizeText);
        QFETCH(bool, kept);
        // lib/extra is served on its own route, outside manifestEntry's items.
        m_server->route("/files/sized/lib/extra").body = "extra";
        const QJsonObject extra{
            {"lib/extra",
             QJsonObject{{"type", "file"},
                         {"downloads", QJsonObject{{"raw", QJsonObject{
                                                               {"url", m_server->url("/files/sized/lib/extra").toString()},
                                                               {"sha1", hex("extra", QCryptographicHash::Sha1)},
                                                               {"size", "@"}}}}}}}};
        QByteArray body;
        JavaCatalogEntry entry = manifestEntry("sized", fakeRuntime(), extra, &body);
        const QByteArray marker = "\"size\": \"@\"";
        QVERIFY(body.contains(marker));
        // With no size text the member is renamed to "other", so the file has no "size" member at
        // all.
        body.replace(marker, sizeText.isEmpty() ? QByteArray("\"other\": 0") : "\"size\": " + sizeText);
        m_server->route(entry.url.path()).body = body;
        // The body changed, so the entry needs the digest of the new text.
        entry.checksum = hex(body, QCryptographicHash::Sha1);
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        if (kept) {
            QCOMPARE(rec.events, (QStringList{"started", "finished"}));
            QCOMPARE(readFile(managedRuntimeDir("sized") + "/lib/extra"), QByteArray("extra"));
        } else {
            QCOMPARE(rec.events, (QStringList{"started", "failed"}));
            QCOMPARE(rec.message, Localization::tr("java.error.manifestUnparsable"));
            // A refused size stops the install before any file is fetched.
            QCOMPARE(fileRequests("sized"), 0);
            verifyNothingLeft("sized");
        }
    }

    void refusesUnusableEntries_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("expected");
        // Rows where "started" is false are refused before the started signal; only the upper-case
        // archive kind starts and then fails.
        QTest::newRow("major 0") << 0 << false << Localization::tr("java.error.buildUnavailable");
        QTest::newRow("plain http") << 1 << false << Localization::tr("java.error.buildUnavailable");
        QTest::newRow("no checksum") << 2 << false
                                     << Localization::tr("java.error.noChecksum").arg("17.0.99");
        QTest::newRow("ZIP in capitals") << 3 << true
                                         << Localization::tr("java.error.unknownArchiveFormat").arg("ZIP");
        // "..." sanitises to nothing, so it yields no runtime folder and the build id is refused.
        QTest::newRow("unusable id") << 4 << false << Localization::tr("java.error.invalidBuildId");
    }

    void refusesUnusableEntries()
    {
        QFETCH(int, change);
        QFETCH(bool, started);
        QFETCH(QString, expected);
        JavaCatalogEntry entry = archiveEntry("plain", "zip", fakeRuntime());
        switch (change) {
        case 0: entry.major = 0; break;
        case 1: entry.url.setScheme("http"); break;
        case 2: entry.checksum.clear(); break;
        case 3: entry.archive = "ZIP"; break;
        case 4: entry.id = "..."; break;
        }
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        // No wait: every refusal, including the upper-case kind, has already been signalled when
        // install() returns.
        QCOMPARE(rec.events, started ? (QStringList{"started", "failed"}) : (QStringList{"failed"}));
        QCOMPARE(rec.message, expected);
        // Not even the archive was requested.
        QCOMPARE(m_server->requestCount(), 0);
        QVERIFY(!installer.isRunning());
        verifyNothingLeft("plain");
    }

    void hostileArchivesTouchNothingOutside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<Item>>("hostile");
        QTest::addColumn<QString>("expectedStart");
        // expectedStart is compared as a prefix of the failure message, so the rest of the text
        // may vary.
        const QString badPath = textStem("java.error.archiveBadPath");
        QTest::newRow("tar ../ entry") << "tar.gz" << QList<Item>{{"../sentinel", "PWNED"}} << badPath;
        QTest::newRow("tar deep ../ entry")
            << "tar.gz" << QList<Item>{{"lib/../../../sentinel", "PWNED"}} << badPath;
        QTest::newRow("zip ../ entry") << "zip" << QList<Item>{{"../sentinel", "PWNED"}} << badPath;
        QTest::newRow("tar link out of the folder")
            << "tar.gz" << QList<Item>{{"lib/up", {}, 0, "../../.."}} << badPath;
        QTest::newRow("tar absolute link") << "tar.gz" << QList<Item>{{"lib/etc", {}, 0, "/etc"}} << badPath;
        QTest::newRow("tar link chain through an earlier link")
            << "tar.gz" << QList<Item>{{"d1/d2/x", {}, 0, "../../s"}, {"y", {}, 0, "d1/d2/x/../../../z"}}
            << badPath;
        // A special entry is named as the archive names it, not by tar's listing line.
        QTest::newRow("tar fifo") << "tar.gz" << QList<Item>{{"lib/fifo", {}, 0644, {}, false, AE_IFIFO}}
                                  << Localization::tr("java.error.archiveBadPath").arg("lib/fifo");
        QTest::newRow("tar device") << "tar.gz" << QList<Item>{{"lib/null", {}, 0666, {}, false, AE_IFCHR}}
                                    << Localization::tr("java.error.archiveBadPath").arg("lib/null");
        // A link to the store, then a file written through it.
        QTest::newRow("tar write through a link")
            << "tar.gz" << QList<Item>{{"lib/up", {}, 0, "../.."}, {"lib/up/sentinel", "PWNED"}}
            << QString();
    }

    void hostileArchivesTouchNothingOutside()
    {
        QFETCH(QString, kind);
        QFETCH(QList<Item>, hostile);
        QFETCH(QString, expectedStart);
        // The store and launcher root must exist before sentinels are written into them.
        QVERIFY(Paths::ensureLauncherDirs());
        // One sentinel in the store and one in the launcher root; neither may be changed, whatever
        // path a hostile entry names.
        const QStringList sentinels{Paths::javaRuntimesDir() + "/sentinel",
                                    Paths::launcherRootDir() + "/sentinel"};
        for (const QString &s : sentinels)
            QVERIFY(writeFile(s, "ORIGINAL"));
        // The hostile entries follow a complete runtime, so only they can make the install fail.
        const JavaCatalogEntry entry = archiveEntry("hostile", kind, fakeRuntime() + hostile);
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        QCOMPARE(rec.events, (QStringList{"started", "failed"}));
        QVERIFY2(rec.message.startsWith(expectedStart), qPrintable(rec.message));
        for (const QString &s : sentinels)
            QCOMPARE(readFile(s), QByteArray("ORIGINAL"));
        verifyNothingLeft("hostile");
        // The downloaded archive is removed after a failed extraction.
        QVERIFY(QDir(Paths::javaCacheDir()).isEmpty());
    }

    // Archive modes never leave a file writable by the group or others or set-user-id, also
    // when the installer runs as root (as this test may), where tar would keep them.
    void modesAreTamed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("tar.gz") << "tar.gz";
        QTest::newRow("zip") << "zip";
    }
    void modesAreTamed()
    {
        QFETCH(QString, kind);
        // World-writable, set-user-id and set-group-id modes, besides plain ones.
        QList<Item> items{{"bin", {}, 0755, {}, true},
                          {"bin/java", kFakeJava, 0777},
                          {"lib/modules", "MODULES", 0666},
                          {"lib/helper", "HELPER", 04755},
                          {"lib/shared", "SHARED", 02775}};
        const JavaCatalogEntry entry = archiveEntry("modes", kind, items);
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        QVERIFY2(rec.events == (QStringList{"started", "finished"}), qPrintable(rec.message));
        const QString dir = managedRuntimeDir("modes");
        for (const QString &name : {"bin", "bin/java", "lib/modules", "lib/helper", "lib/shared"}) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(dir + '/' + name).constData(), &st), 0);
            // Set-id bits, the sticky bit and group or other write must all be cleared.
            QVERIFY2((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH)) == 0,
                     qPrintable(name + ": " + QString::number(st.st_mode & 07777, 8)));
        }
        // Taming the modes keeps the executable bit.
        QVERIFY(QFileInfo(dir + "/bin/java").isExecutable());
    }

    void checksOrFailsTheArchiveDigest_data()
    {
        QTest::addColumn<int>("digest"); // 0 wrong, 1 upper case
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("wrong") << 0 << false;
        QTest::newRow("upper case") << 1 << true;
        QTest::newRow("longer than listed") << 2 << false; // stopped at the listed size
    }

    void checksOrFailsTheArchiveDigest()
    {
        QFETCH(int, digest);
        QFETCH(bool, succeeds);
        JavaCatalogEntry entry = archiveEntry("digest", "tar.gz", fakeRuntime());
        // The upper-case row, and the shortened row too, keep the right digest but in capitals.
        entry.checksum = digest == 0 ? hex("other", QCryptographicHash::Sha256) : entry.checksum.toUpper();
        if (digest == 2)
            entry.size -= 1;
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        // Whether the digest matched or not, no archive is left in the cache.
        QVERIFY(QDir(Paths::javaCacheDir()).isEmpty()); // no archive, partial or whole
        if (succeeds) {
            QCOMPARE(rec.events.last(), QStringLiteral("finished"));
            QProcess java;
            java.start(rec.javaPath, {"-version"});
            QVERIFY(java.waitForFinished(10000));
            QVERIFY(java.readAllStandardOutput().contains("fake-java-ran"));
        } else {
            QCOMPARE(rec.message, Localization::tr("java.error.archiveChecksum"));
            verifyNothingLeft("digest");
        }
    }

    void zipKeepsPermissionsAndCountsEntries()
    {
        // A top folder "jdk" plus fifty small files with mode 0640.
        QList<Item> items = fakeRuntime("jdk");
        for (int i = 0; i < 50; ++i)
            items << Item{QStringLiteral("jdk/lib/f%1").arg(i), "x", 0640};
        const JavaCatalogEntry entry = archiveEntry("perm", "zip", items);
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        int filesTotal = 0;
        connect(&installer, &JavaInstaller::progressChanged, this,
                [&] { filesTotal = qMax(filesTotal, installer.totalFiles()); });
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        QCOMPARE(rec.events.last(), QStringLiteral("finished"));
        // For a zip totalFiles counts every entry, folders included: the four of fakeRuntime and
        // the fifty files make 54.
        QCOMPARE(filesTotal, 54);
        // The archive's top folder stays in the path.
        const QString dir = managedRuntimeDir("perm") + "/jdk";
        QVERIFY(QFileInfo(dir + "/bin/java").isExecutable());
        // Mode 0640 must come through: read and write for the owner, read for the group; Qt
        // reports the User flags for the current user, who owns the file.
        QCOMPARE(QFile::permissions(dir + "/lib/f7"),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ReadGroup);
        QCOMPARE(readManagedRuntime("perm")->major, 17);
    }

    // A file that cannot be written (a full disk) fails the download with the file's reason; a
    // download that cannot be put in place fails as a save of that file.
    void failedWritesAndSaves_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("fault"); // "full": the disk, "commit": the rename
        QTest::newRow("file by file, disk full") << "mojang" << "full";
        QTest::newRow("archive, disk full") << "tar.gz" << "full";
        QTest::newRow("archive, cannot be put in place") << "tar.gz" << "commit";
    }
    void failedWritesAndSaves()
    {
        QFETCH(QString, road);
        QFETCH(QString, fault);
        // Random, so the archive cannot pack it smaller than the limit below.
        const QList<Item> items = fakeRuntime() << Item{"lib/big", randomBytes(1 << 20, 5), 0644};
        const JavaCatalogEntry entry =
            road == "mojang" ? manifestEntry("wf", items) : archiveEntry("wf", road, items);
        // An archive is downloaded into the cache as <id>.<kind> before it is extracted.
        const QString archivePath = Paths::javaCacheDir() + "/wf." + road;
        if (fault == "commit") // a folder in the archive's place takes no file
            QVERIFY(writeFile(archivePath + "/held", "x"));
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        {
            // The limit holds only inside this block and is lifted before the checks below.
            std::unique_ptr<TreeUtil::FileSizeLimit> limit;
            // 256 KiB is below the 1 MiB file lib/big, and the random bytes keep the archive above
            // it too.
            if (fault == "full")
                limit.reset(new TreeUtil::FileSizeLimit(256 * 1024));
            installer.install(entry);
            QVERIFY(rec.waitEnd());
        }
        QCOMPARE(rec.events.last(), QStringLiteral("failed"));
        // The reason a write refused by the limit reports.
        const QString reason = TreeUtil::FileSizeLimit::errorText();
        // The three texts differ: the manifest road names the file, an archive download names the
        // version, and a failed commit names the archive path with native separators.
        if (road == "mojang")
            QCOMPARE(rec.message, Localization::tr("common.error.downloadFailed").arg("lib/big", reason));
        else if (fault == "full")
            QCOMPARE(rec.message, Localization::tr("java.error.downloadFailed").arg(entry.version, reason));
        else
            QCOMPARE(rec.message,
                     Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(archivePath)));
        verifyNothingLeft("wf");
        // Only files are listed: in the commit row the folder put in the archive's place stays,
        // but no file, partial or hidden, may remain.
        QCOMPARE(QDir(Paths::javaCacheDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void cancelsInEveryPhase_data()
    {
        QTest::addColumn<QString>("phase");
        // Once the archive has been downloaded and extraction has begun, a cancel keeps it in the
        // cache.
        QTest::addColumn<bool>("archiveStays");
        QTest::newRow("manifest request") << "manifest" << false;
        QTest::newRow("file transfers") << "files" << false;
        QTest::newRow("archive download") << "download" << false;
        QTest::newRow("between zip batches") << "zip" << true;
        QTest::newRow("tar running") << "tar" << true;
    }

    void cancelsInEveryPhase()
    {
        QFETCH(QString, phase);
        QFETCH(bool, archiveStays);
        JavaCatalogEntry entry;
        QString stalled;
        if (phase == "manifest" || phase == "files") {
            QList<Item> items = fakeRuntime();
            // Six more files, so there are transfers to interrupt.
            for (int i = 0; i < 6; ++i)
                items << Item{QStringLiteral("lib/f%1").arg(i), "x"};
            entry = manifestEntry("cancel", items);
            // The manifest itself stalls, or its first extra file does, so the install waits in
            // the chosen phase.
            stalled = phase == "manifest" ? entry.url.path() : QStringLiteral("/files/cancel/lib/f0");
        } else if (phase == "download") {
            entry = archiveEntry("cancel", "tar.gz", fakeRuntime());
            stalled = entry.url.path();
        } else if (phase == "zip") {
            QList<Item> items = fakeRuntime();
            // Two hundred files of 2000 bytes make the zip extract in several batches, giving the
            // poll a turn between them.
            for (int i = 0; i < 200; ++i)
                items << Item{QStringLiteral("lib/f%1").arg(i), QByteArray(2000, 'z')};
            entry = archiveEntry("cancel", "zip", items);
        } else {
            // The real runtime makes tar run long enough to be caught while extracting.
            entry = serveArchive("cancel", "tar.gz", m_realArchive.value("tar.gz"));
        }
        if (!stalled.isEmpty())
            m_server->route(stalled).stall = true;

        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        const QString extracting = Localization::tr("java.progress.extracting").arg("17.0.99");
        // Looks at the installer between two turns of the event loop: during extraction that is
        // between two zip batches, or while tar runs.
        bool asked = false;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [&] {
            // Cancels only once and only while the installer reports extracting.
            if (asked || !installer.isRunning() || installer.statusText() != extracting)
                return;
            // For a zip it waits for at least one extracted file, so the cancel falls between two
            // batches.
            if (phase == "tar" || installer.doneFiles() > 0) {
                asked = true;
                installer.cancel();
            }
        });
        // The poll is only needed when no route stalls, i.e. for the extraction phases.
        if (stalled.isEmpty())
            poll.start();
        installer.install(entry);
        if (!stalled.isEmpty()) {
            // The cancel comes only after the stalled request reached the server, so it strikes in
            // that phase.
            QVERIFY(QTest::qWaitFor([&] { return m_server->requestCount(stalled) > 0; }, 10000));
            installer.cancel();
            installer.cancel(); // a second request changes nothing
        }
        QVERIFY(rec.waitEnd());
        // The short wait lets any late signal arrive, so the list below proves there was just one
        // end.
        QTest::qWait(50);
        QCOMPARE(rec.events, (QStringList{"started", "canceled"}));
        // The label is the kind's label and the version; the manifest entry is a Java kind, the
        // archive entries a JDK.
        QCOMPARE(rec.label, QStringLiteral("%1 17.0.99").arg(javaKindLabel(entry.kind)));
        QVERIFY(!rec.runningInHandler);
        QVERIFY(!installer.isRunning());
        verifyNothingLeft("cancel");
        // The archive stays only when the cancel came during extraction.
        QCOMPARE(QDir(Paths::javaCacheDir()).isEmpty(), !archiveStays);
    }

    void destroyedMidwayLeavesNothing_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("file transfers") << "mojang";
        QTest::newRow("tar running") << "tar.gz";
    }

    void destroyedMidwayLeavesNothing()
    {
        QFETCH(QString, road);
        JavaCatalogEntry entry;
        if (road == "mojang") {
            QList<Item> items = fakeRuntime();
            items << Item{"lib/slow", "x"};
            entry = manifestEntry("gone", items);
            // lib/slow never answers, so the installer is still downloading when it is deleted.
            m_server->route("/files/gone/lib/slow").stall = true;
        } else {
            entry = serveArchive("gone", "tar.gz", m_realArchive.value("tar.gz"));
        }
        auto *installer = new JavaInstaller;
        Recorder rec;
        rec.attach(installer);
        const QString extracting = Localization::tr("java.progress.extracting").arg(entry.version);
        installer->install(entry);
        // Waits until lib/slow has been requested or, for tar.gz, until extraction has begun.
        QVERIFY(QTest::qWaitFor([&] {
            return road == "mojang" ? m_server->requestCount("/files/gone/lib/slow") > 0
                                    : installer->statusText() == extracting;
        }, 20000));
        // Deleting the installer in the middle must remove its staging and runtime folder without
        // any end signal.
        delete installer;
        QTest::qWait(50);
        QCOMPARE(rec.events, QStringList{"started"}); // no end signal from a destructor
        verifyNothingLeft("gone");
    }

    // A cancel asked from a progress handler, at the moment each step announces itself.
    void cancelFromAProgressHandler_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("statusKey");
        QTest::newRow("file list") << "mojang" << "java.progress.fileList";
        QTest::newRow("file downloads") << "mojang" << "java.progress.downloadingBuild";
        QTest::newRow("archive download") << "tar.gz" << "java.progress.downloadingBuild";
        QTest::newRow("tar extraction") << "tar.gz" << "java.progress.extracting";
        QTest::newRow("zip extraction") << "zip" << "java.progress.extracting";
        QTest::newRow("verification") << "zip" << "java.progress.verifying";
    }

    void cancelFromAProgressHandler()
    {
        QFETCH(QString, road);
        QFETCH(QString, statusKey);
        const JavaCatalogEntry entry = road == "mojang" ? manifestEntry("inhandler", fakeRuntime())
                                                        : archiveEntry("inhandler", road, fakeRuntime());
        // Status texts are the translated step text with the version filled in.
        const QString status = Localization::tr(statusKey.toUtf8().constData()).arg(entry.version);
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        // progressChanged can fire several times in one step, so cancel() may be called more than
        // once.
        connect(&installer, &JavaInstaller::progressChanged, this, [&] {
            if (installer.statusText() == status)
                installer.cancel();
        });
        installer.install(entry);
        QVERIFY(rec.waitEnd());
        // The wait gives late signals time to show up in the list checked below.
        QTest::qWait(100);
        QCOMPARE(rec.events, (QStringList{"started", "canceled"}));
        QVERIFY(!installer.isRunning());
        verifyNothingLeft("inhandler");
    }

    void failedReinstallKeepsTheWorkingRuntime()
    {
        // The first install, with the marker file lib/v1, must finish.
        const JavaCatalogEntry first = archiveEntry("re", "tar.gz", fakeRuntime({}, "v1"));
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(first);
        QVERIFY(rec.waitEnd(1));
        QCOMPARE(rec.events.last(), QStringLiteral("finished"));

        // A second archive for the same id on its own route, with the marker v2 and a digest that
        // cannot match.
        JavaCatalogEntry broken = archiveEntry("re", "tar.gz", fakeRuntime({}, "v2"), "/archives/re2");
        broken.version = "17.0.100";
        broken.checksum = hex("not it", QCryptographicHash::Sha256);
        installer.install(broken);
        QVERIFY(rec.waitEnd(2));
        QCOMPARE(rec.events.last(), QStringLiteral("failed"));
        // The failed reinstall leaves the earlier record and its files as they were.
        QVERIFY(readManagedRuntime("re"));
        QCOMPARE(readManagedRuntime("re")->version, QStringLiteral("17.0.99"));
        QVERIFY(QFileInfo::exists(managedRuntimeDir("re") + "/lib/v1"));

        // The same v2 archive, now with its right digest, served on a third route.
        JavaCatalogEntry second = archiveEntry("re", "tar.gz", fakeRuntime({}, "v2"), "/archives/re3");
        second.version = "17.0.100";
        installer.install(second);
        QVERIFY(rec.waitEnd(3));
        QCOMPARE(rec.events.last(), QStringLiteral("finished"));
        QCOMPARE(readManagedRuntime("re")->version, QStringLiteral("17.0.100"));
        QVERIFY(!QFileInfo::exists(managedRuntimeDir("re") + "/lib/v1")); // replaced, not merged
        QVERIFY(QFileInfo::exists(managedRuntimeDir("re") + "/lib/v2"));
        verifyNothingLeftButRuntime();
    }

    void reinstallFromFailedHandlerIsUndisturbed()
    {
        // The manifest's lib/bad fails at once while bin/java is still on its way.
        QList<Item> items = fakeRuntime();
        items << Item{"lib/bad", "B"};
        const JavaCatalogEntry first = manifestEntry("gen", items);
        // lib/bad answers 404, which fails the first install at once without a retry.
        m_server->route("/files/gen/lib/bad") = HttpsServer::Response(404, "gone");
        // bin/java is held back 300 ms, so it is still on its way when lib/bad fails.
        m_server->route("/files/gen/bin/java").delayMs = 300;
        const JavaCatalogEntry second = archiveEntry("gen", "zip", fakeRuntime({}, "fromzip"));
        // The zip is delayed 600 ms, so the second install runs while the first one's late
        // response comes in.
        m_server->route(second.url.path()).delayMs = 600;

        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        // The second install is started from inside the failed handler of the first.
        connect(&installer, &JavaInstaller::failed, this, [&] { installer.install(second); });
        installer.install(first);
        QVERIFY(rec.waitEnd(2));
        // The wait lets the first install's delayed bin/java answer arrive after the second has
        // finished.
        QTest::qWait(400);
        QCOMPARE(rec.events, (QStringList{"started", "failed", "started", "finished"}));
        QVERIFY(!rec.runningInHandler);
        // The second install's marker is there and the first's lib/bad is not, and the record's
        // kind comes from the archive entry.
        QVERIFY(QFileInfo::exists(managedRuntimeDir("gen") + "/lib/fromzip"));
        QVERIFY(!QFileInfo::exists(managedRuntimeDir("gen") + "/lib/bad"));
        QCOMPARE(readManagedRuntime("gen")->kind, QStringLiteral("jdk"));
    }

    void tarProblemsFail_data()
    {
        QTest::addColumn<bool>("noTar");
        QTest::addColumn<QString>("expectedStart");
        // With no tar on PATH the message starts with the extract-failed text; with a corrupt
        // archive it starts with the crash text.
        QTest::newRow("tar missing") << true << textStem("java.error.extractFailed");
        QTest::newRow("tar exits with an error") << false << textStem("java.error.extractCrashed");
    }

    void tarProblemsFail()
    {
        QFETCH(bool, noTar);
        QFETCH(QString, expectedStart);
        JavaCatalogEntry entry;
        if (noTar) {
            entry = archiveEntry("tarfail", "tar.gz", fakeRuntime());
        } else {
            const QString file = m_fixtures.filePath("corrupt.tar.gz");
            // A 20-byte body that tar cannot unpack.
            QVERIFY(writeFile(file, QByteArray("\x1f\x8b\x08\x00garbage-not-gzip", 20)));
            entry = serveArchive("tarfail", "tar.gz", file);
        }
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        // An empty folder as PATH leaves no tar program to start.
        if (noTar)
            qputenv("PATH", empty.path().toLocal8Bit());
        JavaInstaller installer;
        Recorder rec;
        rec.attach(&installer);
        installer.install(entry);
        const bool ended = rec.waitEnd();
        // PATH is restored before the check, so a failed check cannot leave it empty for later
        // tests.
        qputenv("PATH", path);
        QVERIFY(ended);
        QCOMPARE(rec.events, (QStringList{"started", "failed"}));
        QVERIFY2(rec.message.startsWith(expectedStart), qPrintable(rec.message));
        QVERIFY(rec.message.size() > expectedStart.size()); // carries tar's own words
        verifyNothingLeft("tarfail");
        QVERIFY(QDir(Paths::javaCacheDir()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJavaInstaller)
#include "tst_javainstaller.moc"
