// GUI-thread stall benchmark.
//
// Runs the real window (Main.qml with the real backend) against the local HTTPS server and
// measures how long the GUI thread is held during five phases:
//   1. start-up with 16 Java installations under "<game dir>/runtime" (each answers "-version"
//      after 150 ms, like a real JVM start), from the first frame until the found Java arrived;
//   2. the install of a version of ~4,000 files;
//   3. a build switch of 200 MB in 10,000 files, there and back;
//   4. a seasonal install (switch, version, pack download and application);
//   5. a cancel while a host name lookup is slow (a name whose lookup this program holds back
//      for 5 s, in its own getaddrinfo; no outside name is ever looked up).
// Two measures run all the time: a 10 ms heartbeat timer on the GUI thread (its lateness) and
// the gap between rendered frames (an endless animation keeps the window drawing). For each
// phase it prints the worst and the 99th percentile of both, and the worst against the 50 ms
// goal. Both grow when other programs hold the processor or the disk, so a second table shows
// the GUI thread's own part, from every event it handles: its processor time in all (by the
// thread's own clock), the event that took most of it, and the event that took longest by the
// wall clock with its processor time and how often the thread waited (a lock, the disk) or was
// put aside for another thread meanwhile: a long event with little processor time was held up,
// not busy.
//
//   bench_guistall [--profile small|full]
//
// "full" (by hand) has the sizes above; "small" (CTest smoke test) a tenth of them, 4 Java
// installations and a 2 s lookup. Run it with QT_QPA_PLATFORM=offscreen or under Xvfb
// (xvfb-run -a bench_guistall). The exit code is non-zero only when a phase does not complete;
// the 50 ms goal is reported, not enforced.
#include "gamefixture.h"
#include "httpsserver.h"
#include "testenv.h"

#include "backend/launcherbackend.h"
#include "core/appidentity.h"
#include "core/localization.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <netdb.h>
#include <sys/resource.h>
#include <time.h>
#include <thread>
#include <vector>

Q_IMPORT_QML_PLUGIN(QuillmarshPlugin)

using namespace GameFixture;

namespace {

// The one host name whose lookup is slow: libcurl's resolver thread asks the C library's
// getaddrinfo, and this program's definition comes first. After the delay the name is unknown.
constexpr char kSlowHost[] = "slow-lookup.invalid";
std::atomic<int> g_slowLookupMs{5000};
std::atomic<int> g_slowLookups{0};

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    if (node && std::strcmp(node, kSlowHost) == 0) {
        ++g_slowLookups;
        std::this_thread::sleep_for(std::chrono::milliseconds(g_slowLookupMs.load()));
        return EAI_NONAME;
    }
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}

namespace {

struct BenchProfile {
    int javas = 16;
    int assets = 4000;
    int switchFiles = 10000;
    qint64 switchBytes = 200LL * 1024 * 1024;
    int packFiles = 300;
    int lookupMs = 5000;
};

// Heartbeat lateness and frame gaps, in milliseconds, since the phase began.
class StallMeter
{
public:
    void attach(QQuickWindow *window)
    {
        m_clock.start();
        m_heartbeat.setTimerType(Qt::PreciseTimer);
        m_heartbeat.setInterval(10);
        QObject::connect(&m_heartbeat, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_lastBeat > 0)
                m_beats.push_back(std::max(0.0, (now - m_lastBeat) / 1e6 - 10.0));
            m_lastBeat = now;
        });
        m_heartbeat.start();
        // Frames may be reported from the render thread.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            QMutexLocker locked(&m_lock);
            if (m_lastFrame > 0)
                m_frames.push_back((now - m_lastFrame) / 1e6);
            m_lastFrame = now;
        }, Qt::DirectConnection);
    }
    void begin()
    {
        m_beats.clear();
        m_lastBeat = 0;
        QMutexLocker locked(&m_lock);
        m_frames.clear();
        m_lastFrame = 0;
    }
    std::vector<double> beats() const { return m_beats; }
    std::vector<double> frames()
    {
        QMutexLocker locked(&m_lock);
        return m_frames;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_heartbeat;
    std::vector<double> m_beats;
    qint64 m_lastBeat = 0;
    QMutex m_lock;
    std::vector<double> m_frames;
    qint64 m_lastFrame = 0;
};

// The GUI thread's own work, by the processor time each event it handles takes (the thread's
// CPU clock): unlike the gaps above it does not grow when other programs hold the processor.
// Per phase: the longest event, what it was, and the sum of all of them.
class EventMeter
{
public:
    struct Longest {
        double ms = 0;
        QString what;
    };
    struct Blocked {
        double wallMs = 0;      // the longest event by the wall clock
        double cpuMs = 0;       // the processor time it took
        long waits = 0;         // times the thread waited (for a lock, the disk, ...) meanwhile
        long preempted = 0;     // times another thread was given its processor meanwhile
        QString what;
    };

    void begin()
    {
        m_longest = Longest();
        m_blocked = Blocked();
        m_totalMs = 0;
    }
    // Around each event the application delivers; nested deliveries count in the outer one.
    void enter()
    {
        if (m_depth++ == 0) {
            m_start = threadCpuMs();
            m_startUsage = threadUsage();
            m_wall.start();
        }
    }
    // `receiverClass` is taken before the event is delivered: the event may delete its receiver.
    void leave(const char *receiverClass, int eventType)
    {
        if (--m_depth != 0)
            return;
        const double ms = threadCpuMs() - m_start;
        const double wallMs = m_wall.nsecsElapsed() / 1e6;
        m_totalMs += ms;
        if (wallMs > m_blocked.wallMs) {
            const rusage now = threadUsage();
            m_blocked = Blocked{wallMs, ms, now.ru_nvcsw - m_startUsage.ru_nvcsw, now.ru_nivcsw - m_startUsage.ru_nivcsw,
                                QStringLiteral("%1/%2").arg(QString::fromLatin1(receiverClass)).arg(eventType)};
        }
        if (ms > m_longest.ms) {
            m_longest.ms = ms;
            m_longest.what = QStringLiteral("%1/%2").arg(QString::fromLatin1(receiverClass)).arg(eventType);
        }
    }
    Longest longest() const { return m_longest; }
    Blocked blocked() const { return m_blocked; }
    double totalMs() const { return m_totalMs; }

private:
    static rusage threadUsage()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage;
    }
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    int m_depth = 0;
    double m_start = 0;
    rusage m_startUsage{};
    double m_totalMs = 0;
    QElapsedTimer m_wall;
    Longest m_longest;
    Blocked m_blocked;
};

EventMeter g_events;

class MeteredApplication : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool guiThread = QThread::currentThread() == thread();
        if (!guiThread)
            return QGuiApplication::notify(receiver, event);
        const char *receiverClass = receiver ? receiver->metaObject()->className() : "?";
        const int eventType = int(event->type());
        g_events.enter();
        const bool handled = QGuiApplication::notify(receiver, event);
        g_events.leave(receiverClass, eventType);
        return handled;
    }
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    return values[at];
}

double worst(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Turns the event loop until `done` holds or `seconds` pass; false on the time limit.
bool waitFor(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000LL)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A java answering "-version" with `major` after `delayMs`, like a JVM starting.
void writeFakeJava(const QString &path, int major, int delayMs)
{
    writeFile(path, QStringLiteral("#!/bin/sh\nsleep %1\necho 'openjdk version \"%2.0.1\" 2024-01-16' >&2\n")
                        .arg(delayMs / 1000.0, 0, 'f', 3)
                        .arg(major)
                        .toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

// A version of `assets` small asset objects (1-24 KB, seeded) and the tiny game jar.
QJsonObject serveBigVersion(HttpsServer &server, const QString &id, int assets)
{
    QJsonObject objects;
    QRandomGenerator random(7);
    qint64 total = 0;
    for (int i = 0; i < assets; ++i) {
        const QByteArray body = randomBytes(1024 + random.bounded(23 * 1024), quint32(1000 + i));
        const QString hash = sha1Hex(body);
        server.route("/" + hash.left(2) + "/" + hash) = HttpsServer::Response(200, body);
        objects.insert(QStringLiteral("bench/%1.bin").arg(i), QJsonObject{{"hash", hash}, {"size", body.size()}});
        total += body.size();
    }
    const QByteArray index = compactJson(QJsonObject{{"objects", objects}});
    server.route("/indexes/big.json") = HttpsServer::Response(200, index);
    const QByteArray jar = gameJar();
    const QByteArray json = compactJson(QJsonObject{
        {"id", id}, {"type", "release"}, {"mainClass", "FakeGame"},
        {"minecraftArguments", "--username ${auth_player_name}"}, {"assets", "big"},
        {"assetIndex", QJsonObject{{"id", "big"}, {"url", server.url("/indexes/big.json").toString()},
                                   {"sha1", sha1Hex(index)}, {"size", index.size()}, {"totalSize", total}}},
        {"downloads", QJsonObject{{"client", QJsonObject{{"url", server.url("/client.jar").toString()},
                                                         {"sha1", sha1Hex(jar)}, {"size", jar.size()}}}}},
        {"libraries", QJsonArray()}});
    server.route("/v1/" + id + ".json") = HttpsServer::Response(200, json);
    return QJsonObject{{"id", id}, {"type", "release"}, {"url", server.url("/v1/" + id + ".json").toString()},
                       {"sha1", sha1Hex(json)}, {"releaseTime", "2023-05-01T10:00:00+00:00"}};
}

struct PhaseResult {
    QString name;
    double beatWorst = 0, beatP99 = 0, frameWorst = 0, frameP99 = 0;
    double eventCpuWorst = 0, guiCpuTotal = 0;
    QString eventWorst;
    EventMeter::Blocked blocked;
    bool completed = false;
};

} // namespace

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    MeteredApplication app(argc, argv);
    applyAppIdentity();
    if (!Localization::instance()->load())
        return 2;
    Localization::instance()->setLanguage(QStringLiteral("en"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    BenchProfile profile;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--profile"));
    if (at > 0 && at + 1 < args.size() && args.at(at + 1) == QLatin1String("small"))
        profile = BenchProfile{4, 400, 1000, 20LL * 1024 * 1024, 60, 2000};
    g_slowLookupMs = profile.lookupMs;

    TestHome home;
    QString error;
    std::unique_ptr<HttpsServer> server = serveEveryEndpoint(&error);
    if (!server) {
        fprintf(stderr, "no local server: %s\n", qPrintable(error));
        return 2;
    }
    const QString gameDir = home.gameDir();

    // Served: two tiny versions (the first is in the game folder already), the big one and one
    // whose description lies behind the slow name.
    const QList<Version> tiny = serveVersions(*server, {QStringLiteral("1.20.2"), QStringLiteral("1.20.1")});
    QJsonArray listed;
    for (int i = 0; i < tiny.size(); ++i) {
        listed.append(QJsonObject{{"id", tiny.at(i).id}, {"type", "release"},
                                  {"url", server->url("/v1/" + tiny.at(i).id + ".json").toString()},
                                  {"sha1", sha1Hex(tiny.at(i).json)},
                                  {"releaseTime", QStringLiteral("2023-06-%1T13:25:51+00:00").arg(20 - i)}});
    }
    listed.append(serveBigVersion(*server, QStringLiteral("bench-big"), profile.assets));
    listed.append(QJsonObject{{"id", "bench-slow"}, {"type", "release"},
                              {"url", QStringLiteral("https://%1:%2/v1/slow.json").arg(kSlowHost).arg(server->port())},
                              {"sha1", QString(40, 'a')}, {"releaseTime", "2023-04-01T10:00:00+00:00"}});
    server->route("/mc/game/version_manifest_v2.json") = HttpsServer::Response(
        200, compactJson(QJsonObject{{"latest", QJsonObject{{"release", "1.20.2"}, {"snapshot", "1.20.2"}}},
                                     {"versions", listed}}));
    server->route("/api/v1/repos/corvane/Quillmarsh/releases") = HttpsServer::Response(200, "[]");
    QMap<QString, QByteArray> packFiles;
    for (int i = 0; i < profile.packFiles; ++i)
        packFiles.insert(QStringLiteral("mods/mod-%1.jar").arg(i), randomBytes(32 * 1024, quint32(5000 + i)));
    serveSeasonalCatalog(*server, QJsonArray{seasonalEntry(*server, "winter", 1, makeZip(packFiles),
                                                           QJsonObject{{"minecraftVersion", "1.20.2"},
                                                                       {"javaMajor", 8}})});

    // The game folder another launcher left: the first start makes it a build. Its saves are
    // what the switch moves.
    if (!installLocally(gameDir, tiny.at(1)))
        return 2;
    const qint64 perFile = profile.switchBytes / profile.switchFiles;
    for (int i = 0; i < profile.switchFiles; ++i) {
        const QString path = QStringLiteral("%1/saves/World/region%2/r.%3.mca").arg(gameDir).arg(i / 500).arg(i);
        if (!writeFile(path, randomBytes(perFile, quint32(i))))
            return 2;
    }
    for (int i = 0; i < profile.javas; ++i)
        writeFakeJava(QStringLiteral("%1/runtime/jdk-%2/bin/java").arg(gameDir).arg(i), 8 + i % 14, 150);

    StallMeter meter;
    std::vector<PhaseResult> results;
    const auto phase = [&](const QString &name, const std::function<bool()> &run) {
        meter.begin();
        g_events.begin();
        PhaseResult result;
        result.name = name;
        result.completed = run();
        // The last frames and beats of the phase.
        waitFor([] { return false; }, 0);
        QElapsedTimer tail;
        tail.start();
        waitFor([&] { return tail.elapsed() > 300; }, 5);
        const std::vector<double> beats = meter.beats(), frames = meter.frames();
        result.beatWorst = worst(beats);
        result.beatP99 = percentile(beats, 0.99);
        result.frameWorst = worst(frames);
        result.frameP99 = percentile(frames, 0.99);
        result.eventCpuWorst = g_events.longest().ms;
        result.eventWorst = g_events.longest().what;
        result.guiCpuTotal = g_events.totalMs();
        result.blocked = g_events.blocked();
        printf("%-34s %s\n", qPrintable(name), result.completed ? "done" : "DID NOT COMPLETE");
        fflush(stdout);
        results.push_back(result);
    };

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Quillmarsh/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 2;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    auto *backend = window ? window->findChild<LauncherBackend *>() : nullptr;
    if (!backend)
        return 2;
    // Something always moves, so the window draws frame after frame and a held GUI thread
    // shows as a gap.
    QQmlComponent spinner(&engine);
    spinner.setData("import QtQuick\nRectangle { width: 2; height: 2; opacity: 0.01\n"
                    "NumberAnimation on x { from: 0; to: 100; duration: 1000; loops: Animation.Infinite } }\n",
                    QUrl());
    if (auto *item = qobject_cast<QQuickItem *>(spinner.create()))
        item->setParentItem(window->contentItem());
    meter.attach(window);

    // What the phases wait for; set by connections that live as long as the window.
    bool javaArrived = false, framed = false, seasonFinished = false;
    QObject::connect(backend, &LauncherBackend::detectedJavaChanged, backend, [&] { javaArrived = true; });
    QObject::connect(window, &QQuickWindow::frameSwapped, backend, [&] { framed = true; });
    QObject::connect(backend, &LauncherBackend::seasonalInstallFinished, backend, [&] { seasonFinished = true; });
    phase(QStringLiteral("start-up, %1 Java installations").arg(profile.javas), [&] {
        if (!waitFor([&] { return framed; }, 60))
            return false;
        meter.begin(); // from the first frame on
        QObject *launcher = window->findChild<QObject *>(QStringLiteral("launcher"));
        return waitFor([&] {
            return javaArrived && launcher && launcher->property("dialogsReady").toBool()
                   && !backend->catalogLoading();
        }, 120);
    });

    phase(QStringLiteral("version install, %1 files").arg(profile.assets + 2), [&] {
        backend->refreshVersionCatalog();
        if (!waitFor([&] { return !backend->catalogLoading(); }, 60))
            return false;
        backend->installVersion(QStringLiteral("bench-big"));
        return waitFor([&] { return !backend->downloading(); }, 600)
               && backend->isVersionInstalled(QStringLiteral("bench-big"));
    });

    phase(QStringLiteral("build switch, %1 MB in %2 files").arg(profile.switchBytes >> 20).arg(profile.switchFiles), [&] {
        backend->addCustomBuild(QStringLiteral("Other"), QString(), QStringLiteral("1.20.1"));
        const int other = backend->customBuildNames().indexOf(QStringLiteral("Other"));
        if (other < 0)
            return false;
        const int first = backend->activeBuildIndex();
        backend->setActiveBuildIndex(other);
        if (!waitFor([&] { return !backend->switching() && backend->activeBuildIndex() == other; }, 600))
            return false;
        backend->setActiveBuildIndex(first);
        return waitFor([&] { return !backend->switching() && backend->activeBuildIndex() == first; }, 600);
    });

    phase(QStringLiteral("seasonal install, %1 files in the pack").arg(profile.packFiles), [&] {
        backend->refreshSeasonalCatalog(true);
        if (!waitFor([&] { return !backend->seasonalCatalogLoading() && !backend->seasonalCatalog().isEmpty(); }, 60))
            return false;
        backend->installSeasonalBuild(QStringLiteral("winter"));
        return waitFor([&] { return seasonFinished || !backend->seasonalInstalling(); }, 600) && seasonFinished;
    });

    phase(QStringLiteral("cancel during a %1 s lookup").arg(profile.lookupMs / 1000), [&] {
        const int before = g_slowLookups;
        backend->installVersion(QStringLiteral("bench-slow"));
        if (!waitFor([&] { return g_slowLookups > before; }, 30))
            return false;
        backend->cancelDownload();
        if (!waitFor([&] { return !backend->downloading(); }, 60))
            return false;
        // The lookup ends meanwhile; nothing may stall when it does.
        QElapsedTimer rest;
        rest.start();
        return waitFor([&] { return rest.elapsed() > profile.lookupMs + 500; }, 60);
    });

    printf("\n%-34s %14s %10s %14s %10s %12s\n", "phase", "beat worst ms", "beat p99", "frame worst ms",
           "frame p99", "worst/50 ms");
    bool allDone = true;
    for (const PhaseResult &r : results) {
        const double worstStall = std::max(r.beatWorst, r.frameWorst);
        printf("%-34s %14.1f %10.1f %14.1f %10.1f %12.2f%s\n", qPrintable(r.name), r.beatWorst, r.beatP99,
               r.frameWorst, r.frameP99, worstStall / 50.0, worstStall > 50.0 ? "  over the goal" : "");
        allDone = allDone && r.completed;
    }
    printf("(beat: how late the 10 ms heartbeat fired; frame: the gap between two drawn frames)\n");
    printf("\n%-34s %9s %13s %-22s %18s %11s %-22s\n", "phase", "GUI CPU", "longest event", "(receiver/event type)",
           "longest wall (CPU)", "waits/preempt", "(receiver/event type)");
    for (const PhaseResult &r : results)
        printf("%-34s %9.1f %13.1f %-22s %10.1f (%5.1f) %5ld/%-5ld %-22s\n", qPrintable(r.name), r.guiCpuTotal,
               r.eventCpuWorst, qPrintable(r.eventWorst), r.blocked.wallMs, r.blocked.cpuMs, r.blocked.waits,
               r.blocked.preempted, qPrintable(r.blocked.what));
    printf("(GUI CPU: processor time the GUI thread spent in events, by its own clock, which other programs do\n"
           " not lengthen; the longest event by that clock, and the longest by the wall clock with its own, and\n"
           " how often the thread waited or was put aside for another meanwhile)\n");
    fflush(stdout);
    return allDone ? 0 : 1;
}
