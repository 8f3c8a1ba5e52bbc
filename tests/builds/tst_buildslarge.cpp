// The two large round trips: a file above 4 GiB and more than 65,535 entries, both through the
// archive worker and back. They take a while and several GiB of disk, so they run only when
// QM_LARGE_TESTS=1 is set (by hand, or by a job that has the room).

#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "core/localization.h"
#include "treeutil.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace {

// Peak resident set size of this process in MiB (ru_maxrss read as kilobytes), or 0 where
// getrusage is not available. It is a high-water mark that never falls, so only a rise between two
// readings means new memory use.
qint64 peakRssMb()
{
#if defined(Q_OS_UNIX)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
#else
    return 0;
#endif
}

// Expects op to emit the worker's finished signal exactly once before it returns. The signal's
// first argument is success and its second the error text. With no emission, or more than one, it
// returns false and leaves *error untouched.
bool runOk(BuildArchiveWorker &worker, const std::function<void()> &op, QString *error)
{
    QSignalSpy finished(&worker, &BuildArchiveWorker::finished);
    op();
    if (finished.size() != 1)
        return false;
    *error = finished.at(0).at(1).toString();
    return finished.at(0).at(0).toBool();
}

} // namespace

// Each test builds a tree in a temporary directory and passes it through archive, clear and
// restore. It then compares snapshots with the tree as it was before.
class TestBuildsLarge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIntValue("QM_LARGE_TESTS") != 1)
            QSKIP("set QM_LARGE_TESTS=1 to run the large round trips");
        QVERIFY(Localization::instance()->load());
    }

    void fileAbove4GiB()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        QVERIFY(QDir().mkpath(game + "/saves"));
        // Sparse, with marks spread over it so a wrong offset or a cut-off shows up.
        const qint64 size = (qint64(4) << 30) + 123457;
        {
            // Scoped so the file is closed and flushed before the snapshot below reads it.
            QFile big(game + "/saves/huge.dat");
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(size));
            // Steps of 512 MiB give nine marks, at offsets 0 through exactly 4 GiB. The last one
            // lies past any 32-bit offset.
            for (qint64 at = 0; at < size; at += qint64(512) << 20) {
                QVERIFY(big.seek(at));
                big.write("mark@" + QByteArray::number(at));
            }
            // The last four bytes hold "tail", so a restore that cuts off the end changes the
            // contents.
            QVERIFY(big.seek(size - 4));
            big.write("tail");
        }
        QVERIFY(TreeUtil::put(game, QStringLiteral("options.txt"), "small"));
        const TreeUtil::Tree before = TreeUtil::snapshot(game, {}, true);
        // Baseline taken after the tree is built, so only the archive, clear and restore steps
        // count toward the growth limit.
        const qint64 rssBefore = peakRssMb();

        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral("big.zip"));
        QString error;
        QVERIFY2(runOk(worker, [&] { worker.archive(game, zip, BuildStore::sharedEntries()); }, &error), qPrintable(error));
        QVERIFY(runOk(worker, [&] { worker.clear(game, BuildStore::sharedEntries(), {zip}); }, &error));
        // Clearing must leave the game directory empty; the archive lies beside it in root, not
        // inside it.
        QCOMPARE(TreeUtil::snapshot(game), TreeUtil::Tree());
        QVERIFY2(runOk(worker, [&] { worker.restore(zip, game, BuildStore::sharedEntries()); }, &error), qPrintable(error));
        QCOMPARE(TreeUtil::snapshot(game, {}, true), before);
        // If the size wrapped at 32 bits, the file would come back as 123457 bytes instead of 4
        // GiB + 123457.
        QCOMPARE(QFileInfo(game + "/saves/huge.dat").size(), size);
        // Memory stays flat: the file is streamed, never held whole.
        QVERIFY2(peakRssMb() - rssBefore < 64, qPrintable(QString::number(peakRssMb() - rssBefore)));
        if (TreeUtil::hasProgram(QStringLiteral("unzip")))
            QCOMPARE(TreeUtil::run(QStringLiteral("unzip"), {QStringLiteral("-tqq"), zip}), 0);
    }

    void moreThan65535Entries()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        // 70000 is more than 65535, the most a classic 16-bit zip entry count can hold.
        const int count = 70000;
        for (int i = 0; i < count; ++i) {
            // Spread over 100 folders, at most 700 files each; for example i = 12345 goes to
            // saves/w45/f12345.txt.
            const QString rel = QStringLiteral("saves/w%1/f%2.txt").arg(i % 100).arg(i);
            // Every seventh file, 10000 in all, is empty, so zero-length entries go through the
            // round trip too.
            QVERIFY(TreeUtil::put(game, rel, i % 7 == 0 ? QByteArray() : QByteArray::number(i)));
        }
        const TreeUtil::Tree before = TreeUtil::snapshot(game);
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral("many.zip"));
        QString error;
        QVERIFY2(runOk(worker, [&] { worker.archive(game, zip, BuildStore::sharedEntries()); }, &error), qPrintable(error));
        QVERIFY(runOk(worker, [&] { worker.clear(game, BuildStore::sharedEntries(), {zip}); }, &error));
        QVERIFY2(runOk(worker, [&] { worker.restore(zip, game, BuildStore::sharedEntries()); }, &error), qPrintable(error));
        QCOMPARE(TreeUtil::snapshot(game), before);
        // Python's zipfile lists every entry, so the count must come out as all 70000 and not a
        // wrapped value.
        if (TreeUtil::hasProgram(QStringLiteral("python3"))) {
            QByteArray out;
            QCOMPARE(TreeUtil::run(QStringLiteral("python3"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral("import sys,zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))"), zip},
                                   QString(), &out),
                     0);
            QCOMPARE(out.trimmed().toInt(), count);
        }
        if (TreeUtil::hasProgram(QStringLiteral("unzip")))
            QCOMPARE(TreeUtil::run(QStringLiteral("unzip"), {QStringLiteral("-tqq"), zip}), 0);
    }
};

QTEST_GUILESS_MAIN(TestBuildsLarge)
#include "tst_buildslarge.moc"
