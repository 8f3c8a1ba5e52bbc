/*
 * Fixtures for tests: a temporary home announced through an environment variable, a local HTTPS
 * server that every service endpoint points at, file and random-data helpers, a fake java script,
 * and guards for event-loop stalls, hangs and file size limits, each acting from construction to
 * destruction.
 */
#include "testenv.h"

#include "httpsserver.h"
#include "core/localization.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QFileInfo>
#include <QRandomGenerator>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/resource.h>
#endif

TestHome::TestHome()
{
    // Both presence and value are kept, so the destructor can tell an unset variable from an empty
    // one.
    m_hadPrevious = qEnvironmentVariableIsSet("QUILLMARSH_HOME");
    m_previous = qgetenv("QUILLMARSH_HOME");
    qputenv("QUILLMARSH_HOME", QDir(m_dir.path()).absolutePath().toLocal8Bit());
}

TestHome::~TestHome()
{
    if (m_hadPrevious)
        qputenv("QUILLMARSH_HOME", m_previous);
    else
        qunsetenv("QUILLMARSH_HOME");
}

QString TestHome::dataRoot() const { return path() + QStringLiteral("/AppData/Roaming/Quillmarsh"); }
QString TestHome::gameDir() const { return path() + QStringLiteral("/AppData/Roaming/.minecraft"); }

Endpoints endpointsAt(const QUrl &base)
{
    QUrl root;
    root.setScheme(base.scheme());
    root.setHost(base.host());
    root.setPort(base.port());
    Endpoints e;
    for (QUrl *url : {&e.mojangMeta, &e.mojangResources, &e.mojangLibraries, &e.microsoftLogin,
                      &e.xboxUserAuth, &e.xsts, &e.minecraftServices, &e.elyAuth,
                      &e.authlibInjector, &e.fabricMeta, &e.quiltMeta, &e.forgeMaven,
                      &e.forgeFiles, &e.neoforgeMaven, &e.releaseRepository, &e.seasonalDefault})
        *url = root;
    e.adoptium = root;
    e.adoptium.setPath(QStringLiteral("/v3"));
    e.xboxRelyingPartyHost = base.host();
    return e;
}

std::unique_ptr<HttpsServer> serveEveryEndpoint(QString *error)
{
    auto server = std::make_unique<HttpsServer>();
    if (!server->start(error))
        return nullptr;
    // Set only after a successful start, when base() carries the server's actual port.
    Endpoints::setActive(endpointsAt(server->base()));
    return server;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size()
           && file.flush();
}

LoopGapWatch::LoopGapWatch()
{
    m_clock.start();
    // Records the longest gap between ticks of a 10 ms timer; ticks come late while the event loop
    // is blocked, so m_longest measures the worst stall.
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.elapsed();
        m_longest = qMax(m_longest, now - m_last);
        m_last = now;
    });
    m_timer.start(10);
}

// Writes a shell script that, only for -version, sleeps, prints a version line for the given major
// to stderr and optionally touches marker; any other call goes to the java found on PATH when the
// script was written.
QString writeSlowJava(const QString &path, int major, int seconds, const QString &marker)
{
    const QString realJava = QStandardPaths::findExecutable(QStringLiteral("java"));
    const QString touch = marker.isEmpty() ? QString() : QStringLiteral("touch '%1'\n").arg(marker);
    const QString body = QStringLiteral("#!/bin/sh\n"
                                        "if [ \"$1\" = -version ]; then\n"
                                        "sleep %1\n"
                                        "echo 'openjdk version \"%2.0.1\" 2024-01-16' >&2\n"
                                        "%3"
                                        "exit 0\n"
                                        "fi\n"
                                        "exec '%4' \"$@\"\n")
                             .arg(QString::number(seconds), QString::number(major), touch, realJava);
    writeFile(path, body.toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    // Seeded locally, so the same seed gives the same bytes on every run; only the low byte of
    // each 32-bit draw is used.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = char(generator.generate() & 0xff);
    return data;
}

QString textStem(const char *key)
{
    // The translated text up to the first %1 placeholder, e.g. "Cannot open %1: gone" gives
    // "Cannot open ", for matching messages whose argument varies.
    return Localization::tr(key).section(QStringLiteral("%1"), 0, 0);
}

QString textStem(const QString &key)
{
    return Localization::tr(key).section(QStringLiteral("%1"), 0, 0);
}

struct HangGuard::Watch {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;
};

HangGuard::HangGuard(const char *what, int seconds) : m_watch(std::make_unique<Watch>())
{
    Watch *watch = m_watch.get();
    // The watch thread waits on the condition for the given seconds; unless the destructor sets
    // done first, qFatal ends the process. The predicate also covers a notification sent before
    // the wait starts.
    watch->thread = std::thread([watch, what, seconds]() {
        std::unique_lock<std::mutex> lock(watch->mutex);
        if (!watch->ended.wait_for(lock, std::chrono::seconds(seconds), [watch]() { return watch->done; }))
            qFatal("%s did not end within %d s", what, seconds);
    });
}

HangGuard::~HangGuard()
{
    {
        std::lock_guard<std::mutex> lock(m_watch->mutex);
        m_watch->done = true;
    }
    m_watch->ended.notify_all();
    m_watch->thread.join();
}

#if defined(Q_OS_UNIX)
FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // Past the limit the system sends SIGXFSZ, which would end the test; ignored, the write fails.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; the hard one stays, so the destructor can raise it back.
    m_previousSoft = limit.rlim_cur;
    limit.rlim_cur = rlim_t(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        qFatal("cannot limit the file size");
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(m_previousSoft);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_previousHandler);
}
#endif
