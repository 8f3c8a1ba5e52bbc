/*
 * Checks the Platform layer with Qt Test: values that depend on the operating system and
 * processor, starting a program, flushing and replacing files, reading Windows entry kinds,
 * deletion errors and link data from raw inputs, the volume's clock, mounts and tree walks.
 * Several tests are data-driven: each *_data slot adds columns and rows, and the slot of the same
 * name fetches one row per run and compares with QTEST or QCOMPARE. Tests that force an operating
 * system rely on cleanup resetting it after every test function. The clock, mount and link tests
 * touch the real file system and run only on Linux or POSIX systems, skipping elsewhere.
 */
#include "core/platform.h"
#include "core/records.h"
#include "clockshift.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#if defined(Q_OS_LINUX)
#include <sched.h>
#include <sys/mount.h>
#endif

// Qt Test runs each private slot as a test function; a slot named X_data supplies the rows for the
// slot X, which runs once per row.
class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function, so a forced system from values or windowsVendorFolders never
    // reaches a later test such as nativeIsThisMachine, which expects this machine's own values.
    void cleanup() { Platform::resetForced(); }

    // Each row pairs a forced system and processor name with every value expected from it; the os
    // column holds the enum as int so one column type covers both systems.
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
        // For Windows the platform key carries the processor (windows-x64, windows-arm64,
        // windows-x86), while the runtime column maps arm64 to aarch64 and i386 to x86.
        QTest::newRow("windows x64") << win << "x86_64" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x64" << "windows" << "x64";
        QTest::newRow("windows arm64") << win << "arm64" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-arm64" << "windows" << "aarch64";
        QTest::newRow("windows x86") << win << "i386" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x86" << "windows" << "x86";
        // Processors with no key of their own (arm, riscv64) fall back to windows-x64 for the
        // platform key, while the runtime architecture passes the name through unchanged.
        QTest::newRow("windows arm") << win << "arm" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x64" << "windows" << "arm";
        QTest::newRow("windows riscv") << win << "riscv64" << "windows" << ";" << "java.exe" << "javaw.exe" << "windows-x64" << "windows" << "riscv64";
        // On Linux there is no windowless launcher, so javaw is empty; x86_64 gives the bare key
        // linux and only i386 gets a suffix, linux-i386.
        QTest::newRow("linux x64") << lin << "x86_64" << "linux" << ":" << "java" << "" << "linux" << "linux" << "x64";
        QTest::newRow("linux i386") << lin << "i386" << "linux" << ":" << "java" << "" << "linux-i386" << "linux" << "x86";
    }
    void values()
    {
        QFETCH(int, os);
        QFETCH(QString, arch);
        // Forcing with the fetched arch makes cpuArchitecture report that name, so the arch column
        // doubles as its own expected value.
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

    // Runs after cleanup has reset any forced values, so on Linux it sees the real system; on
    // other systems it has no checks and passes empty.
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
        // The three variables are saved and restored before any comparison, because a failing
        // QCOMPARE returns at once and would otherwise leave the process environment changed for
        // later tests.
        const QByteArray saved[] = {qgetenv("ProgramFiles"), qgetenv("ProgramFiles(x86)"), qgetenv("ProgramW6432")};
        qputenv("ProgramFiles", "C:\\Program Files");
        // An empty ProgramFiles(x86) stands for a missing root; ProgramW6432 is set to the same
        // folder as ProgramFiles so the same root appears twice.
        qputenv("ProgramFiles(x86)", "");
        qputenv("ProgramW6432", "C:\\Program Files");
        const QStringList folders = Platform::javaVendorFolders();
        qputenv("ProgramFiles", saved[0]);
        qputenv("ProgramFiles(x86)", saved[1]);
        qputenv("ProgramW6432", saved[2]);

        // Ten folders per root: indices 0 to 9 come from ProgramFiles and 10 to 19 from
        // ProgramW6432, so index 9 is the first root's last entry and index 10 starts the list
        // again with Java. Backslashes come back as forward slashes.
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
        // If a shell interpreted this name, the `touch injected` part would create a file named
        // injected in the folder, which the check below rules out.
        const QString program = dir.filePath("setup; touch injected $(id).sh");
        // The script writes the marker only when it actually runs, so the marker's existence
        // proves the program was started under its literal name.
        QVERIFY(writeFile(program, "#!/bin/sh\necho ok > \"" + marker.toUtf8() + "\"\n"));
        // As downloaded: no execute bit yet.
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        QVERIFY2(Platform::startProgram(program, &error), qPrintable(error));
        QElapsedTimer timer;
        timer.start();
        // The program is started without waiting for it, so the test polls for the marker every 20
        // ms for at most 30 seconds.
        while (!QFileInfo::exists(marker) && timer.elapsed() < 30000)
            QTest::qWait(20);
        QVERIFY(QFileInfo::exists(marker));
        QVERIFY(!QFileInfo::exists(dir.filePath("injected")));
        // A path that does not exist must fail and fill in the error text rather than leave it
        // empty.
        QVERIFY(!Platform::startProgram(dir.filePath("absent"), &error));
        QVERIFY(!error.isEmpty());
    }

    void recordDefaults()
    {
        // Default-constructed records: an AuthResult with no flags set, no error and an invalid
        // expiry, and a LaunchRequest with 512 to 4096 MB of memory, no window size and no Java
        // path.
        const AuthResult auth;
        QVERIFY(!auth.ok && !auth.twoFactorRequired && !auth.noGameProfile);
        QVERIFY(auth.error.isEmpty() && !auth.expiresAt.isValid());
        const LaunchRequest request;
        QCOMPARE(request.minMemoryMb, 512);
        QCOMPARE(request.maxMemoryMb, 4096);
        QCOMPARE(request.windowWidth, 0);
        QCOMPARE(request.windowHeight, 0);
        QVERIFY(!request.fullscreen && request.javaPath.isEmpty());
        // The launcher name, version and injector server default to fixed strings that launch
        // requests carry unless set.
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
        // handle() gives the descriptor of the still-open writing QFile, so the flush goes through
        // the handle that wrote the bytes, after QFile's own buffer has been flushed.
        QVERIFY(Platform::flushToDisk(file.handle()));
        file.close();
        // -1 is never a valid descriptor, so flushToDisk must report failure for it.
        QVERIFY(!Platform::flushToDisk(-1));

        // A missing source must fail and leave the target holding its old contents.
        QVERIFY(!Platform::replaceFile(dir.filePath("missing"), target));
        QCOMPARE(readFile(target), QByteArray("old"));
        QVERIFY(Platform::replaceFile(fresh, target));
        QCOMPARE(readFile(target), QByteArray("new"));
        // The source name is gone after a successful replacement: the file is moved onto the
        // target, not copied.
        QVERIFY(!QFileInfo::exists(fresh));
    }

    // Windows entries by attributes and reparse tag: only a symbolic link and a junction are
    // links; a cloud placeholder or a deduplicated file is the file (or folder) it stands for.
    void windowsEntryKinds_data()
    {
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<quint32>("tag");
        QTest::addColumn<int>("kind");
        // Windows file attribute bits as named: directory, archive, device, reparse point, and
        // recall on data access.
        const quint32 dir = 0x10, archive = 0x20, device = 0x40, reparse = 0x400, recall = 0x400000;
        const int file = Platform::FileStatus::File, folder = Platform::FileStatus::Folder,
                  link = Platform::FileStatus::Link, other = Platform::FileStatus::Other;
        QTest::newRow("plain file") << archive << 0u << file;
        QTest::newRow("folder") << dir << 0u << folder;
        // Symbolic links count as Link whether they point at a file or a folder: the reparse tag
        // decides, not the directory bit.
        QTest::newRow("symbolic link to a file") << (archive | reparse) << 0xA000000Cu << link;
        QTest::newRow("symbolic link to a folder") << (dir | reparse) << 0xA000000Cu << link;
        QTest::newRow("junction") << (dir | reparse) << 0xA0000003u << link;
        QTest::newRow("deduplicated file") << (archive | reparse) << 0x80000013u << file;
        QTest::newRow("cloud placeholder file") << (archive | reparse | recall) << 0x9000001Au << file;
        QTest::newRow("cloud placeholder folder") << (dir | reparse) << 0x9000701Au << folder;
        QTest::newRow("app execution alias") << (archive | reparse) << 0x8000001Bu << file;
        QTest::newRow("WSL link") << (archive | reparse) << 0xA000001Du << link;
        QTest::newRow("another name surrogate, on a file") << (archive | reparse) << 0x2000ABCDu << link;
        QTest::newRow("another name surrogate, on a folder") << (dir | reparse) << 0xE0000042u << link;
        // A link tag counts only together with the reparse attribute; without it the entry is
        // judged by its directory bit alone.
        QTest::newRow("link tag without the reparse attribute") << archive << 0xA000000Cu << file;
        QTest::newRow("name surrogate without the reparse attribute") << dir << 0x2000ABCDu << folder;
        // Neither the directory nor the archive bit is set here, so the entry is neither a file
        // nor a folder and comes back as Other.
        QTest::newRow("device") << device << 0u << other;
    }
    void windowsEntryKinds()
    {
        QFETCH(quint32, attributes);
        QFETCH(quint32, tag);
        QTEST(int(Platform::kindOfWindowsEntry(attributes, tag)), "kind");
    }

    // What a deletion on Windows does after its first try with the extended disposition: a volume
    // that does not know that form gets the classic one; any other error is the deletion's answer.
    void windowsDeleteFallback_data()
    {
        QTest::addColumn<quint32>("error");
        QTest::addColumn<int>("next");
        // The three answers after the first extended try: stop because it worked, retry with the
        // classic disposition, or give up with this error.
        const int done = int(Platform::WindowsDeleteNext::Done), classic = int(Platform::WindowsDeleteNext::TryClassic),
                  fail = int(Platform::WindowsDeleteNext::Fail);
        QTest::newRow("deleted") << 0u << done;
        // These five codes (invalid function, not supported, invalid parameter, not implemented,
        // invalid level) mean the volume or system does not know the extended form, so the classic
        // one is tried.
        QTest::newRow("invalid function (FAT)") << 1u << classic;
        QTest::newRow("not supported (a network share)") << 50u << classic;
        QTest::newRow("invalid parameter") << 87u << classic;
        QTest::newRow("call not implemented") << 120u << classic;
        QTest::newRow("invalid level (an older system)") << 124u << classic;
        // Access denied, sharing violation, folder not empty and file not found are real answers
        // about the file; trying the classic form again would not change them.
        QTest::newRow("access denied") << 5u << fail;
        QTest::newRow("sharing violation") << 32u << fail;
        QTest::newRow("folder not empty") << 145u << fail;
        QTest::newRow("file not found") << 2u << fail;
    }
    void windowsDeleteFallback()
    {
        QFETCH(quint32, error);
        QTEST(int(Platform::windowsDeleteAfter(error)), "next");
    }

    // A link's text from the reparse data the system returns: the name as the user sees it.
    void windowsLinkTexts_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        // tag, then substitute and print names (offsets and lengths in bytes from the path buffer),
        // a symbolic link's flags, the names themselves.
        const auto reparse = [](quint32 tag, const QString &substitute, const QString &print, int cut = 0) {
            QByteArray names;
            names.append(reinterpret_cast<const char *>(substitute.utf16()), substitute.size() * 2);
            names.append(reinterpret_cast<const char *>(print.utf16()), print.size() * 2);
            QByteArray data;
            const auto put16 = [&](quint16 v) { data.append(char(v & 0xff)).append(char(v >> 8)); };
            const auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
            const bool symlink = tag == 0xA000000C;
            put32(tag);
            // The data length counts the header fields after it: 8 bytes of offsets and lengths
            // plus 4 bytes of flags for a symbolic link, plus the names. For "..\options.txt"
            // twice, 14 chars each, names are 56 bytes and the length is 68.
            put16(quint16((symlink ? 12 : 8) + names.size()));
            put16(0);
            put16(0);
            put16(quint16(substitute.size() * 2));
            put16(quint16(substitute.size() * 2));
            put16(quint16(print.size() * 2));
            if (symlink)
                put32(substitute.startsWith(QLatin1String("\\??\\")) ? 0 : 1);
            data.append(names);
            data.chop(cut);
            return data;
        };
        QTest::newRow("relative symbolic link")
            << reparse(0xA000000C, QStringLiteral("..\\options.txt"), QStringLiteral("..\\options.txt"))
            << QStringLiteral("../options.txt");
        QTest::newRow("absolute symbolic link, no print name")
            << reparse(0xA000000C, QStringLiteral("\\??\\C:\\Games\\Мир"), QString()) << QStringLiteral("C:/Games/Мир");
        QTest::newRow("junction") << reparse(0xA0000003, QStringLiteral("\\??\\D:\\saves"), QStringLiteral("D:\\saves"))
                                  << QStringLiteral("D:/saves");
        QTest::newRow("junction to a share")
            << reparse(0xA0000003, QStringLiteral("\\??\\UNC\\host\\share"), QString()) << QStringLiteral("//host/share");
        // A tag that is neither a symbolic link nor a junction yields no text even though its
        // names are readable.
        QTest::newRow("deduplicated file") << reparse(0x80000013, QStringLiteral("x"), QStringLiteral("x")) << QString();
        // Names are 12 bytes and the length field says 24, but cutting 2 bytes drops the last
        // character of the print name, so the buffer is shorter than it claims and the result must
        // be empty.
        QTest::newRow("cut short") << reparse(0xA000000C, QStringLiteral("a\\b"), QStringLiteral("a\\b"), 2) << QString();
        QTest::newRow("nothing") << QByteArray() << QString();
    }
    void windowsLinkTexts()
    {
        QFETCH(QByteArray, data);
        QTEST(Platform::windowsLinkText(data), "text");
    }

    // The moment of a volume lies between the change times of a file written there before it and
    // of one written after it, whatever this process's clock says; the probe leaves nothing in the
    // folder, and the grain of a volume with nanosecond times is the coarse clock's, well below a
    // second. Rows: the process's clock as it is, a day ahead, a day behind.
    void volumeNowIsTheVolumesClock_data()
    {
        // Offset in milliseconds applied to this process's clock; 86400000 is one day.
        QTest::addColumn<qint64>("shiftMs");
        QTest::newRow("clocks agree") << qint64(0);
        QTest::newRow("process clock a day ahead") << qint64(86400000);
        QTest::newRow("process clock a day behind") << qint64(-86400000);
    }
    void volumeNowIsTheVolumesClock()
    {
#if defined(Q_OS_LINUX)
        QFETCH(qint64, shiftMs);
        QTemporaryDir dir;
        const QString before = dir.filePath(QStringLiteral("before.txt"));
        const QString after = dir.filePath(QStringLiteral("after.txt"));
        QVERIFY(writeFile(before, "before"));
        // -1 starting values make sure the checks below fail if volumeNow leaves them untouched.
        qint64 now = -1;
        qint64 grain = -1;
        {
            // The block ends the ClockShift's lifetime right after volumeNow, so after.txt is
            // written under the process's normal clock.
            ClockShift shifted(shiftMs);
            now = Platform::volumeNow(dir.path(), &grain);
        }
        QVERIFY(writeFile(after, "after"));
        // before.txt was written earlier and after.txt later, so the volume's moment must lie
        // between their change times no matter how far the process clock was moved.
        QVERIFY(now >= Platform::fileStatus(before).changedNs);
        QVERIFY(now <= Platform::fileStatus(after).changedNs);
        // The grain is in nanoseconds, so it must be positive and below one second (1000000000).
        QVERIFY(grain > 0 && grain < 1000000000LL);
        // Only the two files the test wrote remain: the probe behind volumeNow left no file of its
        // own in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("after.txt"), QStringLiteral("before.txt")}));
        // A folder that does not exist gives -1.
        QCOMPARE(Platform::volumeNow(dir.filePath(QStringLiteral("missing")), &grain), qint64(-1));
#else
        QSKIP("the process's clock is moved on Linux only");
#endif
    }
    // The volumes mounted below a folder: each under its mount point relative to the folder (a
    // blank in its name, which the mount table escapes, included), none beside the folder; the
    // walk reads the same identity for the folder at that mount point; and the same folder
    // mounted there again is another mount, with another identity.
    void mountsBelowAFolder()
    {
#if defined(Q_OS_LINUX)
        // A private mount namespace, with / made recursively private, keeps the bind mounts below
        // inside this process and stops them spreading to the rest of the system.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("this process may not make a mount namespace of its own");
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("game"));
        const QString source = root.filePath(QStringLiteral("drive"));
        const QString beside = root.filePath(QStringLiteral("beside"));
        // The blank in My Drive checks that the escaping the mount table applies to a blank is
        // undone when it is read.
        const QString at = QStringLiteral("saves/My Drive");
        const QByteArray point = QFile::encodeName(folder + QLatin1Char('/') + at);
        QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + at) && QDir().mkpath(source) && QDir().mkpath(beside));
        QVERIFY(writeFile(source + QStringLiteral("/level.dat"), "a world"));
        const auto bind = [&](const QByteArray &target) {
            return ::mount(QFile::encodeName(source).constData(), target.constData(), nullptr, MS_BIND, nullptr) == 0;
        };
        // beside gets a mount too, so the test can show that a mount next to the folder is not
        // reported.
        if (!bind(point) || !bind(QFile::encodeName(beside)))
            QSKIP("no bind mounts here");
        // The destructor detaches both mount points on every way out of the test, including an
        // early return from a failed comparison.
        struct Unmount {
            QList<QByteArray> points;
            ~Unmount()
            {
                for (const QByteArray &p : points)
                    ::umount2(p.constData(), MNT_DETACH);
            }
        } unmount{{point, QFile::encodeName(beside)}};
        // Only the mount below the folder is listed, under its path relative to the folder; the
        // one at beside is outside it.
        const QList<Platform::MountPoint> first = Platform::mountedBelow(folder);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().at, at);
        QVERIFY(!first.first().mount.isEmpty());
        QString walked;
        QString walkedRoot;
        // The file callback keeps every entry; the folder callback records the mount identity
        // reported for the mount point and for the walk's root, whose relative path is empty.
        Platform::walkTree(folder, {}, [](const QString &, const Platform::FileStatus &) { return Platform::WalkStep::Keep; },
                           false, [&](const QString &relative, const Platform::FolderStatus &status) {
            if (relative == at)
                walked = status.mount;
            else if (relative.isEmpty())
                walkedRoot = status.mount;
        });
        QCOMPARE(walked, first.first().mount);
        // The walk's root lies on the volume holding the temporary folder, so its identity must
        // differ from the bind mount's.
        QVERIFY(!walkedRoot.isEmpty() && walkedRoot != walked);
        // A plain unmount, not detached, must succeed; afterwards nothing is mounted below the
        // folder.
        QCOMPARE(::umount2(point.constData(), 0), 0);
        QCOMPARE(Platform::mountedBelow(folder).size(), 0);
        // The same source is bound to the same point again; it must count as a new mount with a
        // different identity.
        QVERIFY(bind(point));
        const QList<Platform::MountPoint> again = Platform::mountedBelow(folder);
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first().at, at);
        QVERIFY(again.first().mount != first.first().mount);
#else
        QSKIP("the mount table is read on Linux only");
#endif
    }

    // A walk of one folder below the root reaches it through folders only, never through a
    // link: a link at its place (or on the way), a file or nothing there is absent and nothing
    // is walked. It hears the folder and each folder below it, with its status as it stands, and
    // keeps out of one it is told to; the root itself is walked with its skipped names left out.
    void walkBelowOneFolder_data()
    {
        QTest::addColumn<QString>("folder");
        // The folder named here is the one the folder callback refuses to enter; "-" matches no
        // folder, so nothing is kept out.
        QTest::addColumn<QString>("keepOut");   // a folder `seen` answers false for ("-": none)
        QTest::addColumn<QStringList>("visited");
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<bool>("absent");
        // Entries below a, relative to the root. a/lb is a link to b and is listed as an entry,
        // never entered, so y.txt is reached only through a/b.
        const QStringList inA{QStringLiteral("a/b/y.txt"), QStringLiteral("a/lb"), QStringLiteral("a/x.txt")};
        QTest::newRow("a folder") << QStringLiteral("a") << QStringLiteral("-") << inA
                                  << QStringList{QStringLiteral("a"), QStringLiteral("a/b")} << false;
        QTest::newRow("kept out of a folder below")
            << QStringLiteral("a") << QStringLiteral("a/b") << QStringList{QStringLiteral("a/lb"), QStringLiteral("a/x.txt")}
            << QStringList{QStringLiteral("a"), QStringLiteral("a/b")} << false;
        // Walking the root lists the top-level link and everything in a, but not c.txt, which is
        // passed as a skipped name; the root itself is heard with an empty path.
        QTest::newRow("the root") << QString() << QStringLiteral("-")
                                  << (QStringList{QStringLiteral("link")} + inA)
                                  << QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/b")} << false;
        // Each of these names is a link, runs through a link, is a file or does not exist, so the
        // walk reports absent and calls neither callback.
        QTest::newRow("a link to a folder") << QStringLiteral("link") << QStringLiteral("-") << QStringList() << QStringList() << true;
        QTest::newRow("a link on the way") << QStringLiteral("a/lb/deeper") << QStringLiteral("-") << QStringList() << QStringList() << true;
        QTest::newRow("a file") << QStringLiteral("c.txt") << QStringLiteral("-") << QStringList() << QStringList() << true;
        QTest::newRow("nothing") << QStringLiteral("a/missing") << QStringLiteral("-") << QStringList() << QStringList() << true;
    }
    void walkBelowOneFolder()
    {
#if defined(Q_OS_UNIX)
        QFETCH(QString, folder);
        QFETCH(QString, keepOut);
        QFETCH(QStringList, visited);
        QFETCH(QStringList, heard);
        QFETCH(bool, absent);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(writeFile(root + QStringLiteral("/a/x.txt"), "x") && writeFile(root + QStringLiteral("/a/b/y.txt"), "y")
                && writeFile(root + QStringLiteral("/c.txt"), "c"));
        // Relative link targets: link points at a from the root, and a/lb points at b inside a.
        QVERIFY(QFile::link(QStringLiteral("a"), root + QStringLiteral("/link"))
                && QFile::link(QStringLiteral("b"), root + QStringLiteral("/a/lb")));
        QStringList gotVisited;
        QStringList gotHeard;
        // Arguments: the root, the folder below it to start from, names to skip, a callback per
        // entry visited and one per folder heard, whose answer says whether to go inside.
        const Platform::WalkResult walked = Platform::walkBelow(
            root, folder, {QStringLiteral("c.txt")},
            [&](const QString &rel, const Platform::FileStatus &) {
                gotVisited.append(rel);
                return Platform::WalkStep::Keep;
            },
            [&](const QString &rel, const Platform::FileStatus &status) {
                gotHeard.append(rel);
                const QString path = rel.isEmpty() ? root : root + QLatin1Char('/') + rel;
                // The status the walk passes must equal a fresh fileStatus of the same path; any
                // difference adds a marker entry so the heard comparison fails.
                if (status != Platform::fileStatus(path))
                    gotHeard.append(QStringLiteral("(another status for %1)").arg(rel));
                return rel != keepOut;
            });
        // Both sides are sorted so that only which entries appear is compared, not the order the
        // walk took.
        gotVisited.sort();
        gotHeard.sort();
        visited.sort();
        QCOMPARE(gotVisited, visited);
        QCOMPARE(gotHeard, heard);
        QCOMPARE(walked.absent, absent);
        // Every row expects no unreadable entries; any would mean the walk failed to read part of
        // the tree.
        QCOMPARE(walked.unreadable, QStringList());
#else
        QSKIP("links of this kind are made on POSIX systems only");
#endif
    }
};

// Runs the tests under a QCoreApplication without a GUI; the included moc file carries the
// meta-object code that Q_OBJECT needs for the slots.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
