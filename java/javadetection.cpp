#include "java/javadetection.h"

#include "core/localization.h"
#include "core/platform.h"
#include "java/managedruntimes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

int g_probeTimeoutMs = 5000;

// Probed majors by path for the process's life, failures (0) included, so no path is run twice.
QHash<QString, int> &probeCache()
{
    static QHash<QString, int> cache;
    return cache;
}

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

} // namespace

void setJavaProbeTimeoutMs(int ms) { g_probeTimeoutMs = ms; }
int javaProbeTimeoutMs() { return g_probeTimeoutMs; }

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
    for (const ManagedJavaRuntime &runtime : listManagedRuntimes()) {
        if (!list.contains(runtime.javaPath))
            list.append(runtime.javaPath);
    }

    const QString exeName = Platform::javaExecutableName();
    const QString runtimeFolder = gameDir + QStringLiteral("/runtime");
    if (QFileInfo(runtimeFolder).isDir()) {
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
    auto &cache = probeCache();
    const auto cached = cache.constFind(javaPath);
    if (cached != cache.constEnd())
        return *cached;

    int major = 0;
    QProcess process;
    process.start(javaPath, {QStringLiteral("-version")}, QIODevice::ReadOnly);
    if (process.waitForFinished(g_probeTimeoutMs)) {
        const QString text = QString::fromLocal8Bit(process.readAllStandardError())
                             + QString::fromLocal8Bit(process.readAllStandardOutput());
        major = majorFromVersionText(text);
    } else if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    cache.insert(javaPath, major);
    return major;
}

QString resolveJavaForLaunch(const QString &gameDir, int requiredMajor, const QString &customPath,
                             QString *error)
{
    QStringList list;
    if (!customPath.isEmpty()) {
        const QFileInfo info(customPath);
        if (info.isDir())
            addJavaCandidate(list, info.absoluteFilePath() + QStringLiteral("/bin"));
        else if (info.isFile())
            list.append(info.absoluteFilePath());
        if (list.isEmpty()) {
            if (error)
                *error = Localization::tr("java.error.notAtPath").arg(QDir::toNativeSeparators(customPath));
            return QString();
        }
    }
    list.append(findJavaCandidates(gameDir));
    if (list.isEmpty()) {
        if (error)
            *error = Localization::tr("java.error.notFound").arg(requiredMajor);
        return QString();
    }

    int bestMajor = 0;
    QString bestPath;
    for (const QString &path : qAsConst(list)) {
        const int major = probeJavaMajor(path);
        if (major >= requiredMajor)
            return path;
        if (major > bestMajor) {
            bestMajor = major;
            bestPath = path;
        }
    }
    if (error) {
        if (bestMajor == 0)
            *error = Localization::tr("java.error.versionUnknown").arg(requiredMajor);
        else
            *error = Localization::tr("java.error.tooOld")
                         .arg(QString::number(requiredMajor), QString::number(bestMajor),
                              QDir::toNativeSeparators(bestPath));
    }
    return QString();
}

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
    if (id.isEmpty())
        return 0;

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

bool applyReferenceZlib(QProcessEnvironment &environment, QString *note)
{
    Q_UNUSED(environment);
    if (note)
        note->clear();
    return true;
}
