#include "core/platform.h"
#include "core/records.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Platform::resetForced(); }

    void values_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("osKey");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("java");
        QTest::addColumn<QString>("javaw");
        QTest::addColumn<QString>("mojangKey");
        QTest::addColumn<QString>("adoptiumOs");
        QTest::addColumn<QString>("adoptiumArch");
        const int win = int(Platform::Os::Windows), lin = int(Platform::Os::Linux);
        QTest::newRow("windows x64") << win << "x86_64" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x64" << "windows" << "x64";
        QTest::newRow("windows arm64") << win << "arm64" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-arm64" << "windows" << "aarch64";
        QTest::newRow("windows x86") << win << "i386" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x86" << "windows" << "x86";
        QTest::newRow("windows arm") << win << "arm" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x64" << "windows" << "arm";
        QTest::newRow("windows riscv") << win << "riscv64" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x64" << "windows" << "riscv64";
        QTest::newRow("linux x64") << lin << "x86_64" << "linux" << ":" << "java" << "" << "linux" << "linux" << "x64";
        QTest::newRow("linux i386") << lin << "i386" << "linux" << ":" << "java" << "" << "linux-i386" << "linux" << "x86";
    }
    void values()
    {
        QFETCH(int, os);
        QFETCH(QString, arch);
        Platform::force(Platform::Os(os), arch);
        QTEST(Platform::osKey(), "osKey");
        QTEST(Platform::cpuArchitecture(), "arch");
        QTEST(Platform::classPathSeparator(), "separator");
        QTEST(Platform::javaExecutableName(), "java");
        QTEST(Platform::windowlessJavaName(), "javaw");
        QTEST(Platform::mojangPlatformKey(), "mojangKey");
        QTEST(Platform::adoptiumOs(), "adoptiumOs");
        QTEST(Platform::adoptiumArchitecture(), "adoptiumArch");
    }

    void nativeIsThisMachine()
    {
#ifdef Q_OS_LINUX
        QCOMPARE(Platform::osKey(), QStringLiteral("linux"));
        QCOMPARE(Platform::javaExecutableName(), QStringLiteral("java"));
        QVERIFY(Platform::javaVendorFolders().contains("/usr/lib/jvm"));
#endif
    }

    void windowsVendorFolders()
    {
        Platform::force(Platform::Os::Windows);
        const QByteArray saved[] = {qgetenv("ProgramFiles"), qgetenv("ProgramFiles(x86)"), qgetenv("ProgramW6432")};
        qputenv("ProgramFiles", "C:\\Program Files");
        qputenv("ProgramFiles(x86)", "");
        qputenv("ProgramW6432", "C:\\Program Files");
        const QStringList folders = Platform::javaVendorFolders();
        qputenv("ProgramFiles", saved[0]);
        qputenv("ProgramFiles(x86)", saved[1]);
        qputenv("ProgramW6432", saved[2]);

        QCOMPARE(folders.size(), 20); // the empty root is skipped, a shared root yields twice
        QCOMPARE(folders.first(), QStringLiteral("C:/Program Files/Java"));
        QCOMPARE(folders.at(1), QStringLiteral("C:/Program Files/Eclipse Adoptium"));
        QCOMPARE(folders.at(9), QStringLiteral("C:/Program Files/Android/Android Studio/jbr"));
        QCOMPARE(folders.at(10), QStringLiteral("C:/Program Files/Java"));
    }

    void startProgramRunsWithoutShell()
    {
        // A file name full of shell syntax must be run as itself, never interpreted.
        QTemporaryDir dir;
        const QString marker = dir.filePath("ran");
        const QString program = dir.filePath("setup; touch injected $(id).sh");
        QVERIFY(writeFile(program, "#!/bin/sh\necho ok > \"" + marker.toUtf8() + "\"\n"));
        // As downloaded: no execute bit yet.
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        QVERIFY2(Platform::startProgram(program, &error), qPrintable(error));
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(marker) && timer.elapsed() < 5000)
            QTest::qWait(20);
        QVERIFY(QFileInfo::exists(marker));
        QVERIFY(!QFileInfo::exists(dir.filePath("injected")));
        QVERIFY(!Platform::startProgram(dir.filePath("absent"), &error));
        QVERIFY(!error.isEmpty());
    }

    void recordDefaults()
    {
        const AuthResult auth;
        QVERIFY(!auth.ok && !auth.twoFactorRequired && !auth.noGameProfile);
        QVERIFY(auth.error.isEmpty() && !auth.expiresAt.isValid());
        const LaunchRequest request;
        QCOMPARE(request.minMemoryMb, 512);
        QCOMPARE(request.maxMemoryMb, 4096);
        QCOMPARE(request.windowWidth, 0);
        QCOMPARE(request.windowHeight, 0);
        QVERIFY(!request.fullscreen && request.javaPath.isEmpty());
        QCOMPARE(request.launcherName, QStringLiteral("Quillmarsh"));
        QCOMPARE(request.launcherVersion, QStringLiteral("1.1.1"));
        QCOMPARE(request.injectorServer, QStringLiteral("ely.by"));
    }
    // The file primitives on their own: a flush through a writing handle, and a replacement
    // that leaves the target as it was when it cannot be done.
    void fileFlushAndReplace()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        const QString fresh = dir.filePath("target.new");
        QVERIFY(writeFile(target, "old"));
        QFile file(fresh);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("new"), qint64(3));
        QVERIFY(file.flush());
        QVERIFY(Platform::flushToDisk(file.handle()));
        file.close();
        QVERIFY(!Platform::flushToDisk(-1));

        QVERIFY(!Platform::replaceFile(dir.filePath("missing"), target));
        QCOMPARE(readFile(target), QByteArray("old"));
        QVERIFY(Platform::replaceFile(fresh, target));
        QCOMPARE(readFile(target), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(fresh));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
