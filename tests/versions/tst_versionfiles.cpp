/*
 * Tests how game version JSON files resolve into a VersionProfile. It covers inheritance through
 * "inheritsFrom" and the errors for cycles, missing, corrupt or out-of-tree files and chains that
 * are too long. It also covers how a child's keys meet its parent's, legacy and modern argument
 * forms, rule matching against a forced platform and feature set, Maven coordinates turned into
 * paths, the choice of natives classifiers, and paths that try to leave their folders. Each test
 * writes its files into a fresh folder made by gameDirWith, so one row's files never reach
 * another. Expected error texts are built from the same localized templates the code fills, which
 * is why the language is fixed first. The forced platform is reset after every test function.
 */
#include "core/localization.h"
#include "core/platform.h"
#include "testenv.h"
#include "versions/installedversions.h"
#include "versions/versionfiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QTest>

using Files = QList<QPair<QString, QByteArray>>; // version id, contents of its JSON

// Data-driven QtTest object; the folder helpers share one temporary directory and a counter across
// all test functions.
class TestVersionFiles : public QObject
{
    Q_OBJECT

    QString m_gameDir;
    // One temporary root for the whole run; every game folder below it is a subfolder, removed
    // with it when the test object goes.
    QTemporaryDir m_temp;
    // Counts the game folders made so far, so each call gets a name of its own.
    int m_round = 0;

    // A fresh game directory per use, holding the given version files.
    QString gameDirWith(const Files &files)
    {
        // Pre-increment: the first call makes "g1", the third "<temp>/g3", and no two rows ever
        // share a folder.
        const QString dir = m_temp.path() + QStringLiteral("/g%1").arg(++m_round);
        // Made even when no files are given, so the "missing version" row meets an existing folder
        // whose version file is absent, not a missing game folder.
        QDir().mkpath(dir);
        // Each pair becomes that id's version JSON at the path versionJsonPath gives, the same
        // path the code under test reads.
        for (const auto &file : files)
            writeFile(versionJsonPath(dir, file.first), file.second);
        return dir;
    }

    // Reduces the resolved libraries to their names in order, so the order and the replacements
    // can be checked in one comparison.
    static QStringList names(const QList<LibraryEntry> &libraries)
    {
        QStringList out;
        for (const LibraryEntry &l : libraries)
            out << l.name;
        return out;
    }

private slots:
    // Every expected message is built with Localization::tr, so the translations must be loaded
    // and set to English before any test builds one.
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
        // Every gameDirWith call depends on this directory.
        QVERIFY(m_temp.isValid());
    }
    // Runs after each test function, so a platform forced by one function or row does not leak
    // into the next.
    void cleanup() { Platform::resetForced(); }

    void chainFailures_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("ask");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("args"); // "@path:<id>" stands for that version file's native path

        // A file that names itself as its parent is a cycle, reported with its own id.
        QTest::newRow("self cycle") << Files{{"A", R"({"mainClass":"M","inheritsFrom":"A"})"}}
                                    << "A" << "version.error.inheritsCycle" << QStringList{"A"};
        // A to B to A: the error names A, the id that was asked for, not B, where the loop closes.
        QTest::newRow("two-step cycle names the start")
            << Files{{"A", R"({"inheritsFrom":"B"})"}, {"B", R"({"mainClass":"M","inheritsFrom":"A"})"}}
            << "A" << "version.error.inheritsCycle" << QStringList{"A"};
        // A missing parent is reported by its file's native path, not by its id.
        QTest::newRow("missing parent") << Files{{"A", R"({"mainClass":"M","inheritsFrom":"B"})"}}
                                        << "A" << "version.error.fileMissing" << QStringList{"@path:B"};
        // No files at all: the version asked for is itself a missing file.
        QTest::newRow("missing version") << Files{} << "A" << "version.error.fileMissing"
                                         << QStringList{"@path:A"};
        // The "../../x" parent fails the name check, so the error is invalidName, not fileMissing.
        QTest::newRow("parent outside versions")
            << Files{{"A", R"({"mainClass":"M","inheritsFrom":"../../x"})"}} << "A"
            << "version.error.invalidName" << QStringList{"../../x"};
        // An absolute id is refused in the same way before any file is looked for.
        QTest::newRow("absolute id") << Files{} << "/etc/passwd" << "version.error.invalidName"
                                     << QStringList{"/etc/passwd"};
    }
    // Each argument fills the next %n of the template; "@path:" is six characters, so "@path:B"
    // becomes versionJsonPath(dir, "B") with native separators.
    void chainFailures()
    {
        QFETCH(Files, files);
        QFETCH(QString, ask);
        QFETCH(QString, key);
        QFETCH(QStringList, args);
        const QString dir = gameDirWith(files);
        QString expected = Localization::tr(key);
        for (const QString &arg : args)
            expected = expected.arg(arg.startsWith("@path:")
                                        ? QDir::toNativeSeparators(versionJsonPath(dir, arg.mid(6)))
                                        : arg);
        QString error;
        // The empty braces pass no enabled features; the error text comes back through the
        // pointer.
        const VersionProfile profile = resolveVersionProfile(dir, ask, {}, &error);
        QCOMPARE(error, expected);
        // A failed resolution leaves an empty profile: no id, no libraries, and javaMajor at its
        // default of 8.
        QVERIFY(!profile.isUsable());
        QVERIFY(profile.id.isEmpty());
        QVERIFY(profile.libraries.isEmpty());
        QCOMPARE(profile.javaMajor, 8);
    }

    // Truncated JSON, and well-formed JSON whose top level is an array rather than an object; both
    // count as corrupt.
    void corruptFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("broken json") << QByteArray("{\"mainClass\": ");
        QTest::newRow("array") << QByteArray("[1, 2]");
    }
    void corruptFiles()
    {
        QFETCH(QByteArray, bytes);
        // P is valid; only C carries the bad bytes.
        const QString dir = gameDirWith({{"P", R"({"mainClass":"M"})"}, {"C", bytes}});
        // The same bytes are parsed here so that the expected message carries exactly Qt's error
        // text; for the array row the parse succeeds, and errorString gives Qt's text for no
        // error.
        QJsonParseError parse;
        QJsonDocument::fromJson(bytes, &parse);
        QString error;
        // Corrupt as the child, and as a parent further up the chain.
        resolveVersionProfile(dir, "C", &error);
        QCOMPARE(error, Localization::tr("version.error.fileCorrupt")
                            .arg(QDir::toNativeSeparators(versionJsonPath(dir, "C")), parse.errorString()));
        // K, written later, inherits from C, so the corrupt file now sits one step up the chain.
        writeFile(versionJsonPath(dir, "K"), R"({"inheritsFrom":"C"})");
        error.clear();
        QVERIFY(!resolveVersionProfile(dir, "K", &error).isUsable());
        // Up the chain only the corrupt file's path is checked, not the whole message.
        QVERIFY(error.contains(QDir::toNativeSeparators(versionJsonPath(dir, "C"))));
    }

    // Ten files in one chain still resolve; eleven go past the limit.
    void chainLength_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<bool>("ok");
        QTest::newRow("10 files") << 10 << true;
        QTest::newRow("11 files") << 11 << false;
    }
    void chainLength()
    {
        QFETCH(int, links);
        QFETCH(bool, ok);
        Files files;
        for (int i = 0; i < links; ++i) {
            // Every file but the last names the next as its parent. With three links: v0 inherits
            // v1, v1 inherits v2, and v2 has no parent, with main classes M0, M1 and M2.
            const QString parent = i + 1 < links ? QStringLiteral(R"("inheritsFrom":"v%1",)").arg(i + 1) : QString();
            files << qMakePair(QStringLiteral("v%1").arg(i),
                               QStringLiteral(R"({%1"mainClass":"M%2"})").arg(parent).arg(i).toUtf8());
        }
        const QString dir = gameDirWith(files);
        QString error;
        const VersionProfile profile = resolveVersionProfile(dir, "v0", &error);
        QCOMPARE(profile.isUsable(), ok);
        if (ok) {
            QVERIFY(error.isEmpty());
            // The first child's main class wins over every ancestor's.
            QCOMPARE(profile.mainClass, QString("M0"));
            // The client jar is the chain's root's, for example v9 with ten links.
            QCOMPARE(profile.clientJarPath, versionJarPath(dir, QStringLiteral("v%1").arg(links - 1)));
        } else {
            // The error names the id asked for, v0, whichever file is the one too many.
            QCOMPARE(error, Localization::tr("common.error.inheritsChainTooLong").arg("v0"));
        }
    }

    void noMainClass()
    {
        // A file with no mainClass key at all.
        const QString dir = gameDirWith({{"A", R"({"type":"snapshot"})"}});
        QString error;
        VersionProfile profile = resolveVersionProfile(dir, "A", &error);
        // The profile still carries the id and the type it read, but it is not usable.
        QCOMPARE(error, Localization::tr("version.error.noMainClass").arg("A"));
        QCOMPARE(profile.id, QString("A"));
        QCOMPARE(profile.type, QString("snapshot"));
        QVERIFY(!profile.isUsable());

        error.clear();
        // An empty id gives the same noMainClass error with an empty argument, and no id or jar
        // path is filled in.
        profile = resolveVersionProfile(dir, QString(), &error);
        QCOMPARE(error, Localization::tr("version.error.noMainClass").arg(QString()));
        QVERIFY(profile.id.isEmpty() && profile.clientJarPath.isEmpty());
    }

    // A loader version on a game version, as Fabric writes it.
    void childOnParent()
    {
        // Forced Windows on x86_64, so the rules in both files are judged the same on any build
        // machine.
        Platform::force(Platform::Os::Windows, "x86_64");
        const QString dir = gameDirWith({
            {"1.20.1", R"({)"
            R"("id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main",)"
            R"("assetIndex":{"id":"5"},"javaVersion":{"majorVersion":17},)"
            R"("logging":{"client":{"argument":"-Dlog4j.configurationFile=${path}","file":{"id":"client-1.12.xml"}}},)"
            R"("arguments":{"game":["--username","${auth_player_name}",{"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":["--width","${resolution_width}"]}],)"
            R"("jvm":["-Djava.library.path=${natives_directory}","-cp","${classpath}"]},)"
            R"("libraries":[{"name":"org.ow2.asm:asm:9.3","downloads":{"artifact":{"path":"org/ow2/asm/asm/9.3/asm-9.3.jar","url":"https://l/asm-9.3.jar","sha1":"aa","size":120.9}}},)"
            R"({"name":"com.mojang:brigadier:1.1.8"}])"
            R"(})"},
            {"fabric", R"({)"
            R"("id":"fabric","inheritsFrom":"1.20.1","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
            R"("arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main "]},)"
            R"("libraries":[{"name":"org.ow2.asm:asm:9.6","url":"https://maven.fabricmc.net"},)"
            R"({"name":"net.fabricmc:fabric-loader:0.15.0","url":"https://maven.fabricmc.net/"}])"
            R"(})"}});
        // Only the parent's jar is written; the child has none of its own, and its profile points
        // at the parent's jar.
        writeFile(versionJarPath(dir, "1.20.1"), "jar");

        QString error;
        // Enabling has_custom_resolution lets the rule-guarded --width pair through.
        const VersionProfile p = resolveVersionProfile(dir, "fabric", {"has_custom_resolution"}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(p.isUsable());
        QCOMPARE(p.id, QString("fabric"));
        QCOMPARE(p.mainClass, QString("net.fabricmc.loader.impl.launch.knot.KnotClient"));
        // Type, asset index and Java major come from the parent, since the child does not set
        // them.
        QCOMPARE(p.type, QString("release"));
        QCOMPARE(p.assetIndexId, QString("5"));
        // With no "assets" key, assets takes the asset index id.
        QCOMPARE(p.assets, QString("5"));
        QCOMPARE(p.javaMajor, 17);
        QCOMPARE(p.clientJarPath, versionJarPath(dir, "1.20.1"));
        // The parent's JVM arguments come first, and the child's are appended after them.
        QCOMPARE(p.jvmArgs, (QStringList{"-Djava.library.path=${natives_directory}", "-cp", "${classpath}",
                                         "-DFabricMcEmu= net.minecraft.client.main.Main "}));
        // The child's empty game list adds nothing to the parent's.
        QCOMPARE(p.gameArgs, (QStringList{"--username", "${auth_player_name}", "--width", "${resolution_width}"}));
        QVERIFY(p.customResolution);
        QVERIFY(!p.quickPlayMultiplayer);
        QCOMPARE(p.loggingArgument, QString("-Dlog4j.configurationFile=${path}"));
        // The log configuration is placed under assets/log_configs/ by its file id.
        QCOMPARE(p.loggingConfigPath, dir + "/assets/log_configs/client-1.12.xml");
        // The child's asm replaces the parent's, whatever the versions; the child's come first.
        QCOMPARE(names(p.libraries), (QStringList{"org.ow2.asm:asm:9.6", "net.fabricmc:fabric-loader:0.15.0",
                                                  "com.mojang:brigadier:1.1.8"}));
        // A library with only a url gets that base joined to its Maven path. The base without a
        // trailing slash and the one with it (next library) both give exactly one slash.
        QCOMPARE(p.libraries[0].url, QString("https://maven.fabricmc.net/org/ow2/asm/asm/9.6/asm-9.6.jar"));
        QCOMPARE(p.libraries[1].url, QString("https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"));
        // A library with neither downloads nor url still gets its Maven path, with an empty url.
        QCOMPARE(p.libraries[2].path, QString("com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar"));
        QVERIFY(p.libraries[2].url.isEmpty());

        // Without the feature the rule-guarded arguments stay out, but the flag is from the raw text.
        const VersionProfile plain = resolveVersionProfile(dir, "fabric");
        QCOMPARE(plain.gameArgs, (QStringList{"--username", "${auth_player_name}"}));
        QVERIFY(plain.customResolution);
    }

    // How one key of a child meets its parent's value.
    void mergeRules_data()
    {
        // Each row gives a parent, a child and the eight resulting fields named below.
        QTest::addColumn<QByteArray>("parent");
        QTest::addColumn<QByteArray>("child");  // "inheritsFrom":"P" is added
        QTest::addColumn<QStringList>("fields"); // mainClass, javaMajor, assetIndexId, assets, type,
                                                 // loggingArgument, logging file, quickPlay
        const QByteArray logging = R"("logging":{"client":{"argument":"-Da=${path}","file":{"id":"a.xml"}}})";
        QTest::newRow("child values win") << QByteArray(R"({"mainClass":"P","type":"old_beta","javaVersion":{"majorVersion":17}})")
                                          << QByteArray(R"({"mainClass":"C","type":"snapshot","javaVersion":{"majorVersion":21}})")
                                          << QStringList{"C", "21", "", "", "snapshot", "", "", "0"};
        // Empty strings in the child override the parent: the main class becomes empty, so an
        // error is expected, and an empty type ends up as "release", the same value rows without
        // any type get.
        QTest::newRow("empty text replaces") << QByteArray(R"({"mainClass":"P","type":"old_beta"})")
                                             << QByteArray(R"({"mainClass":"","type":""})")
                                             << QStringList{"", "8", "", "", "release", "", "", "0"};
        QTest::newRow("absent keys keep the parent's") << QByteArray(R"({"mainClass":"P","type":"old_beta","assetIndex":{"id":"5"},"javaVersion":{"majorVersion":16}})")
                                                       << QByteArray("{}")
                                                       << QStringList{"P", "16", "5", "5", "old_beta", "", "", "0"};
        // A major version given as a string is ignored, and the parent's 17 stays.
        QTest::newRow("major not an integer") << QByteArray(R"({"mainClass":"P","javaVersion":{"majorVersion":17}})")
                                              << QByteArray(R"({"javaVersion":{"majorVersion":"21"}})")
                                              << QStringList{"P", "17", "", "", "release", "", "", "0"};
        // A major version with a fraction is ignored in the same way.
        QTest::newRow("major with a fraction") << QByteArray(R"({"mainClass":"P","javaVersion":{"majorVersion":17}})")
                                               << QByteArray(R"({"javaVersion":{"majorVersion":21.5}})")
                                               << QStringList{"P", "17", "", "", "release", "", "", "0"};
        // The child's assetIndex without an id drops the parent's "5", and the index id falls back
        // to the assets value, as in the next row where there is no index at all.
        QTest::newRow("asset index without id") << QByteArray(R"({"mainClass":"P","assetIndex":{"id":"5"},"assets":"legacy"})")
                                                << QByteArray(R"({"assetIndex":{}})")
                                                << QStringList{"P", "8", "legacy", "legacy", "release", "", "", "0"};
        QTest::newRow("assets only") << QByteArray(R"({"mainClass":"P","assets":"pre-1.6"})") << QByteArray("{}")
                                     << QStringList{"P", "8", "pre-1.6", "pre-1.6", "release", "", "", "0"};
        // A child logging entry without a file replaces only the argument; the parent's file path
        // stays.
        QTest::newRow("logging without file keeps the path") << "{\"mainClass\":\"P\"," + logging + "}"
                                                            << QByteArray(R"({"logging":{"client":{"argument":"-Db=${path}"}}})")
                                                            << QStringList{"P", "8", "", "", "release", "-Db=${path}", "a.xml", "0"};
        // An empty client object changes neither the argument nor the file.
        QTest::newRow("empty logging client changes nothing") << "{\"mainClass\":\"P\"," + logging + "}"
                                                              << QByteArray(R"({"logging":{"client":{}}})")
                                                              << QStringList{"P", "8", "", "", "release", "-Da=${path}", "a.xml", "0"};
        // The parent's rule that mentions quick play sets the flag, and the child's plain game
        // arguments do not clear it.
        QTest::newRow("quick play flag stays set") << QByteArray(R"({"mainClass":"P","arguments":{"game":[{"rules":[{"action":"allow","features":{"is_quick_play_multiplayer":true}}],"value":["--quickPlayMultiplayer","${quickPlayMultiplayer}"]}]}})")
                                                   << QByteArray(R"({"arguments":{"game":["--x"]}})")
                                                   << QStringList{"P", "8", "", "", "release", "", "", "1"};
    }
    void mergeRules()
    {
        QFETCH(QByteArray, parent);
        QFETCH(QByteArray, child);
        QFETCH(QStringList, fields);
        // The child is parsed and given its parent here, so the rows need not spell out
        // "inheritsFrom".
        QJsonObject childObject = QJsonDocument::fromJson(child).object();
        childObject.insert("inheritsFrom", "P");
        const QString dir = gameDirWith({{"P", parent}, {"A", QJsonDocument(childObject).toJson()}});
        QString error;
        const VersionProfile p = resolveVersionProfile(dir, "A", &error);
        QCOMPARE(p.mainClass, fields[0]);
        // An error is expected exactly when the resulting main class is empty.
        QCOMPARE(error.isEmpty(), !fields[0].isEmpty());
        QCOMPARE(p.javaMajor, fields[1].toInt());
        QCOMPARE(p.assetIndexId, fields[2]);
        QCOMPARE(p.assets, fields[3]);
        QCOMPARE(p.type, fields[4]);
        QCOMPARE(p.loggingArgument, fields[5]);
        // An empty expected file name means no path at all, not a folder path.
        QCOMPARE(p.loggingConfigPath, fields[6].isEmpty() ? QString() : dir + "/assets/log_configs/" + fields[6]);
        QCOMPARE(p.quickPlayMultiplayer, fields[7] == "1");
        QVERIFY(p.gameArgs.isEmpty() || !p.gameArgs.contains("--quickPlayMultiplayer")); // rule-guarded, feature off
    }

    void argumentStyles_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("jvm");
        QTest::addColumn<QStringList>("game");
        // The JVM arguments a legacy-only file gets, since it has none of its own.
        const QStringList defaults{"-Djava.library.path=${natives_directory}",
                                   "-Dminecraft.launcher.brand=${launcher_name}",
                                   "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"};
        // The legacy string is split on runs of spaces and tabs, with the leading and trailing
        // blanks dropped.
        QTest::newRow("legacy") << Files{{"A", R"({"mainClass":"M","minecraftArguments":"  --username ${auth_player_name}\t--session  ${auth_session} "})"}}
                                << defaults << QStringList{"--username", "${auth_player_name}", "--session", "${auth_session}"};
        // The bare number 7 is dropped, an object without rules gives its value "x", and an empty
        // string in the game list is kept.
        QTest::newRow("modern with -classpath")
            << Files{{"A", R"({"mainClass":"M","arguments":{"jvm":["-classpath","${classpath}",7,{"value":"x"}],"game":["a",""]}})"}}
            << QStringList{"-classpath", "${classpath}", "x"} << QStringList{"a", ""};
        // The legacy child's game arguments replace the parent's, while the parent's modern JVM
        // list stays in place of the defaults.
        QTest::newRow("legacy child replaces modern parent")
            << Files{{"P", R"({"mainClass":"M","arguments":{"jvm":["-cp","${classpath}"],"game":["--demo"]}})"},
                     {"A", R"({"inheritsFrom":"P","minecraftArguments":"--tweakClass x"})"}}
            << QStringList{"-cp", "${classpath}"} << QStringList{"--tweakClass", "x"};
        // Modern game arguments are appended to the legacy parent's split ones, and the JVM list
        // is the legacy defaults.
        QTest::newRow("modern child appends to legacy parent")
            << Files{{"P", R"({"mainClass":"M","minecraftArguments":"--a b"})"},
                     {"A", R"({"inheritsFrom":"P","arguments":{"game":["--c"]}})"}}
            << defaults << QStringList{"--a", "b", "--c"};
    }
    void argumentStyles()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, jvm);
        QFETCH(QStringList, game);
        const VersionProfile p = resolveVersionProfile(gameDirWith(files), "A");
        QVERIFY(p.isUsable());
        QCOMPARE(p.jvmArgs, jvm);
        QCOMPARE(p.gameArgs, game);
    }

    void ruleMatching_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<bool>("allowed");
        // Columns hold ints; they are turned back into Platform::Os before forcing.
        const int win = int(Platform::Os::Windows), lin = int(Platform::Os::Linux);
        QTest::newRow("no rules") << win << "x86_64" << QByteArray("[]") << QStringList{} << true;
        QTest::newRow("allow windows on windows") << win << "x86_64" << QByteArray(R"([{"action":"allow","os":{"name":"windows"}}])") << QStringList{} << true;
        QTest::newRow("allow windows on linux") << lin << "x86_64" << QByteArray(R"([{"action":"allow","os":{"name":"windows"}}])") << QStringList{} << false;
        QTest::newRow("allow linux on linux") << lin << "x86_64" << QByteArray(R"([{"action":"allow","os":{"name":"linux"}}])") << QStringList{} << true;
        // The disallow names osx, which does not match Windows, so the earlier allow stands.
        QTest::newRow("disallow osx after allow") << win << "x86_64" << QByteArray(R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])") << QStringList{} << true;
        // Both rules match, and the later disallow overrides the allow.
        QTest::newRow("last match decides") << win << "x86_64" << QByteArray(R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])") << QStringList{} << false;
        // A rule without an action counts as allow, and an empty os block matches any platform.
        QTest::newRow("missing action allows") << win << "x86_64" << QByteArray(R"([{"os":{}}])") << QStringList{} << true;
        QTest::newRow("i686 counts as x86") << win << "i686" << QByteArray(R"([{"action":"allow","os":{"arch":"x86"}}])") << QStringList{} << true;
        QTest::newRow("arch mismatch") << win << "x86_64" << QByteArray(R"([{"action":"allow","os":{"arch":"x86"}}])") << QStringList{} << false;
        QTest::newRow("os version matches") << win << "x86_64" << QByteArray(R"([{"action":"allow","os":{"version":".*"}}])") << QStringList{} << true;
        // The version pattern cannot compile, so the rule counts as no match and nothing allows.
        QTest::newRow("invalid os version never matches") << win << "x86_64" << QByteArray("[{\"action\":\"allow\",\"os\":{\"version\":\"([\"}}]") << QStringList{} << false;
        QTest::newRow("feature on, enabled") << win << "x86_64" << QByteArray(R"([{"action":"allow","features":{"is_demo_user":true}}])") << QStringList{"is_demo_user"} << true;
        QTest::newRow("feature on, not enabled") << win << "x86_64" << QByteArray(R"([{"action":"allow","features":{"is_demo_user":true}}])") << QStringList{} << false;
        // A feature required to be false matches while it is off and fails once it is enabled.
        QTest::newRow("feature false, not enabled") << win << "x86_64" << QByteArray(R"([{"action":"allow","features":{"x":false}}])") << QStringList{} << true;
        QTest::newRow("feature false, enabled") << win << "x86_64" << QByteArray(R"([{"action":"allow","features":{"x":false}}])") << QStringList{"x"} << false;
    }
    void ruleMatching()
    {
        QFETCH(int, os);
        QFETCH(QString, arch);
        QFETCH(QByteArray, rules);
        QFETCH(QStringList, features);
        QFETCH(bool, allowed);
        Platform::force(Platform::Os(os), arch);
        // Builds the feature set from the row's list.
        const QSet<QString> set(features.begin(), features.end());
        QCOMPARE(rulesAllow(QJsonDocument::fromJson(rules).array(), set), allowed);
        // A library guarded by these rules is kept exactly when they allow.
        const QByteArray library = R"({"libraries":[{"name":"g:a:1","rules":)" + rules + "}]}";
        QList<LibraryEntry> out;
        // parseLibrary appends only the libraries that its rules let through.
        parseLibrary(QJsonDocument::fromJson(library).object(), out, set);
        QCOMPARE(out.size(), allowed ? 1 : 0);
    }

    void mavenPaths_data()
    {
        QTest::addColumn<QString>("coordinate");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "org.lwjgl:lwjgl:3.3.1" << "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
        // A classifier goes after the version with a hyphen.
        QTest::newRow("classifier") << "org.lwjgl:lwjgl:3.3.1:natives-windows" << "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar";
        // "@zip" replaces the default jar extension.
        QTest::newRow("extension") << "de.oceanlabs.mcp:mcp_config:1.20.1@zip" << "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip";
        QTest::newRow("classifier and extension") << "a.b:c:1:srg@txt" << "a/b/c/1/c-1-srg.txt";
        // Parts past the classifier play no part in the path.
        QTest::newRow("fifth piece ignored") << "a:b:1:x:y" << "a/b/1/b-1-x.jar";
        // Fewer than three parts give an empty path.
        QTest::newRow("two pieces") << "a:b" << "";
    }
    void mavenPaths()
    {
        QFETCH(QString, coordinate);
        QFETCH(QString, path);
        QCOMPARE(mavenArtifactPath(coordinate), path);
    }

    // Natives on forced platforms: the "natives" map with ${arch}, and the choice between
    // several classifier jars of one artifact, in any order.
    void nativesChoice_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("mapClassifier");
        QTest::addColumn<QString>("chosen");
        const int win = int(Platform::Os::Windows), lin = int(Platform::Os::Linux);
        // ${arch} in the natives map becomes "64" on x86_64 and arm64 and "32" on i386; the last
        // column is the split jar expected when all the classifiers are listed.
        QTest::newRow("windows x64") << win << "x86_64" << "natives-windows-64" << "natives-windows";
        QTest::newRow("windows arm64") << win << "arm64" << "natives-windows-64" << "natives-windows-arm64";
        QTest::newRow("windows x86") << win << "i386" << "natives-windows-32" << "natives-windows-x86";
        QTest::newRow("linux x64") << lin << "x86_64" << "natives-linux" << "natives-linux";
    }
    void nativesChoice()
    {
        QFETCH(int, os);
        QFETCH(QString, arch);
        QFETCH(QString, mapClassifier);
        QFETCH(QString, chosen);
        Platform::force(Platform::Os(os), arch);

        // An older-style library: a per-OS natives map, an extract block, and classifier downloads
        // only.
        const QByteArray mapLibrary = R"({"mainClass":"M","libraries":[{"name":"org.lwjgl.lwjgl:lwjgl-platform:2.9.4",)"
            R"("natives":{"windows":"natives-windows-${arch}","linux":"natives-linux"},"extract":{"exclude":["META-INF/"]},)"
            R"("downloads":{"classifiers":{"natives-windows-64":{"path":"w64.jar"},"natives-windows-32":{"path":"w32.jar"},)"
            R"("natives-linux":{"path":"l.jar"}}}}]})";
        VersionProfile p = resolveVersionProfile(gameDirWith({{"A", mapLibrary}}), "A");
        QCOMPARE(p.libraries.size(), 1); // no artifact entry: the library has classifiers only
        // The chosen classifier is appended to the library's name.
        QCOMPARE(p.libraries[0].name, "org.lwjgl.lwjgl:lwjgl-platform:2.9.4:" + mapClassifier);
        QVERIFY(p.libraries[0].natives);
        QCOMPARE(p.libraries[0].extractExclude, QStringList{"META-INF/"});

        // Five classifier jars, listed in each rotation so that the choice does not depend on
        // their order.
        const QStringList classifiers{"natives-windows", "natives-windows-arm64", "natives-windows-x86",
                                      "natives-linux", "natives-linux-arm64"};
        for (int rotation = 0; rotation < classifiers.size(); ++rotation) {
            QString libs;
            for (int i = 0; i < classifiers.size(); ++i) {
                // For example, rotation 2 lists natives-windows-x86 first and natives-windows
                // last.
                const QString c = classifiers[(i + rotation) % classifiers.size()];
                libs += QStringLiteral(R"({"name":"org.lwjgl:lwjgl:3.3.1:%1"},)").arg(c);
            }
            // The plain artifact comes last and is kept whatever the platform.
            libs += R"({"name":"org.lwjgl:lwjgl:3.3.1"})";
            p = resolveVersionProfile(gameDirWith({{"A", ("{\"mainClass\":\"M\",\"libraries\":[" + libs + "]}").toUtf8()}}), "A");
            // Exactly one natives jar survives, the one for the forced platform.
            QCOMPARE(names(p.libraries).filter(":natives-"), QStringList{"org.lwjgl:lwjgl:3.3.1:" + chosen});
            QVERIFY(names(p.libraries).contains("org.lwjgl:lwjgl:3.3.1"));
        }
    }

    // Paths taken from a version file must stay below their folders.
    void unsafePathsFromFiles()
    {
        // Library paths that climb out, absolute paths and a ".." name part, as well as ".." in
        // the asset and log ids, must all be dropped.
        const QString dir = gameDirWith({{"A", R"({"mainClass":"M","assetIndex":{"id":"../../../x"},"assets":"../y",)"
            R"("logging":{"client":{"argument":"-Dl=${path}","file":{"id":"../../evil.xml"}}},)"
            R"("libraries":[{"name":"g:evil:1","downloads":{"artifact":{"path":"../../../evil.jar","url":"https://h/e"}}},)"
            R"({"name":"g:abs:1","downloads":{"artifact":{"path":"/tmp/abs.jar"}}},)"
            R"({"name":"g:..:1"},)"
            R"({"name":"g:ok:1"}]})"}});
        const VersionProfile p = resolveVersionProfile(dir, "A");
        // Dropping the unsafe parts does not make the profile unusable.
        QVERIFY(p.isUsable());
        QCOMPARE(names(p.libraries), QStringList{"g:ok:1"});
        QVERIFY(p.assetIndexId.isEmpty());
        QVERIFY(p.assets.isEmpty());
        QVERIFY(p.loggingConfigPath.isEmpty());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which is enough for this file-only
// test.
QTEST_GUILESS_MAIN(TestVersionFiles)
#include "tst_versionfiles.moc"
