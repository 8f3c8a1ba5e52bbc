/*
 * Exercises the game-folder inspection code against folders built on disk inside temporary
 * directories. Each data row names a setup that creates files, then compares
 * inspectGameDirectory's found flag and version texts with expected values. detectModLoader is
 * checked on version JSON objects assembled in memory, and readLauncherProfiles on a hand-written
 * launcher_profiles.json. The anonymous-namespace helpers write the JSON shapes those functions
 * read: version files with id, inheritsFrom and libraries, and profiles with lastVersionId and
 * lastUsed.
 */
#include "builds/gamedirinspector.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a version file body. inheritsFrom is written only when parent is not null, so passing
// QString() leaves it out, while an empty but non-null string would still write it. The libraries
// key is always present, possibly as an empty array, and each entry holds only a name in
// group:artifact:version form.
QByteArray versionJson(const QString &id, const QString &parent = QString(), const QStringList &libraries = {})
{
    QJsonObject o{{QStringLiteral("id"), id}};
    if (!parent.isNull())
        o.insert(QStringLiteral("inheritsFrom"), parent);
    QJsonArray libs;
    for (const QString &name : libraries)
        libs.append(QJsonObject{{QStringLiteral("name"), name}});
    o.insert(QStringLiteral("libraries"), libs);
    return QJsonDocument(o).toJson();
}

// Installs a version file whose modification time lies `ageSecs` in the past.
void addVersion(const QString &game, const QString &id, const QByteArray &json, int ageSecs)
{
    const QString path = game + "/versions/" + id + "/" + id + ".json";
    QVERIFY(writeFile(path, json));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Backdating the modification time lets tests order version files: a larger ageSecs means an
    // older file, so with ages 100 and 10 the 10-second file is the newer one. A failed QVERIFY
    // here only returns from this helper, but it still marks the running test as failed.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSecs), QFileDevice::FileModificationTime));
}

// Profiles are stored under keys p0, p1, … in argument order, and lastUsed is added only when the
// second element is non-empty, which models profiles without a time. Because QJsonObject keeps its
// keys sorted, key order matches argument order only up to ten entries; p10 would sort before p2.
QByteArray profiles(const QList<QPair<QString, QString>> &idAndLastUsed)
{
    QJsonObject all;
    int n = 0;
    for (const auto &p : idAndLastUsed) {
        QJsonObject profile{{QStringLiteral("lastVersionId"), p.first}};
        if (!p.second.isEmpty())
            profile.insert(QStringLiteral("lastUsed"), p.second);
        all.insert(QStringLiteral("p%1").arg(n++), profile);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("profiles"), all}}).toJson();
}

} // namespace

// Runs as a Qt Test object: each private slot is a test function, and a slot named X_data feeds
// rows to the slot X through QFETCH.
class TestGameDirInspector : public QObject
{
    Q_OBJECT

private slots:
    void inspection_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("texts"); // minecraftVersion, versionId, loader, loaderVersion
        const QStringList none{QString(), QString(), QString(), QString()};
        // The first three rows show that a folder that is absent, or holds only an empty mods
        // folder or a hidden file, is not taken as a game folder, while options.txt alone is.
        // Broken or non-object version JSON still leaves the folder found, just with empty version
        // texts.
        QTest::newRow("missing folder") << QStringLiteral("missing") << false << none;
        QTest::newRow("empty mods folder only") << QStringLiteral("emptyMods") << false << none;
        QTest::newRow("hidden file only in saves") << QStringLiteral("hiddenOnly") << false << none;
        QTest::newRow("options.txt only") << QStringLiteral("options") << true << none;
        QTest::newRow("unreadable version files") << QStringLiteral("unreadable") << true << none;
        // The newer profile names vanilla 1.21, yet because the mods folder holds a jar the Fabric
        // version is reported, with its game version taken from its inheritsFrom parent.
        QTest::newRow("mods prefer a loader version over a newer vanilla profile")
            << QStringLiteral("modsProfiles") << true
            << QStringList{QStringLiteral("1.20.1"), QStringLiteral("fabric-loader-0.15.11-1.20.1"),
                           QStringLiteral("fabric"), QStringLiteral("0.15.11")};
        // Same files without the jar: the profile last used 2024-05-01 beats the one used
        // 2024-01-01, and a vanilla pick leaves versionId and both loader fields empty.
        QTest::newRow("without mods the most recent profile wins")
            << QStringLiteral("profilesOnly") << true << QStringList{QStringLiteral("1.21"), QString(), QString(), QString()};
        // The only profile names 1.12.2, which has no version folder, so the choice falls to the
        // newest version file by modification time: the Forge one aged 10 seconds rather than
        // 1.20.1 at 100.
        QTest::newRow("uninstalled profile ids ignored, newest version file wins")
            << QStringLiteral("newestFile") << true
            << QStringList{QStringLiteral("1.20.1"), QStringLiteral("1.20.1-forge-47.2.0"), QStringLiteral("forge"),
                           QStringLiteral("47.2.0")};
        // Without inheritsFrom the whole id is reported as the game version and no loader is
        // reported, even though a fabric-loader library is listed.
        QTest::newRow("no parent: a loader-like id is just the game version")
            << QStringLiteral("loaderLikeId") << true
            << QStringList{QStringLiteral("fabric-loader-0.15.11-1.20.1"), QString(), QString(), QString()};
    }
    void inspection()
    {
        QFETCH(QString, setup);
        QFETCH(bool, found);
        QFETCH(QStringList, texts);
        QTemporaryDir dir;
        const QString game = dir.filePath(QStringLiteral("game"));
        // The missing row is the only one that leaves the game folder uncreated.
        if (setup != QLatin1String("missing"))
            QVERIFY(QDir().mkpath(game));
        if (setup == QLatin1String("emptyMods"))
            QVERIFY(QDir().mkpath(game + "/mods"));
        if (setup == QLatin1String("hiddenOnly"))
            QVERIFY(writeFile(game + "/saves/.DS_Store", "x"));
        if (setup == QLatin1String("options"))
            QVERIFY(writeFile(game + "/options.txt", "fov:1"));
        if (setup == QLatin1String("unreadable")) {
            addVersion(game, QStringLiteral("1.20.1"), "{ broken", 10);
            addVersion(game, QStringLiteral("1.19"), "[]", 5);
        }
        // Both rows share these files. The Fabric file is made the oldest (200 seconds), so its
        // choice in modsProfiles cannot come from modification time. The 1.21 time carries
        // milliseconds and must parse for 1.21 to win in profilesOnly; an unparsed time would put
        // it after the timed Fabric profile.
        if (setup == QLatin1String("modsProfiles") || setup == QLatin1String("profilesOnly")) {
            addVersion(game, QStringLiteral("1.20.1"), versionJson(QStringLiteral("1.20.1")), 100);
            addVersion(game, QStringLiteral("1.21"), versionJson(QStringLiteral("1.21")), 50);
            addVersion(game, QStringLiteral("fabric-loader-0.15.11-1.20.1"),
                       versionJson(QStringLiteral("fabric-loader-0.15.11-1.20.1"), QStringLiteral("1.20.1"),
                                   {QStringLiteral("org.ow2.asm:asm:9.6"), QStringLiteral("net.fabricmc:fabric-loader:0.15.11")}),
                       200);
            QVERIFY(writeFile(game + "/launcher_profiles.json",
                              profiles({{QStringLiteral("1.21"), QStringLiteral("2024-05-01T10:00:00.000Z")},
                                        {QStringLiteral("fabric-loader-0.15.11-1.20.1"), QStringLiteral("2024-01-01T10:00:00Z")}})));
            if (setup == QLatin1String("modsProfiles"))
                QVERIFY(writeFile(game + "/mods/sodium.jar", "jar"));
        }
        if (setup == QLatin1String("newestFile")) {
            addVersion(game, QStringLiteral("1.20.1"), versionJson(QStringLiteral("1.20.1")), 100);
            addVersion(game, QStringLiteral("1.20.1-forge-47.2.0"),
                       versionJson(QStringLiteral("1.20.1-forge-47.2.0"), QStringLiteral("1.20.1"),
                                   {QStringLiteral("net.minecraftforge:forge:1.20.1-47.2.0")}),
                       10);
            QVERIFY(writeFile(game + "/launcher_profiles.json",
                              profiles({{QStringLiteral("1.12.2"), QStringLiteral("2024-05-01T10:00:00Z")}})));
        }
        if (setup == QLatin1String("loaderLikeId"))
            addVersion(game, QStringLiteral("fabric-loader-0.15.11-1.20.1"),
                       versionJson(QStringLiteral("fabric-loader-0.15.11-1.20.1"), QString(),
                                   {QStringLiteral("net.fabricmc:fabric-loader:0.15.11")}),
                       10);

        const GameDirInspection result = inspectGameDirectory(game);
        QCOMPARE(result.found, found);
        // The extra parentheses keep the commas of the braced list from splitting the macro
        // arguments.
        QCOMPARE((QStringList{result.minecraftVersion, result.versionId, result.loader, result.loaderVersion}), texts);
    }

    void inspectionOfOddPaths()
    {
        // An empty path and a path to a regular file are both reported as not found.
        QCOMPARE(inspectGameDirectory(QString()).found, false);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), "x"));
        QCOMPARE(inspectGameDirectory(dir.filePath(QStringLiteral("file"))).found, false);
    }

    // The home folder (which holds the data root) is never imported as a build, whatever it holds.
    void folderHoldingTheDataRootIsNotImported()
    {
        TestHome home;
        QVERIFY(writeFile(home.path() + QStringLiteral("/options.txt"), "fov:70"));
        QVERIFY(writeFile(home.path() + QStringLiteral("/AppData/Roaming/Quillmarsh/settings.json"), "{}"));
        // options.txt alone makes an ordinary folder found (see the options row), so this false
        // result comes only from the folder holding the data root.
        QCOMPARE(inspectGameDirectory(home.path()).found, false);
        QVERIFY(writeFile(home.gameDir() + QStringLiteral("/options.txt"), "fov:70"));
        // The same marker file inside home.gameDir() is accepted.
        QCOMPARE(inspectGameDirectory(home.gameDir()).found, true);
    }

    void detectModLoader_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QStringList>("libraries");
        QTest::addColumn<QString>("loader");
        QTest::addColumn<QString>("version");
        // Forge library versions read game version, dash, loader version. The leading 1.20.1- is
        // cut off only when it equals the parent, as the next row keeps 1.20.1-47.2.0 whole under
        // parent 1.19.
        QTest::newRow("forge library, game prefix stripped")
            << QStringLiteral("x") << QStringLiteral("1.20.1") << QStringList{QStringLiteral("net.minecraftforge:forge:1.20.1-47.2.0")}
            << QStringLiteral("forge") << QStringLiteral("47.2.0");
        QTest::newRow("forge library of another game version kept whole")
            << QStringLiteral("x") << QStringLiteral("1.19") << QStringList{QStringLiteral("net.minecraftforge:forge:1.20.1-47.2.0")}
            << QStringLiteral("forge") << QStringLiteral("1.20.1-47.2.0");
        QTest::newRow("neoforge library") << QStringLiteral("x") << QStringLiteral("1.20.4")
                                          << QStringList{QStringLiteral("net.neoforged:neoforge:20.4.80-beta")}
                                          << QStringLiteral("neoforge") << QStringLiteral("20.4.80-beta");
        // The net.neoforged group decides the loader even when the artifact is named forge, and
        // the game prefix is stripped as it is for Forge.
        QTest::newRow("early neoforge under the forge name")
            << QStringLiteral("x") << QStringLiteral("1.20.1") << QStringList{QStringLiteral("net.neoforged:forge:1.20.1-47.1.99")}
            << QStringLiteral("neoforge") << QStringLiteral("47.1.99");
        // short:name has only two parts and is passed over. Quilt is reported because it comes
        // before the Fabric library, and a null parent does not stop detection from libraries.
        QTest::newRow("quilt library, first match decides")
            << QStringLiteral("x") << QString()
            << QStringList{QStringLiteral("short:name"), QStringLiteral("org.quiltmc:quilt-loader:0.26.0"),
                           QStringLiteral("net.fabricmc:fabric-loader:0.15.0")}
            << QStringLiteral("quilt") << QStringLiteral("0.26.0");
        // Without loader libraries the id itself is parsed. The fabric-loader-<loader>-<game> and
        // quilt-loader-<loader>-<game> forms count only when the trailing game version equals the
        // parent, as the other-game-version row returns empty.
        QTest::newRow("fabric id") << QStringLiteral("fabric-loader-0.15.11-1.20.1") << QStringLiteral("1.20.1") << QStringList()
                                   << QStringLiteral("fabric") << QStringLiteral("0.15.11");
        QTest::newRow("quilt id") << QStringLiteral("quilt-loader-0.26.0-1.20.1") << QStringLiteral("1.20.1") << QStringList()
                                  << QStringLiteral("quilt") << QStringLiteral("0.26.0");
        QTest::newRow("fabric id of another game version") << QStringLiteral("fabric-loader-0.15.11-1.20.1")
                                                           << QStringLiteral("1.19") << QStringList() << QString() << QString();
        // neoforge-<version> is recognised with no parent, while the <game>-forge-<version> row is
        // given a parent that matches its game part.
        QTest::newRow("neoforge id") << QStringLiteral("neoforge-20.4.80") << QString() << QStringList()
                                     << QStringLiteral("neoforge") << QStringLiteral("20.4.80");
        QTest::newRow("forge id") << QStringLiteral("1.20.1-forge-47.2.0") << QStringLiteral("1.20.1") << QStringList()
                                  << QStringLiteral("forge") << QStringLiteral("47.2.0");
        // A library outside the known loader groups yields two empty strings.
        QTest::newRow("vanilla") << QStringLiteral("1.20.1") << QString() << QStringList{QStringLiteral("com.mojang:brigadier:1.1.8")}
                                 << QString() << QString();
    }
    void detectModLoader()
    {
        QFETCH(QString, id);
        QFETCH(QString, parent);
        QFETCH(QStringList, libraries);
        QFETCH(QString, loader);
        QFETCH(QString, version);
        const QJsonObject json = QJsonDocument::fromJson(versionJson(id, parent, libraries)).object();
        // The leading :: picks the free function, which the slot of the same name would otherwise
        // hide.
        const QPair<QString, QString> result = ::detectModLoader(json);
        QCOMPARE(result.first, loader);
        QCOMPARE(result.second, version);
    }

    void profileOrder()
    {
        QTemporaryDir dir;
        const QStringList installed{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        // Keys p0.. come back in key order; valid times first (newest first), then the rest in key order.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("launcher_profiles.json")),
                          profiles({{QStringLiteral("c"), QString()},
                                    {QStringLiteral("a"), QStringLiteral("2023-01-01T00:00:00Z")},
                                    {QStringLiteral("gone"), QStringLiteral("2030-01-01T00:00:00Z")},
                                    {QStringLiteral("b"), QStringLiteral("2024-01-01T00:00:00.500Z")},
                                    {QStringLiteral("d"), QStringLiteral("not a time")},
                                    {QStringLiteral("a"), QStringLiteral("2020-01-01T00:00:00Z")}})));
        // Trace: gone is dropped as not installed despite having the newest time. Timed entries b
        // (2024) and a (2023) come first, and the second a profile adds no second entry. Then c
        // (no time) and d (unparsable time) follow in key order.
        QCOMPARE(readLauncherProfiles(dir.path(), installed),
                 (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
        // A top-level array instead of an object yields an empty list rather than an error.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("launcher_profiles.json")), "[]"));
        QCOMPARE(readLauncherProfiles(dir.path(), installed), QStringList());
    }
};

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestGameDirInspector)
#include "tst_gamedirinspector.moc"
