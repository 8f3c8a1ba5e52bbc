/*
 * Tests the Paths functions that lay out the launcher's data and guard the game directory and link
 * targets. The data root comes from QUILLMARSH_HOME when that holds an absolute path, and
 * otherwise from the user's home; every file and folder sits at a fixed place below it.
 * ensureLauncherDirs creates the folders in order and stops at the first that cannot be made.
 * checkGameDir refuses any game directory that overlaps the data root, and isSafeRelativePath and
 * linkStaysInside judge relative paths and link texts. The catalogue is loaded first because the
 * expected error messages come from Localization::tr.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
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
        // Only an absolute value is used. Unset, empty and relative values all fall back to the
        // home directory and leave launcherHomeOverride empty.
        QTest::newRow("unset") << QByteArray() << QString();
        QTest::newRow("empty") << QByteArray("") << QString();
        QTest::newRow("relative") << QByteArray("games/data") << QString();
        QTest::newRow("dot-relative") << QByteArray("./data") << QString();
        QTest::newRow("absolute") << QByteArray("/srv/qm") << QStringLiteral("/srv/qm/AppData/Roaming/Quillmarsh");
        // Absolute values are cleaned first: "/games/data/../data//" becomes "/games/data".
        QTest::newRow("cleaned") << QByteArray("/games/data/../data//") << QStringLiteral("/games/data/AppData/Roaming/Quillmarsh");
        QTest::newRow("dots inside") << QByteArray("/a/./b/c/..") << QStringLiteral("/a/b/AppData/Roaming/Quillmarsh");
    }
    void dataHome()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expectedRoot);
        // All results are read into locals and the variable is restored before any comparison, so
        // a failing check cannot leave it changed for later rows. An originally unset variable
        // comes back empty, which the rows above treat as unset.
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
            // The default game dir is a sibling of the data root:
            // "/srv/qm/AppData/Roaming/Quillmarsh" gives "/srv/qm/AppData/Roaming/.minecraft".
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
        // Each numbered build gets its own folder below builds, and its season file sits inside
        // that folder.
        QCOMPARE(Paths::buildDir(12), root + "/builds/12");
        QCOMPARE(Paths::seasonFile(3), root + "/builds/3/season.json");
        QCOMPARE(Paths::versionManifestCacheFile(), root + "/cache/version_manifest.json");
        QCOMPARE(Paths::javaCatalogCacheFile(), root + "/cache/java_runtimes.json");
        QCOMPARE(Paths::seasonalBuildsCacheFile(), root + "/cache/seasonal_builds.json");
        // Loader caches are one file per loader name, plus a separate folder.
        QCOMPARE(Paths::loaderCacheFile("neoforge"), root + "/cache/loader_neoforge.json");
        QCOMPARE(Paths::loadersCacheDir(), root + "/cache/loaders");
        QCOMPARE(Paths::javaCacheDir(), root + "/cache/java");
        QCOMPARE(Paths::javaRuntimesDir(), root + "/java");
        QCOMPARE(Paths::runtimeDir(), root + "/runtime");
    }

    void ensureLauncherDirsCreatesAll()
    {
        TestHome home;
        // The preset text shows that success leaves the error untouched.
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
        // A plain file where the cache folder belongs makes exactly that step fail.
        QVERIFY(writeFile(Paths::cacheDir(), "not a folder"));
        QString error;
        QVERIFY(!Paths::ensureLauncherDirs(&error));
        // The message names the blocking path in native separators.
        QCOMPARE(error, Localization::tr("storage.error.notWritable")
                            .arg(QDir::toNativeSeparators(Paths::cacheDir())));
        // Root and runtime come before the cache and exist. Builds and java come after it and were
        // never made.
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
        // A root that cannot be made at all gives createFailed rather than notWritable.
        QCOMPARE(error, Localization::tr("storage.error.createFailed")
                            .arg(QDir::toNativeSeparators(Paths::launcherRootDir())));
    }

    void safeRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        // Safe means non-empty, relative and '/'-separated, with no colon, no backslash and no
        // empty, "." or ".." segment, as the rows show.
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

    // A game directory that equals, contains or lies inside the data root would have the
    // launcher's own files cleared by a build switch; links and "..", existing or not, count.
    void gameDirAgainstDataRoot_data()
    {
        QTest::addColumn<QString>("gameDir"); // relative to the test home; "<empty>" for ""
        QTest::addColumn<bool>("usable");
        QTest::newRow("the data root") << "AppData/Roaming/Quillmarsh" << false;
        QTest::newRow("its parent") << "AppData/Roaming" << false;
        // An empty entry means the home folder itself, which contains the data root.
        QTest::newRow("the home folder") << "" << false;
        QTest::newRow("the file system root") << "/" << false;
        QTest::newRow("inside it") << "AppData/Roaming/Quillmarsh/builds" << false;
        QTest::newRow("inside it, not created yet") << "AppData/Roaming/Quillmarsh/new/sub" << false;
        QTest::newRow("dot-dot into it") << "games/../AppData/Roaming/Quillmarsh/cache" << false;
        QTest::newRow("trailing slash") << "AppData/Roaming/Quillmarsh/" << false;
        QTest::newRow("a link to it") << "link-root" << false;
        QTest::newRow("below a link to it, not created") << "link-root/later/on" << false;
        QTest::newRow("through a link to the home") << "link-home/AppData" << false;
        QTest::newRow("a link, then dot-dot") << "link-builds/../cache" << false;
        QTest::newRow("empty setting") << "<empty>" << false;
        QTest::newRow("beside it") << "AppData/Roaming/.minecraft" << true;
        QTest::newRow("a similar name") << "AppData/Roaming/Quillmarsh2" << true;
        QTest::newRow("elsewhere, not created") << "games/mc" << true;
        // link-games holds the relative text "games", which resolves inside the home, away from
        // the data root.
        QTest::newRow("a link elsewhere") << "link-games" << true;
    }
    void gameDirAgainstDataRoot()
    {
        QFETCH(QString, gameDir);
        QFETCH(bool, usable);
        TestHome home;
        // The data root and builds must exist so the links below have real targets.
        QVERIFY(Paths::ensureLauncherDirs());
        QVERIFY(QDir().mkpath(home.path() + "/games"));
        QVERIFY(QFile::link(Paths::launcherRootDir(), home.path() + "/link-root"));
        QVERIFY(QFile::link(home.path(), home.path() + "/link-home"));
        QVERIFY(QFile::link(Paths::buildsDir(), home.path() + "/link-builds"));
        // A relative link text is read from the link's own folder, so this one reaches home/games.
        QVERIFY(QFile::link("games", home.path() + "/link-games"));
        QString path;
        // "<empty>" gives an empty path, absolute rows are used as they are, and any other row is
        // joined to the home; "" stands for the home itself.
        if (gameDir == "<empty>")
            path = QString();
        else if (gameDir.startsWith('/'))
            path = gameDir;
        else
            path = gameDir.isEmpty() ? home.path() : home.path() + '/' + gameDir;
        QString error = "untouched";
        // On refusal the message names the checked path and the data root in native form; on
        // success the error stays as it was given.
        QCOMPARE(Paths::checkGameDir(path, &error), usable);
        if (usable) {
            QCOMPARE(error, QStringLiteral("untouched"));
        } else {
            QCOMPARE(error, Localization::tr("storage.error.gameDirOverlapsData")
                                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(Paths::launcherRootDir())));
        }
    }

    void gameDirCheckedBeforeTheDataRootExists()
    {
        TestHome home;
        // Nothing exists yet, so the check must work on the paths alone.
        QVERIFY(!QFileInfo::exists(Paths::launcherRootDir()));
        QVERIFY(!Paths::checkGameDir(home.path() + "/AppData"));
        QVERIFY(!Paths::checkGameDir(Paths::launcherRootDir() + "/x"));
        // The default game dir sits beside the data root and is accepted.
        QVERIFY(Paths::checkGameDir(Paths::defaultGameDir()));
    }

    // Link texts are followed segment by segment, through the other links (those about to be
    // placed and those on disk below the given top-level names), whatever exists on disk.
    void linkStaysInside_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("otherLinks"); // "path=target" pairs placed with it
        QTest::addColumn<bool>("toFolder");          // a link to the folder itself counts as inside
        QTest::addColumn<bool>("inside");
        // A game directory being restored: "versions" on disk is a link to the file system root.
        QTest::newRow("sibling") << "config/a" << "b.cfg" << QStringList() << true << true;
        // From config, ".." reaches the folder's own level, so config/../options.txt is
        // options.txt, which is inside.
        QTest::newRow("up one") << "config/a" << "../options.txt" << QStringList() << true << true;
        QTest::newRow("up and out") << "config/a" << "../../x" << QStringList() << true << false;
        QTest::newRow("to the root itself") << "mods" << "." << QStringList() << true << true;
        QTest::newRow("absolute outside") << "mods" << "/etc" << QStringList() << true << false;
        // An absolute text would leave the folder once the folder moves: refused even below it.
        QTest::newRow("absolute inside") << "mods" << "<root>/real-mods" << QStringList() << true << false;
        QTest::newRow("empty") << "mods" << "" << QStringList() << true << false;
        // From d1/d2, ../.. reaches the folder. y is a link to ".", so the path is still at the
        // folder, and the final ".." leaves it.
        QTest::newRow("through a link to the root") << "d1/d2/x" << "../../y/.."
                                                    << QStringList{"y=."} << true << false;
        // y leads to sub/deep, and two steps up reach the folder itself, which is allowed here
        // because toFolder is true.
        QTest::newRow("through a deeper link") << "x" << "y/../.." << QStringList{"y=sub/deep"} << true << true;
        QTest::newRow("through a link outside") << "x" << "y/f" << QStringList{"y=/tmp"} << true << false;
        // a and b point at each other and never settle, which counts as outside.
        QTest::newRow("a loop") << "x" << "a/f" << QStringList{"a=b", "b=a"} << true << false;
        // versions on disk leads to the file system root, so versions/.. is outside.
        QTest::newRow("a link on disk among the shared entries") << "x" << "versions/.." << QStringList() << true << false;
        // A target need not exist to be judged inside.
        QTest::newRow("a missing target inside") << "x" << "not/there/yet" << QStringList() << true << true;
        // A runtime's links, read through each other.
        const QStringList runtime{"d1/d2/x=../../s", "y2=d1/d2/x", "loop/b=a", "loop/a=b"};
        QTest::newRow("runtime: sibling") << "bin/java-link" << "java" << runtime << false << true;
        QTest::newRow("runtime: up and down") << "legal/NOTICE" << "../lib/a" << runtime << false << true;
        QTest::newRow("runtime: climbs out") << "lib/up" << "../../outside" << runtime << false << false;
        QTest::newRow("runtime: absolute") << "lib/etc" << "/etc" << runtime << false << false;
        QTest::newRow("runtime: backslash") << "lib/x" << "..\\..\\x" << runtime << false << false;
        QTest::newRow("runtime: drive") << "lib/x" << "C:/x" << runtime << false << false;
        // With toFolder false, a link to the folder itself is refused, and lib/.. is the folder.
        QTest::newRow("runtime: the folder itself") << "lib/x" << ".." << runtime << false << false;
        QTest::newRow("runtime: to the root itself") << "mods" << "." << runtime << false << false;
        // ../../root climbs out of the folder first, so coming back in by name does not help.
        QTest::newRow("runtime: out and back in") << "lib/x" << "../../root/lib/y" << runtime << false << false;
        // d1/d2/x leads to s, one level below the folder: three steps up from it leave the
        // folder although the text stays inside, and "z" need not exist.
        QTest::newRow("runtime: through an earlier link") << "y" << "d1/d2/x/../../../z" << runtime << false << false;
        QTest::newRow("runtime: through an earlier link, inside") << "y" << "d1/d2/x/t" << runtime << false << true;
        // y2 leads to d1/d2/x, which leads to s at the folder's top level. From there s/.. is the
        // folder and the next ".." leaves it.
        QTest::newRow("runtime: through a link to a link") << "w" << "y2/../../q" << runtime << false << false;
        QTest::newRow("runtime: loop") << "loop/a" << "b" << runtime << false << false;
        // A link path that itself climbs out is refused, whatever its target.
        QTest::newRow("runtime: link path climbs") << "../x" << "y" << runtime << false << false;
    }
    void linkStaysInside()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QStringList, otherLinks);
        QFETCH(bool, toFolder);
        QFETCH(bool, inside);
        QTemporaryDir root;
        // On disk, "versions" (a shared entry) is a link to the file system root.
        QVERIFY(QFile::link("/", root.path() + "/versions"));
        // The "<root>" marker is replaced by the temporary folder's absolute path.
        target.replace("<root>", root.path());
        QHash<QString, QString> links;
        for (const QString &pair : otherLinks)
            links.insert(pair.section('=', 0, 0), pair.section('=', 1));
        links.insert(link, target); // callers pass every link, this one included
        // The global-scope qualifier calls the free function, not this test slot of the same name.
        QCOMPARE(::linkStaysInside(root.path(), link, target, links, {QStringLiteral("versions")},
                                   toFolder ? LinkToFolder::Allowed : LinkToFolder::Refused),
                 inside);
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
