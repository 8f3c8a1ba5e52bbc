/*
 * Tests the store of managed Java runtimes: how a runtime id becomes a folder name, how a
 * runtime.json record is written and read back, which records a listing keeps and in what order,
 * how removal and unusable ids behave, how a Java executable is found below a folder, and how
 * JavaKind maps to a name, a label and back. Each test gets a fresh TestHome in init() and drops
 * it in cleanup(), which also undoes any forced platform, so no test sees another's files. Most
 * tests go through install(), which writes an executable under the runtime folder before the
 * record, because a record whose executable is gone does not read back.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "java/managedruntimes.h"
#include "testenv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class TestManagedRuntimes : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

    // Installs a fake runtime folder with an executable and returns its record.
    ManagedJavaRuntime install(const QString &id, int major, const QString &version)
    {
        // The folder comes from the sanitised id, so an id with a colon or a blank lands in a
        // folder whose name differs from the id.
        const QString dir = managedRuntimeDir(id);
        const QString exe = dir + "/jdk/bin/" + Platform::javaExecutableName();
        // Writing the executable first also creates the runtime folder; writeManagedRuntime fails
        // when that folder does not exist (see writeIntoMissingFolder).
        writeFile(exe, "#!/bin/sh\n");
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        // The size 1234 is only stored and read back, and recordRoundTrip checks that it survives.
        ManagedJavaRuntime runtime{id, "jdk", major, version, exe, 1234};
        QString error;
        // A failed write only warns; the record is still returned, so the caller's own checks show
        // the failure.
        if (!writeManagedRuntime(runtime, &error))
            qWarning() << error;
        return runtime;
    }

    // Keeps the list's order, so comparing the result also checks the listing order.
    static QStringList versions(const QList<ManagedJavaRuntime> &list)
    {
        QStringList out;
        for (const auto &r : list)
            out << r.version;
        return out;
    }

private slots:
    void initTestCase()
    {
        // Loading the texts and choosing English makes Localization::tr give the same error texts
        // the installer code produces.
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
    }
    void init()
    {
        m_home = std::make_unique<TestHome>();
        // Creates the launcher folders, the runtime store among them, inside the new home; single
        // runtime folders are still absent.
        QVERIFY(Paths::ensureLauncherDirs());
    }
    void cleanup()
    {
        m_home.reset();
        // findExecutable may force Windows; resetting here keeps later tests on the real platform.
        Platform::resetForced();
    }

    // Leading dots are dropped, blanks, colons and both slash kinds become '_', letters in the BMP
    // stay, and a character outside it becomes two underscores, one per UTF-16 unit. For "../a\\b"
    // the leading ".." goes, leaving "/a\\b", which gives "_a_b". An id of dots only, like an
    // empty one, leaves nothing.
    void sanitize_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "temurin-21.0.2_13" << "temurin-21.0.2_13";
        QTest::newRow("leading dots") << "..hidden" << "hidden";
        QTest::newRow("blank and colon") << "mojang:java runtime" << "mojang_java_runtime";
        QTest::newRow("separators") << "../a\\b" << "_a_b";
        QTest::newRow("cyrillic stays") << QString::fromUtf8("ява-17") << QString::fromUtf8("ява-17");
        QTest::newRow("outside the BMP") << QString::fromUtf8("j\xF0\x9F\x98\x80") << "j__";
        QTest::newRow("dots only") << "..." << "";
        QTest::newRow("empty") << "" << "";
    }
    void sanitize()
    {
        QFETCH(QString, id);
        QFETCH(QString, folder);
        QCOMPARE(sanitizeRuntimeId(id), folder);
        // An id with nothing left after sanitising has no folder at all, so managedRuntimeDir
        // returns an empty string instead of the store folder itself.
        QCOMPARE(managedRuntimeDir(id), folder.isEmpty() ? QString() : Paths::javaRuntimesDir() + "/" + folder);
    }

    void recordRoundTrip()
    {
        const ManagedJavaRuntime written = install("mojang:java-runtime-gamma", 17, "17.0.8");
        const QString dir = managedRuntimeDir(written.id);
        QCOMPARE(dir, Paths::javaRuntimesDir() + "/mojang_java-runtime-gamma");
        const QByteArray raw = readFile(dir + "/runtime.json");
        // The record is written as compact JSON on one line.
        QVERIFY(!raw.contains('\n'));
        const QJsonObject stored = QJsonDocument::fromJson(raw).object();
        // QJsonObject keeps its keys sorted, so this checks that exactly these six members are
        // stored.
        QCOMPARE(stored.keys(), (QStringList{"id", "javaPath", "kind", "major", "size", "version"}));
        QCOMPARE(stored["id"].toString(), written.id);
        // The stored javaPath is relative to the runtime folder, while the record read back
        // carries the absolute path compared below.
        QCOMPARE(stored["javaPath"].toString(), "jdk/bin/" + Platform::javaExecutableName());

        const auto read = readManagedRuntime(written.id);
        QVERIFY(read);
        QCOMPARE(read->id, written.id);
        QCOMPARE(read->kind, QString("jdk"));
        QCOMPARE(read->major, 17);
        QCOMPARE(read->version, QString("17.0.8"));
        QCOMPARE(read->javaPath, written.javaPath);
        QCOMPARE(read->size, qint64(1234));
        // Stored under its sanitised folder, but only the real id reads it, and the list (which
        // reads by folder name) leaves it out.
        QVERIFY(!readManagedRuntime("mojang_java-runtime-gamma"));
        QVERIFY(listManagedRuntimes().isEmpty());

        // Without its executable the record no longer reads back, although runtime.json is still
        // there.
        QFile::remove(written.javaPath);
        QVERIFY(!readManagedRuntime(written.id));
    }

    void listingOrder()
    {
        // Five records with three majors, plus a broken one and a folder whose runtime.json is not
        // JSON.
        install("a8", 8, "8u402");
        install("b21", 21, "21.0.2");
        install("c17", 17, "17.0.10");
        install("d17", 17, "17.0.9");
        install("e-gone", 21, "21.9");
        QFile::remove(managedRuntimeDir("e-gone") + "/jdk/bin/" + Platform::javaExecutableName());
        writeFile(Paths::javaRuntimesDir() + "/junk/runtime.json", "not json");
        // Majors come out descending; the two 17 records come out as 17.0.9 before 17.0.10,
        // "e-gone" is left out because its executable was removed, and "junk" because its record
        // does not parse.
        QCOMPARE(versions(listManagedRuntimes()), (QStringList{"21.0.2", "17.0.9", "17.0.10", "8u402"}));
    }

    void unusableIds()
    {
        QString error;
        // ".." sanitises to nothing, so it names no folder and reads as absent.
        QVERIFY(!readManagedRuntime(".."));
        QVERIFY(!writeManagedRuntime({"..", "jdk", 17, "17", "/x/bin/java", 0}, &error));
        QCOMPARE(error, Localization::tr("java.error.invalidRuntimeId"));
        error.clear();
        // An empty id is refused the same way as "..".
        QVERIFY(!removeManagedRuntime("", &error));
        QCOMPARE(error, Localization::tr("java.error.invalidRuntimeId"));
        // The refused removal of an empty id must leave the store folder itself in place.
        QVERIFY(QFileInfo(Paths::javaRuntimesDir()).isDir());
    }

    void writeIntoMissingFolder()
    {
        QString error;
        // "absent" was never installed, so its folder is missing and runtime.json cannot be
        // created; the message names that file with native separators.
        QVERIFY(!writeManagedRuntime({"absent", "jdk", 17, "17", "/x/bin/java", 0}, &error));
        QCOMPARE(error, Localization::tr("java.error.writeFailed")
                            .arg(QDir::toNativeSeparators(managedRuntimeDir("absent") + "/runtime.json")));
    }

    void removal()
    {
        install("keep", 17, "17");
        install("drop", 21, "21");
        QString error;
        QVERIFY2(removeManagedRuntime("drop", &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(managedRuntimeDir("drop")));
        QVERIFY(readManagedRuntime("keep"));
        // Removing a runtime that is not there counts as success.
        QVERIFY(removeManagedRuntime("never-installed", &error));
    }

    // In each of the first two rows the shallower bin folder wins; a java.exe counts only inside a
    // folder named "bin"; on Windows the file name is compared without case but the folder name
    // with case; elsewhere only "java" counts.
    void findExecutable_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bin wins over x/y/bin") << true << QStringList{"x/y/bin/java.exe", "bin/java.exe"} << "bin/java.exe";
        QTest::newRow("jdk bin wins over jre bin") << true << QStringList{"jdk-21/jre/bin/java.exe", "jdk-21/bin/java.exe"} << "jdk-21/bin/java.exe";
        QTest::newRow("only jre and lib") << true << QStringList{"jre/java.exe", "lib/java.exe"} << "";
        QTest::newRow("name case ignored") << true << QStringList{"bin/JAVA.EXE"} << "bin/JAVA.EXE";
        QTest::newRow("folder case counts") << true << QStringList{"BIN/java.exe"} << "";
        QTest::newRow("linux name") << false << QStringList{"jdk/bin/java", "jdk/bin/java.exe"} << "jdk/bin/java";
    }
    void findExecutable()
    {
        QFETCH(bool, windows);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        // Makes the lookup expect java.exe with Windows name rules; cleanup() undoes it for the
        // next row.
        if (windows)
            Platform::force(Platform::Os::Windows, "x86_64");
        const QString root = m_home->path() + "/rt";
        for (const QString &f : files)
            QVERIFY(writeFile(root + "/" + f, "x"));
        QCOMPARE(findJavaExeUnder(root), expected.isEmpty() ? QString() : root + "/" + expected);
        // A missing folder and an empty path both give an empty result.
        QCOMPARE(findJavaExeUnder(root + "/missing"), QString());
        QCOMPARE(findJavaExeUnder(QString()), QString());
    }

    void kinds()
    {
        // Each kind with its stored name and the key of its label.
        const struct { JavaKind kind; const char *name; const char *key; } table[] = {
            {JavaKind::Java, "java", "common.java.kind.java"},
            {JavaKind::Jdk, "jdk", "common.java.kind.jdk"},
            {JavaKind::Jre, "jre", "common.java.kind.jre"}};
        for (const auto &row : table) {
            QCOMPARE(javaKindName(row.kind), QString(row.name));
            QCOMPARE(javaKindLabel(row.kind), Localization::tr(row.key));
            QCOMPARE(parseJavaKind(row.name), std::optional<JavaKind>(row.kind));
        }
        // An out-of-range kind still gets the name "jdk" but no label.
        QCOMPARE(javaKindName(JavaKind(7)), QString("jdk"));
        QVERIFY(javaKindLabel(JavaKind(7)).isEmpty());
        // Parsing compares names with case and refuses an empty one.
        QVERIFY(!parseJavaKind("JDK"));
        QVERIFY(!parseJavaKind(""));
    }
};

QTEST_GUILESS_MAIN(TestManagedRuntimes)
#include "tst_managedruntimes.moc"
