#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Java on this machine: candidates in a fixed order, `java -version` probes (cached per path
// for the process's life), the choice for a launch and the Java major a version needs.
// GUI thread only.

// Managed runtimes, then "<gameDir>/runtime", JAVA_HOME, the search path and vendor folders.
QStringList findJavaCandidates(const QString &gameDir);
// Appends dir + "/" + the java executable name when that is an executable file not yet listed.
void addJavaCandidate(QStringList &list, const QString &dir);
// Folders whose subfolders are Java installations (they need not exist).
QStringList programFilesJavaDirs();
// The Java major of that executable, 0 when it cannot be learned. Cached per path.
int probeJavaMajor(const QString &javaPath);
// The first Java of at least `requiredMajor`, a set custom path tried first; empty with a
// translated `error` when there is none.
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
