#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// Java on this machine: candidates in a fixed order, `java -version` probes (cached per path
// for the process's life), the choice for a launch and the Java major a version needs.
// The search and the probes may run on any thread (a probe runs a program for up to 5 s, so
// the window asks through the background forms at the end); the translated texts are formed
// on the GUI thread only.

// Managed runtimes, then "<gameDir>/runtime", JAVA_HOME, the search path and vendor folders.
QStringList findJavaCandidates(const QString &gameDir);
// Appends dir + "/" + the java executable name when that is an executable file not yet listed.
void addJavaCandidate(QStringList &list, const QString &dir);
// Folders whose subfolders are Java installations (they need not exist).
QStringList programFilesJavaDirs();
// The Java major of that executable, 0 when it cannot be learned. Cached per path; a caller
// that asks while another thread probes the same path waits for that answer.
int probeJavaMajor(const QString &javaPath);
// What the choice for a launch found: the executable, or why there is none.
struct JavaChoice
{
    enum class Failure { None, NotAtPath, NotFound, VersionUnknown, TooOld };
    QString path;                      // the Java to run; empty on failure
    Failure failure = Failure::None;
    int bestMajor = 0;                 // TooOld: the highest major seen and where
    QString bestPath;
};
// The first Java of at least `requiredMajor`, a set custom path tried first. Any thread.
JavaChoice chooseJava(const QString &gameDir, int requiredMajor, const QString &customPath);
// The translated reason of a failed choice; empty when a Java was chosen. GUI thread.
QString javaChoiceError(const JavaChoice &choice, int requiredMajor, const QString &customPath);
// chooseJava with the reason as text: empty with a translated `error` when there is none.
QString resolveJavaForLaunch(const QString &gameDir, int requiredMajor, const QString &customPath,
                             QString *error = nullptr);
// The windowless executable beside `javaPath` when there is one, else `javaPath` unchanged.
QString javawPath(const QString &javaPath);
// 8, 16, 17 or 21 for a Minecraft version id; 0 for an empty id.
int requiredJavaMajor(const QString &versionId);
// The versions a Java major suits, as a translated text; empty for 0 or less.
QString javaRangeLabel(int major);
// Prepares a loader installer's environment; leaves it unchanged here and gives no note.
bool applyReferenceZlib(QProcessEnvironment &environment, QString *note = nullptr);

// How long a probe waits for `java -version` (5000 ms unless changed; tests shorten it).
void setJavaProbeTimeoutMs(int ms);
int javaProbeTimeoutMs();

// One Java found on the machine and its probed major (0 when it could not be learned).
struct DetectedJava
{
    QString path;
    int major = 0;
};

// The same searches on a worker thread, so the caller's thread never waits for a probe.
// `done` runs later on the GUI thread with the answer, unless `context` is destroyed first.
void detectJavaInBackground(QObject *context, const QString &gameDir,
                            std::function<void(const QList<DetectedJava> &)> done);
void chooseJavaInBackground(QObject *context, const QString &gameDir, int requiredMajor,
                            const QString &customPath, std::function<void(const JavaChoice &)> done);
