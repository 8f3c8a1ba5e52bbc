/*
 * Qt Test cases for GameLauncher and for the placeholder and library-path helpers it uses. Most
 * cases build an installed version with installFakeVersion in a fresh folder under one shared
 * temporary directory and resolve it with resolveVersionProfile. They then either launch the test
 * game jar and parse the prefixed lines it prints (ARG, PROP, CWD, LINE, ENV), or call
 * buildCommandLine, missingFiles, maskedArguments, extractNatives and isNativeLibrary directly.
 * cleanup clears any platform a case forced, so later cases see the host platform again.
 */
#include "core/localization.h"
#include "core/platform.h"
#include "java/javadetection.h"
#include "testenv.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versionfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

namespace {

// Access token planted in each request; the checks assert it never shows in output lines or the
// reported command line, only the mask text does.
const QString kToken = QStringLiteral("tok-SECRET-0123456789abcdef");
// Thirty-two hex characters, passed as the player uuid and expected unchanged in the arguments and
// inside the session value.
const QString kUuid = QStringLiteral("0123456789abcdef0123456789abcdef");

// A zip written with libarchive, entry names taken as given (hostile ones included).
bool writeZip(const QString &path, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    // Parent folders are created first so nested library paths such as libraries/qm/natives/1 can
    // be opened for writing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    // Each pair is entry name then contents; the name goes to archive_entry_set_pathname
    // unchanged, so names like ../x.so or /abs.so reach the zip as written. Only the close result
    // decides the return value.
    for (const auto &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.first.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size is set before archive_write_header so the entry header carries its length.
        archive_entry_set_size(entry, e.second.size());
        archive_write_header(a, entry);
        archive_write_data(a, e.second.constData(), size_t(e.second.size()));
        archive_entry_free(entry);
    }
    // Closing writes the rest of the zip, including its central directory, and its result is what
    // the caller gets.
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

// Shorthand for the JSON string arrays in the version document.
QJsonArray strings(const QStringList &list) { return QJsonArray::fromStringList(list); }

} // namespace

// Fixture holding a test home for Java detection, a temporary root that hands out one subfolder
// per call, and the counter that names those subfolders.
class TestGameLauncher : public QObject
{
    Q_OBJECT

    TestHome m_home; // Java detection lists managed runtimes of the data root
    // Root for every game folder, script and zip the cases write; QTemporaryDir removes it when
    // the fixture is destroyed.
    QTemporaryDir m_temp;
    // Incremented before use, so folders are game1, game2 and so on, never repeating within a run.
    int m_round = 0;

    // Each call yields a new empty folder, so cases that install versions never see each other's
    // files.
    QString freshDir()
    {
        const QString dir = m_temp.path() + QStringLiteral("/game%1").arg(++m_round);
        QDir().mkpath(dir);
        return dir;
    }

    // A complete installed version "fake" whose client jar is the test game.
    QString installFakeVersion()
    {
        const QString gameDir = freshDir();
        // The JVM list mixes known keys, the unknown key no_such_key (its whole argument is
        // expected to vanish) and the class path. The game list adds --odd with an unknown key,
        // where the flag is expected to stay and its value to go, and auth_xuid, expected to
        // become 0.
        QJsonObject arguments{
            {"jvm", strings({"-Djava.library.path=${natives_directory}", "-Dqm.dropped=${no_such_key}",
                             "-Dqm.brand=${launcher_name}", "-Dqm.version=${launcher_version}",
                             "-cp", "${classpath}"})},
            {"game", strings({"--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                              "--accessToken", "${auth_access_token}", "--session", "${auth_session}",
                              "--gameDir", "${game_directory}", "--assetIndex", "${assets_index_name}",
                              "--odd", "${not_a_key}", "--xuid", "${auth_xuid}"})}};
        // Logging argument whose ${path} is expected to resolve to assets/log_configs/client.xml,
        // which is written further down.
        QJsonObject logging{{"client", QJsonObject{{"argument", "-Dlog4j.configurationFile=${path}"},
                                                   {"file", QJsonObject{{"id", "client.xml"}}}}}};
        // One class-path library and one natives library whose extract rule excludes the excluded/
        // folder.
        QJsonArray libraries{QJsonObject{{"name", "qm:cplib:1"}},
                             QJsonObject{{"name", "qm:natives:1:natives-linux"},
                                         {"extract", QJsonObject{{"exclude", strings({"excluded/"})}}}}};
        // majorVersion 17 shows up in the lookingForJava progress text; assetIndex 7 names
        // assets/indexes/7.json.
        QJsonObject version{{"id", "fake"}, {"mainClass", "FakeGame"}, {"assetIndex", QJsonObject{{"id", "7"}}},
                            {"javaVersion", QJsonObject{{"majorVersion", 17}}}, {"arguments", arguments},
                            {"logging", logging}, {"libraries", libraries}};
        writeFile(versionJsonPath(gameDir, "fake"), QJsonDocument(version).toJson());
        // The test game jar is copied both as the client jar and as the cplib library at the path
        // qm/cplib/1/cplib-1.jar, which is derived from its name.
        const QString gameJar = QStringLiteral(QM_TEST_JAR_DIR) + "/game.jar";
        QDir().mkpath(gameDir + "/libraries/qm/cplib/1");
        QFile::copy(gameJar, versionJarPath(gameDir, "fake"));
        QFile::copy(gameJar, gameDir + "/libraries/qm/cplib/1/cplib-1.jar");
        // Four entries: a library in a subfolder, a checksum file, a library under META-INF and
        // one under the excluded folder. launchesTheGame expects only libqm.so to be extracted.
        writeZip(gameDir + "/libraries/qm/natives/1/natives-1-natives-linux.jar",
                 {{"linux/x64/libqm.so", "native bytes"},
                  {"linux/x64/libqm.so.sha1", "abc"},
                  {"META-INF/libmeta.so", "meta"},
                  {"excluded/libex.so", "ex"}});
        // An empty index plus an objects folder are enough for the asset checks to pass, as the
        // missingFiles rows show.
        writeFile(gameDir + "/assets/indexes/7.json", "{}");
        QDir().mkpath(gameDir + "/assets/objects");
        writeFile(gameDir + "/assets/log_configs/client.xml", "<Configuration/>");
        return gameDir;
    }

    // Request shared by most cases. 64 and 256 become -Xms64M and -Xmx256M, and the user JVM
    // argument holds ${kept}, which is expected to pass through untouched.
    LaunchRequest request(const QString &gameDir)
    {
        LaunchRequest r;
        r.gameDir = gameDir;
        r.versionId = "fake";
        r.playerName = "Steve";
        r.uuid = kUuid;
        r.accessToken = kToken;
        r.userType = "msa";
        r.minMemoryMb = 64;
        r.maxMemoryMb = 256;
        r.jvmArgs = QStringList{"-Dqm.user=${kept}"};
        return r;
    }

    // First argument of each recorded emission as a string, in emission order.
    static QStringList texts(const QSignalSpy &spy)
    {
        QStringList out;
        for (const auto &call : spy)
            out << call.at(0).toString();
        return out;
    }

    // Runs a launch to its end and returns the output lines.
    QStringList runToEnd(GameLauncher &launcher, const LaunchRequest &r, const VersionProfile &p,
                         int *exitCode = nullptr, bool *crashed = nullptr)
    {
        // The spies are attached before launch so no early output or finish signal is missed.
        QSignalSpy output(&launcher, &GameLauncher::output);
        QSignalSpy finished(&launcher, &GameLauncher::gameFinished);
        QString error;
        // A refused launch returns an empty list, and the callers turn that into a failure through
        // their own checks.
        if (!launcher.launch(r, p, &error)) {
            qWarning() << "launch failed:" << error;
            return {};
        }
        // Waits up to 30 seconds for gameFinished; on timeout the empty list comes back and the
        // out-parameters keep their values.
        if (!finished.wait(30000))
            return {};
        // gameFinished carries the exit code first and the crashed flag second.
        if (exitCode)
            *exitCode = finished.at(0).at(0).toInt();
        if (crashed)
            *crashed = finished.at(0).at(1).toBool();
        return texts(output);
    }

private slots:
    void initTestCase()
    {
        // Expected messages are built with Localization::tr, so the English texts must be loaded
        // before any case compares an error.
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
        // QM_TEST_JAR_DIR comes from the build; the launch cases need game.jar there.
        QVERIFY(QFileInfo::exists(QStringLiteral(QM_TEST_JAR_DIR) + "/game.jar"));
    }
    // commandLineHead forces Windows; resetting after each case returns the host platform to the
    // rest.
    void cleanup() { Platform::resetForced(); }

    // The real game process: arguments in order, class path, natives, working directory,
    // output lines, exit code, and the token hidden wherever it is shown.
    void launchesTheGame()
    {
        const QString gameDir = installFakeVersion();
        QString error;
        VersionProfile profile = resolveVersionProfile(gameDir, "fake", &error);
        QVERIFY2(profile.isUsable(), qPrintable(error));
        // Extra arguments steer the test game: print 2 numbered lines, exit with code 3, and end
        // with text that has no trailing line feed.
        profile.gameArgs << "--qm-lines" << "2" << "--qm-exit" << "3" << "--qm-partial" << "tail piece";
        LaunchRequest r = request(gameDir);
        // A trailing colon with nothing after it is expected to become --server with the host
        // alone and --port 25565, as in the empty port row of commandLineTail.
        r.serverUrl = "play.example.org:";

        GameLauncher launcher;
        QSignalSpy progress(&launcher, &GameLauncher::progress);
        QSignalSpy started(&launcher, &GameLauncher::gameStarted);
        int exitCode = -1;
        // Both start at the opposite of the expected values, so the checks only pass if runToEnd
        // assigned them.
        bool crashed = true;
        const QStringList lines = runToEnd(launcher, r, profile, &exitCode, &crashed);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(exitCode, 3);
        QVERIFY(!crashed);
        QVERIFY(!launcher.isRunning());
        // Progress comes in exactly this order: file check, natives extraction, then the Java
        // lookup with major version 17 from the profile.
        QCOMPARE(texts(progress), (QStringList{Localization::tr("launch.progress.checkingFiles"),
                                               Localization::tr("launch.progress.extractingNatives"),
                                               Localization::tr("launch.progress.lookingForJava").arg(17)}));

        const QString natives = gameDir + "/versions/fake/natives";
        const QStringList expectedArgs{
            "--username", "Steve", "--uuid", kUuid, "--accessToken", GameLauncher::maskText(),
            "--session", "token:" + GameLauncher::maskText() + ":" + kUuid, "--gameDir", gameDir,
            "--assetIndex", "7", "--odd", "--xuid", "0",
            "--qm-lines", "2", "--qm-exit", "3", "--qm-partial", "tail piece",
            "--server", "play.example.org", "--port", "25565"};
        QStringList shownArgs;
        // section(' ', 2) takes everything from the third space-separated field onward, so values
        // with spaces such as tail piece stay whole.
        for (const QString &line : lines) {
            if (line.startsWith("ARG "))
                shownArgs << line.section(' ', 2);
        }
        QCOMPARE(shownArgs, expectedArgs);
        // The token must be absent from every output line, including the echoed arguments.
        for (const QString &line : lines)
            QVERIFY2(!line.contains(kToken), qPrintable(line));

        // Libraries come before the client jar, joined with ':' on this host.
        const QString classPath = gameDir + "/libraries/qm/cplib/1/cplib-1.jar:" + versionJarPath(gameDir, "fake");
        QVERIFY(lines.contains("PROP java.class.path=" + classPath));
        QVERIFY(lines.contains("PROP java.library.path=" + natives));
        // User JVM arguments are passed as given: ${kept} is neither filled nor dropped.
        QVERIFY(lines.contains("PROP qm.user=${kept}"));
        QVERIFY(lines.contains("PROP qm.brand=Quillmarsh"));
        QVERIFY(lines.contains("PROP qm.version=" QUILLMARSH_VERSION));
        QVERIFY(lines.contains("PROP log4j.configurationFile=" + gameDir + "/assets/log_configs/client.xml"));
        // The argument holding the unknown key no_such_key is left out entirely.
        QVERIFY(!lines.join('\n').contains("qm.dropped"));
        // The working directory is compared in canonical form, since the temporary path may pass
        // through a symbolic link.
        QVERIFY(lines.contains("CWD " + QFileInfo(gameDir).canonicalFilePath()));
        QCOMPARE(lines.filter(QRegularExpression("^LINE ")), (QStringList{"LINE 1", "LINE 2"}));
        // The unterminated tail arrives last, as a line of its own.
        QCOMPARE(lines.last(), QString("tail piece"));

        // Only the library from the sub-folder, flattened; META-INF, excluded and non-library
        // entries stay out.
        QCOMPARE(QDir(natives).entryList(QDir::Files), QStringList{"libqm.so"});
        QCOMPARE(readFile(natives + "/libqm.so"), QByteArray("native bytes"));

        // gameStarted fires once and carries the masked command line as a single string.
        QCOMPARE(started.size(), 1);
        const QString commandLine = started.at(0).at(0).toString();
        QVERIFY(!commandLine.contains(kToken));
        QVERIFY(commandLine.contains("--accessToken " + GameLauncher::maskText() + " --session token:"
                                     + GameLauncher::maskText() + ":" + kUuid));
        // Memory flags and user JVM arguments come before the version's own JVM arguments.
        QVERIFY(commandLine.contains(" -Xms64M -Xmx256M -Dqm.user=${kept} -Djava.library.path=" + natives));
        QVERIFY(commandLine.contains(" -cp " + classPath + " -Dlog4j.configurationFile="));
    }

    void stopReportsACrash()
    {
        const QString gameDir = installFakeVersion();
        VersionProfile profile = resolveVersionProfile(gameDir, "fake");
        // The game sleeps for a minute, so within the 10 second wait below only stop can end it.
        profile.gameArgs << "--qm-sleep-ms" << "60000";
        GameLauncher launcher;
        QSignalSpy output(&launcher, &GameLauncher::output);
        QSignalSpy finished(&launcher, &GameLauncher::gameFinished);
        QString error;
        QVERIFY2(launcher.launch(request(gameDir), profile, &error), qPrintable(error));
        QVERIFY(launcher.isRunning());
        // Waiting for the ENV line proves the process is up and printing before the second launch
        // and the stop.
        QTRY_VERIFY_WITH_TIMEOUT(texts(output).contains("ENV QM_MARK="), 20000);

        // A second launch is refused while the game runs.
        QVERIFY(!launcher.launch(request(gameDir), profile, &error));
        QCOMPARE(error, Localization::tr("common.error.gameRunning"));

        // A stopped game counts as crashed, which is the second argument of gameFinished.
        launcher.stop();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QVERIFY(!launcher.isRunning());
        launcher.stop(); // nothing runs: no effect
        // Still one emission: the second stop emitted nothing.
        QCOMPARE(finished.size(), 1);
    }

    // Lines split across reads are joined; the piece after the last line feed comes at the end.
    void outputAcrossReads()
    {
        const QString gameDir = installFakeVersion();
        // Shell script used as the java path. It answers -version with a 17.0.2 banner on stderr,
        // and otherwise prints in pieces with pauses, so lines arrive split across several reads.
        const QString script = m_temp.path() + "/chunky/java";
        writeFile(script, QStringLiteral(
                              "#!/bin/sh\n"
                              "if [ \"$1\" = -version ]; then echo 'openjdk version \"17.0.2\"' >&2; exit 0; fi\n"
                              "printf 'first ha'; sleep 0.4; printf 'lf\\n\\r\\n\\n  second  \\n'\n"
                              "sleep 0.4; printf 'token %1 in a line\\nno newline at end'\n"
                              "exit 4\n").arg(kToken).toUtf8());
        // ExeOwner is added so the launcher can execute it.
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        LaunchRequest r = request(gameDir);
        r.javaPath = script;
        GameLauncher launcher;
        int exitCode = 0;
        const QStringList lines = runToEnd(launcher, r, resolveVersionProfile(gameDir, "fake"), &exitCode);
        QCOMPARE(exitCode, 4);
        // "first ha" and "lf" join into one line. The two blank lines in the second piece yield a
        // single empty line, "  second  " is trimmed, the token inside a line is masked, and the
        // text without a newline comes last, followed by exit 4.
        QCOMPARE(lines, (QStringList{"first half", "", "second",
                                     "token " + GameLauncher::maskText() + " in a line", "no newline at end"}));
    }

    void launchFailures()
    {
        const QString gameDir = installFakeVersion();
        const VersionProfile profile = resolveVersionProfile(gameDir, "fake");
        GameLauncher launcher;
        QSignalSpy started(&launcher, &GameLauncher::gameStarted);
        QString error;

        LaunchRequest r = request(gameDir);
        // A java path that does not exist is refused before anything starts, and the error names
        // the path in native separators.
        r.javaPath = m_temp.path() + "/no-java-here";
        QVERIFY(!launcher.launch(r, profile, &error));
        QCOMPARE(error, Localization::tr("java.error.notAtPath").arg(QDir::toNativeSeparators(r.javaPath)));

        // Probed once (cached), then no longer startable.
        const QString script = m_temp.path() + "/unstartable/java";
        writeFile(script, "#!/bin/sh\necho 'openjdk version \"21\"' >&2\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        QCOMPARE(probeJavaMajor(script), 21);
        // Taking execute permission away after the probe moves the failure from detection to the
        // process start. The error begins with the startFailed text for this path with an empty
        // detail.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner);
        r.javaPath = script;
        QVERIFY(!launcher.launch(r, profile, &error));
        QVERIFY2(error.startsWith(Localization::tr("launch.error.startFailed").arg(script, QString())), qPrintable(error));
        QVERIFY(!launcher.isRunning());

        const QString jar = gameDir + "/libraries/qm/natives/1/natives-1-natives-linux.jar";
        // A natives jar that is not a zip fails during extraction; the error names that jar.
        writeFile(jar, "not a zip");
        r.javaPath.clear();
        QVERIFY(!launcher.launch(r, profile, &error));
        QCOMPARE(error, Localization::tr("launch.error.nativeReadFailed").arg(QDir::toNativeSeparators(jar)));

        QFile::remove(jar);
        // With two files gone the error gives the count 2, then each path on its own line, client
        // jar first, even though the second one is a natives jar.
        QFile::remove(versionJarPath(gameDir, "fake"));
        QVERIFY(!launcher.launch(r, profile, &error));
        QCOMPARE(error, Localization::tr("launch.error.filesMissing")
                            .arg("2", QDir::toNativeSeparators(versionJarPath(gameDir, "fake")) + "\n"
                                          + QDir::toNativeSeparators(jar)));
        // None of these failures reached gameStarted.
        QCOMPARE(started.size(), 0);
    }

    void missingFiles_data()
    {
        QTest::addColumn<int>("libraries");
        QTest::addColumn<bool>("jar");
        QTest::addColumn<QString>("assets"); // "none", "index", "objects", "complete"
        // Maximum number of entries missingFiles may return.
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected"); // relative to the game directory
        QTest::newRow("complete") << 0 << true << "complete" << 12 << QStringList{};
        // Twenty libraries, no jar, limit 12: only the jar and eleven libraries, lib0 through
        // lib10, fit; missingFiles checks the size and the three named entries for this row.
        QTest::newRow("20 libraries, limit 12") << 20 << false << "index" << 12 << QStringList{"jar", "lib0", "lib10"};
        // With the jar present and limit 1, only the first library is listed.
        QTest::newRow("limit 1") << 3 << true << "index" << 1 << QStringList{"lib0"};
        // Without an asset index id no asset paths are checked.
        QTest::newRow("no asset index id") << 0 << true << "none" << 12 << QStringList{};
        QTest::newRow("index missing") << 0 << true << "index" << 12 << QStringList{"assets/indexes/5.json"};
        // The index exists but the objects folder does not, so the folder itself is reported.
        QTest::newRow("objects missing") << 0 << true << "objects" << 12 << QStringList{"assets/objects"};
    }
    void missingFiles()
    {
        QFETCH(int, libraries);
        QFETCH(bool, jar);
        QFETCH(QString, assets);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        const QString gameDir = freshDir();
        VersionProfile p;
        p.id = "v";
        p.mainClass = "M";
        p.clientJarPath = versionJarPath(gameDir, "v");
        if (jar)
            writeFile(p.clientJarPath, "jar");
        for (int i = 0; i < libraries; ++i)
            p.libraries << LibraryEntry{QStringLiteral("g:lib%1:1").arg(i), QStringLiteral("lib%1.jar").arg(i), {}, {}, 0, i % 2 == 1, {}};
        if (assets != "none")
            p.assetIndexId = "5";
        if (assets == "objects" || assets == "complete")
            writeFile(gameDir + "/assets/indexes/5.json", "{}");
        if (assets == "complete")
            QDir().mkpath(gameDir + "/assets/objects");
        LaunchRequest r;
        r.gameDir = gameDir;
        const QStringList missing = GameLauncher::missingFiles(r, p, limit);
        if (expected.size() == 3 && expected[0] == "jar") { // the 12-entry case: jar first, then libraries in order
            QCOMPARE(missing.size(), 12);
            QCOMPARE(missing.first(), QDir::toNativeSeparators(p.clientJarPath));
            QCOMPARE(missing.at(1), QDir::toNativeSeparators(gameDir + "/libraries/lib0.jar"));
            QCOMPARE(missing.last(), QDir::toNativeSeparators(gameDir + "/libraries/lib10.jar"));
            return;
        }
        QStringList full;
        for (const QString &e : expected)
            full << QDir::toNativeSeparators(gameDir + "/" + (e.startsWith("lib") ? "libraries/" + e + ".jar" : e));
        QCOMPARE(missing, full);

        // A missing game directory is reported alone, instead of every file inside it.
        r.gameDir = gameDir + "/absent";
        QCOMPARE(GameLauncher::missingFiles(r, p, 12), QStringList{QDir::toNativeSeparators(r.gameDir)});
    }

    void commandLineTail_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("quickPlay");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("customResolution");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<QStringList>("tail"); // after the main class
        QTest::newRow("host and port") << "mc.example.org:25570" << false << 0 << 0 << false << false
                                       << QStringList{"--demo", "--server", "mc.example.org", "--port", "25570"};
        QTest::newRow("host only") << "mc.example.org" << false << 0 << 0 << false << false
                                   << QStringList{"--demo", "--server", "mc.example.org", "--port", "25565"};
        // A colon at index 0 is not split: the whole text becomes the host, with the default port.
        QTest::newRow("leading colon") << ":25570" << false << 0 << 0 << false << false
                                       << QStringList{"--demo", "--server", ":25570", "--port", "25565"};
        QTest::newRow("empty port") << "mc.example.org:" << false << 0 << 0 << false << false
                                    << QStringList{"--demo", "--server", "mc.example.org", "--port", "25565"};
        // Quick play passes host and port as one value and replaces --server and --port.
        QTest::newRow("quick play") << "mc.example.org:25570" << true << 0 << 0 << false << false
                                    << QStringList{"--demo", "--quickPlayMultiplayer", "mc.example.org:25570"};
        // Size flags come before the server flags, and --fullscreen follows width and height.
        QTest::newRow("window size before server") << "h:1" << false << 854 << 480 << false << true
                                                   << QStringList{"--demo", "--width", "854", "--height", "480", "--fullscreen", "--server", "h", "--port", "1"};
        // Size flags appear only when both width and height are set.
        QTest::newRow("one size unset") << "" << false << 854 << 0 << false << false << QStringList{"--demo"};
        // When the profile sets customResolution, no size flags are added.
        QTest::newRow("version has its own size") << "" << false << 854 << 480 << true << false << QStringList{"--demo"};
    }
    void commandLineTail()
    {
        QFETCH(QString, server);
        QFETCH(bool, quickPlay);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, customResolution);
        QFETCH(bool, fullscreen);
        QFETCH(QStringList, tail);
        VersionProfile p;
        p.id = "v";
        p.mainClass = "Main";
        p.clientJarPath = "/g/versions/v/v.jar";
        // ${unknown} has no value and is dropped, so every tail begins with --demo alone.
        p.gameArgs = QStringList{"--demo", "${unknown}"};
        p.quickPlayMultiplayer = quickPlay;
        p.customResolution = customResolution;
        LaunchRequest r;
        r.gameDir = "/g";
        r.serverUrl = server;
        r.windowWidth = width;
        r.windowHeight = height;
        r.fullscreen = fullscreen;
        // The returned list holds no java executable; the tail is everything after the main class.
        const QStringList args = GameLauncher().buildCommandLine(r, p, "/g/versions/v/natives");
        QCOMPARE(args.mid(args.indexOf("Main") + 1), tail);
    }

    void commandLineHead()
    {
        // Forcing Windows makes the class path separator ';', as the expected -Dsep and -cp values
        // show.
        Platform::force(Platform::Os::Windows, "x86_64");
        VersionProfile p;
        p.id = "1.20.1-forge";
        p.mainClass = "Main";
        p.type = "release";
        p.assets = "legacy";
        p.clientJarPath = "/g/versions/1.20.1/1.20.1.jar";
        // The middle entry has its sixth field set and is left out of the class path.
        p.libraries = {LibraryEntry{"a:b:1", "a/b-1.jar", {}, {}, 0, false, {}},
                       LibraryEntry{"a:n:1:natives-windows", "a/n.jar", {}, {}, 0, true, {}},
                       LibraryEntry{"c:d:2", "c/d-2.jar", {}, {}, 0, false, {}}};
        // An ignoreList ending in commas gets ",1.20.1.jar" appended, the client jar's file name
        // rather than the profile id; the second ignoreList is left alone.
        p.jvmArgs = QStringList{"-DignoreList=bootstraplauncher,securejarhandler,,", "-DignoreList=x,1.20",
                                "-Dsep=${classpath_separator}", "-Dassets=${game_assets}", "-Dgone=${nope}",
                                "-cp", "${classpath}"};
        p.loggingArgument = "-Dlog=${path}";
        p.loggingConfigPath = m_temp.path() + "/absent.xml"; // no file: no logging argument
        LaunchRequest r;
        r.gameDir = "/g";
        // A minimum of zero means no -Xms flag; only -Xmx2048M appears.
        r.minMemoryMb = 0;
        r.maxMemoryMb = 2048;
        r.jvmArgs = QStringList{"-Dmine=${kept}"};
        // With an injector path, its two agent arguments come first, ahead of the memory flags.
        r.injectorPath = "/data/authlib-injector.jar";
        const QStringList args = GameLauncher().buildCommandLine(r, p, "/g/versions/1.20.1-forge/natives");
        // ${game_assets} with legacy assets resolves to /g/assets/virtual/legacy, and -Dgone with
        // its unknown key is dropped.
        QCOMPARE(args, (QStringList{"-javaagent:/data/authlib-injector.jar=ely.by", "-Dauthlibinjector.side=client",
                                    "-Xmx2048M", "-Dmine=${kept}",
                                    "-DignoreList=bootstraplauncher,securejarhandler,,,1.20.1.jar", "-DignoreList=x,1.20",
                                    "-Dsep=;", "-Dassets=/g/assets/virtual/legacy",
                                    "-cp", "/g/libraries/a/b-1.jar;/g/libraries/c/d-2.jar;/g/versions/1.20.1/1.20.1.jar",
                                    "Main"}));
    }

    void displayCopy_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("shown");
        const QString m = GameLauncher::maskText();
        // The value after --accessToken is replaced by the mask.
        QTest::newRow("after --accessToken") << QStringList{"--accessToken", kToken, "--x"} << kToken << QStringList{"--accessToken", m, "--x"};
        // Inside a session value only the token part is masked.
        QTest::newRow("legacy session") << QStringList{"--session", "token:" + kToken + ":u"} << kToken << QStringList{"--session", "token:" + m + ":u"};
        // A flag with nothing after it is left as is.
        QTest::newRow("flag last") << QStringList{"a", "--accessToken"} << kToken << QStringList{"a", "--accessToken"};
        // Even the one-character token 0 is masked after the flag, while 1080, which contains 0,
        // stays unchanged, so masking here replaces whole values and does not replace substrings.
        QTest::newRow("offline token") << QStringList{"--accessToken", "0", "--width", "1080"} << "0" << QStringList{"--accessToken", m, "--width", "1080"};
    }
    void displayCopy()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, token);
        QFETCH(QStringList, shown);
        QCOMPARE(GameLauncher::maskedArguments(args, token), shown);
    }

    void nativesStayInTheirFolder()
    {
        const QString gameDir = freshDir();
        const QString natives = gameDir + "/versions/v/natives";
        // The sentinels sit where ../x.so from the natives folder and /abs.so taken relative to
        // the game folder would land; both must stay untouched.
        const QString sentinel = gameDir + "/versions/v/x.so";
        writeFile(sentinel, "sentinel");
        writeFile(gameDir + "/abs.so", "sentinel");
        // Entries that climb out of the folder, are absolute, carry a drive letter or use
        // backslashes must all be skipped. Only the two library names are extracted, flattened
        // into the natives folder.
        writeZip(gameDir + "/libraries/hostile.jar",
                 {{"../x.so", "evil"}, {"../../../../x.so", "evil"}, {"/abs.so", "evil"},
                  {"C:x.so", "evil"}, {"..\\x.so", "evil"}, {"ok/libgood.so.1.2", "good"},
                  {"lib/LIBUPPER.DLL", "good"}, {"lib/readme.txt", "no"}});
        VersionProfile p;
        p.id = "v";
        p.libraries = {LibraryEntry{"h:h:1:natives-linux", "hostile.jar", {}, {}, 0, true, {}}};
        LaunchRequest r;
        r.gameDir = gameDir;
        QString error;
        GameLauncher launcher;
        QVERIFY2(launcher.extractNatives(r, p, natives, &error), qPrintable(error));
        QCOMPARE(readFile(sentinel), QByteArray("sentinel"));
        QCOMPARE(readFile(gameDir + "/abs.so"), QByteArray("sentinel"));
        // A real /abs.so may already exist on the host; it only must not hold the payload.
        QVERIFY(!QFileInfo::exists("/abs.so") || readFile("/abs.so") != "evil");
        // Hidden files are listed too, so no extracted dot-file escapes the comparison.
        QStringList files = QDir(natives).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        QCOMPARE(files, (QStringList{"LIBUPPER.DLL", "libgood.so.1.2"}));

        // Same size: left alone; another size: replaced.
        writeFile(natives + "/libgood.so.1.2", "GOOD");
        writeFile(natives + "/LIBUPPER.DLL", "longer text");
        // "GOOD" has the same 4 bytes as "good" and is kept; "longer text" has 11 bytes, differs
        // in size and is rewritten.
        QVERIFY(launcher.extractNatives(r, p, natives, &error));
        QCOMPARE(readFile(natives + "/libgood.so.1.2"), QByteArray("GOOD"));
        QCOMPARE(readFile(natives + "/LIBUPPER.DLL"), QByteArray("good"));
    }

    void nativeLibraryNames()
    {
        // Extensions match without regard to case, and .so may be followed by numeric version
        // parts.
        for (const char *yes : {"a.dll", "A.DLL", "lib.so", "lib.dylib", "lib.jnilib", "libx.so.1", "libx.SO.1.22"})
            QVERIFY2(GameLauncher::isNativeLibrary(yes), yes);
        // Rejected: .so followed by a non-numeric or empty part, a bare extension word, and other
        // extensions.
        for (const char *no : {"a.so.sha1", "a.so.x", "a.txt", "dll", "a.so.", "MANIFEST.MF"})
            QVERIFY2(!GameLauncher::isNativeLibrary(no), no);
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("filled");
        QTest::newRow("every occurrence, case-sensitive") << "${a}-${a}-${A}-$a" << "1-1-${A}-$a";
        QTest::newRow("unknown key stays") << "x${nope}y${a}" << "x${nope}y1";
        // Inserted values are not filled again, whatever order the table is walked in.
        QTest::newRow("value holding a placeholder") << "${b}|${a}" << "${a}|1";
        // The two values name each other and swap exactly once, so each key is filled in a single
        // pass.
        QTest::newRow("values naming each other") << "${c}${d}" << "${d}${c}";
        // Only the inner ${a} is a key; the outer braces stay as text.
        QTest::newRow("nested braces") << "${${a}}" << "${1}";
        QTest::newRow("unclosed") << "${a" << "${a";
        // The empty key is matched like any other key.
        QTest::newRow("empty key") << "${}" << "<empty>";
    }
    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QString, filled);
        // The same table serves every row; b, c and d hold placeholder text to show that inserted
        // values are not filled again.
        const QHash<QString, QString> table{{"a", "1"}, {"b", "${a}"}, {"c", "${d}"}, {"d", "${c}"}, {"", "<empty>"}};
        QCOMPARE(substitutePlaceholders(text, table), filled);
    }

    // A typed player name holding placeholders goes to the game as typed, never as the token.
    void playerNameIsNotFilledAgain()
    {
        VersionProfile p;
        p.id = "v";
        p.mainClass = "Main";
        p.clientJarPath = "/g/versions/v/v.jar";
        p.gameArgs = QStringList{"--username", "${auth_player_name}", "--accessToken", "${auth_access_token}"};
        LaunchRequest r;
        r.gameDir = "/g";
        // The typed name looks like the token placeholder and must not be expanded into kToken.
        r.playerName = "${auth_access_token}";
        r.accessToken = kToken;
        const QStringList args = GameLauncher().buildCommandLine(r, p, "/g/versions/v/natives");
        QCOMPARE(args.mid(args.indexOf("Main") + 1), (QStringList{"--username", "--accessToken", kToken})); // still holds "${": dropped
        // libraryFilePath joins the game directory, libraries and the entry's relative path.
        QCOMPARE(libraryFilePath("/g", LibraryEntry{"x", "p/q.jar", {}, {}, 0, false, {}}), QString("/g/libraries/p/q.jar"));
    }
};

// Creates a QCoreApplication, whose event loop QSignalSpy::wait and QTRY_VERIFY_WITH_TIMEOUT run
// on.
QTEST_GUILESS_MAIN(TestGameLauncher)
#include "tst_gamelauncher.moc"
