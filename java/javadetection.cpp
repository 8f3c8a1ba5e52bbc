/*
 * Finds Java executables, learns each one's major version by running it with -version, and picks
 * one that meets a required major. findJavaCandidates gathers absolute paths in a fixed order
 * (managed runtimes, the game directory's runtime folder, JAVA_HOME, PATH, vendor folders);
 * probeJavaMajor answers from a process-wide cache shared by worker threads and runs a program
 * only when no answer is kept. chooseJava takes the first candidate that is new enough, otherwise
 * it records the best one seen. The background variants do the same work on a four-thread pool and
 * hand results to the GUI thread. At application shutdown g_abandonProbes makes probes give up
 * before the pool is drained.
 */
#include "java/javadetection.h"

#include "core/background.h"
#include "core/localization.h"
#include "core/platform.h"
#include "java/managedruntimes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>

namespace {

// Read once when each probe starts, so setJavaProbeTimeoutMs affects only probes started
// afterwards.
std::atomic<int> g_probeTimeoutMs{5000};
// Set while the application object goes away: a probe still waiting gives up at once, so the
// workers end within one wait slice.
std::atomic<bool> g_abandonProbes{false};

// Probed majors by path for the process's life, failures (0) included, so no path is run twice.
// Probes run on worker threads, so every access holds the lock. A path whose probe runs now is
// in `running`: a second search that meets it waits for that answer instead of running the
// same program again.
struct ProbeCache
{
    QMutex lock;
    // Woken with wakeAll after every probe, whether or not its answer was kept; each waiter then
    // looks in the cache again.
    QWaitCondition answered;
    QHash<QString, int> majors;
    QSet<QString> running;
};
// A function-local static, so the cache is built on first use from whichever thread comes first.
ProbeCache &probeCache()
{
    static ProbeCache cache;
    return cache;
}

// Declared here because probePool registers it as a post-routine before its definition.
void stopProbeWorkers();

// The threads that run searches and probes for the GUI thread. A probe mostly waits for its
// program, so a few threads suffice.
QThreadPool *probePool()
{
    // Built once by the lambda and never deleted; qAddPostRoutine makes stopProbeWorkers run while
    // the QCoreApplication is being destroyed.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(4);
        qAddPostRoutine(stopProbeWorkers);
        return created;
    }();
    return pool;
}

void stopProbeWorkers()
{
    // The flag goes first, so running probes leave their wait loops and waiting ones return 0;
    // waitForDone then blocks until queued and running work has ended, and the flag is cleared so
    // later probes work again.
    g_abandonProbes = true;
    probePool()->waitForDone();
    g_abandonProbes = false;
}

// Runs `work` on a probe thread and hands its result to `done` on the GUI thread while
// `context` lives.
template <typename Result>
void runInBackground(QObject *context, std::function<Result()> work, std::function<void(const Result &)> done)
{
    Background::run(probePool(), context, std::move(work), std::move(done), &g_abandonProbes);
}

// Takes the first number after "version" and a double quote; a leading 1 marks the old numbering,
// so the second number is the major: "1.8.0_392" gives 8, "17.0.2" gives 17, a bare "1" gives 0,
// and no match gives 0.
int majorFromVersionText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("version\\s+\"(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    int major = match.captured(1).toInt(&ok);
    if (!ok)
        return 0;
    if (major == 1) {
        major = match.captured(2).toInt(&ok);
        if (!ok)
            major = 0;
    }
    return major;
}

// Runs `javaPath -version` and reads the major from what it prints; 0 when it cannot be learned.
int runVersionProbe(const QString &javaPath)
{
    QProcess process;
    process.start(javaPath, {QStringLiteral("-version")}, QIODevice::ReadOnly);
    // Waited for in slices, so a probe left running when the application ends gives up.
    const QDeadlineTimer deadline(g_probeTimeoutMs.load());
    bool finished = false;
    while (!finished && !g_abandonProbes && process.state() != QProcess::NotRunning) {
        // remainingTime is -1 for a deadline that never expires (a negative timeout), which gives
        // 100 ms slices with no limit; 0 means the time is up.
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            break;
        finished = process.waitForFinished(int(left < 0 ? 100 : qMin<qint64>(left, 100)));
    }
    // waitForFinished is false for a process that already ended, so one that is no longer running
    // counts as finished unless it never started.
    finished = finished || (process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart);
    if (finished) {
        // Standard error comes first because java -version prints there; standard output is
        // appended for programs that print there instead.
        const QString text = QString::fromLocal8Bit(process.readAllStandardError())
                             + QString::fromLocal8Bit(process.readAllStandardOutput());
        return majorFromVersionText(text);
    }
    // Timed out or abandoned: the program is killed and awaited for up to two seconds before the
    // QProcess goes away.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    return 0;
}

} // namespace

void setJavaProbeTimeoutMs(int ms) { g_probeTimeoutMs = ms; }
int javaProbeTimeoutMs() { return g_probeTimeoutMs; }

// Keeps dir's java executable only when it is an executable regular file; paths are stored
// absolute, each only once, in the order first added.
void addJavaCandidate(QStringList &list, const QString &dir)
{
    const QFileInfo info(dir + QLatin1Char('/') + Platform::javaExecutableName());
    if (!info.isFile() || !info.isExecutable())
        return;
    const QString path = info.absoluteFilePath();
    if (!list.contains(path))
        list.append(path);
}

QStringList programFilesJavaDirs() { return Platform::javaVendorFolders(); }

QStringList findJavaCandidates(const QString &gameDir)
{
    QStringList list;
    // Managed runtimes lead the list and skip the file and executable checks the other sources
    // get.
    for (const ManagedJavaRuntime &runtime : listManagedRuntimes()) {
        if (!list.contains(runtime.javaPath))
            list.append(runtime.javaPath);
    }

    const QString exeName = Platform::javaExecutableName();
    const QString runtimeFolder = gameDir + QStringLiteral("/runtime");
    if (QFileInfo(runtimeFolder).isDir()) {
        // Any executable with the java name anywhere below runtime/ counts; its folder is passed
        // on, so addJavaCandidate checks it again.
        QDirIterator it(runtimeFolder, QStringList{exeName}, QDir::Files | QDir::Executable,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            addJavaCandidate(list, it.fileInfo().absolutePath());
        }
    }

    const QString javaHome = qEnvironmentVariable("JAVA_HOME");
    if (!javaHome.isEmpty())
        addJavaCandidate(list, javaHome + QStringLiteral("/bin"));

    const QString onPath = QStandardPaths::findExecutable(exeName);
    if (!onPath.isEmpty())
        addJavaCandidate(list, QFileInfo(onPath).absolutePath());

    for (const QString &vendor : programFilesJavaDirs()) {
        const QDir dir(vendor);
        if (!dir.exists())
            continue;
        // Each vendor subfolder is tried in name order at three layouts: bin, Contents/Home/bin
        // and jre/bin.
        for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString base = vendor + QLatin1Char('/') + sub;
            addJavaCandidate(list, base + QStringLiteral("/bin"));
            addJavaCandidate(list, base + QStringLiteral("/Contents/Home/bin"));
            addJavaCandidate(list, base + QStringLiteral("/jre/bin"));
        }
    }
    return list;
}

int probeJavaMajor(const QString &javaPath)
{
    ProbeCache &cache = probeCache();
    {
        QMutexLocker locked(&cache.lock);
        // A loop, because a wake may come from any path's probe or from one cut short that kept
        // nothing; if the path is neither answered nor running any more, this thread probes it
        // itself.
        for (;;) {
            const auto cached = cache.majors.constFind(javaPath);
            if (cached != cache.majors.constEnd())
                return *cached;
            if (g_abandonProbes)
                return 0;
            if (!cache.running.contains(javaPath))
                break;
            cache.answered.wait(&cache.lock);
        }
        // Marked under the lock, then the lock is released for the slow run, so other paths are
        // probed at the same time.
        cache.running.insert(javaPath);
    }

    const int major = runVersionProbe(javaPath);
    QMutexLocker locked(&cache.lock);
    cache.running.remove(javaPath);
    if (!g_abandonProbes) // cut short: not an answer worth keeping
        cache.majors.insert(javaPath, major);
    cache.answered.wakeAll();
    return major;
}

// A custom path is tried first: a folder means its bin/java, a file is taken as it is; if it
// yields nothing the result is NotAtPath with no fall-back to the search. Otherwise the search's
// candidates are appended after it.
JavaChoice chooseJava(const QString &gameDir, int requiredMajor, const QString &customPath)
{
    JavaChoice choice;
    QStringList list;
    if (!customPath.isEmpty()) {
        const QFileInfo info(customPath);
        if (info.isDir())
            addJavaCandidate(list, info.absoluteFilePath() + QStringLiteral("/bin"));
        else if (info.isFile())
            list.append(info.absoluteFilePath());
        if (list.isEmpty()) {
            choice.failure = JavaChoice::Failure::NotAtPath;
            return choice;
        }
    }
    list.append(findJavaCandidates(gameDir));
    if (list.isEmpty()) {
        choice.failure = JavaChoice::Failure::NotFound;
        return choice;
    }

    // Stops at the first candidate whose major is high enough, so order decides: with 17 required
    // and probes giving 8, 21, 17, the 21 is chosen. A requiredMajor of 0 accepts the first
    // candidate even when its probe failed.
    for (const QString &path : qAsConst(list)) {
        const int major = probeJavaMajor(path);
        if (major >= requiredMajor) {
            choice.path = path;
            return choice;
        }
        // Only a strictly higher major replaces the best, so the earliest of equal candidates is
        // kept.
        if (major > choice.bestMajor) {
            choice.bestMajor = major;
            choice.bestPath = path;
        }
    }
    // VersionUnknown when bestMajor is still 0, TooOld when some candidate gave a lower major.
    choice.failure = choice.bestMajor == 0 ? JavaChoice::Failure::VersionUnknown : JavaChoice::Failure::TooOld;
    return choice;
}

// None gives an empty string; the return after the switch covers values outside the enum.
QString javaChoiceError(const JavaChoice &choice, int requiredMajor, const QString &customPath)
{
    switch (choice.failure) {
    case JavaChoice::Failure::None:
        return QString();
    case JavaChoice::Failure::NotAtPath:
        return Localization::tr("java.error.notAtPath").arg(QDir::toNativeSeparators(customPath));
    case JavaChoice::Failure::NotFound:
        return Localization::tr("java.error.notFound").arg(requiredMajor);
    case JavaChoice::Failure::VersionUnknown:
        return Localization::tr("java.error.versionUnknown").arg(requiredMajor);
    case JavaChoice::Failure::TooOld:
        return Localization::tr("java.error.tooOld")
            .arg(QString::number(requiredMajor), QString::number(choice.bestMajor),
                 QDir::toNativeSeparators(choice.bestPath));
    }
    return QString();
}

QString resolveJavaForLaunch(const QString &gameDir, int requiredMajor, const QString &customPath,
                             QString *error)
{
    const JavaChoice choice = chooseJava(gameDir, requiredMajor, customPath);
    // error is written only when no path was chosen and a pointer was given; on success it keeps
    // what it held.
    if (error && choice.path.isEmpty())
        *error = javaChoiceError(choice, requiredMajor, customPath);
    return choice.path;
}

void detectJavaInBackground(QObject *context, const QString &gameDir,
                            std::function<void(const QList<DetectedJava> &)> done)
{
    // Every candidate is probed and none is chosen; failed probes appear with major 0, in
    // findJavaCandidates' order.
    std::function<QList<DetectedJava>()> work = [gameDir]() {
        QList<DetectedJava> found;
        for (const QString &path : findJavaCandidates(gameDir))
            found.append(DetectedJava{path, probeJavaMajor(path)});
        return found;
    };
    runInBackground(context, std::move(work), std::move(done));
}

void chooseJavaInBackground(QObject *context, const QString &gameDir, int requiredMajor,
                            const QString &customPath, std::function<void(const JavaChoice &)> done)
{
    // The arguments are captured by value because the lambda runs on a pool thread after this call
    // returns.
    std::function<JavaChoice()> work = [gameDir, requiredMajor, customPath]() {
        return chooseJava(gameDir, requiredMajor, customPath);
    };
    runInBackground(context, std::move(work), std::move(done));
}

// javaPath comes back unchanged unless the platform names a windowless launcher, javaPath's file
// name is the plain executable name and the windowless file exists beside it.
QString javawPath(const QString &javaPath)
{
    const QString windowless = Platform::windowlessJavaName();
    if (windowless.isEmpty())
        return javaPath;
    const QFileInfo info(javaPath);
    if (info.fileName() != Platform::javaExecutableName())
        return javaPath;
    const QFileInfo beside(info.absolutePath() + QLatin1Char('/') + windowless);
    return beside.isFile() ? beside.absoluteFilePath() : javaPath;
}

int requiredJavaMajor(const QString &versionId)
{
    const QString id = versionId.trimmed();
    // An empty or blank id gives 0.
    if (id.isEmpty())
        return 0;

    // Snapshot ids such as "23w45a": year 24 and later needs 21, 22 and 23 need 17, 21 needs 16,
    // earlier years 8.
    static const QRegularExpression snapshot(QStringLiteral("^(\\d{2})w\\d{2}[a-z]$"));
    const QRegularExpressionMatch snap = snapshot.match(id);
    if (snap.hasMatch()) {
        const int year = snap.captured(1).toInt();
        if (year >= 24)
            return 21;
        if (year >= 22)
            return 17;
        if (year == 21)
            return 16;
        return 8;
    }

    // Up to three numbers are read from the start; an id that does not start with a digit gets 8,
    // and a missing number counts as 0. Example: "1.20.4-pre1" reads 1, 20, 4 and gives 17, while
    // "1.20.5" gives 21 and "2.0" gives 21.
    static const QRegularExpression release(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = release.match(id);
    if (!match.hasMatch())
        return 8;
    auto number = [&match](int index) {
        bool ok = false;
        const int value = match.captured(index).toInt(&ok);
        return ok ? value : 0;
    };
    const int a = number(1), b = number(2), c = number(3);
    if (a != 1 || b >= 21)
        return 21;
    if (b == 20)
        return c >= 5 ? 21 : 17;
    if (b == 18 || b == 19)
        return 17;
    if (b == 17)
        return 16;
    return 8;
}

// Bands: 21 and up, 17 to 20, 16, 9 to 15, 1 to 8; 0 or negative gives an empty label.
QString javaRangeLabel(int major)
{
    if (major >= 21)
        return Localization::tr("java.range.modern");
    if (major >= 17)
        return Localization::tr("java.range.mid");
    if (major == 16)
        return Localization::tr("java.range.seventeen");
    if (major >= 9)
        return Localization::tr("java.range.unsuitable");
    if (major >= 1)
        return Localization::tr("java.range.legacy");
    return QString();
}

// Leaves the environment untouched, clears any note and returns true.
bool applyReferenceZlib(QProcessEnvironment &environment, QString *note)
{
    Q_UNUSED(environment);
    if (note)
        note->clear();
    return true;
}
