/*
 * Checks how a Java is found and chosen: the required major for a game version id, labels for
 * majors, probing an executable's version output with a per-path cache and a kill on timeout, the
 * order of candidates on a forced Windows layout, and the choice for launch with its localized
 * errors. The Java executables are shell scripts written into a temporary directory that print a
 * version line, so each probe runs a real process. Environment variables changed through setEnv
 * are saved on their first change and restored in cleanup, which also undoes the forced platform,
 * so each slot starts from the machine's own settings. The background slots check that searches
 * leave the caller's event loop running and answer on the caller's thread.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "java/javadetection.h"
#include "java/managedruntimes.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/types.h>

namespace {

// A stand-in java: a shell script that prints `versionLine` (to stderr unless told otherwise).
QString fakeJava(const QString &path, const QString &versionLine, bool toStdout = false)
{
    // With an empty versionLine the script prints nothing and exits 0; otherwise it echoes the
    // line in single quotes, sent to stderr unless toStdout is set, as java -version writes its
    // version to stderr.
    const QString body = versionLine.isEmpty()
                             ? QStringLiteral("#!/bin/sh\nexit 0\n")
                             : QStringLiteral("#!/bin/sh\necho '%1'%2\n").arg(versionLine, toStdout ? "" : " >&2");
    writeFile(path, body.toUtf8());
    // Adds the execute bits to the current permissions so that the probe can run the script.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

} // namespace

// m_temp holds every fixture for the whole run, and the paths built in initTestCase are shared by
// the choice rows.
class TestJavaDetection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    // Value of each variable from before its first change through setEnv, keyed by name; a
    // sentinel value marks a variable that was unset.
    QHash<QByteArray, QByteArray> m_savedEnv;
    // m_java8 is a java file, m_java17Dir a folder holding bin/java.exe, and the three vendor
    // values are Program Files roots: one with a Java 21, one whose java prints no version, and
    // one that is never created.
    QString m_java8, m_java17Dir, m_java21Vendor, m_unknownVendor, m_emptyVendor;

    // Saves the original value only on the first change, so repeated changes in one slot still
    // restore the value from before the slot; a null value unsets the variable instead of setting
    // it empty.
    void setEnv(const char *name, const QString &value)
    {
        if (!m_savedEnv.contains(name))
            m_savedEnv.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray("\x01unset"));
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }

    // Windows rules on this machine: only the fixtures below are Java.
    void forceWindowsWith(const QString &programFiles)
    {
        // Forces Windows on x86_64 so that java.exe and the Program Files roots are searched; the
        // other roots and JAVA_HOME are cleared and PATH names a folder that is never created, so
        // only fixtures under programFiles are found.
        Platform::force(Platform::Os::Windows, "x86_64");
        setEnv("JAVA_HOME", QString());
        setEnv("ProgramFiles", programFiles);
        setEnv("ProgramFiles(x86)", QString());
        setEnv("ProgramW6432", QString());
        setEnv("PATH", m_temp.path() + "/nopath");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
        const QString t = m_temp.path();
        // A Java 8 version line, whose major sits in the second field of "1.8.0_402".
        m_java8 = fakeJava(t + "/custom8/bin/java.exe", R"(openjdk version "1.8.0_402" 2024-01-16)");
        m_java17Dir = t + "/custom17";
        fakeJava(m_java17Dir + "/bin/java.exe", R"(openjdk version "17.0.10" 2024-01-16)");
        m_java21Vendor = t + "/pf21";
        fakeJava(m_java21Vendor + "/Eclipse Adoptium/jdk-21/bin/java.exe", R"(openjdk version "21" 2023-09-19)");
        m_unknownVendor = t + "/pfUnknown";
        fakeJava(m_unknownVendor + "/Zulu/zulu/bin/java.exe", "no version here");
        m_emptyVendor = t + "/pfEmpty";
        // A bin folder with no java in it, for the row whose custom folder holds no Java.
        QVERIFY(QDir().mkpath(t + "/emptyCustom/bin"));
    }

    void cleanup()
    {
        Platform::resetForced();
        // Restores each saved variable, unsetting those marked with the sentinel.
        for (auto it = m_savedEnv.cbegin(); it != m_savedEnv.cend(); ++it) {
            if (it.value() == "\x01unset")
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
        m_savedEnv.clear();
    }

    void requiredMajor_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("major");
        // The rows cover release ids on both sides of 1.17, 1.18 and 1.20.5, weekly snapshot ids,
        // a pre-release, old alpha and beta ids, padding by spaces, blank ids giving 0, and an
        // over-long minor number and a loader id, both giving 8.
        const QList<QPair<const char *, int>> rows = {
            {"1.20.4", 17}, {"1.20.5", 21}, {"1.20", 17}, {"1.21", 21}, {"1.21.4", 21},
            {"1.18.2", 17}, {"1.19", 17}, {"1.17.1", 16}, {"1.16.5", 8}, {"1.7.10", 8},
            {"24w14a", 21}, {"23w51b", 17}, {"22w13a", 17}, {"21w19a", 16}, {"20w45a", 8},
            {"20w14infinite", 21}, {"1.20.5-pre1", 21}, {"b1.7.3", 8}, {"a1.2.6", 8},
            {"2.0", 21}, {" 1.19 ", 17}, {"", 0}, {"   ", 0}, {"1.99999999999.1", 8},
            {"fabric-loader-0.15.0-1.20.1", 8}};
        for (const auto &row : rows)
            QTest::newRow(qPrintable(QStringLiteral("'%1'").arg(row.first))) << QString(row.first) << row.second;
    }
    void requiredMajor()
    {
        QFETCH(QString, id);
        QFETCH(int, major);
        QCOMPARE(requiredJavaMajor(id), major);
    }

    void rangeLabels()
    {
        // Tested points: 21 and 25 read as modern, 17 and 20 as mid, 16 as the "seventeen" label,
        // 9 and 11 as unsuitable, and 1 and 8 as legacy.
        const QList<QPair<int, const char *>> rows = {
            {25, "java.range.modern"}, {21, "java.range.modern"}, {20, "java.range.mid"},
            {17, "java.range.mid"}, {16, "java.range.seventeen"}, {11, "java.range.unsuitable"},
            {9, "java.range.unsuitable"}, {8, "java.range.legacy"}, {1, "java.range.legacy"}};
        for (const auto &row : rows)
            QCOMPARE(javaRangeLabel(row.first), Localization::tr(row.second));
        // Zero and negative majors get no label at all.
        QVERIFY(javaRangeLabel(0).isEmpty());
        QVERIFY(javaRangeLabel(-3).isEmpty());
    }

    void probeOutputs_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("toStdout");
        QTest::addColumn<int>("major");
        // "1.8.0_402" reads as 8 from its second field, the others from their first; "22-ea" still
        // gives 22, while a bare "1" or output with no version gives 0.
        QTest::newRow("1.8.0_402") << R"(openjdk version "1.8.0_402" 2024-01-16)" << false << 8;
        QTest::newRow("17.0.10") << R"(openjdk version "17.0.10" 2024-01-16 LTS)" << false << 17;
        QTest::newRow("21 on stdout") << R"(java version "21" 2023-09-19)" << true << 21;
        QTest::newRow("22-ea") << R"(openjdk version "22-ea" 2024-03-19)" << false << 22;
        QTest::newRow("bare 1") << R"(openjdk version "1")" << false << 0;
        QTest::newRow("no version") << "Error: could not create the Java Virtual Machine" << false << 0;
        QTest::newRow("silent") << "" << false << 0;
    }
    void probeOutputs()
    {
        QFETCH(QString, line);
        QFETCH(bool, toStdout);
        QFETCH(int, major);
        // Each row probes its own path under its data tag, because results are cached per path and
        // rows must not share an answer.
        const QString path = fakeJava(m_temp.path() + "/probe/" + QTest::currentDataTag() + "/java", line, toStdout);
        QCOMPARE(probeJavaMajor(path), major);
        // Cached for the path: a changed program is not run again.
        fakeJava(path, R"(openjdk version "99")");
        QCOMPARE(probeJavaMajor(path), major);
        // A path with no file behind it gives 0.
        QCOMPARE(probeJavaMajor(m_temp.path() + "/probe/does-not-exist"), 0);
    }

    void hangingProbeIsKilled()
    {
        const QString pidFile = m_temp.path() + "/hang.pid";
        const QString path = m_temp.path() + "/hang/java";
        // The script writes its own PID and then execs sleep, so the PID file names the sleeping
        // process itself, which the probe must kill.
        writeFile(path, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 120\n").arg(pidFile).toUtf8());
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        QCOMPARE(javaProbeTimeoutMs(), 5000);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(probeJavaMajor(path), 0);
        const qint64 first = timer.elapsed();
        // The probe should give up near the 5000 ms timeout: at least 4900 ms and under 9000 ms.
        QVERIFY2(first >= 4900 && first < 9000, qPrintable(QString::number(first)));
        const pid_t pid = readFile(pidFile).trimmed().toInt();
        QVERIFY(pid > 0);
        // Signal 0 only checks whether the process exists; a nonzero result means it is gone.
        QVERIFY(::kill(pid, 0) != 0); // gone, not left sleeping

        timer.restart();
        // The timed-out path is cached as 0 too, so the second probe returns within 500 ms without
        // running the script.
        QCOMPARE(probeJavaMajor(path), 0);
        QVERIFY(timer.elapsed() < 500);
    }

    // The background forms run the search and its probes on a worker: the caller goes on at
    // once, its event loop keeps turning while a slow probe runs, and the answer comes later
    // on the caller's thread. An answer for a destroyed context is dropped.
    void backgroundSearchesLeaveTheCallerFree()
    {
        TestHome home;
        const QString marker = m_temp.path() + "/slow/answered";
        const QString slow = writeSlowJava(m_temp.path() + "/slow/bin/java", 17, 2, marker);
        // A copy of the slow script is placed under the game directory's runtime folder, where
        // detection finds it.
        QVERIFY(writeFile(home.gameDir() + "/runtime/slow/bin/java", readFile(slow)));
        // Copies the permissions, so the copy is executable as well.
        QFile::setPermissions(home.gameDir() + "/runtime/slow/bin/java", QFile::permissions(slow));
        const QString inRuntime = QFileInfo(home.gameDir() + "/runtime/slow/bin/java").absoluteFilePath();

        QObject context;
        std::optional<JavaChoice> choice;
        std::optional<QList<DetectedJava>> found;
        const QThread *answeredOn = nullptr;
        // The choice asks for major 17 with the slow script as the custom path.
        chooseJavaInBackground(&context, home.gameDir(), 17, slow, [&](const JavaChoice &answer) {
            choice = answer;
            answeredOn = QThread::currentThread();
        });
        detectJavaInBackground(&context, home.gameDir(), [&](const QList<DetectedJava> &answer) { found = answer; });
        // Checked right after both calls return: the slow script has not yet written its marker,
        // so neither call waited for a probe.
        QVERIFY(!QFileInfo::exists(marker));
        int ticks = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, this, [&] { ++ticks; });
        heartbeat.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(choice && found, 30000);
        QVERIFY(QFileInfo::exists(marker));
        // At least 20 ticks of a 10 ms timer mean the event loop kept turning for 200 ms or more
        // while the searches ran.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks))); // it kept beating for seconds
        QCOMPARE(answeredOn, QThread::currentThread());
        QCOMPARE(choice->path, slow);
        QCOMPARE(choice->failure, JavaChoice::Failure::None);
        QVERIFY(!found->isEmpty());
        // Detection lists the copy under the game runtime folder first, by its absolute path, with
        // major 17.
        QCOMPARE(found->first().path, inRuntime);
        QCOMPARE(found->first().major, 17);

        // A failed choice carries what the message needs; the text is formed by the caller.
        std::optional<JavaChoice> tooOld;
        // No fixture reaches 99, so the choice fails as TooOld with no path, and bestMajor reports
        // the newest major seen, at least the 17 of the slow script.
        chooseJavaInBackground(&context, home.gameDir(), 99, slow, [&](const JavaChoice &answer) { tooOld = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(tooOld.has_value(), 30000);
        QVERIFY(tooOld->path.isEmpty());
        QCOMPARE(tooOld->failure, JavaChoice::Failure::TooOld);
        QVERIFY(tooOld->bestMajor >= 17);

        bool late = false;
        auto gone = std::make_unique<QObject>();
        const QString other = writeSlowJava(m_temp.path() + "/slow2/java", 21, 1, m_temp.path() + "/slow2/answered");
        chooseJavaInBackground(gone.get(), home.gameDir(), 21, other, [&](const JavaChoice &) { late = true; });
        // The context is destroyed right after the call; the probe still runs to the end, shown by
        // its marker, and 200 ms more of waiting gives a late answer time to arrive before
        // checking that none did.
        gone.reset();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_temp.path() + "/slow2/answered"), 30000);
        QTest::qWait(200);
        QVERIFY(!late);
    }

    // Searches that meet the same Java at once run it once: the later ones wait for the
    // running probe's answer. The stand-in counts its runs in a file and takes a second to
    // answer, so all searches meet it while it runs.
    void concurrentSearchesRunAJavaOnce()
    {
        TestHome home;
        const QString runs = m_temp.path() + "/counted-runs";
        const QString counted = home.gameDir() + "/runtime/counted/bin/java";
        // On each run the script appends a line to the runs file, sleeps a second, then prints
        // version 17.0.3 to stderr.
        QVERIFY(writeFile(counted, QStringLiteral("#!/bin/sh\n"
                                                  "echo run >> '%1'\n"
                                                  "sleep 1\n"
                                                  "echo 'openjdk version \"17.0.3\"' >&2\n")
                                       .arg(runs).toUtf8()));
        QFile::setPermissions(counted, QFile::permissions(counted) | QFile::ExeOwner | QFile::ExeUser);
        const QString path = QFileInfo(counted).absoluteFilePath();

        QObject context;
        QList<QList<DetectedJava>> found;
        std::optional<JavaChoice> choice;
        // Two detections and a choice with no custom path all start before the first probe ends.
        for (int i = 0; i < 2; ++i)
            detectJavaInBackground(&context, home.gameDir(), [&](const QList<DetectedJava> &answer) { found.append(answer); });
        chooseJavaInBackground(&context, home.gameDir(), 17, QString(), [&](const JavaChoice &answer) { choice = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(found.size() == 2 && choice.has_value(), 30000);
        // A single line in the runs file means the script ran once for all three searches.
        QCOMPARE(readFile(runs), QByteArray("run\n"));
        for (const QList<DetectedJava> &answer : found) {
            QVERIFY(!answer.isEmpty());
            QCOMPARE(answer.first().path, path);
            QCOMPARE(answer.first().major, 17);
        }
        QCOMPARE(choice->path, path);
        // A later question is answered from the cache.
        QCOMPARE(probeJavaMajor(path), 17);
        // Still one line: the direct probe was answered from the same cache.
        QCOMPARE(readFile(runs), QByteArray("run\n"));
    }

    void realJavaIsFoundAndProbed()
    {
        TestHome home;
        // Needs a real java on PATH; the platform is not forced here, so the machine's own search
        // rules apply.
        const QString onPath = QStandardPaths::findExecutable("java");
        QVERIFY2(!onPath.isEmpty(), "java is expected on the search path of this machine");
        const QStringList candidates = findJavaCandidates(home.gameDir());
        QVERIFY(candidates.contains(QFileInfo(onPath).absoluteFilePath()));
        QVERIFY(probeJavaMajor(QFileInfo(onPath).absoluteFilePath()) >= 17);
        QString error;
        // With no custom path the launch choice must land on some Java of major 17 or newer.
        const QString chosen = resolveJavaForLaunch(home.gameDir(), 17, QString(), &error);
        QVERIFY2(!chosen.isEmpty(), qPrintable(error));
        QVERIFY(probeJavaMajor(chosen) >= 17);
        QCOMPARE(javawPath(chosen), chosen); // no windowless twin here
    }

    void candidateOrder()
    {
        TestHome home;
        QVERIFY(Paths::ensureLauncherDirs());
        const QString t = m_temp.path() + "/order";
        forceWindowsWith(t + "/pf");
        // A managed runtime, a runtime under the game directory, JAVA_HOME, the search path and
        // vendor folders ("Java" comes before "Eclipse Adoptium" whatever the names' order).
        const QString managedExe = fakeJava(managedRuntimeDir("m1") + "/bin/java.exe", "");
        // Registers m1 as a managed runtime whose executable is managedExe, the candidate expected
        // first in the list.
        QVERIFY(writeManagedRuntime({"m1", "jdk", 21, "21", managedExe, 0}));
        const QString gameRuntime = fakeJava(home.gameDir() + "/runtime/java-runtime-gamma/windows-x64/bin/java.exe", "");
        // A runtime folder holding only javaw.exe is absent from the expected list.
        writeFile(home.gameDir() + "/runtime/notjava/bin/javaw.exe", "x");
        const QString javaHome = fakeJava(t + "/home/bin/java.exe", "");
        const QString onPath = fakeJava(t + "/path/java.exe", "");
        setEnv("JAVA_HOME", t + "/home");
        setEnv("PATH", t + "/path");
        const QString zuluJre = fakeJava(t + "/pf/Zulu/zulu-17/jre/bin/java.exe", "");
        const QString zuluBin = fakeJava(t + "/pf/Zulu/zulu-17/bin/java.exe", "");
        const QString mac = fakeJava(t + "/pf/Java/b/Contents/Home/bin/java.exe", "");
        const QString oracle = fakeJava(t + "/pf/Java/a/bin/java.exe", "");
        // Neither this file, written without the execute bit, nor the upper-case JAVA.EXE in
        // folder d appears in the expected list.
        writeFile(t + "/pf/Java/c/bin/java.exe", "not executable");
        fakeJava(t + "/pf/Java/d/bin/JAVA.EXE", "");
        // A second root holding the same folders adds nothing new.
        setEnv("ProgramW6432", t + "/pf");

        // Managed runtime, game runtime, JAVA_HOME and PATH come first, then the "Java" folder
        // with subfolder a before b, whose java sits under Contents/Home, then the other vendor
        // folder with bin before jre.
        QCOMPARE(findJavaCandidates(home.gameDir()),
                 (QStringList{managedExe, gameRuntime, javaHome, onPath, oracle, mac, zuluBin, zuluJre}));
        QCOMPARE(programFilesJavaDirs().first(), t + "/pf/Java");
        QCOMPARE(programFilesJavaDirs().size(), 20);
    }

    void choice_data()
    {
        QTest::addColumn<QString>("programFiles");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<int>("required");
        QTest::addColumn<QString>("expected");   // chosen path
        QTest::addColumn<QString>("errorKey");
        QTest::addColumn<QStringList>("errorArgs");
        const QString t = m_temp.path();
        const QString j21 = m_java21Vendor + "/Eclipse Adoptium/jdk-21/bin/java.exe";
        const QString j17 = m_java17Dir + "/bin/java.exe";
        // The custom Java 8 is too old for 17, so the detected Java 21 under the vendor root is
        // chosen, with no error.
        QTest::newRow("old custom, newer detected") << m_java21Vendor << m_java8 << 17 << j21 << "" << QStringList{};
        // With nothing detected, the too-old error gets the required major, the custom major and
        // the custom path in native separators, in that order.
        QTest::newRow("old custom only") << m_emptyVendor << m_java8 << 17 << "" << "java.error.tooOld"
                                         << QStringList{"17", "8", QDir::toNativeSeparators(m_java8)};
        // A custom folder resolves through its bin/java.exe.
        QTest::newRow("custom folder with bin") << m_java21Vendor << m_java17Dir << 17 << j17 << "" << QStringList{};
        QTest::newRow("custom folder without java") << m_java21Vendor << t + "/emptyCustom" << 8 << ""
                                                    << "java.error.notAtPath" << QStringList{QDir::toNativeSeparators(t + "/emptyCustom")};
        QTest::newRow("custom path missing") << m_java21Vendor << t + "/nowhere/java.exe" << 8 << ""
                                             << "java.error.notAtPath" << QStringList{QDir::toNativeSeparators(t + "/nowhere/java.exe")};
        QTest::newRow("nothing") << m_emptyVendor << "" << 17 << "" << "java.error.notFound" << QStringList{"17"};
        QTest::newRow("versions unknown") << m_unknownVendor << "" << 17 << "" << "java.error.versionUnknown" << QStringList{"17"};
        // Required 0 accepts a Java whose version could not be read.
        QTest::newRow("required 0 takes an unknown") << m_unknownVendor << "" << 0
                                                     << m_unknownVendor + "/Zulu/zulu/bin/java.exe" << "" << QStringList{};
        QTest::newRow("detected too old for 25") << m_java21Vendor << "" << 25 << "" << "java.error.tooOld"
                                                 << QStringList{"25", "21", QDir::toNativeSeparators(j21)};
    }
    void choice()
    {
        QFETCH(QString, programFiles);
        QFETCH(QString, custom);
        QFETCH(int, required);
        QFETCH(QString, expected);
        QFETCH(QString, errorKey);
        QFETCH(QStringList, errorArgs);
        TestHome home;
        forceWindowsWith(programFiles);
        QString error;
        // Fills the translated text by applying each argument in turn, so the row's arguments fill
        // the text's markers in order.
        QCOMPARE(resolveJavaForLaunch(home.gameDir(), required, custom, &error), expected);
        QString expectedError = errorKey.isEmpty() ? QString() : Localization::tr(errorKey);
        for (const QString &arg : errorArgs)
            expectedError = expectedError.arg(arg);
        QCOMPARE(error, expectedError);
    }

    void windowless()
    {
        // Only the names and places of these files matter, so their contents are a single
        // character each.
        const QString t = m_temp.path() + "/javaw";
        writeFile(t + "/with/java.exe", "x");
        writeFile(t + "/with/javaw.exe", "x");
        writeFile(t + "/without/java.exe", "x");
        writeFile(t + "/upper/JAVA.EXE", "x");
        writeFile(t + "/upper/javaw.exe", "x");
        // The platform is not forced yet, so javawPath returns its input even with javaw.exe
        // beside it.
        QCOMPARE(javawPath(t + "/with/java.exe"), t + "/with/java.exe"); // no windowless java here
        Platform::force(Platform::Os::Windows, "x86_64");
        // Under forced Windows, javaw.exe next to java.exe is returned; without one, or for an
        // upper-case JAVA.EXE, the input comes back unchanged.
        QCOMPARE(javawPath(t + "/with/java.exe"), t + "/with/javaw.exe");
        QCOMPARE(javawPath(t + "/without/java.exe"), t + "/without/java.exe");
        QCOMPARE(javawPath(t + "/upper/JAVA.EXE"), t + "/upper/JAVA.EXE");
    }

    void installerEnvironmentUnchanged()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QProcessEnvironment before = env;
        QString note = "stale";
        // On the system environment the call succeeds, clears the note that started as "stale",
        // and leaves every variable as it was.
        QVERIFY(applyReferenceZlib(env, &note));
        QVERIFY(note.isEmpty());
        QCOMPARE(env, before);
    }
};

// Runs the slots under a core application, whose event loop the QTRY_ waits and the background
// answers rely on.
QTEST_GUILESS_MAIN(TestJavaDetection)
#include "tst_javadetection.moc"
