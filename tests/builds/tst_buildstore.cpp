#include "builds/buildstore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/savefile.h"
#include "testenv.h"
#include "treeutil.h"

#include <QDate>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QTest>

namespace {

void setMtime(const QString &path, const QDateTime &when)
{
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(when, QFileDevice::FileModificationTime);
}

QStringList filesIn(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    return names;
}

} // namespace

class TestBuildStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Localization::instance()->load()); }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks, full stop, punctuation") << QStringLiteral("  My build. v2!") << QStringLiteral("My_build__v2");
        QTest::newRow("Cyrillic stays") << QStringLiteral("Сборка №1") << QStringLiteral("Сборка_1");
        QTest::newRow("only punctuation") << QStringLiteral("!?*/\\") << QStringLiteral("build");
        QTest::newRow("only blanks") << QStringLiteral("   ") << QStringLiteral("build");
        QTest::newRow("trailing underscores stay") << QStringLiteral("a_ ") << QStringLiteral("a__");
        QTest::newRow("path characters dropped") << QStringLiteral("../../etc/passwd") << QStringLiteral("etcpasswd");
        QTest::newRow("cut to 48") << QString(60, QLatin1Char('x')) << QString(48, QLatin1Char('x'));
    }
    void safeFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(BuildStore::safeFileName(name), expected);
    }

    void indexReadsAndWritesWhole()
    {
        TestHome home;
        QCOMPARE(BuildStore::loadIndex(), QJsonObject()); // no file
        QVERIFY(writeFile(BuildStore::indexPath(), "{ not json"));
        QCOMPARE(BuildStore::loadIndex(), QJsonObject()); // corrupt
        QVERIFY(writeFile(BuildStore::indexPath(), "[1,2]"));
        QCOMPARE(BuildStore::loadIndex(), QJsonObject()); // not an object

        const QJsonObject index{{QStringLiteral("state"), QStringLiteral("idle")}, {QStringLiteral("active"), 3}};
        QVERIFY(BuildStore::saveIndex(index));
        QCOMPARE(BuildStore::loadIndex(), index);

        // A write that cannot happen reports it and leaves the previous file whole.
        const QByteArray before = readFile(BuildStore::indexPath());
        QVERIFY(QFile::remove(BuildStore::indexPath()));
        QVERIFY(QDir().mkpath(BuildStore::indexPath() + QStringLiteral("/blocker")));
        QVERIFY(!BuildStore::saveIndex(QJsonObject{{QStringLiteral("state"), QStringLiteral("switching")}}));
        QVERIFY(QDir(BuildStore::indexPath()).removeRecursively());
        QVERIFY(writeFile(BuildStore::indexPath(), before));
        QCOMPARE(BuildStore::loadIndex(), index);
#if defined(Q_OS_UNIX)
        // The disk fills up at the last step, the flush before the rename: the journal on disk
        // stays the one before, whole, and the write says it failed.
        bool saved = true;
        {
            FileSizeLimit full(16);
            saved = BuildStore::saveIndex(QJsonObject{{QStringLiteral("state"), QStringLiteral("switching")}});
        }
        QVERIFY(!saved);
        QCOMPARE(readFile(BuildStore::indexPath()), before);
#endif
    }

#if defined(Q_OS_LINUX)
    // A disk that fills up in the middle of an atomic save: the write fails and the previous
    // file stays whole (a buffered write was cut short only in the commit, which then put the
    // truncated file in place).
    void fullDiskKeepsThePreviousFileWhole_data()
    {
        QTest::addColumn<bool>("index"); // the build index, or a data file of the launcher
        QTest::newRow("build index") << true;
        QTest::newRow("data file") << false;
    }
    void fullDiskKeepsThePreviousFileWhole()
    {
        QFETCH(bool, index);
        TestHome home;
        const QJsonObject small{{QStringLiteral("state"), QStringLiteral("idle")}};
        QJsonObject large = small;
        large.insert(QStringLiteral("padding"), QString(4000, QLatin1Char('p')));
        const QString data = home.dataRoot() + QStringLiteral("/data.json");
        const auto save = [&](const QJsonObject &object) {
            return index ? BuildStore::saveIndex(object)
                         : writeFileAtomically(data, QJsonDocument(object).toJson(QJsonDocument::Indented));
        };
        QVERIFY(QDir().mkpath(home.dataRoot()));
        QVERIFY(save(small));
        const QByteArray before = readFile(index ? BuildStore::indexPath() : data);
        {
            TreeUtil::FileSizeLimit limit(1024);
            QVERIFY(!save(large));
        }
        QCOMPARE(readFile(index ? BuildStore::indexPath() : data), before);
    }
#endif

    void archivePathSkipsHiddenAndTakesNewest()
    {
        TestHome home;
        const QString dir = Paths::buildDir(4);
        QCOMPARE(BuildStore::archivePathFor(4), QString()); // no folder
        QVERIFY(writeFile(dir + "/.tmp-0123456789abcdef0123456789abcdef.zip", "t"));
        QVERIFY(writeFile(dir + "/.pack-r3.zip", "p"));
        QVERIFY(writeFile(dir + "/season.json", "{}"));
        QCOMPARE(BuildStore::archivePathFor(4), QString());

        QVERIFY(writeFile(dir + "/2024-01-01_old.zip", "o"));
        QVERIFY(writeFile(dir + "/2024-02-01_new.zip", "n"));
        const QDateTime now = QDateTime::currentDateTime();
        setMtime(dir + "/2024-01-01_old.zip", now.addSecs(-100));
        setMtime(dir + "/2024-02-01_new.zip", now.addSecs(-50));
        setMtime(dir + "/.pack-r3.zip", now);
        QCOMPARE(BuildStore::archivePathFor(4), dir + "/2024-02-01_new.zip");
    }

    void commitReplacesAndPrunes()
    {
        TestHome home;
        const QString dir = Paths::buildDir(2);
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        // An archive of the same day and name, one under the build's old name, and a pending
        // pack that must survive.
        QVERIFY(writeFile(dir + "/" + today + "_Alpha.zip", "same day"));
        QVERIFY(writeFile(dir + "/2020-05-05_Old_name.zip", "old name"));
        QVERIFY(writeFile(dir + "/.pack-r7.zip", "pack"));
        const QString temp = BuildStore::newTempArchivePath(2);
        QVERIFY(QFileInfo(temp).fileName().contains(QRegularExpression(QStringLiteral("^\\.tmp-[0-9a-f]{32}\\.zip$"))));
        QVERIFY(writeFile(temp, "fresh"));

        QString finalPath, error;
        QVERIFY(BuildStore::commitArchive(2, QStringLiteral("Alpha"), temp, &finalPath, &error));
        QCOMPARE(finalPath, dir + "/" + today + "_Alpha.zip");
        QCOMPARE(readFile(finalPath), QByteArray("fresh"));
        QCOMPARE(filesIn(dir), QStringList({QStringLiteral(".pack-r7.zip"), today + "_Alpha.zip"}));
        QCOMPARE(BuildStore::archivePathFor(2), finalPath);
    }

    void commitFailureKeepsOldArchive()
    {
        TestHome home;
        const QString dir = Paths::buildDir(2);
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        // The final name is taken by something that cannot be deleted as a file.
        QVERIFY(QDir().mkpath(dir + "/" + today + "_Alpha.zip/inner"));
        QVERIFY(writeFile(dir + "/2020-05-05_Alpha.zip", "previous"));
        const QString temp = BuildStore::newTempArchivePath(2);
        QVERIFY(writeFile(temp, "fresh"));
        QString finalPath, error;
        QVERIFY(!BuildStore::commitArchive(2, QStringLiteral("Alpha"), temp, &finalPath, &error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(finalPath)), qPrintable(error));
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(readFile(dir + "/2020-05-05_Alpha.zip"), QByteArray("previous"));
    }

    // A save whose new archive cannot take its name keeps the one saved earlier the same day.
    void failedRenameKeepsTodaysArchive()
    {
        TestHome home;
        const QString dir = Paths::buildDir(2);
        const QString today = dir + "/" + BuildStore::archiveFileName(QStringLiteral("Alpha"));
        QVERIFY(writeFile(today, "earlier"));
        const QString temp = BuildStore::newTempArchivePath(2); // never written: the rename fails
        QString finalPath, error;
        QStringList setAside;
        QVERIFY(!BuildStore::commitArchive(2, QStringLiteral("Alpha"), temp, &finalPath, &error, &setAside));
        QVERIFY2(error.contains(QDir::toNativeSeparators(today)), qPrintable(error));
        QVERIFY(setAside.isEmpty());
        QCOMPARE(filesIn(dir), QStringList{QFileInfo(today).fileName()});
        QCOMPARE(readFile(today), QByteArray("earlier"));
    }

    void directorySizeCountsWhatIsArchived()
    {
        TestHome home;
        QTemporaryDir game;
        QVERIFY(TreeUtil::make(game.path(), {{QStringLiteral("options.txt"), QByteArray(100, 'o')},
                                             {QStringLiteral(".hidden/x"), QByteArray(10, 'h')},
                                             {QStringLiteral("saves/w/level.dat"), QByteArray(1000, 'l')},
                                             {QStringLiteral("versions/1.20/1.20.jar"), QByteArray(5000, 'v')},
                                             {QStringLiteral("libraries/a.jar"), QByteArray(5000, 'v')},
                                             {QStringLiteral("saves/link"), "->../versions"},
                                             {QStringLiteral("toplink"), "->versions"}}));
        QCOMPARE(BuildStore::directorySize(game.path(), BuildStore::sharedEntries()), qint64(1110));
        QCOMPARE(BuildStore::directorySize(game.path() + "/missing", BuildStore::sharedEntries()), qint64(0));

        // Only shared entries: exactly the 256 MiB margin is asked for.
        QTemporaryDir sharedOnly;
        QVERIFY(TreeUtil::make(sharedOnly.path(), {{QStringLiteral("assets/x"), QByteArray(50, 'a')}}));
        QString error;
        QVERIFY(BuildStore::hasSpaceForArchive(sharedOnly.path(), QStringLiteral("B"), &error));
        QCOMPARE(BuildStore::directorySize(sharedOnly.path(), BuildStore::sharedEntries()), qint64(0));
    }

    void notEnoughSpaceNamesTheBuild()
    {
        TestHome home;
        QVERIFY(Paths::ensureLauncherDirs());
        const QStorageInfo volume(Paths::buildsDir());
        if (!volume.isValid())
            QSKIP("no volume information here");
        // A sparse file as large as the free space makes the archive not fit.
        QTemporaryDir game;
        QFile big(game.filePath(QStringLiteral("world.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(volume.bytesAvailable()));
        big.close();
        QString error;
        QVERIFY(!BuildStore::hasSpaceForArchive(game.path(), QStringLiteral("Моя сборка"), &error));
        QVERIFY2(error.contains(QStringLiteral("Моя сборка")), qPrintable(error));
        // About the free space plus the 256 MiB margin (other writers may move it a little).
        const QRegularExpressionMatch mb = QRegularExpression(QStringLiteral("(\\d{3,})")).match(error);
        QVERIFY2(mb.hasMatch(), qPrintable(error));
        const qint64 expectedMb = (volume.bytesAvailable() + 268435456) / 1048576;
        QVERIFY2(qAbs(mb.captured(1).toLongLong() - expectedMb) < 512, qPrintable(error));
    }

    void staleTempArchivesGo()
    {
        TestHome home;
        const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString a = Paths::buildDir(1);
        QVERIFY(writeFile(a + "/.tmp-" + hex + ".zip", "t"));
        QVERIFY(writeFile(Paths::buildsDir() + "/odd-name/.tmp-" + hex + ".zip", "t"));
        QVERIFY(writeFile(a + "/2024-01-01_A.zip", "keep"));
        QVERIFY(writeFile(a + "/.pack-r1.zip", "keep"));
        QVERIFY(writeFile(Paths::buildsDir() + "/.hidden/.tmp-" + hex + ".zip", "hidden folder is left"));
        // The folder of a removed build whose deletion never ran goes whole; a ".tmp-" folder
        // inside a build's folder is no such thing and stays.
        const QString removed = Paths::buildsDir() + "/.tmp-" + hex;
        QVERIFY(writeFile(removed + "/2024-01-01_D.zip", "removed"));
        QVERIFY(writeFile(removed + "/season.json", "{}"));
        QVERIFY(writeFile(a + "/.tmp-" + hex + "/keep.txt", "keep"));
        BuildStore::removeStaleTempArchives();
        QCOMPARE(filesIn(a), QStringList({QStringLiteral(".pack-r1.zip"), QStringLiteral("2024-01-01_A.zip")}));
        QCOMPARE(filesIn(Paths::buildsDir() + "/odd-name"), QStringList());
        QCOMPARE(filesIn(Paths::buildsDir() + "/.hidden"), QStringList({".tmp-" + hex + ".zip"}));
        QVERIFY(!QFileInfo::exists(removed));
        QVERIFY(QFileInfo::exists(a + "/.tmp-" + hex + "/keep.txt"));
        BuildStore::deleteSetAside(a + "/.tmp-" + hex); // not a folder of the builds root
        BuildStore::deleteSetAside(a + "/2024-01-01_A.zip"); // not a set-aside name
        QVERIFY(QFileInfo::exists(a + "/.tmp-" + hex + "/keep.txt"));
        QVERIFY(QFileInfo::exists(a + "/2024-01-01_A.zip"));
    }

    // The sweep deletes only what the launcher set aside, under the exact names it gives, and
    // never reaches through a link into a folder elsewhere.
    void sweepLeavesWhatTheLauncherDidNotMake()
    {
        TestHome home;
        QTemporaryDir outside;
        const QString hex = QStringLiteral("fedcba9876543210fedcba9876543210");
        // The user's own folders whose names merely start like a set-aside one.
        QVERIFY(writeFile(Paths::buildsDir() + "/.tmp-backup/world/level.dat", "mine"));
        QVERIFY(writeFile(Paths::buildsDir() + "/.tmp-" + hex + "0/notes.txt", "mine"));
        QVERIFY(writeFile(Paths::buildDir(1) + "/.tmp-old.zip", "mine"));
        // A build folder that is a link to a folder elsewhere, holding a file named like a
        // temporary archive.
        QVERIFY(writeFile(outside.path() + "/linked/.tmp-" + hex + ".zip", "elsewhere"));
        QVERIFY(QFile::link(outside.path() + "/linked", Paths::buildDir(5)));
        // A removed build's folder set aside, holding a link to a folder elsewhere.
        const QString removed = Paths::buildsDir() + "/.tmp-" + hex;
        QVERIFY(writeFile(removed + "/2024-01-01_R.zip", "removed"));
        QVERIFY(writeFile(outside.path() + "/target/world.dat", "elsewhere"));
        QVERIFY(QFile::link(outside.path() + "/target", removed + "/saves"));

        BuildStore::removeStaleTempArchives();
        QCOMPARE(readFile(Paths::buildsDir() + "/.tmp-backup/world/level.dat"), QByteArray("mine"));
        QCOMPARE(readFile(Paths::buildsDir() + "/.tmp-" + hex + "0/notes.txt"), QByteArray("mine"));
        QCOMPARE(readFile(Paths::buildDir(1) + "/.tmp-old.zip"), QByteArray("mine"));
        QCOMPARE(readFile(outside.path() + "/linked/.tmp-" + hex + ".zip"), QByteArray("elsewhere"));
        QVERIFY(!QFileInfo::exists(removed));
        QVERIFY(!QFileInfo(removed).isSymLink());
        QCOMPARE(readFile(outside.path() + "/target/world.dat"), QByteArray("elsewhere"));

        // Removing a build whose folder holds a link deletes the link, not what it points at.
        QVERIFY(writeFile(Paths::buildDir(2) + "/2024-01-01_B.zip", "b"));
        QVERIFY(QFile::link(outside.path() + "/target", Paths::buildDir(2) + "/saves"));
        QVERIFY(BuildStore::removeBuild(2));
        QVERIFY(!QFileInfo::exists(Paths::buildDir(2)));
        QCOMPARE(readFile(outside.path() + "/target/world.dat"), QByteArray("elsewhere"));
    }

    void packFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("revision") << QStringLiteral(".pack-r12.zip") << true;
        QTest::newRow("no revision") << QStringLiteral(".pack-r.zip") << false;
        QTest::newRow("a build archive") << QStringLiteral("2024-01-01_A.zip") << false;
        QTest::newRow("parent folder") << QStringLiteral("../1/.pack-r1.zip") << false;
        QTest::newRow("index file") << QStringLiteral("../index.json") << false;
        QTest::newRow("trailing text") << QStringLiteral(".pack-r1.zip.old") << false;
    }
    void packFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QCOMPARE(BuildStore::isPackFileName(name), ok);
    }

    void removeBuild()
    {
        TestHome home;
        QVERIFY(BuildStore::removeBuild(-1));
        QVERIFY(!QFileInfo::exists(BuildStore::indexPath()));

        QVERIFY(writeFile(Paths::buildDir(1) + "/2024-01-01_A.zip", "a"));
        QVERIFY(writeFile(Paths::buildDir(1) + "/season.json", "{}"));
        QVERIFY(writeFile(Paths::buildDir(2) + "/2024-01-01_B.zip", "b"));
        QJsonObject builds{{QStringLiteral("1"), QJsonObject{{QStringLiteral("name"), QStringLiteral("A")}}},
                           {QStringLiteral("2"), QJsonObject{{QStringLiteral("name"), QStringLiteral("B")}}}};
        QVERIFY(BuildStore::saveIndex({{QStringLiteral("builds"), builds}, {QStringLiteral("active"), 1},
                                       {QStringLiteral("state"), QStringLiteral("idle")}, {QStringLiteral("to"), 2}}));
        QVERIFY(BuildStore::removeBuild(1));
        QVERIFY(!QFileInfo::exists(Paths::buildDir(1)));
        QJsonObject index = BuildStore::loadIndex();
        QCOMPARE(index.value(QStringLiteral("active")).toInt(), 1); // its files are still in the game directory
        QCOMPARE(index.value(QStringLiteral("builds")).toObject().keys(), QStringList({QStringLiteral("2")}));

        // A build that an unfinished operation still names is refused, its store untouched.
        for (const char *state : {"switching", "applying"}) {
            index.insert(QStringLiteral("state"), QString::fromLatin1(state));
            QVERIFY(BuildStore::saveIndex(index));
            QVERIFY(!BuildStore::removeBuild(2));
            QVERIFY(QFileInfo::exists(Paths::buildDir(2) + "/2024-01-01_B.zip"));
        }
        QVERIFY(BuildStore::removeBuild(7)); // no folder: nothing to delete
    }

    void packNoteRoundTrip()
    {
        const PackNote note{QStringLiteral("winter-24"), 5, QStringLiteral("ab12")};
        const QJsonObject json = note.toJson();
        QCOMPARE(json.value(QStringLiteral("seasonalId")).toString(), QStringLiteral("winter-24"));
        QCOMPARE(json.value(QStringLiteral("revision")).toInt(), 5);
        const PackNote back = PackNote::fromJson(json);
        QCOMPARE(back.seasonalId, note.seasonalId);
        QCOMPARE(back.revision, note.revision);
        QCOMPARE(back.sha256, note.sha256);
        QVERIFY(PackNote().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBuildStore)
#include "tst_buildstore.moc"
