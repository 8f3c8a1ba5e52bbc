#include "httpsserver.h"
#include "openwatch.h"
#include "testcerts.h"
#include "testenv.h"

#include "core/localization.h"
#include "core/transfer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

namespace {

// A host name whose lookup takes long, made here: libcurl's resolver thread asks the C
// library's getaddrinfo, and this program's own definition of it comes first. Only this name
// is held back, and it is never looked up anywhere: after the delay it is reported unknown.
// Every other name goes to the C library as before.
constexpr char kSlowHost[] = "slow-lookup.invalid";
constexpr auto kSlowLookup = std::chrono::seconds(5);
std::atomic<int> g_slowLookups{0}; // started so far

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    if (node && std::strcmp(node, kSlowHost) == 0) {
        ++g_slowLookups;
        std::this_thread::sleep_for(kSlowLookup);
        return EAI_NONAME;
    }
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}

namespace {

// Threads that carry the program's own name: the engine's and libcurl's (Qt names its own).
int programThreadCount()
{
    const auto comm = [](const QString &task) {
        QFile file("/proc/self/task/" + task + "/comm");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray own = comm(QString::number(::getpid()));
    int count = 0;
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += comm(task) == own ? 1 : 0;
    return count;
}

QString text(const char *key) { return Localization::tr(key); }

QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

} // namespace

// The download engine's policy, once for every service that uses it: which answers are tried
// again, how often and how late, and what a body must be to be kept.
class TestTransfer : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpsServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    const QByteArray m_body = randomBytes(50000, 5);

private slots:
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage("en");
    }
    void init()
    {
        m_server = std::make_unique<HttpsServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        m_server.reset();
        m_dir.reset();
    }

    void policyTable_data()
    {
        QTest::addColumn<QStringList>("answers"); // per request: a status, "good", "stall",
                                                  // "short", "long", "wrong", "redirect", "cut"
        QTest::addColumn<bool>("tooManyIsTransient");
        QTest::addColumn<bool>("memory");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("result");      // "done" or the failure reason
        const QString mismatch = text("common.error.checksumMismatch");
        QTest::newRow("ok") << QStringList{"good"} << true << false << 1 << "done";
        QTest::newRow("503, 503, ok") << QStringList{"503", "503", "good"} << true << false << 3 << "done";
        QTest::newRow("503 three times") << QStringList{"503"} << true << false << 3 << "503";
        QTest::newRow("429, ok") << QStringList{"429", "good"} << true << false << 2 << "done";
        QTest::newRow("429 where it is final") << QStringList{"429"} << false << false << 1 << "429";
        QTest::newRow("404 at once") << QStringList{"404"} << true << false << 1 << "404";
        QTest::newRow("stall, ok") << QStringList{"stall", "good"} << true << false << 2 << "done";
        QTest::newRow("stall three times") << QStringList{"stall"} << true << false << 3
                                           << text("common.error.transferTimedOut");
        QTest::newRow("short body, ok") << QStringList{"short", "good"} << true << false << 2 << "done";
        QTest::newRow("over-long body three times") << QStringList{"long"} << true << false << 3 << mismatch;
        QTest::newRow("wrong digest three times") << QStringList{"wrong"} << true << false << 3 << mismatch;
        QTest::newRow("wrong digest, ok, in memory") << QStringList{"wrong", "good"} << true << true << 2 << "done";
        QTest::newRow("redirect") << QStringList{"redirect"} << true << false << 1 << "done";
    }
    void policyTable()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, tooManyIsTransient);
        QFETCH(bool, memory);
        QFETCH(int, requests);
        QFETCH(QString, result);
        HttpsServer::Route &route = m_server->route("/file");
        for (const QString &answer : answers) {
            HttpsServer::Response response(200, m_body);
            if (answer == "stall")
                response.stall = true;
            else if (answer == "short")
                response.body = m_body.left(1000);
            else if (answer == "long")
                response.body = m_body + QByteArray(8 << 20, 'x');
            else if (answer == "wrong")
                response.body = QByteArray(m_body).replace(0, 1, "!");
            else if (answer == "redirect")
                response.redirectTo = "/elsewhere";
            else if (answer != "good")
                response = HttpsServer::Response(answer.toInt(), "busy");
            route.responses << response;
        }
        m_server->route("/elsewhere") = HttpsServer::Response(200, m_body);

        TransferPolicy policy;
        policy.parallel = 2;
        policy.attempts = 3;
        policy.retryStepMs = 100;
        policy.retryTooManyRequests = tooManyIsTransient;
        policy.timeoutMs = 400;
        Transfers transfers(policy);
        TransferJob job;
        job.url = m_server->url("/file");
        const QString target = m_dir->filePath("sub/file.bin");
        QVERIFY(QDir().mkpath(m_dir->filePath("sub")));
        if (!memory)
            job.target = target;
        job.check.digest = sha1(m_body).toUpper(); // either case
        job.check.size = m_body.size();

        QList<TransferOutcome> outcomes;
        QElapsedTimer clock;
        clock.start();
        transfers.start(job, [&](const TransferOutcome &outcome) { outcomes << outcome; });
        QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty() && transfers.isIdle(); }, 20000));
        QTest::qWait(150);
        QCOMPARE(outcomes.size(), 1);
        const TransferOutcome &outcome = outcomes.first();
        // Qt now and then sends a redirected GET twice: the redirect's target is counted.
        QCOMPARE(m_server->requestCount(answers.first() == "redirect" ? "/elsewhere" : "/file"), requests);
        if (result == "done") {
            QCOMPARE(outcome.result, TransferOutcome::Done);
            QCOMPARE(outcome.bytes, qint64(m_body.size()));
            QCOMPARE(memory ? outcome.body : readFile(target), m_body);
        } else {
            QCOMPARE(outcome.result, TransferOutcome::Failed);
            bool isStatus = false;
            const int status = result.toInt(&isStatus);
            if (isStatus)
                QCOMPARE(outcome.httpStatus, status);
            else
                QCOMPARE(outcome.reason, result);
            QVERIFY(!QFileInfo::exists(target));
        }
        // Retries wait 100 ms, then 200 ms.
        if (answers.first() == "503" && requests == 3)
            QVERIFY(clock.elapsed() >= 300);
        // Nothing but the finished file in the folder: no temporary file is left.
        const QStringList left = QDir(m_dir->filePath("sub")).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, result == "done" && !memory ? QStringList{"file.bin"} : QStringList{});
        QVERIFY(transfers.bytesInFlight() == 0);
        m_server->closeStalled();
    }

    // Redirects are followed only when no less safe (never from https to plain http), and
    // within the origin where the job asks for it.
    void redirectRules_data()
    {
        QTest::addColumn<QString>("location"); // %BASE%, %LOCALHOST%, %PLAIN% are filled in
        QTest::addColumn<bool>("sameOriginOnly");
        QTest::addColumn<bool>("followed");
        QTest::newRow("same origin") << "%BASE%/elsewhere" << true << true;
        QTest::newRow("other host") << "%LOCALHOST%/elsewhere" << false << true;
        QTest::newRow("other host, origin kept") << "%LOCALHOST%/elsewhere" << true << false;
        QTest::newRow("to plain http") << "%PLAIN%/elsewhere" << false << false;
    }
    void redirectRules()
    {
        QFETCH(QString, location);
        QFETCH(bool, sameOriginOnly);
        QFETCH(bool, followed);
        location.replace("%BASE%", m_server->base().toString())
            .replace("%LOCALHOST%", m_server->localhostUrl("/").toString().chopped(1))
            .replace("%PLAIN%", QString("http://127.0.0.1:%1").arg(m_server->port()));
        m_server->route("/file").redirectTo = location;
        m_server->route("/elsewhere") = HttpsServer::Response(200, m_body);
        Transfers transfers(TransferPolicy::oneTry(1, 5000));
        TransferJob job = TransferJob::sha1File(m_server->url("/file"), m_dir->filePath("file.bin"),
                                                sha1(m_body), m_body.size());
        job.sameOriginOnly = sameOriginOnly;
        QList<TransferOutcome> outcomes;
        transfers.start(job, [&](const TransferOutcome &outcome) { outcomes << outcome; });
        QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
        QCOMPARE(outcomes.first().result, followed ? TransferOutcome::Done : TransferOutcome::Failed);
        QCOMPARE(m_server->requestCount("/elsewhere") > 0, followed);
        QCOMPARE(QFileInfo::exists(job.target), followed);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 followed ? QStringList{"file.bin"} : QStringList());
    }

    // Only the certificates the program trusts count: a server whose certificate no trusted CA
    // signed is refused before any request, and nothing is written.
    void untrustedServerIsRefused()
    {
        HttpsServer untrusted;
        untrusted.useCertificate(TestCerts::untrustedCertificate(), TestCerts::untrustedKey());
        QString error;
        QVERIFY2(untrusted.start(&error), qPrintable(error));
        untrusted.route("/file") = HttpsServer::Response(200, m_body);
        Transfers transfers(TransferPolicy::oneTry(1, 5000));
        TransferJob job;
        job.url = untrusted.url("/file");
        job.target = m_dir->filePath("file.bin");
        QList<TransferOutcome> outcomes;
        transfers.start(job, [&](const TransferOutcome &outcome) { outcomes << outcome; });
        QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
        QCOMPARE(outcomes.first().result, TransferOutcome::Failed);
        QVERIFY(!outcomes.first().reason.isEmpty());
        QCOMPARE(untrusted.requestCount(), 0);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // At most `parallel` transfers run at once; the rest wait, and a cancel drops everything
    // without an answer and without a file.
    void slotsAndCancel()
    {
        TransferPolicy policy;
        policy.parallel = 3;
        Transfers transfers(policy);
        for (int i = 0; i < 6; ++i)
            m_server->route(QString("/s%1").arg(i)).stall = true;
        int answers = 0;
        for (int i = 0; i < 6; ++i) {
            TransferJob job;
            job.url = m_server->url(QString("/s%1").arg(i));
            job.target = m_dir->filePath(QString("s%1").arg(i));
            transfers.start(job, [&](const TransferOutcome &) { ++answers; });
        }
        QVERIFY(m_server->waitForRequests(3));
        QTest::qWait(200);
        QCOMPARE(m_server->requestCount(), 3); // three run, three wait
        QCOMPARE(transfers.runningCount(), 6); // none answered yet
        QVERIFY(!transfers.hasFreeSlot());
        transfers.cancelAll();
        QVERIFY(transfers.isIdle());
        QTest::qWait(200);
        QCOMPARE(answers, 0);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        m_server->closeStalled();
    }

    // abortAll answers every job it drops, running, waiting or waiting for a retry, once.
    void abortAllAnswersEveryJob()
    {
        TransferPolicy policy;
        policy.parallel = 1;
        policy.retryStepMs = 5000;
        Transfers transfers(policy);
        m_server->route("/busy") = HttpsServer::Response(503, "busy");
        m_server->route("/stalled").stall = true;
        QStringList answers;
        const auto start = [&](const QString &path) {
            TransferJob job;
            job.url = m_server->url(path);
            transfers.start(job, [&answers, path](const TransferOutcome &outcome) {
                answers << path + ":" + outcome.reason;
            });
        };
        start("/busy");    // answered 503, then waits 5 s for its retry
        QVERIFY(QTest::qWaitFor([&] { return m_server->requestCount("/busy") == 1; }, 5000));
        QTest::qWait(200); // its 503 is in; the retry waits
        start("/stalled"); // runs
        start("/stalled"); // waits for the slot
        QVERIFY(m_server->waitForRequests(2));
        transfers.abortAll("gone");
        QCOMPARE(answers.size(), 3);
        QCOMPARE(answers.count("/busy:gone"), 1);
        QCOMPARE(answers.count("/stalled:gone"), 2);
        QVERIFY(transfers.isIdle());
        QTest::qWait(100);
        QCOMPARE(answers.size(), 3);
        m_server->closeStalled();
    }
    // A file that must survive a power cut is synced through the handle that wrote it: it is
    // never opened again, read-only, for that (Windows flushes only through a handle with
    // write access, so such a sync fails there every time).
    void durableFileIsSyncedThroughItsWritingHandle()
    {
        m_server->route("/file") = HttpsServer::Response(200, m_body);
        const QString folder = m_dir->filePath("sub");
        QVERIFY(QDir().mkpath(folder));
        OpenWatch watch(folder);
        QVERIFY(watch.isValid());
        Transfers transfers(TransferPolicy::oneTry(1, 5000));
        TransferJob job = TransferJob::sha1File(m_server->url("/file"), folder + "/file.bin",
                                                sha1(m_body), m_body.size());
        job.durable = true;
        QList<TransferOutcome> outcomes;
        transfers.start(job, [&](const TransferOutcome &outcome) { outcomes << outcome; });
        QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
        QCOMPARE(outcomes.first().result, TransferOutcome::Done);
        QCOMPARE(watch.closedAfterWriting().size(), 1);
        QCOMPARE(watch.closedReadOnly(), QStringList());
        QCOMPARE(readFile(job.target), m_body);
    }

    // A retry that the policy puts last runs after every job the owner still had queued when
    // it failed, also those the owner hands over only later (as slots free up). One at a time,
    // so the order the server sees is the order the engine chose.
    void retryRunsAfterTheOwnersQueue()
    {
        TransferPolicy policy;
        policy.parallel = 1;
        policy.attempts = 3;
        policy.retryStepMs = 0;
        policy.retryFirst = false;
        Transfers transfers(policy);
        m_server->route("/q0").responses << HttpsServer::Response(503, "busy")
                                         << HttpsServer::Response(200, m_body);
        QStringList queue;
        for (int i = 0; i < 9; ++i) {
            queue << QString("/q%1").arg(i);
            if (i > 0)
                m_server->route(queue.last()) = HttpsServer::Response(200, m_body);
        }
        int answers = 0;
        const auto pump = [&] {
            while (transfers.hasFreeSlot() && !queue.isEmpty()) {
                TransferJob job;
                job.url = m_server->url(queue.takeFirst());
                transfers.start(job, [&](const TransferOutcome &outcome) {
                    QCOMPARE(outcome.result, TransferOutcome::Done);
                    ++answers;
                });
            }
        };
        connect(&transfers, &Transfers::slotFreed, this, pump);
        pump();
        QVERIFY(!queue.isEmpty()); // the owner still holds some when the first one fails
        QVERIFY(QTest::qWaitFor([&] { return answers == 9; }, 20000));
        QStringList order;
        for (const HttpsServer::Request &request : m_server->requests())
            order << request.path();
        QCOMPARE(order.size(), 10);
        QCOMPARE(order.first(), "/q0");
        QCOMPARE(order.last(), "/q0");
    }

    // A body kept in memory that passes its cap is reported as too large, once: it is not a
    // damaged copy, and asking again brings the same answer.
    void memoryBodyOverItsCapIsTooLarge()
    {
        m_server->route("/big") = HttpsServer::Response(200, QByteArray((1 << 20) + 1, 'x'));
        TransferPolicy policy;
        policy.parallel = 1;
        policy.retryStepMs = 0;
        Transfers transfers(policy);
        TransferJob job;
        job.url = m_server->url("/big");
        job.memoryLimit = 1 << 20;
        QList<TransferOutcome> outcomes;
        transfers.start(job, [&](const TransferOutcome &outcome) { outcomes << outcome; });
        QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
        QCOMPARE(outcomes.first().result, TransferOutcome::Failed);
        QVERIFY(!outcomes.first().mismatch);
        QCOMPARE(outcomes.first().reason, text("common.error.answerTooLarge").arg(1));
        QCOMPARE(m_server->requestCount("/big"), 1);
    }

    // The owner may delete the engine from inside an answer or a signal of it; nothing of the
    // engine is touched afterwards (AddressSanitizer shows any use of it).
    void engineDeletedFromItsOwnAnswer_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("answer") << "answer";
        QTest::newRow("progress signal") << "progressed";
        QTest::newRow("slot signal") << "slotFreed";
        QTest::newRow("slot signal of a retry") << "retry";
    }
    void engineDeletedFromItsOwnAnswer()
    {
        QFETCH(QString, where);
        TransferPolicy policy;
        policy.parallel = 1;
        policy.retryStepMs = 0;
        policy.retryFirst = false;
        auto *transfers = new Transfers(policy);
        m_server->route("/a") = HttpsServer::Response(where == "retry" ? 503 : 200, m_body);
        m_server->route("/b").stall = true;
        const auto drop = [&] {
            delete transfers;
            transfers = nullptr;
        };
        if (where == "progressed" || where == "retry")
            connect(transfers, where == "retry" ? &Transfers::slotFreed : &Transfers::progressed, this, drop);
        else if (where == "slotFreed")
            connect(transfers, &Transfers::slotFreed, this, drop);
        for (const QString &path : {"/a", "/b", "/b"}) {
            TransferJob job;
            job.url = m_server->url(path);
            transfers->start(job, [&, path](const TransferOutcome &) {
                if (where == "answer" && path == "/a")
                    drop();
            });
        }
        QVERIFY(QTest::qWaitFor([&] { return transfers == nullptr; }, 10000));
        QTest::qWait(100); // anything the engine still had posted would run now
        m_server->closeStalled();
    }

    // Neither a cancel nor a time-out waits for a host name lookup: the owner's thread is back
    // at once, the time-out is answered near its time, and the lookup's thread ends on its own
    // once the resolver answers.
    void slowLookupHoldsNothing_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("time-out") << false;
    }
    void slowLookupHoldsNothing()
    {
        QFETCH(bool, cancel);
        Transfers transfers(TransferPolicy::oneTry(1, cancel ? 30000 : 600));
        const int threadsBefore = programThreadCount();
        const int lookupsBefore = g_slowLookups;
        TransferJob job;
        job.url = QUrl(QString("https://%1:%2/file").arg(kSlowHost).arg(m_server->port()));
        QList<TransferOutcome> outcomes;
        QElapsedTimer clock;
        clock.start();
        transfers.start(job, [&](const TransferOutcome &outcome) { outcomes << outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(g_slowLookups > lookupsBefore, 10000);
        if (cancel) {
            QElapsedTimer held;
            held.start();
            transfers.cancelAll();
            QVERIFY2(held.elapsed() < 1000, qPrintable(QString::number(held.elapsed())));
            QVERIFY(transfers.isIdle());
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
            QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(outcomes.first().result, TransferOutcome::Failed);
            QCOMPARE(outcomes.first().reason, text("common.error.transferTimedOut"));
        }
        // The lookup's thread is not kept forever: it ends once its answer is in.
        QTRY_VERIFY_WITH_TIMEOUT(programThreadCount() <= threadsBefore, 20000);
        QCOMPARE(outcomes.size(), cancel ? 0 : 1);
        QCOMPARE(m_server->requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
