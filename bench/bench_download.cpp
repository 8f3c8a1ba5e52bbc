// Game-file download benchmark.
//
// Makes a synthetic game version shaped like a modern one (seeded: asset objects of realistic
// sizes, libraries, one client jar), serves it over loopback HTTPS with the test CA, then
// measures in one run:
//   1. our full install (VersionInstaller in a child process, empty game directory);
//   2. curl --parallel --parallel-max 8 fetching the same file list into an empty folder;
//   3. aria2c -j8 the same way, when it is installed;
//   4. our re-check of the installed version (every file present);
//   5. with --nginx: our install and curl again against nginx (several workers) on the same
//      address, so that the server is not what sets the pace.
// Every tool's files are compared with the served ones (SHA-1 and size).
// For each it prints wall time, files/s, MB/s, peak memory (the child's highest resident set),
// the child's CPU time and how busy the serving thread was, then the ratio of our wall time to
// curl's. Every run spawns a fresh process against the same server and an empty target folder.
//
//   bench_download [--profile small|full] [--seed N] [--work DIR] [--keep] [--nginx]
//
// "full" (by hand): about 3,800 assets, 250 libraries, a 25 MB client jar, ~0.4 GB in all.
// "small" (CI smoke test): the same shape at about a tenth of the files and a twentieth of the
// bytes. The exit code is non-zero when an install fails, a peer fails, or more than 8
// transfers ran at once; the time targets are reported, not enforced.
#include "spawnargs.h"
#include "httpsserver.h"
#include "testcerts.h"
#include "testenv.h"

#include "core/localization.h"
#include "core/paths.h"
#include "versions/versioninstaller.h"
#include "versions/versionmanifestservice.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <tuple>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

const QString kVersionId = QStringLiteral("bench-1.0");

struct Profile {
    QString name;
    int assets = 0;
    int libraries = 0;
    qint64 clientBytes = 0;
    double largeShare = 0;   // music-like objects
    double mediumShare = 0;  // sound-like objects
    qint64 largeMax = 0;
    qint64 libraryMax = 0;
};

Profile profileNamed(const QString &name)
{
    Profile p;
    p.name = name;
    if (name == QLatin1String("small")) {
        p.assets = 400;
        p.libraries = 30;
        p.clientBytes = 3 * 1024 * 1024;
        p.largeShare = 0.01;
        p.mediumShare = 0.25;
        p.largeMax = 1024 * 1024;
        p.libraryMax = 512 * 1024;
    } else {
        p.assets = 3800;
        p.libraries = 250;
        p.clientBytes = 25 * 1024 * 1024;
        p.largeShare = 0.015;
        p.mediumShare = 0.27;
        p.largeMax = 6 * 1024 * 1024;
        p.libraryMax = 1536 * 1024;
    }
    return p;
}

// A size between lo and hi, spread evenly on a logarithmic scale.
qint64 logUniform(QRandomGenerator &gen, qint64 lo, qint64 hi)
{
    const double x = std::log(double(lo)) + gen.generateDouble() * (std::log(double(hi)) - std::log(double(lo)));
    return qint64(std::exp(x));
}

struct Site {
    QString root;             // served files below this folder
    QStringList paths;        // URL paths, in the order a client meets them
    qint64 bytes = 0;
    int assets = 0;
    int libraries = 0;
};

bool writeBytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QString sha1Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

class SiteBuilder
{
public:
    SiteBuilder(const QString &root, const QUrl &base, quint32 seed)
        : m_base(base.toString()), m_gen(seed)
    {
        m_site.root = root;
    }

    QByteArray content(qint64 size)
    {
        QByteArray data(size, Qt::Uninitialized);
        const qsizetype words = size / 4;
        m_gen.fillRange(reinterpret_cast<quint32 *>(data.data()), words);
        for (qsizetype i = words * 4; i < size; ++i)
            data[i] = char(m_gen.generate());
        return data;
    }

    // Writes the file below the root and returns its download object.
    QJsonObject add(const QString &urlPath, const QByteArray &data)
    {
        writeBytes(m_site.root + urlPath, data);
        m_site.paths << urlPath;
        m_site.bytes += data.size();
        return QJsonObject{{"url", m_base + urlPath}, {"sha1", sha1Hex(data)}, {"size", data.size()}};
    }

    Site build(const Profile &p)
    {
        QJsonObject version{{"id", kVersionId},
                            {"type", "release"},
                            {"mainClass", "net.minecraft.client.main.Main"},
                            {"assets", "bench"},
                            {"javaVersion", QJsonObject{{"majorVersion", 17}}}};
        version.insert("downloads", QJsonObject{{"client", add("/client/" + kVersionId + ".jar", content(p.clientBytes))}});

        QJsonArray libraries;
        for (int i = 0; i < p.libraries; ++i) {
            const QString group = QStringLiteral("org/bench/g%1").arg(i % 23);
            const QString artifact = QStringLiteral("lib%1").arg(i);
            const QString ver = QStringLiteral("1.%1").arg(i % 7);
            const QString path = group + "/" + artifact + "/" + ver + "/" + artifact + "-" + ver + ".jar";
            QJsonObject download = add("/maven/" + path, content(logUniform(m_gen, 8 * 1024, p.libraryMax)));
            download.insert("path", path);
            libraries.append(QJsonObject{
                {"name", QString(group).replace('/', '.') + ":" + artifact + ":" + ver},
                {"downloads", QJsonObject{{"artifact", download}}}});
            ++m_site.libraries;
        }
        version.insert("libraries", libraries);

        QJsonObject objects;
        qint64 assetBytes = 0;
        for (int i = 0; i < p.assets; ++i) {
            const double roll = m_gen.generateDouble();
            qint64 size;
            if (roll < p.largeShare)
                size = logUniform(m_gen, 1024 * 1024, p.largeMax);
            else if (roll < p.largeShare + p.mediumShare)
                size = logUniform(m_gen, 30 * 1024, 300 * 1024);
            else
                size = logUniform(m_gen, 200, 30 * 1024);
            const QByteArray data = content(size);
            const QString hash = sha1Hex(data);
            add("/" + hash.left(2) + "/" + hash, data);
            objects.insert(QStringLiteral("minecraft/bench/%1/object%2.ogg").arg(i % 40).arg(i),
                           QJsonObject{{"hash", hash}, {"size", size}});
            assetBytes += size;
            ++m_site.assets;
        }
        QJsonObject index = add("/indexes/bench.json", QJsonDocument(QJsonObject{{"objects", objects}}).toJson(QJsonDocument::Compact));
        index.insert("id", "bench");
        index.insert("totalSize", assetBytes);
        version.insert("assetIndex", index);

        const QJsonObject versionFile = add("/v1/packages/" + kVersionId + ".json", QJsonDocument(version).toJson());
        const QJsonObject manifest{{"versions", QJsonArray{QJsonObject{
            {"id", kVersionId}, {"type", "release"}, {"url", versionFile.value("url")},
            {"sha1", versionFile.value("sha1")}, {"releaseTime", "2024-06-13T08:24:03+00:00"}}}}};
        add("/mc/game/version_manifest_v2.json", QJsonDocument(manifest).toJson());
        // A client meets the catalogue and the description first.
        m_site.paths.move(m_site.paths.size() - 1, 0);
        m_site.paths.move(m_site.paths.size() - 1, 1);
        return m_site;
    }

private:
    QString m_base;
    QRandomGenerator m_gen;
    Site m_site;
};

struct Run {
    QString tool;
    bool ran = false;
    bool ok = false;
    double seconds = 0;
    qint64 peakKb = 0;
    double cpuSeconds = 0;  // the child's user and system time
    int files = 0;
    qint64 bytes = 0;
    double serverCpu = 0;   // server thread CPU seconds during the run
    int maxInFlight = 0;
    QString note;
};

double threadCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end while this thread's event loop keeps serving; gives the exit code,
// wall time and the child's peak resident set. Output goes to `logPath`.
bool runChild(const QStringList &args, const QString &logPath, Run &run)
{
    SpawnArgs argv(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = logPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    QElapsedTimer clock;
    const double cpuBefore = threadCpuSeconds();
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv.program(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.note = QStringLiteral("cannot start %1").arg(args.first());
        return false;
    }

    std::atomic<bool> done{false};
    int status = 0;
    struct rusage usage {};
    std::thread waiter([&]() {
        wait4(pid, &status, 0, &usage);
        done = true;
    });
    // The peak resident set is sampled from /proc: the rusage maximum of a spawned child also
    // counts this process's pages from before the exec.
    qint64 peakKb = 0;
    QFile procStatus(QStringLiteral("/proc/%1/status").arg(pid));
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (done) {
            loop.quit();
            return;
        }
        if (procStatus.open(QIODevice::ReadOnly)) {
            const QByteArray text = procStatus.readAll();
            procStatus.close();
            const int at = text.indexOf("VmHWM:");
            if (at >= 0)
                peakKb = qMax(peakKb, text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong());
        }
    });
    poll.start(1);
    loop.exec();
    waiter.join();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.serverCpu = threadCpuSeconds() - cpuBefore;
    run.peakKb = peakKb;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
                     + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ran = true;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        run.note = QStringLiteral("exit %1, see %2").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1).arg(logPath);
    return run.ok;
}

// Files and bytes below a folder.
// "<sha1> <size>" of every file below `dir`, sorted: two folders hold the same contents when
// these lists are equal, whatever the files are called.
QStringList contentDigests(const QString &dir, const QString &skipRelative = {})
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!skipRelative.isEmpty() && path == dir + skipRelative)
            continue;
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            out << QStringLiteral("unreadable %1").arg(path);
        else
            out << QString::fromLatin1(hash.result().toHex()) + QLatin1Char(' ')
                       + QString::number(file.size());
    }
    out.sort();
    return out;
}

QPair<int, qint64> countFiles(const QString &dir)
{
    int files = 0;
    qint64 bytes = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    return {files, bytes};
}

// What our install fetched: the game directory's files and the catalogue, which goes to the
// launcher's cache (below QUILLMARSH_HOME) instead. The peers fetch the same list, catalogue
// included, so both sides count the same set.
QPair<int, qint64> countInstalled(const QString &gameDir)
{
    QPair<int, qint64> counted = countFiles(gameDir);
    const QFileInfo catalogue(Paths::versionManifestCacheFile());
    if (catalogue.isFile()) {
        counted.first += 1;
        counted.second += catalogue.size();
    }
    return counted;
}

// nginx with the test certificate on 127.0.0.1:<port>, serving `root`, one worker per core;
// true once it accepts connections.
bool startNginx(QProcess &nginx, const QString &exe, const QString &prefix, const QString &root, quint16 port)
{
    QDir().mkpath(prefix + "/logs");
    QFile conf(prefix + "/nginx.conf");
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QString certs = TestCerts::directory();
    QTextStream s(&conf);
    s << "daemon off;\nworker_processes auto;\npid " << prefix << "/nginx.pid;\n"
      << "error_log " << prefix << "/logs/error.log;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n"
      << "  default_type application/octet-stream;\n"
      << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix << "/proxy;\n"
      << "  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix << "/uwsgi;\n"
      << "  scgi_temp_path " << prefix << "/scgi;\n"
      << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
      << "    ssl_certificate " << certs << "/server.crt;\n    ssl_certificate_key " << certs << "/server.key;\n"
      << "    root " << root << ";\n  }\n}\n";
    s.flush();
    conf.close();
    nginx.setProgram(exe);
    nginx.setArguments({"-p", prefix, "-c", conf.fileName(), "-e", prefix + "/logs/error.log"});
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.start();
    if (!nginx.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// --- the child that installs with our engine ----------------------------------------------

int clientMain(const QStringList &args)
{
    auto value = [&](const QString &name) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    };
    const QUrl base(value("--base"));
    const QString gameDir = value("--game");

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(value("--ca"));
    if (ca.isEmpty()) {
        std::fprintf(stderr, "no CA certificate in %s\n", qPrintable(value("--ca")));
        return 2;
    }
    config.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(config);
    Localization::instance()->load();

    Endpoints::setActive(endpointsAt(base));
    VersionManifestService manifest;
    VersionInstaller installer(&manifest);
    int code = 1;
    QElapsedTimer clock;
    QObject::connect(&installer, &VersionInstaller::finished, [&](const QString &) {
        std::printf("elapsed_ms=%lld\n", clock.elapsed());
        code = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&installer, &VersionInstaller::failed, [&](const QString &, const QString &message) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(message));
        QCoreApplication::quit();
    });
    clock.start();
    installer.install(gameDir, kVersionId);
    QCoreApplication::exec();
    return code;
}

// --- the benchmark ---------------------------------------------------------------------------

void printTable(const QList<Run> &runs)
{
    std::printf("\n%-24s %8s %7s %10s %9s %9s %7s %8s %6s\n", "tool", "wall s", "files", "files/s",
                "MB/s", "peak MB", "cpu s", "srv cpu", "flight");
    for (const Run &r : runs) {
        if (!r.ran) {
            std::printf("%-24s %8s  %s\n", qPrintable(r.tool), "-", qPrintable(r.note));
            continue;
        }
        const double mb = r.bytes / (1024.0 * 1024.0);
        std::printf("%-24s %8.3f %7d %10.0f %9.1f %9.1f %7.2f %7.0f%% %6s%s%s\n", qPrintable(r.tool),
                    r.seconds, r.files, r.files / r.seconds, mb / r.seconds, r.peakKb / 1024.0,
                    r.cpuSeconds, 100.0 * r.serverCpu / r.seconds,
                    r.maxInFlight > 0 ? qPrintable(QString::number(r.maxInFlight)) : "",
                    r.ok ? "" : "  FAILED ", r.ok ? "" : qPrintable(r.note));
    }
}

int benchMain(const QStringList &args)
{
    auto value = [&](const QString &name, const QString &fallback) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const Profile profile = profileNamed(value("--profile", "full"));
    const quint32 seed = value("--seed", "1").toUInt();
    QTemporaryDir temp;
    QString work = value("--work", QString());
    if (work.isEmpty())
        work = temp.path();
    temp.setAutoRemove(!args.contains("--keep"));
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    // Nothing of ours may touch a real home: the catalogue cache goes here.
    qputenv("QUILLMARSH_HOME", QDir(work + "/home").absolutePath().toLocal8Bit());

    // The built-in server is single-threaded; it goes before the second pass, whose server
    // (nginx, several workers) takes over its address so the served URLs stay the same.
    auto serverOwner = std::make_unique<HttpsServer>();
    HttpsServer &server = *serverOwner;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(error));
        return 2;
    }
    const QString ca = TestCerts::caCertificatePath();

    std::printf("profile %s, seed %u: making the synthetic version in %s...\n", qPrintable(profile.name),
                seed, qPrintable(work));
    std::fflush(stdout);
    QElapsedTimer makeClock;
    makeClock.start();
    const Site site = SiteBuilder(work + "/site", server.base(), seed).build(profile);
    for (const QString &path : site.paths)
        server.route(path).bodyFile = site.root + path;
    std::printf("%d files (%d assets, %d libraries, client jar, index, description, catalogue), %.1f MB, made in %.1f s\n",
                int(site.paths.size()), site.assets, site.libraries, site.bytes / 1048576.0,
                makeClock.elapsed() / 1000.0);
    std::fflush(stdout);

    const QString self = QCoreApplication::applicationFilePath();
    QList<Run> runs;
    bool ok = true;

    // 1. Our full install into an empty game directory.
    Run ours;
    ours.tool = QStringLiteral("quillmarsh install");
    const QString gameDir = work + "/game";
    server.clearLog();
    runChild({self, "--client", "--base", server.base().toString(), "--ca", ca, "--game", gameDir},
             work + "/ours.log", ours);
    ours.maxInFlight = server.maxInFlight();
    const int oursRequests = server.requestCount();
    std::tie(ours.files, ours.bytes) = countInstalled(gameDir);
    // Every served file but the catalogue (which goes to the launcher's cache) must be in the
    // game directory, complete and unchanged.
    const QStringList siteDigests = contentDigests(site.root);
    const QStringList siteGameDigests = contentDigests(site.root, "/mc/game/version_manifest_v2.json");
    if (ours.ok && contentDigests(gameDir) != siteGameDigests) {
        ours.ok = false;
        ours.note = QStringLiteral("installed files differ from the served ones");
    }
    ok = ok && ours.ok && ours.maxInFlight <= VersionInstaller::kMaxActive;
    if (ours.ok && (oursRequests != site.paths.size() || ours.files != site.paths.size())) {
        ours.note = QStringLiteral("%1 requests and %2 files for %3 served")
                        .arg(oursRequests).arg(ours.files).arg(site.paths.size());
    }
    runs << ours;

    // 2. curl with 8 parallel transfers, the same list into an empty folder.
    Run curl;
    curl.tool = QStringLiteral("curl --parallel-max 8");
    const QString curlExe = QStandardPaths::findExecutable("curl");
    if (curlExe.isEmpty()) {
        curl.note = QStringLiteral("curl is not installed");
    } else {
        const QString out = work + "/curl";
        QFile config(work + "/curl.cfg");
        config.open(QIODevice::WriteOnly);
        QTextStream s(&config);
        for (const QString &path : site.paths)
            s << "url = \"" << server.url(path).toString() << "\"\noutput = \"" << out << path << "\"\n";
        s.flush();
        config.close();
        server.clearLog();
        runChild({curlExe, "--parallel", "--parallel-max", "8", "--cacert", ca, "--create-dirs", "--fail",
                  "--silent", "--show-error", "--config", config.fileName()},
                 work + "/curl.log", curl);
        curl.maxInFlight = server.maxInFlight();
        std::tie(curl.files, curl.bytes) = countFiles(out);
        curl.ok = curl.ok && curl.files == site.paths.size();
        if (curl.ok && contentDigests(out) != siteDigests) {
            curl.ok = false;
            curl.note = QStringLiteral("fetched files differ from the served ones");
        }
        ok = ok && curl.ok;
        QDir(out).removeRecursively();
    }
    runs << curl;

    // 3. aria2c -j8, when it is there.
    Run aria;
    aria.tool = QStringLiteral("aria2c -j8");
    const QString ariaExe = QStandardPaths::findExecutable("aria2c");
    if (ariaExe.isEmpty()) {
        aria.note = QStringLiteral("aria2c is not installed");
    } else {
        const QString out = work + "/aria2";
        QFile input(work + "/aria2.txt");
        input.open(QIODevice::WriteOnly);
        QTextStream s(&input);
        for (const QString &path : site.paths)
            s << server.url(path).toString() << "\n  out=" << path.mid(1) << "\n";
        s.flush();
        input.close();
        server.clearLog();
        runChild({ariaExe, "-j8", "-x1", "--ca-certificate=" + ca, "--dir=" + out, "--input-file=" + input.fileName(),
                  "--quiet", "--file-allocation=none", "--auto-file-renaming=false", "--allow-overwrite=true"},
                 work + "/aria2.log", aria);
        aria.maxInFlight = server.maxInFlight();
        std::tie(aria.files, aria.bytes) = countFiles(out);
        aria.ok = aria.ok && aria.files == site.paths.size();
        if (aria.ok && contentDigests(out) != siteDigests) {
            aria.ok = false;
            aria.note = QStringLiteral("fetched files differ from the served ones");
        }
        ok = ok && aria.ok;
        QDir(out).removeRecursively();
    }
    runs << aria;

    // 4. Our re-check: the same install with every file present.
    Run recheck;
    recheck.tool = QStringLiteral("quillmarsh re-check");
    server.clearLog();
    runChild({self, "--client", "--base", server.base().toString(), "--ca", ca, "--game", gameDir},
             work + "/recheck.log", recheck);
    recheck.maxInFlight = server.maxInFlight();
    recheck.files = site.assets + site.libraries + 2; // files walked: assets, libraries, jar, index
    recheck.bytes = 0;
    ok = ok && recheck.ok;
    qint64 recheckInProcessMs = -1;
    {
        QFile log(work + "/recheck.log");
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray text = log.readAll();
            const int at = text.indexOf("elapsed_ms=");
            if (at >= 0)
                recheckInProcessMs = text.mid(at + 11).split('\n').first().toLongLong();
        }
    }
    runs << recheck;

    // 5. The same install and curl against nginx, whose workers serve as many transfers at
    // once as the client opens, so the server is not what sets the pace.
    const QUrl base = server.base();
    const quint16 port = server.port();
    QString serverNote;
    Run oursFast, curlFast;
    oursFast.tool = QStringLiteral("quillmarsh (nginx)");
    curlFast.tool = QStringLiteral("curl (nginx)");
    const QString nginxExe = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    if (nginxExe.isEmpty() || curlExe.isEmpty() || !args.contains("--nginx")) {
        oursFast.note = curlFast.note = nginxExe.isEmpty() ? QStringLiteral("nginx is not installed")
                                                           : QStringLiteral("run with --nginx");
    } else {
        serverOwner.reset();
        QProcess nginx;
        if (startNginx(nginx, nginxExe, work + "/nginx", site.root, port)) {
            // From nothing again, the catalogue's cache included, so the catalogue is fetched
            // as curl fetches it.
            QDir(gameDir).removeRecursively();
            QDir(work + "/home").removeRecursively();
            runChild({self, "--client", "--base", base.toString(), "--ca", ca, "--game", gameDir},
                     work + "/ours-nginx.log", oursFast);
            std::tie(oursFast.files, oursFast.bytes) = countInstalled(gameDir);
            if (oursFast.ok && (oursFast.files != site.paths.size() || contentDigests(gameDir) != siteGameDigests)) {
                oursFast.ok = false;
                oursFast.note = QStringLiteral("installed files differ from the served ones");
            }
            const QString out = work + "/curl"; // where curl.cfg sends the files
            runChild({curlExe, "--parallel", "--parallel-max", "8", "--cacert", ca, "--create-dirs", "--fail",
                      "--silent", "--show-error", "--config", work + "/curl.cfg"},
                     work + "/curl-nginx.log", curlFast);
            std::tie(curlFast.files, curlFast.bytes) = countFiles(out);
            if (curlFast.ok && (curlFast.files != site.paths.size() || contentDigests(out) != siteDigests)) {
                curlFast.ok = false;
                curlFast.note = QStringLiteral("fetched files differ from the served ones");
            }
            QDir(out).removeRecursively();
            ok = ok && oursFast.ok && curlFast.ok;
            nginx.terminate();
            nginx.waitForFinished(5000);
        } else {
            oursFast.note = curlFast.note = QStringLiteral("nginx did not start, see %1/nginx").arg(work);
            ok = false;
        }
    }
    runs << oursFast << curlFast;

    printTable(runs);
    std::printf("\nours: %d requests, at most %d in flight\n", oursRequests, ours.maxInFlight);
    if (oursFast.ran && oursFast.ok && curlFast.ok)
        std::printf("ratio ours/curl against nginx (wall time): %.2f, cpu: %.2f\n",
                    oursFast.seconds / curlFast.seconds, oursFast.cpuSeconds / curlFast.cpuSeconds);
    if (curl.ran && curl.ok && ours.ok)
        std::printf("ratio ours/curl (wall time): %.2f  (target <= 1.00)\n", ours.seconds / curl.seconds);
    else
        std::printf("ratio ours/curl (wall time): n/a\n");
    if (aria.ran && aria.ok && ours.ok)
        std::printf("ratio ours/aria2c (wall time): %.2f\n", ours.seconds / aria.seconds);
    std::printf("re-check of %d present files: %.3f s for the process, %lld ms inside it  (target < 0.5 s)\n",
                recheck.files, recheck.seconds, recheckInProcessMs);
    std::printf("srv cpu: the share of the wall time the serving thread was busy; near 100%% means the\n"
                "server, not the client, set the pace.\n");
    std::printf("%s\n", ok ? "bench: ok" : "bench: FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains("--client"))
        return clientMain(args);
    return benchMain(args);
}
