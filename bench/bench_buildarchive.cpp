// Benchmark of the build archive: archive + restore of a seeded game-directory tree (small
// configs, jars, region files; about 1 GB in 20,000 files by default) against `zip -1 -r` +
// `zip -1 -n <stored kinds> -r` (zip storing the kinds ours stores, for equal work) + `unzip`
// (and 7-Zip when installed) on the same tree and disk, in one run, plus the peak memory of
// archiving and restoring one 5 GiB file. Prints one table.
//
// Then the whole build switch as the launcher runs it (BuildSwitcher: build A saved and read
// back, build B's archive checked whole, the game folder cleared, B restored) against the same
// work done by the peers: `zip -1 -n` of A, `unzip -t` of A's zip and of B's, `unzip` of B;
// and once more with `rm -r` of A among the peers, since the clear's deletions cost what the file
// system makes them cost. With one big file instead of the tree it shows the switch's peak
// memory. QM_BENCH_STAGES=1 prints the switch's stages with their wall and processor times on
// stderr.
//
//   bench_buildarchive [work folder] [size MB] [files] [big file GiB, 5 by default]
//
// Every tool runs as its own child process so its wall time and peak memory are its own (the
// peak as GNU time reports it for that process alone).

#include "spawnargs.h"
#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "core/localization.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextStream>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Measure {
    bool ok = false;
    double seconds = 0;
    qint64 peakKb = 0;
};

// Runs a program to its end; wall time and the child's own peak resident size. The size the
// kernel reports for a spawned child also holds the pages of this process from before the
// exec, so the program runs under GNU time (a tiny process) and its figure is taken.
Measure runMeasured(const QStringList &program, const QString &workDir = QString())
{
    Measure m;
    QTemporaryFile peakFile;
    peakFile.open();
    QStringList argv = program;
    const bool timed = QFileInfo(QStringLiteral("/usr/bin/time")).isExecutable();
    if (timed)
        argv = QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"),
                           QStringLiteral("-o"), peakFile.fileName()} + program;
    QByteArray cwd = QDir::currentPath().toLocal8Bit();
    if (!workDir.isEmpty())
        QDir::setCurrent(workDir);
    SpawnArgs args(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args.program(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    QDir::setCurrent(QString::fromLocal8Bit(cwd));
    if (rc != 0)
        return m;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.peakKb = usage.ru_maxrss;
    if (timed) {
        QFile peak(peakFile.fileName());
        if (peak.open(QIODevice::ReadOnly))
            m.peakKb = peak.readAll().trimmed().split('\n').last().toLongLong();
    }
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// xorshift, so the tree is the same on every run.
struct Random {
    quint64 s;
    quint64 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    void fill(char *p, qint64 n)
    {
        for (qint64 i = 0; i < n; i += 8) {
            const quint64 v = next();
            memcpy(p + i, &v, size_t(qMin<qint64>(8, n - i)));
        }
    }
};

bool writeBytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Small text configs (compress well), jars (incompressible), region files (compressed chunks
// padded to sectors) — roughly the mix of a modded game directory.
qint64 makeTree(const QString &root, qint64 targetBytes, int files, quint64 seed = 0x9E3779B97F4A7C15ull)
{
    Random rnd{seed};
    const int jars = files * 15 / 100;
    const int regions = files * 5 / 100;
    const int configs = files - jars - regions;
    const qint64 configBytes = targetBytes * 6 / 100;
    const qint64 jarBytes = targetBytes * 34 / 100;
    const qint64 regionBytes = targetBytes - configBytes - jarBytes;
    qint64 total = 0;
    QByteArray words("option value true false 1024 minecraft:stone enabled render distance chunk ");
    for (int i = 0; i < configs; ++i) {
        const qint64 size = configBytes / configs;
        QByteArray text;
        text.reserve(int(size));
        while (text.size() < size)
            text += "key" + QByteArray::number(int(rnd.next() % 500)) + "=" + words.mid(int(rnd.next() % 60), 12) + "\n";
        text.truncate(int(size));
        writeBytes(root + QStringLiteral("/config/mod%1/settings-%2.toml").arg(i % 400).arg(i), text);
        total += size;
    }
    for (int i = 0; i < jars; ++i) {
        QByteArray data(int(jarBytes / jars), '\0');
        rnd.fill(data.data(), data.size());
        writeBytes(root + QStringLiteral("/mods/lib%1/mod-%2.jar").arg(i % 50).arg(i), data);
        total += data.size();
    }
    for (int i = 0; i < regions; ++i) {
        // A region file: an 8 KiB header, then chunks that are zlib data already, each padded
        // with zeros to whole 4 KiB sectors.
        QByteArray data(int(regionBytes / regions), '\0');
        rnd.fill(data.data(), 4096);
        for (qint64 at = 8192; at < data.size();) {
            const qint64 chunk = qMin<qint64>(1024 + qint64(rnd.next() % 12000), data.size() - at);
            rnd.fill(data.data() + at, chunk);
            at += (chunk + 4095) / 4096 * 4096;
        }
        writeBytes(root + QStringLiteral("/saves/World/region/r.%1.%2.mca").arg(i % 40).arg(i / 40), data);
        total += data.size();
    }
    return total;
}

// Reads a tree (or one file) through, so every side starts with it in the page cache.
qint64 warm(const QString &root)
{
    qint64 bytes = 0;
    QStringList paths;
    if (QFileInfo(root).isFile())
        paths << root;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    QByteArray buf(1 << 20, '\0');
    for (const QString &path : paths) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            while (qint64 n = f.read(buf.data(), buf.size()))
                if (n < 0)
                    break;
                else
                    bytes += n;
    }
    return bytes;
}

int childMode(const QStringList &args)
{
    Localization::instance()->load();
    BuildArchiveWorker worker;
    bool ok = false;
    QString error;
    QObject::connect(&worker, &BuildArchiveWorker::finished, [&](bool result, const QString &message) {
        ok = result;
        error = message;
    });
    if (args.at(1) == QLatin1String("--archive"))
        worker.archive(args.at(2), args.at(3), BuildStore::sharedEntries());
    else
        worker.restore(args.at(2), args.at(3), BuildStore::sharedEntries());
    if (!ok)
        fprintf(stderr, "%s\n", qPrintable(error));
    return ok ? 0 : 1;
}

// The whole switch from build 1 (the game folder's content) to build 2 (its stored archive), in
// the data root that QUILLMARSH_HOME names.
int switchMode(const QString &gameDir)
{
    Localization::instance()->load();
    BuildSwitcher switcher;
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&switcher, &BuildSwitcher::finished, &loop, [&](int) {
        ok = true;
        loop.quit();
    });
    QObject::connect(&switcher, &BuildSwitcher::failed, &loop, [&](int, const QString &message, bool) {
        fprintf(stderr, "%s\n", qPrintable(message));
        loop.quit();
    });
    QElapsedTimer stageClock;
    stageClock.start();
    if (qEnvironmentVariableIsSet("QM_BENCH_STAGES"))
        QObject::connect(&switcher, &BuildSwitcher::progressChanged, &loop, [&] {
            static QString last;
            if (switcher.status() != last) {
                last = switcher.status();
                // The processor time of the whole process (all its threads) so far.
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                const long long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL
                                        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
                fprintf(stderr, "%8lld ms %8lld cpu ms  %s\n", stageClock.elapsed(), cpuMs, qPrintable(last));
            }
        });
    switcher.switchBuild(1, QStringLiteral("A"), 2, QStringLiteral("B"), gameDir);
    loop.exec();
    return ok ? 0 : 1;
}

// Stores `tree` as build `id`'s archive, through the worker and the build store.
bool storeBuild(const QString &self, const QString &tree, int id, const QString &name)
{
    QDir().mkpath(Paths::buildDir(id));
    const QString temp = BuildStore::newTempArchivePath(id);
    if (!runMeasured({self, QStringLiteral("--archive"), tree, temp}).ok)
        return false;
    QString finalPath, error;
    return BuildStore::commitArchive(id, name, temp, &finalPath, &error);
}

const QString kStoredKinds = QStringLiteral(".jar:.zip:.png:.ogg:.mca");

struct SwitchRun {
    Measure ours;
    Measure zipA, testA, testB, unzipB;
    Measure removeA; // rm -r of a copy of A: the clear's share, which the listed peers leave out
    double peers() const { return zipA.seconds + testA.seconds + testB.seconds + unzipB.seconds; }
    qint64 peersPeakKb() const { return qMax(qMax(zipA.peakKb, testA.peakKb), qMax(testB.peakKb, unzipB.peakKb)); }
    bool ok() const { return ours.ok && zipA.ok && testA.ok && testB.ok && unzipB.ok && removeA.ok; }
};

// Game folder `gameA` holds build A; `treeB` is stored as build 2 first. Peers run on copies of
// the same trees and archives; the caches are warmed before each side.
SwitchRun benchSwitch(const QString &self, const QString &work, const QString &gameA, const QString &treeB)
{
    SwitchRun run;
    const QString home = work + QStringLiteral("/home");
    if (!storeBuild(self, treeB, 2, QStringLiteral("B")))
        return run;
    const QString archiveB = BuildStore::archivePathFor(2);
    QDir(treeB).removeRecursively();

    const QString zipA = work + QStringLiteral("/peer-a.zip");
    warm(gameA);
    run.zipA = runMeasured({QStringLiteral("zip"), QStringLiteral("-1"), QStringLiteral("-n"), kStoredKinds,
                            QStringLiteral("-r"), QStringLiteral("-q"), zipA, QStringLiteral(".")},
                           gameA);
    run.testA = runMeasured({QStringLiteral("unzip"), QStringLiteral("-t"), QStringLiteral("-q"), zipA});
    run.testB = runMeasured({QStringLiteral("unzip"), QStringLiteral("-t"), QStringLiteral("-q"), archiveB});
    const QString peerOut = work + QStringLiteral("/peer-b");
    QDir().mkpath(peerOut);
    run.unzipB = runMeasured({QStringLiteral("unzip"), QStringLiteral("-q"), archiveB, QStringLiteral("-d"), peerOut});
    QFile::remove(zipA);
    QDir(peerOut).removeRecursively();
    // Deleting files costs what the file system makes it cost (with online discard, more than
    // writing them): rm -r of a copy of A, its blocks on disk as A's are.
    const QString copyA = work + QStringLiteral("/peer-rm");
    runMeasured({QStringLiteral("cp"), QStringLiteral("-a"), gameA, copyA});
    ::sync();
    run.removeA = runMeasured({QStringLiteral("rm"), QStringLiteral("-r"), QStringLiteral("-f"), copyA});

    warm(gameA);
    warm(archiveB);
    ::sync();
    run.ours = runMeasured({self, QStringLiteral("--switch"), gameA});
    QDir(gameA).removeRecursively();
    QDir(home).removeRecursively();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && (args.at(1) == QLatin1String("--archive") || args.at(1) == QLatin1String("--restore")))
        return childMode(args);
    if (args.size() >= 3 && args.at(1) == QLatin1String("--switch"))
        return switchMode(args.at(2));

    const QString work = args.value(1, QDir::tempPath() + QStringLiteral("/qm-bench"));
    const qint64 sizeMb = args.value(2, QStringLiteral("1000")).toLongLong();
    const int files = args.value(3, QStringLiteral("20000")).toInt();
    const qint64 bigGiB = args.value(4, QStringLiteral("5")).toLongLong();
    QDir(work).removeRecursively();
    // The switch runs against a data root of its own (children inherit the variable).
    qputenv("QUILLMARSH_HOME", QFile::encodeName(work + QStringLiteral("/home")));
    const QString tree = work + QStringLiteral("/tree");
    const QString self = QCoreApplication::applicationFilePath();
    QTextStream out(stdout);

    const qint64 bytes = makeTree(tree, sizeMb * 1000 * 1000, files);
    warm(tree);
    const double mb = bytes / 1e6;

    struct Row {
        QString tool, op;
        Measure m;
        qint64 archiveBytes = -1;
    };
    QList<Row> rows;
    const auto sizeOf = [](const QString &p) { return QFileInfo(p).size(); };

    const QString ours = work + QStringLiteral("/ours.zip");
    rows.append({QStringLiteral("quillmarsh"), QStringLiteral("archive"), runMeasured({self, QStringLiteral("--archive"), tree, ours}), 0});
    rows.last().archiveBytes = sizeOf(ours);
    rows.append({QStringLiteral("quillmarsh"), QStringLiteral("restore"),
                 runMeasured({self, QStringLiteral("--restore"), ours, work + QStringLiteral("/out-ours")})});

    const QString zipped = work + QStringLiteral("/zip.zip");
    rows.append({QStringLiteral("zip -1 -r"), QStringLiteral("archive"),
                 runMeasured({QStringLiteral("zip"), QStringLiteral("-1"), QStringLiteral("-r"), QStringLiteral("-q"), zipped, QStringLiteral(".")}, tree)});
    rows.last().archiveBytes = sizeOf(zipped);
    // zip told to store the kinds that are compressed already, as ours does: equal work.
    const QString stored = work + QStringLiteral("/zip-n.zip");
    rows.append({QStringLiteral("zip -1 -n"), QStringLiteral("archive"),
                 runMeasured({QStringLiteral("zip"), QStringLiteral("-1"), QStringLiteral("-n"),
                              QStringLiteral(".jar:.zip:.png:.ogg:.mca"), QStringLiteral("-r"), QStringLiteral("-q"),
                              stored, QStringLiteral(".")},
                             tree)});
    rows.last().archiveBytes = sizeOf(stored);
    QFile::remove(stored);
    QDir().mkpath(work + QStringLiteral("/out-zip"));
    rows.append({QStringLiteral("unzip"), QStringLiteral("restore"),
                 runMeasured({QStringLiteral("unzip"), QStringLiteral("-q"), zipped, QStringLiteral("-d"), work + QStringLiteral("/out-zip")})});

    QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (!sevenZip.isEmpty()) {
        const QString seven = work + QStringLiteral("/7z.zip");
        rows.append({QStringLiteral("7-Zip -mx=1"), QStringLiteral("archive"),
                     runMeasured({sevenZip, QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx=1"), QStringLiteral("-bd"), seven, QStringLiteral(".")}, tree)});
        rows.last().archiveBytes = sizeOf(seven);
        rows.append({QStringLiteral("7-Zip"), QStringLiteral("restore"),
                     runMeasured({sevenZip, QStringLiteral("x"), QStringLiteral("-bd"), QStringLiteral("-y"), seven,
                                  QStringLiteral("-o") + work + QStringLiteral("/out-7z")})});
    }

    out << QStringLiteral("Tree: %1 MB in %2 files (%3)\n\n").arg(mb, 0, 'f', 0).arg(files).arg(tree);
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
               .arg(QStringLiteral("tool"), -12).arg(QStringLiteral("op"), -8).arg(QStringLiteral("wall s"), 8)
               .arg(QStringLiteral("MB/s"), 8).arg(QStringLiteral("files/s"), 9).arg(QStringLiteral("peak MB"), 8)
               .arg(QStringLiteral("zip MB"), 8).arg(QStringLiteral("time ours/zip"), 14);
    const double oursArchive = rows.at(0).m.seconds, oursRestore = rows.at(1).m.seconds;
    for (const Row &r : rows) {
        const double s = r.m.seconds;
        QString ratio;
        if (r.tool.startsWith(QLatin1String("zip")))
            ratio = QString::number(oursArchive / s, 'f', 2);
        else if (r.tool == QLatin1String("unzip"))
            ratio = QString::number(oursRestore / s, 'f', 2);
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8%9\n")
                   .arg(r.tool, -12).arg(r.op, -8).arg(s, 8, 'f', 2).arg(mb / s, 8, 'f', 1).arg(files / s, 9, 'f', 0)
                   .arg(r.m.peakKb / 1024.0, 8, 'f', 1)
                   .arg(r.archiveBytes >= 0 ? QString::number(r.archiveBytes / 1e6, 'f', 1) : QStringLiteral("-"), 8)
                   .arg(ratio, 14).arg(r.m.ok ? QString() : QStringLiteral("  FAILED"));
    }
    out << QStringLiteral("\nsize ours/zip: %1\n").arg(double(rows.at(0).archiveBytes) / double(rows.at(2).archiveBytes), 0, 'f', 3);
    out.flush();
    QDir(work + QStringLiteral("/out-ours")).removeRecursively();
    QDir(work + QStringLiteral("/out-zip")).removeRecursively();
    QDir(work + QStringLiteral("/out-7z")).removeRecursively();
    QDir(tree).removeRecursively();

    // The whole switch on two trees of the same make (A in the game folder, B stored).
    {
        const QString gameA = work + QStringLiteral("/game");
        const QString treeB = work + QStringLiteral("/tree-b");
        makeTree(gameA, sizeMb * 1000 * 1000, files);
        makeTree(treeB, sizeMb * 1000 * 1000, files, 0xD1B54A32D192ED03ull);
        const SwitchRun run = benchSwitch(self, work, gameA, treeB);
        out << QStringLiteral("\nWhole switch, %1 MB in %2 files each side:\n").arg(mb, 0, 'f', 0).arg(files);
        out << QStringLiteral("  quillmarsh switch           %1 s, peak %2 MB\n")
                   .arg(run.ours.seconds, 7, 'f', 2).arg(run.ours.peakKb / 1024.0, 0, 'f', 1);
        out << QStringLiteral("  zip -1 -n A                 %1 s\n  unzip -t A                  %2 s\n"
                              "  unzip -t B                  %3 s\n  unzip B                     %4 s\n")
                   .arg(run.zipA.seconds, 7, 'f', 2).arg(run.testA.seconds, 7, 'f', 2)
                   .arg(run.testB.seconds, 7, 'f', 2).arg(run.unzipB.seconds, 7, 'f', 2);
        out << QStringLiteral("  peers together              %1 s, peak %2 MB\n")
                   .arg(run.peers(), 7, 'f', 2).arg(run.peersPeakKb() / 1024.0, 0, 'f', 1);
        out << QStringLiteral("  rm -r of A (the clear)      %1 s\n").arg(run.removeA.seconds, 7, 'f', 2);
        out << QStringLiteral("  time switch/peers: %1; with rm -r of A among the peers: %2%3\n")
                   .arg(run.ours.seconds / run.peers(), 0, 'f', 2)
                   .arg(run.ours.seconds / (run.peers() + run.removeA.seconds), 0, 'f', 2)
                   .arg(run.ok() ? QString() : QStringLiteral("  FAILED"));
        out.flush();
    }

    // One big file (5 GiB by default): memory must stay flat.
    const qint64 bigBytes = bigGiB << 30;
    const auto makeBig = [&](const QString &dir, quint64 seed) {
        QDir().mkpath(dir);
        QFile big(dir + QStringLiteral("/world.dat"));
        big.open(QIODevice::WriteOnly);
        big.resize(bigBytes);
        for (qint64 at = 0; at < bigBytes; at += qint64(64) << 20) {
            big.seek(at);
            QByteArray noise(1 << 20, '\0');
            Random{quint64(at) + seed}.fill(noise.data(), noise.size());
            big.write(noise);
        }
    };
    const QString bigTree = work + QStringLiteral("/big");
    makeBig(bigTree, 1);
    const QString bigZip = work + QStringLiteral("/big.zip");
    const Measure a = runMeasured({self, QStringLiteral("--archive"), bigTree, bigZip});
    const Measure r = runMeasured({self, QStringLiteral("--restore"), bigZip, work + QStringLiteral("/big-out")});
    out << QStringLiteral("\n%1 GiB file: archive %2 s, peak %3 MB; restore %4 s, peak %5 MB%6\n")
               .arg(bigGiB).arg(a.seconds, 0, 'f', 1).arg(a.peakKb / 1024.0, 0, 'f', 1).arg(r.seconds, 0, 'f', 1)
               .arg(r.peakKb / 1024.0, 0, 'f', 1).arg(a.ok && r.ok ? QString() : QStringLiteral("  FAILED"));
    out.flush();
    QFile::remove(bigZip);
    QDir(work + QStringLiteral("/big-out")).removeRecursively();

    // The whole switch with one big file on each side.
    const QString bigGame = work + QStringLiteral("/big-game");
    QDir(bigTree).rename(bigTree, bigGame);
    const QString bigB = work + QStringLiteral("/big-b");
    makeBig(bigB, 7);
    const SwitchRun bigRun = benchSwitch(self, work, bigGame, bigB);
    out << QStringLiteral("%1 GiB file each side: switch %2 s, peak %3 MB; peers %4 s (+ rm -r %5 s), peak %6 MB; "
                          "time switch/peers: %7 (with rm -r: %8)%9\n")
               .arg(bigGiB).arg(bigRun.ours.seconds, 0, 'f', 1).arg(bigRun.ours.peakKb / 1024.0, 0, 'f', 1)
               .arg(bigRun.peers(), 0, 'f', 1).arg(bigRun.removeA.seconds, 0, 'f', 1)
               .arg(bigRun.peersPeakKb() / 1024.0, 0, 'f', 1)
               .arg(bigRun.ours.seconds / bigRun.peers(), 0, 'f', 2)
               .arg(bigRun.ours.seconds / (bigRun.peers() + bigRun.removeA.seconds), 0, 'f', 2)
               .arg(bigRun.ok() ? QString() : QStringLiteral("  FAILED"));
    out.flush();
    QDir(work).removeRecursively();
    return 0;
}
