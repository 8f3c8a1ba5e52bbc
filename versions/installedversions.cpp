/*
 * Maps a game directory's version layout to paths and queries it. installedVersionIds lists the
 * version folders that hold a description file, and versionDependents reads each of those
 * descriptions for "inheritsFrom". versionDirSize sums a folder's files. removeInstalledVersion
 * deletes a folder after checking that the cleaned path stays inside "versions". isValidVersionId
 * guards both the size and the removal.
 */
#include "versions/installedversions.h"

#include "core/localization.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

QString versionsDir(const QString &gameDir) { return gameDir + QStringLiteral("/versions"); }

QString versionJsonPath(const QString &gameDir, const QString &id)
{
    return versionsDir(gameDir) + QLatin1Char('/') + id + QLatin1Char('/') + id + QStringLiteral(".json");
}

QString versionJarPath(const QString &gameDir, const QString &id)
{
    return versionsDir(gameDir) + QLatin1Char('/') + id + QLatin1Char('/') + id + QStringLiteral(".jar");
}

QStringList installedVersionIds(const QString &gameDir)
{
    const QStringList folders =
        QDir(versionsDir(gameDir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList ids;
    for (const QString &name : folders) {
        // Only a folder named "x" that holds "versions/x/x.json" is listed, so a folder left
        // without its description is skipped.
        if (QFileInfo::exists(versionJsonPath(gameDir, name)))
            ids.append(name);
    }
    return ids;
}

bool isValidVersionId(const QString &id)
{
    return !id.isEmpty() && !id.startsWith(QLatin1Char('.')) && !id.contains(QLatin1Char('/'))
           && !id.contains(QLatin1Char('\\'));
}

QStringList versionDependents(const QString &gameDir, const QString &id)
{
    if (id.isEmpty())
        return {};
    QStringList dependents;
    for (const QString &candidate : installedVersionIds(gameDir)) {
        // The version itself is skipped even when its own description names itself as parent.
        if (candidate == id)
            continue;
        QFile file(versionJsonPath(gameDir, candidate));
        QJsonObject object;
        // A description that cannot be opened or parsed gives an empty object, so that version is
        // simply not counted as a dependent.
        if (file.open(QIODevice::ReadOnly))
            object = QJsonDocument::fromJson(file.readAll()).object();
        if (object.value(QLatin1String("inheritsFrom")).toString() == id)
            dependents.append(candidate);
    }
    return dependents;
}

qint64 versionDirSize(const QString &gameDir, const QString &id)
{
    // An invalid id such as ".." gives 0 instead of walking a path outside the version folder.
    if (!isValidVersionId(id))
        return 0;
    qint64 total = 0;
    QDirIterator it(versionsDir(gameDir) + QLatin1Char('/') + id,
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links are skipped so that files they point to are not counted.
        if (!info.isSymLink() && info.isFile())
            total += info.size();
    }
    return total;
}

bool removeInstalledVersion(const QString &gameDir, const QString &id, QString *error)
{
    if (gameDir.isEmpty() || !isValidVersionId(id)) {
        if (error)
            *error = Localization::tr("version.error.invalidId");
        return false;
    }
    // Both sides cleaned, so a game directory given as "…/.minecraft/" still passes while
    // nothing can lead out of "versions".
    const QString root = QDir::cleanPath(versionsDir(gameDir)) + QLatin1Char('/');
    const QString target = QDir::cleanPath(versionsDir(gameDir) + QLatin1Char('/') + id);
    // With gameDir "/g/", root is "/g/versions/" and id "a" gives target "/g/versions/a", which
    // passes. The size test rejects any target that is not longer than root.
    if (!target.startsWith(root) || target.size() <= root.size()) {
        if (error)
            *error = Localization::tr("version.error.invalidId");
        return false;
    }
    QDir dir(target);
    if (dir.exists() && !dir.removeRecursively()) {
        if (error)
            *error = Localization::tr("common.error.removeFailed").arg(QDir::toNativeSeparators(target));
        return false;
    }
    return true;
}
