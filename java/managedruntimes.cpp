/*
 * Manages the store of installed runtimes, where each runtime lives in a folder under the runtimes
 * directory, named by its sanitised id and holding a runtime.json record. Reading, writing and
 * removing all derive the folder through managedRuntimeDir, so every id passes the same sanitising
 * rule. Listing walks the folders and keeps only those whose record reads back. findJavaExeUnder
 * locates the java executable in an unpacked tree, and the kind helpers convert JavaKind to and
 * from its stored text and its shown label.
 */
#include "java/managedruntimes.h"
#include "core/savefile.h"

#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

const QString kRecordName = QStringLiteral("runtime.json");

} // namespace

// Each character other than a letter, digit, '-', '.' or '_' becomes '_', and leading dots are
// then dropped. The result therefore has no separator and is never "." or "..". Example: "../x"
// becomes ".._x" and then "_x"; an id made only of dots gives an empty string.
QString sanitizeRuntimeId(const QString &id)
{
    QString out;
    out.reserve(id.size());
    for (const QChar c : id) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')
            || c == QLatin1Char('_'))
            out.append(c);
        else
            out.append(QLatin1Char('_'));
    }
    int dots = 0;
    while (dots < out.size() && out.at(dots) == QLatin1Char('.'))
        ++dots;
    return out.mid(dots);
}

// Empty when the id sanitises to nothing, which each caller in this file treats as an invalid id.
QString managedRuntimeDir(const QString &id)
{
    const QString folder = sanitizeRuntimeId(id);
    if (folder.isEmpty())
        return QString();
    return Paths::javaRuntimesDir() + QLatin1Char('/') + folder;
}

std::optional<ManagedJavaRuntime> readManagedRuntime(const QString &id)
{
    const QString folder = managedRuntimeDir(id);
    if (folder.isEmpty())
        return std::nullopt;
    QFile file(folder + QLatin1Char('/') + kRecordName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();

    ManagedJavaRuntime runtime;
    runtime.id = object.value(QLatin1String("id")).toString();
    runtime.kind = object.value(QLatin1String("kind")).toString();
    runtime.version = object.value(QLatin1String("version")).toString();
    // major counts only when it is stored as a whole number within int range, and size only when
    // it is finite and below about 9e18. Anything else reads as 0 instead of going through an
    // out-of-range cast.
    const QJsonValue major = object.value(QLatin1String("major"));
    const double majorValue = major.toDouble(0);
    runtime.major = major.isDouble() && std::floor(majorValue) == majorValue
                            && std::fabs(majorValue) < 2147483647.0
                        ? int(majorValue)
                        : 0;
    const double size = object.value(QLatin1String("size")).toDouble(0);
    runtime.size = std::isfinite(size) && std::fabs(size) < 9.0e18 ? qint64(size) : 0;

    const QString stored = object.value(QLatin1String("javaPath")).toString();
    if (stored.isEmpty())
        return std::nullopt;
    // A relative javaPath is resolved from the folder, so a moved store keeps working. The
    // record's id must equal the id asked for, compared before sanitising, and the executable must
    // exist.
    runtime.javaPath = QDir::isAbsolutePath(stored) ? stored : folder + QLatin1Char('/') + stored;
    if (runtime.id != id || !QFileInfo::exists(runtime.javaPath))
        return std::nullopt;
    return runtime;
}

bool writeManagedRuntime(const ManagedJavaRuntime &runtime, QString *error)
{
    const QString folder = managedRuntimeDir(runtime.id);
    if (folder.isEmpty()) {
        if (error)
            *error = Localization::tr("java.error.invalidRuntimeId");
        return false;
    }
    QString javaPath = runtime.javaPath;
    // An absolute path is stored relative to the folder when relativeFilePath can express it so.
    // On another Windows drive it returns an absolute path, which is then kept as is.
    if (QDir::isAbsolutePath(javaPath)) {
        const QString relative = QDir(folder).relativeFilePath(javaPath);
        if (!QDir::isAbsolutePath(relative))
            javaPath = relative;
    }
    QJsonObject object;
    object.insert(QStringLiteral("id"), runtime.id);
    object.insert(QStringLiteral("kind"), runtime.kind);
    object.insert(QStringLiteral("major"), runtime.major);
    object.insert(QStringLiteral("version"), runtime.version);
    object.insert(QStringLiteral("javaPath"), javaPath);
    object.insert(QStringLiteral("size"), runtime.size);
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);

    const QString path = folder + QLatin1Char('/') + kRecordName;
    if (!writeFileAtomically(path, data)) {
        if (error)
            *error = Localization::tr("java.error.writeFailed").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

QList<ManagedJavaRuntime> listManagedRuntimes()
{
    // Folders are read in name order, and those without a valid record are skipped. The stable
    // sort then puts higher majors first and, within a major, the greater version text first.
    const QStringList folders = QDir(Paths::javaRuntimesDir())
                                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QList<ManagedJavaRuntime> runtimes;
    for (const QString &name : folders) {
        if (const auto runtime = readManagedRuntime(name))
            runtimes.append(*runtime);
    }
    std::stable_sort(runtimes.begin(), runtimes.end(),
                     [](const ManagedJavaRuntime &a, const ManagedJavaRuntime &b) {
                         if (a.major != b.major)
                             return a.major > b.major;
                         return QString::compare(a.version, b.version, Qt::CaseSensitive) > 0;
                     });
    return runtimes;
}

bool removeManagedRuntime(const QString &id, QString *error)
{
    const QString folder = managedRuntimeDir(id);
    const QString root = QDir::cleanPath(Paths::javaRuntimesDir()) + QLatin1Char('/');
    // Before anything is deleted, the cleaned folder must lie strictly below the runtimes
    // directory, never at it. A missing folder counts as already removed.
    if (folder.isEmpty() || !QDir::cleanPath(folder).startsWith(root)
        || QDir::cleanPath(folder).size() <= root.size()) {
        if (error)
            *error = Localization::tr("java.error.invalidRuntimeId");
        return false;
    }
    QDir dir(folder);
    if (!dir.exists())
        return true;
    if (!dir.removeRecursively()) {
        if (error)
            *error = Localization::tr("common.error.removeFailed").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    return true;
}

QString findJavaExeUnder(const QString &dir)
{
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return QString();
    const QString exeName = Platform::javaExecutableName();
    QString best;
    // Hidden and system files are searched too. Only a file with the platform's executable name,
    // matched case-insensitively and lying directly in a folder named bin, counts. The shortest
    // full path wins, so jdk/bin/java is chosen over jdk/jre/bin/java.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.fileName().compare(exeName, Qt::CaseInsensitive) != 0 || !info.isFile())
            continue;
        if (QFileInfo(info.absolutePath()).fileName() != QLatin1String("bin"))
            continue;
        const QString path = info.absoluteFilePath();
        if (best.isEmpty() || path.size() < best.size())
            best = path;
    }
    return best;
}

std::optional<JavaKind> parseJavaKind(const QString &text)
{
    // Only exact lowercase names match; any other text, "JDK" included, gives no kind.
    if (text == QLatin1String("java"))
        return JavaKind::Java;
    if (text == QLatin1String("jdk"))
        return JavaKind::Jdk;
    if (text == QLatin1String("jre"))
        return JavaKind::Jre;
    return std::nullopt;
}

QString javaKindName(JavaKind kind)
{
    switch (kind) {
    case JavaKind::Java: return QStringLiteral("java");
    case JavaKind::Jdk: return QStringLiteral("jdk");
    case JavaKind::Jre: return QStringLiteral("jre");
    }
    // Reached only for a value outside the three kinds: the stored name falls back to "jdk", while
    // javaKindLabel gives an empty label.
    return QStringLiteral("jdk");
}

QString javaKindLabel(JavaKind kind)
{
    switch (kind) {
    case JavaKind::Java: return Localization::tr("common.java.kind.java");
    case JavaKind::Jdk: return Localization::tr("common.java.kind.jdk");
    case JavaKind::Jre: return Localization::tr("common.java.kind.jre");
    }
    return QString();
}
