// The seasonal pack download against the local HTTPS server: only a pack of the right digest
// reaches its target, and every download ends in exactly one signal.
#include "builds/seasonalpackdownloader.h"
#include "core/localization.h"
#include "httpsserver.h"
#include "testenv.h"
#include "treeutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Lower-case hex SHA-256, the digest form passed to start(); one row upper-cases it to show that
// case does not matter.
QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}


// Every signal of the downloader, in order, as "name:args".
QStringList *recordSignals(SeasonalPackDownloader &d, QObject *context)
{
    // The log lives on the heap and the caller takes ownership through a unique_ptr. The lambdas
    // hold only the raw pointer, and the connections use `context` as their receiver.
    auto *log = new QStringList;
    QObject::connect(&d, &SeasonalPackDownloader::started, context, [log](const QString &l) { *log << "started:" + l; });
    QObject::connect(&d, &SeasonalPackDownloader::progressChanged, context, [log] { *log << "progress"; });
    QObject::connect(&d, &SeasonalPackDownloader::finished, context, [log](const QString &p) { *log << "finished:" + p; });
    QObject::connect(&d, &SeasonalPackDownloader::failed, context,
                     [log](const QString &l, const QString &m) { *log << "failed:" + l + ":" + m; });
    QObject::connect(&d, &SeasonalPackDownloader::canceled, context, [log](const QString &l) { *log << "canceled:" + l; });
    return log;
}

// Keeps only the signals that end a download: finished, failed or canceled. The tests expect
// exactly one of them per start.
QStringList endings(const QStringList &log)
{
    QStringList out;
    for (const QString &entry : log) {
        if (entry.startsWith("finished:") || entry.startsWith("failed:") || entry.startsWith("canceled:"))
            out << entry;
    }
    return out;
}

} // namespace

// `pack` is 600 KiB, more than the 256 KiB file-size limit used by the "disk full" row and large
// enough to arrive in more than one read. Each test gets a fresh home, so the build folder does
// not exist until a test or the downloader creates it.
class TestSeasonalPackDownloader : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<TestHome> home;
    const QByteArray pack = randomBytes(600 * 1024, 7);

    QString buildFolder() const { return home->dataRoot() + "/builds/4"; }
    QString target() const { return buildFolder() + "/.pack-r3.zip"; }

    // Spins the event loop until any ending signal is logged; 60 s leaves room for the full
    // transfer.
    bool waitForEnd(const QStringList &log, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return !endings(log).isEmpty(); }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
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

    void cleanup()
    {
        // Releases connections held open by stalled routes before the home directory is removed.
        server->closeStalled();
        home.reset();
    }

    // The size in the catalogue only feeds bytesTotal. A wrong size (17) or 0 still ends in a
    // finished download, and an upper-case digest still matches.
    void downloadsVerifiedPack_data()
    {
        QTest::addColumn<qint64>("catalogueSize");
        QTest::addColumn<bool>("upperCaseDigest");
        QTest::newRow("size as listed") << qint64(600 * 1024) << false;
        QTest::newRow("listed size wrong") << qint64(17) << false;
        QTest::newRow("digest in upper case") << qint64(0) << true;
    }
    void downloadsVerifiedPack()
    {
        QFETCH(qint64, catalogueSize);
        QFETCH(bool, upperCaseDigest);
        server->route("/packs/spring.zip").body = pack;
        const QString digest = upperCaseDigest ? sha256(pack).toUpper() : sha256(pack);

        SeasonalPackDownloader downloader;
        std::unique_ptr<QStringList> log(recordSignals(downloader, this));
        qint64 totalAtStart = -1;
        QString statusAtStart, fileAtStart;
        // Captures the downloader's state at the moment it announces itself: bytesTotal is the
        // catalogue size, not the real length, and fileName is the last part of the target path.
        connect(&downloader, &SeasonalPackDownloader::started, this, [&] {
            totalAtStart = downloader.bytesTotal();
            statusAtStart = downloader.status();
            fileAtStart = downloader.fileName();
        });
        QElapsedTimer clock;
        clock.start();
        // The build folder does not exist yet.
        downloader.start(server->url("/packs/spring.zip"), target(), digest, catalogueSize, "Spring");
        // start() sets the active state and the label before returning, before any network reply.
        QVERIFY(downloader.isActive());
        QCOMPARE(downloader.label(), QStringLiteral("Spring"));
        QVERIFY(waitForEnd(*log));

        QCOMPARE(endings(*log), QStringList{"finished:" + target()});
        QCOMPARE(log->first(), QStringLiteral("started:Spring"));
        // After the end, the counters are reset to zero, and that reset is reported as one last
        // progress signal just before finished.
        QCOMPARE(log->at(log->size() - 2), QStringLiteral("progress")); // the reset, before finished
        QCOMPARE(totalAtStart, catalogueSize);
        QCOMPARE(statusAtStart, Localization::tr("seasonal.progress.downloadingFiles"));
        QCOMPARE(fileAtStart, QStringLiteral(".pack-r3.zip"));
        QCOMPARE(readFile(target()), pack);
        // Only the target is left in the folder; no partial or temporary file remains.
        QCOMPARE(QDir(buildFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{".pack-r3.zip"});
        QVERIFY(!downloader.isActive());
        QCOMPARE(downloader.label(), QString());
        QCOMPARE(downloader.bytesReceived(), qint64(0));
        QCOMPARE(downloader.bytesTotal(), qint64(0));
        // Batched: at most one report per 100 ms, plus the final reset.
        QVERIFY(log->count("progress") <= clock.elapsed() / 100 + 2);
    }

    // A corrupted pack gets the exact checksum message. Transport failures get the fixed start of
    // downloadFailed, and a write refused by the size limit gets downloadFailed filled with that
    // limit's own error text.
    void failedDownloadLeavesNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("one byte changed") << "corrupt" << Localization::tr("seasonal.error.checksumMismatch");
        QTest::newRow("not found") << "404" << textStem("seasonal.error.downloadFailed");
        QTest::newRow("connection cut") << "cut" << textStem("seasonal.error.downloadFailed");
        QTest::newRow("time-out") << "stall" << textStem("seasonal.error.downloadFailed");
        QTest::newRow("disk full") << "full"
                                   << Localization::tr("seasonal.error.downloadFailed")
                                          .arg(TreeUtil::FileSizeLimit::errorText());
    }
    void failedDownloadLeavesNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedPrefix);
        // The "corrupt" row flips the lowest bit of the byte in the middle, at offset 307200 of
        // 614400, so the length is unchanged and only the digest can tell.
        HttpsServer::Response response(200, pack);
        if (kind == "corrupt")
            response.body[pack.size() / 2] = char(response.body[pack.size() / 2] ^ 0x01);
        else if (kind == "404")
            response = HttpsServer::Response(404, "not here");
        else if (kind == "cut")
            response.dropAfterBytes = 1000;
        else if (kind == "stall")
            response.stall = true;
        server->route("/packs/spring.zip") = response;
        // An older file of that name must not survive a failed download.
        QVERIFY(writeFile(target(), "an older pack"));

        SeasonalPackDownloader downloader;
        // Only the stalled answer may meet the time-out; the others must never race it.
        downloader.setTransferTimeout(kind == "stall" ? 400 : 60000);
        std::unique_ptr<QStringList> log(recordSignals(downloader, this));
        {
            // Files of this process may not grow past 256 KiB: the pack cannot be written.
            std::unique_ptr<TreeUtil::FileSizeLimit> limit;
            // The limit lives only inside this block, so it is lifted once the download has ended
            // and does not touch the file checks below.
            if (kind == "full")
                limit.reset(new TreeUtil::FileSizeLimit(256 * 1024));
            downloader.start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");
            QVERIFY(waitForEnd(*log));
        }
        QTest::qWait(50); // nothing more may follow

        const QStringList ends = endings(*log);
        // Exactly one ending per start: the failure must not also be reported as canceled or
        // finished.
        QCOMPARE(ends.size(), 1);
        QVERIFY2(ends.first().startsWith("failed:Spring:" + expectedPrefix), qPrintable(ends.first()));
        QCOMPARE(log->count("started:Spring"), 1);
        // A failure removes the older file of the same name, as well as any partial data.
        QVERIFY(!QFileInfo::exists(target()));
        QCOMPARE(QDir(buildFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(!downloader.isActive());
    }

    // A stalled transfer says it timed out, never that it was cancelled.
    void timeOutSaysSo()
    {
        // With a 300 ms transfer time-out and a server that never answers, the ending must be a
        // failure whose message is downloadFailed filled with the timed-out text.
        server->route("/packs/spring.zip").stall = true;
        SeasonalPackDownloader downloader;
        downloader.setTransferTimeout(300);
        std::unique_ptr<QStringList> log(recordSignals(downloader, this));
        downloader.start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");
        QVERIFY(waitForEnd(*log));
        QCOMPARE(endings(*log), QStringList{"failed:Spring:" + Localization::tr("seasonal.error.downloadFailed")
                                                                   .arg(Localization::tr("common.error.transferTimedOut"))});
        server->closeStalled();
    }

    // cancel() on an idle downloader emits nothing. A second cancel during the same download adds
    // no second ending, and the downloader takes a new start afterwards.
    void cancelStalledDownload()
    {
        server->route("/packs/spring.zip").stall = true;
        SeasonalPackDownloader downloader;
        std::unique_ptr<QStringList> log(recordSignals(downloader, this));

        downloader.cancel(); // idle: nothing
        QVERIFY(log->isEmpty());

        downloader.start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");
        // Waiting for the request makes the cancel hit a transfer in flight rather than one not
        // yet sent.
        QVERIFY(server->waitForRequests(1));
        downloader.cancel();
        downloader.cancel();
        QTest::qWait(100);
        QCOMPARE(endings(*log), QStringList{"canceled:Spring"});
        QVERIFY(!downloader.isActive());
        QCOMPARE(QDir(buildFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());

        // A cancelled download leaves an older file alone, and the downloader takes a new start.
        QVERIFY(writeFile(target(), "an older pack"));
        downloader.start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");
        QVERIFY(server->waitForRequests(2));
        downloader.cancel();
        // Unlike a failure, a cancel leaves an older file of the target's name untouched.
        QCOMPARE(readFile(target()), QByteArray("an older pack"));
        QCOMPARE(QDir(buildFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{".pack-r3.zip"});

        server->closeStalled();
        // The stalled connections are closed and the route is changed to a normal answer, so the
        // same downloader can now finish a full download.
        server->route("/packs/spring.zip") = HttpsServer::Response(200, pack);
        log->clear();
        downloader.start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");
        QVERIFY(waitForEnd(*log));
        QCOMPARE(endings(*log), QStringList{"finished:" + target()});
        QCOMPARE(readFile(target()), pack);
    }

    // Destroying the downloader mid-transfer emits no ending signal and removes whatever it had
    // written.
    void destroyedMidDownloadLeavesNoFile()
    {
        server->route("/packs/spring.zip").stall = true;
        auto downloader = std::make_unique<SeasonalPackDownloader>();
        std::unique_ptr<QStringList> log(recordSignals(*downloader, this));
        downloader->start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");
        QVERIFY(server->waitForRequests(1));
        downloader.reset();
        QTest::qWait(50);
        QCOMPARE(endings(*log), QStringList());
        // Neither the pack nor the unfinished save file stays behind.
        QCOMPARE(QDir(buildFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The 200 ms delay keeps the first download active when the second start arrives. The second
    // start is refused at once with a failure under its own label, while the first keeps its label
    // and finishes normally. /packs/other.zip is never requested.
    void secondStartIsRefused()
    {
        server->route("/packs/spring.zip") = HttpsServer::Response(200, pack);
        server->route("/packs/spring.zip").delayMs = 200;
        SeasonalPackDownloader downloader;
        std::unique_ptr<QStringList> log(recordSignals(downloader, this));
        downloader.start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");
        downloader.start(server->url("/packs/other.zip"), buildFolder() + "/other.zip", sha256(pack), 1, "Other");

        QCOMPARE(endings(*log),
                 QStringList{"failed:Other:" + Localization::tr("seasonal.error.downloadInProgress")});
        QCOMPARE(downloader.label(), QStringLiteral("Spring"));
        QTRY_COMPARE(endings(*log).size(), 2);
        QCOMPARE(endings(*log).last(), "finished:" + target());
        QCOMPARE(readFile(target()), pack);
        QCOMPARE(server->requestCount("/packs/other.zip"), 0);
    }

    void targetFolderCannotBeMade()
    {
        // A file at the build folder's path stops the folder from being made. The start fails
        // before it announces itself, without any request, and the message names the folder with
        // native separators.
        QVERIFY(writeFile(buildFolder(), "a file where the folder belongs"));
        SeasonalPackDownloader downloader;
        std::unique_ptr<QStringList> log(recordSignals(downloader, this));
        downloader.start(server->url("/packs/spring.zip"), target(), sha256(pack), pack.size(), "Spring");

        QCOMPARE(endings(*log),
                 QStringList{"failed:Spring:"
                             + Localization::tr("common.error.createFailed").arg(QDir::toNativeSeparators(buildFolder()))});
        QCOMPARE(log->count("started:Spring"), 0);
        QVERIFY(!downloader.isActive());
        QCOMPARE(server->requestCount(), 0);
    }

    // A target whose file can never be made (its name is longer than the file system takes)
    // fails before the download announces itself; an older file in its place goes.
    void targetCannotBeOpened()
    {
        // A 300-character file name; the folder is made first, so only opening the file can fail.
        const QString longTarget = buildFolder() + '/' + QString(300, 'p') + ".zip";
        QVERIFY(QDir().mkpath(buildFolder()));
        SeasonalPackDownloader downloader;
        std::unique_ptr<QStringList> log(recordSignals(downloader, this));
        downloader.start(server->url("/packs/spring.zip"), longTarget, sha256(pack), pack.size(), "Spring");

        QCOMPARE(endings(*log),
                 QStringList{"failed:Spring:"
                             + Localization::tr("common.error.openForWriteFailed").arg(QDir::toNativeSeparators(longTarget))});
        QCOMPARE(log->count("started:Spring"), 0);
        QVERIFY(!downloader.isActive());
        QCOMPARE(server->requestCount(), 0);
        // AllEntries also lists folders, so nothing at all, not even an empty entry, is left in
        // the build folder.
        QCOMPARE(QDir(buildFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

// Runs under a QCoreApplication; the download needs an event loop but no GUI.
QTEST_GUILESS_MAIN(TestSeasonalPackDownloader)
#include "tst_seasonalpackdownloader.moc"
