#include "core/localization.h"
#include "core/paths.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

class TestPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Localization::instance()->load()); }

    void dataHome_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expectedRoot"); // empty: the user's home directory is used
        QTest::newRow("unset") << QByteArray() << QString();
        QTest::newRow("empty") << QByteArray("") << QString();
        QTest::newRow("relative") << QByteArray("games/data") << QString();
        QTest::newRow("dot-relative") << QByteArray("./data") << QString();
        QTest::newRow("absolute") << QByteArray("/srv/qm") << QStringLiteral("/srv/qm/AppData/Roaming/Quillmarsh");
        QTest::newRow("cleaned") << QByteArray("/games/data/../data//") << QStringLiteral("/games/data/AppData/Roaming/Quillmarsh");
        QTest::newRow("dots inside") << QByteArray("/a/./b/c/..") << QStringLiteral("/a/b/AppData/Roaming/Quillmarsh");
    }
    void dataHome()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expectedRoot);
        const QByteArray saved = qgetenv("QUILLMARSH_HOME");
        if (value.isNull())
            qunsetenv("QUILLMARSH_HOME");
        else
            qputenv("QUILLMARSH_HOME", value);
        const QString root = Paths::launcherRootDir();
        const QString gameDir = Paths::defaultGameDir();
        const QString override = Paths::launcherHomeOverride();
        qputenv("QUILLMARSH_HOME", saved);

        if (expectedRoot.isEmpty()) {
            QCOMPARE(override, QString());
            QCOMPARE(root, QDir::homePath() + QStringLiteral("/AppData/Roaming/Quillmarsh"));
        } else {
            QCOMPARE(root, expectedRoot);
            QCOMPARE(gameDir, QFileInfo(expectedRoot).path() + QStringLiteral("/.minecraft"));
        }
    }

    void layout()
    {
        TestHome home;
        const QString root = home.dataRoot();
        QCOMPARE(Paths::launcherRootDir(), root);
        QCOMPARE(Paths::defaultGameDir(), home.gameDir());
        QCOMPARE(Paths::settingsFile(), root + "/settings.json");
        QCOMPARE(Paths::profilesFile(), root + "/profiles.json");
        QCOMPARE(Paths::customBuildsFile(), root + "/customBuilds.json");
        QCOMPARE(Paths::versionsFile(), root + "/versions.json");
        QCOMPARE(Paths::buildDir(12), root + "/builds/12");
        QCOMPARE(Paths::seasonFile(3), root + "/builds/3/season.json");
        QCOMPARE(Paths::versionManifestCacheFile(), root + "/cache/version_manifest.json");
        QCOMPARE(Paths::javaCatalogCacheFile(), root + "/cache/java_runtimes.json");
        QCOMPARE(Paths::seasonalBuildsCacheFile(), root + "/cache/seasonal_builds.json");
        QCOMPARE(Paths::loaderCacheFile("neoforge"), root + "/cache/loader_neoforge.json");
        QCOMPARE(Paths::loadersCacheDir(), root + "/cache/loaders");
        QCOMPARE(Paths::javaCacheDir(), root + "/cache/java");
        QCOMPARE(Paths::javaRuntimesDir(), root + "/java");
        QCOMPARE(Paths::runtimeDir(), root + "/runtime");
    }

    void ensureLauncherDirsCreatesAll()
    {
        TestHome home;
        QString error = "untouched";
        QVERIFY(Paths::ensureLauncherDirs(&error));
        QCOMPARE(error, QStringLiteral("untouched"));
        for (const QString &dir : {Paths::launcherRootDir(), Paths::runtimeDir(), Paths::cacheDir(),
                                   Paths::loadersCacheDir(), Paths::buildsDir(),
                                   Paths::javaRuntimesDir(), Paths::javaCacheDir()})
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        QVERIFY(Paths::ensureLauncherDirs()); // a second run finds everything in place
    }

    void ensureLauncherDirsStopsAtFirstFailure()
    {
        TestHome home;
        QVERIFY(writeFile(Paths::cacheDir(), "not a folder"));
        QString error;
        QVERIFY(!Paths::ensureLauncherDirs(&error));
        QCOMPARE(error, Localization::tr("storage.error.notWritable")
                            .arg(QDir::toNativeSeparators(Paths::cacheDir())));
        QVERIFY(QFileInfo(Paths::launcherRootDir()).isDir());
        QVERIFY(QFileInfo(Paths::runtimeDir()).isDir());
        QVERIFY(!QFileInfo::exists(Paths::loadersCacheDir()));
        QVERIFY(!QFileInfo::exists(Paths::buildsDir()));
        QVERIFY(!QFileInfo::exists(Paths::javaRuntimesDir()));
    }

    void ensureLauncherDirsCannotCreate()
    {
        TestHome home;
        // A file where a parent folder belongs: the data root cannot be made at all.
        QVERIFY(writeFile(home.path() + "/AppData", "blocking file"));
        QString error;
        QVERIFY(!Paths::ensureLauncherDirs(&error));
        QCOMPARE(error, Localization::tr("storage.error.createFailed")
                            .arg(QDir::toNativeSeparators(Paths::launcherRootDir())));
    }

    void safeRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "a/b/c.jar" << true;
        QTest::newRow("dotted name") << "net/.minecraft/x..y" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("drive") << "C:/x" << false;
        QTest::newRow("colon") << "a:b" << false;
        QTest::newRow("parent") << "a/../../b" << false;
        QTest::newRow("dot") << "./a" << false;
        QTest::newRow("double slash") << "a//b" << false;
        QTest::newRow("trailing slash") << "a/b/" << false;
        QTest::newRow("only dots") << ".." << false;
    }
    void safeRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(isSafeRelativePath(path), safe);
    }

    // Links are read segment by segment through the other links, whatever exists on disk.
    void linkStaysInside_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("inside");
        QTest::newRow("sibling") << "bin/java-link" << "java" << true;
        QTest::newRow("up and down") << "legal/NOTICE" << "../lib/a" << true;
        QTest::newRow("climbs out") << "lib/up" << "../../outside" << false;
        QTest::newRow("absolute") << "lib/etc" << "/etc" << false;
        QTest::newRow("backslash") << "lib/x" << "..\\..\\x" << false;
        QTest::newRow("drive") << "lib/x" << "C:/x" << false;
        QTest::newRow("the folder itself") << "lib/x" << ".." << false;
        QTest::newRow("out and back in") << "lib/x" << "../../root/lib/y" << false;
        // d1/d2/x leads to s, one level below the folder: three steps up from it leave the
        // folder although the text stays inside, and "z" need not exist.
        QTest::newRow("through an earlier link") << "y" << "d1/d2/x/../../../z" << false;
        QTest::newRow("through an earlier link, inside") << "y" << "d1/d2/x/t" << true;
        QTest::newRow("through a link to a link") << "w" << "y2/../../q" << false;
        QTest::newRow("loop") << "loop/a" << "b" << false;
    }
    void linkStaysInside()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, inside);
        const QHash<QString, QString> links{{"d1/d2/x", "../../s"}, {"y2", "d1/d2/x"},
                                            {"loop/b", "a"}, {"loop/a", "b"}, {link, target}};
        QCOMPARE(::linkStaysInside(link, target, links), inside);
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
