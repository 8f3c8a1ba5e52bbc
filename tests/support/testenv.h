#pragma once

#include "core/endpoints.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

class HttpsServer;

// A private home for one test: QUILLMARSH_HOME points into a fresh temporary folder for the
// object's life, so the data root and the default game directory never touch a real home.
class TestHome
{
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString dataRoot() const;     // <home>/AppData/Roaming/Quillmarsh
    QString gameDir() const;      // <home>/AppData/Roaming/.minecraft

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// Every remote service of the record pointed at one local server (scheme, host and port of `base`).
Endpoints endpointsAt(const QUrl &base);

// A local HTTPS server, started and put behind every endpoint; null, with the reason in
// `error`, when it cannot start.
std::unique_ptr<HttpsServer> serveEveryEndpoint(QString *error);

// Writes `data` to `path`, creating parent folders; returns false on any failure.
bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);

// A java at `path` whose "-version" answer (Java `major`) comes only after `seconds`; it then
// creates the file `marker` (when given), so a test can tell whether the probe had ended. Every
// other command line runs the real java. Returns `path`.
QString writeSlowJava(const QString &path, int major, int seconds, const QString &marker = QString());

// The longest time the event loop went without turning while the watch lived, seen by a 10 ms
// timer: a thread held by some work shows as a gap as long as that work.
class LoopGapWatch
{
public:
    LoopGapWatch();
    qint64 longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Fails the whole test run (qFatal, naming `what`) when the guarded code has not ended within
// `seconds`: a step that loops for ever then stops the run at once with its name, instead of
// holding it until the suite's time-out.
class HangGuard
{
public:
    HangGuard(const char *what, int seconds);
    ~HangGuard();
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

#if defined(Q_OS_UNIX)
// While alive, no file this process writes may grow past `bytes`: the system cuts a write short
// part-way and then refuses it ("File too large"), the way a disk that fills up during a write
// does. For the last step of a save, which a test cannot reach otherwise.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    quint64 m_previousSoft = 0;
    void (*m_previousHandler)(int) = nullptr;
};
#endif

// The text of `key` up to its first placeholder: how every message made from it starts.
QString textStem(const char *key);
QString textStem(const QString &key);

// `size` bytes of seeded noise: the same seed gives the same bytes in every run.
QByteArray randomBytes(qint64 size, quint32 seed);
