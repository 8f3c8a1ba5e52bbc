// Java toward the window: the merged list of installed and downloadable runtimes, one runtime's
// details, the Java found on the machine, installing and removing runtimes, and the Java
// installer's answers.
#include "backend/launcherbackend.h"

#include "builds/buildswitcher.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "java/javadetection.h"
#include "java/javainstaller.h"
#include "java/javaruntimeservice.h"
#include "java/managedruntimes.h"
#include "loaders/modloaderinstaller.h"
#include "versions/gamelauncher.h"
#include "versions/versioninstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

namespace {

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

// Entries of kind Java are labelled by their component; every other kind (Jdk, Jre) is labelled by
// its architecture.
QString detailOf(const JavaCatalogEntry &entry)
{
    if (entry.kind == JavaKind::Java)
        return Localization::tr("java.label.mojang").arg(entry.component);
    return Localization::tr("java.label.temurin").arg(entry.architecture);
}

QVariantMap javaCatalogItem(const QString &id, const QString &kind, int major, const QString &version,
                            qint64 size, const QString &detail, bool installed, bool lts, bool downloadable)
{
    // Adding half a MiB before the integer division rounds to the nearest MiB: 1,572,864 bytes
    // gives 2, 1,572,863 gives 1, and 524,287 gives 0. A size of zero or below (unknown) shows as
    // 0.
    const int sizeMb = size <= 0 ? 0 : int((size + 524288) / 1048576);
    // The "search" value joins version, major, kind and detail in lower case, so that one
    // substring match covers all four fields.
    return QVariantMap{
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("major"), major},
        {QStringLiteral("version"), version},
        {QStringLiteral("label"), QStringLiteral("Java %1").arg(version)},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("coverage"), javaRangeLabel(major)},
        {QStringLiteral("sizeMb"), sizeMb},
        {QStringLiteral("installed"), installed},
        {QStringLiteral("lts"), lts},
        {QStringLiteral("downloadable"), downloadable},
        {QStringLiteral("search"),
         QStringLiteral("%1 %2 %3 %4").arg(version, QString::number(major), kind, detail).toLower()},
    };
}

// Whether a process started by `owner` runs an executable from inside `dir`.
bool runsFrom(const QObject *owner, const QString &dir)
{
    // The trailing slash keeps a sibling folder that shares the name's start from matching. For
    // example, runtimes/17 must not match runtimes/17b/bin/java. cleanPath gives both sides
    // forward slashes, so they compare in the same form.
    const QString prefix = QDir::cleanPath(QDir(dir).absolutePath()) + QLatin1Char('/');
    // findChildren searches recursively, so processes owned by the owner's children count too.
    // Processes that are not running are skipped.
    const QList<QProcess *> processes = owner->findChildren<QProcess *>();
    for (const QProcess *process : processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        const QString program = QDir::cleanPath(QFileInfo(process->program()).absoluteFilePath());
        if (program.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

// Rebuilt lazily on read: invalidateJavaCatalog only marks the list dirty and signals. Several
// invalidations in a row therefore cost one rebuild at the next read.
QVariantList LauncherBackend::javaCatalog()
{
    if (m_javaCatalogDirty)
        rebuildJavaCatalog();
    return m_javaCatalog;
}

bool LauncherBackend::javaCatalogLoading() const { return m_javaRuntimes->isRefreshing(); }

void LauncherBackend::invalidateJavaCatalog()
{
    m_javaCatalogDirty = true;
    emit javaCatalogChanged();
}

// Installed runtimes come first, each paired with its catalogue entry by id when there is one. An
// installed runtime the catalogue lacks gets the generic "downloaded by launcher" detail and is
// marked neither LTS nor downloadable. Entries already listed as installed are skipped in the
// second pass, so each id appears once.
void LauncherBackend::rebuildJavaCatalog()
{
    m_javaCatalog.clear();
    QSet<QString> installed;
    for (const ManagedJavaRuntime &runtime : listManagedRuntimes()) {
        installed.insert(runtime.id);
        const std::optional<JavaCatalogEntry> entry = m_javaRuntimes->findEntry(runtime.id);
        const QString detail = entry ? detailOf(*entry) : Localization::tr("java.label.downloadedByLauncher");
        m_javaCatalog.append(javaCatalogItem(runtime.id, runtime.kind, runtime.major, runtime.version,
                                             runtime.size, detail, true, entry && entry->lts, entry.has_value()));
    }
    // This loop fixes the display order of downloadable entries: Java, then Jdk, then Jre, each in
    // the service's own order.
    for (JavaKind kind : {JavaKind::Java, JavaKind::Jdk, JavaKind::Jre}) {
        for (const JavaCatalogEntry &entry : m_javaRuntimes->entriesOfKind(kind)) {
            if (installed.contains(entry.id))
                continue;
            m_javaCatalog.append(javaCatalogItem(entry.id, javaKindName(kind), entry.major, entry.version,
                                                 entry.size, detailOf(entry), false, entry.lts, true));
        }
    }
    m_javaCatalogDirty = false;
}

void LauncherBackend::refreshJavaCatalog(bool force)
{
    // Invalidated before the refresh starts, so the window rereads the list and loading state at
    // once. The callback only reports a failure, and only when it carries a message.
    invalidateJavaCatalog();
    m_javaRuntimes->refresh([this](bool ok, const QString &message) {
        if (!ok && !message.isEmpty())
            emit launchError(message);
    }, force);
}

// Lookup order: a blank id gives an empty map, then an installed runtime (with its java path),
// then a catalogue entry (not installed, empty path). An unknown id yields a minimal map that uses
// the id as its label.
QVariantMap LauncherBackend::javaRuntimeInfo(const QString &runtimeId) const
{
    if (runtimeId.trimmed().isEmpty())
        return {};
    if (const std::optional<ManagedJavaRuntime> runtime = readManagedRuntime(runtimeId)) {
        return QVariantMap{
            {QStringLiteral("id"), runtime->id},
            {QStringLiteral("kind"), runtime->kind},
            {QStringLiteral("major"), runtime->major},
            {QStringLiteral("version"), runtime->version},
            {QStringLiteral("label"), QStringLiteral("Java %1").arg(runtime->version)},
            {QStringLiteral("javaPath"), native(runtime->javaPath)},
            {QStringLiteral("installed"), true},
        };
    }
    if (const std::optional<JavaCatalogEntry> entry = m_javaRuntimes->findEntry(runtimeId)) {
        return QVariantMap{
            {QStringLiteral("id"), entry->id},
            {QStringLiteral("kind"), javaKindName(entry->kind)},
            {QStringLiteral("major"), entry->major},
            {QStringLiteral("version"), entry->version},
            {QStringLiteral("label"), QStringLiteral("Java %1").arg(entry->version)},
            {QStringLiteral("javaPath"), QString()},
            {QStringLiteral("installed"), false},
        };
    }
    return QVariantMap{{QStringLiteral("id"), runtimeId},
                       {QStringLiteral("label"), runtimeId},
                       {QStringLiteral("installed"), false}};
}

QStringList LauncherBackend::detectedJava()
{
    // Setting this flag makes later installs and removals search again. The list returned is the
    // previous answer (empty on the first call); the fresh one arrives through
    // detectedJavaChanged.
    m_javaAsked = true;
    searchJava();
    return m_detectedJava;
}

void LauncherBackend::searchJava()
{
    // One search at a time; a question asked meanwhile may concern what the running one has
    // already passed (a runtime just installed), so one more follows it.
    if (m_detectingJava) {
        m_detectJavaAgain = true;
        return;
    }
    m_detectingJava = true;
    // If a request came in while this search ran, its answer is dropped and one new search starts.
    // Example: a runtime finishes installing mid-search, so m_detectJavaAgain is set, this answer
    // is discarded, and only the second search's result is published.
    detectJavaInBackground(this, gameDir(), [this](const QList<DetectedJava> &found) {
        m_detectingJava = false;
        if (m_detectJavaAgain) {
            m_detectJavaAgain = false;
            searchJava(); // this answer may be out of date already
            return;
        }
        QStringList lines;
        for (const DetectedJava &java : found) {
            // A known major (1 or more) shows as "Java 17 — <path>". An unknown major shows the
            // native path alone.
            lines.append(java.major >= 1
                             ? QStringLiteral("Java %1 \u2014 %2").arg(QString::number(java.major), native(java.path))
                             : native(java.path));
        }
        m_detectedJava = lines;
        emit detectedJavaChanged(lines);
    });
}

int LauncherBackend::requiredJavaMajor(int buildIndex) const
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    // An index outside the builds list gives 0 instead of a major version.
    if (buildIndex < 0 || buildIndex >= builds.size())
        return 0;
    return ::requiredJavaMajor(builds.at(buildIndex).minecraftVersion);
}

void LauncherBackend::installJavaRuntime(const QString &runtimeId)
{
    // Refusals are checked in order: a Java install already running (named by its label), then any
    // version, loader or switch work in progress, then an id absent from the catalogue. Only
    // catalogue entries can be installed.
    if (m_javaInstaller->isRunning()) {
        emit launchError(Localization::tr("java.error.installBusy").arg(m_javaInstaller->label()));
        return;
    }
    if (m_versionInstaller->isBusy() || m_loaderInstaller->isBusy() || m_switcher->isBusy()) {
        emit launchError(Localization::tr("common.error.busyOperation"));
        return;
    }
    const std::optional<JavaCatalogEntry> entry = m_javaRuntimes->findEntry(runtimeId);
    if (!entry) {
        emit launchError(Localization::tr("java.error.buildNotInCatalog").arg(runtimeId));
        return;
    }
    m_javaInstaller->install(*entry);
}

QString LauncherBackend::runtimeInUseRefusal(const QString &runtimeId) const
{
    const QString dir = managedRuntimeDir(runtimeId);
    // An id with no managed folder cannot be in use, so nothing is refused. Only processes of the
    // game launcher and the loader installer are checked.
    if (dir.isEmpty())
        return QString();
    if (runsFrom(m_gameLauncher, dir) || runsFrom(m_loaderInstaller, dir))
        return Localization::tr("java.error.runtimeInUse");
    return QString();
}

void LauncherBackend::removeJavaRuntime(const QString &runtimeId)
{
    // Only a download of this same runtime is refused; an install of another runtime does not
    // block removal.
    if (m_javaInstaller->isRunning() && m_javaInstaller->entryId() == runtimeId) {
        emit launchError(Localization::tr("java.error.currentlyDownloading"));
        return;
    }
    // Deleting the files of a running Java pulls them from under the game or the installer.
    if (refused(runtimeInUseRefusal(runtimeId)))
        return;
    QString error;
    // A failed removal ends the operation as a failure carrying the remover's error; settings and
    // catalogue stay unchanged.
    if (!removeManagedRuntime(runtimeId, &error)) {
        tellOutcome(QStringLiteral("remove-java:") + runtimeId, Localization::tr("java.error.removeFailed").arg(error), true);
        return;
    }
    // The setting is cleared before javaRuntimeRemoved is sent, so a dialog reacting to that
    // signal already finds the stored choice empty.
    if (m_store->setting(QStringLiteral("javaRuntime")).toString() == runtimeId) {
        m_store->setSetting(QStringLiteral("javaRuntime"), QString());
        m_store->saveSettings();
        emit settingsChanged();
    }
    invalidateJavaCatalog();
    if (m_javaAsked)
        searchJava();
    emit javaRuntimeRemoved(runtimeId);
    tellOutcome(QStringLiteral("remove-java:") + runtimeId, Localization::tr("java.status.removed"), false);
}

// ---------------------------------------------------------------- the Java installer

void LauncherBackend::onJavaInstallStarted(const QString &label)
{
    // These signals make the window reread the download and busy properties, which now include the
    // running Java install.
    emit downloadChanged();
    emit busyChanged();
    tellProgress(javaInstallOperation(), Localization::tr("java.progress.downloading").arg(label));
}

void LauncherBackend::onJavaInstallFinished(const QString &runtimeId, const QString &javaPath)
{
    invalidateJavaCatalog();
    if (m_javaAsked)
        searchJava();
    emit downloadChanged();
    emit busyChanged();
    emit javaRuntimeInstalled(runtimeId);
    tellOutcome(javaInstallOperation(), Localization::tr("java.status.installed").arg(native(javaPath)), false);
    // Acts only when the seasonal install started this installation. The runtime id is passed as
    // the finished work, so seasonWorkEnded acts only if it matches what the install awaits.
    if (m_season.javaOwned)
        seasonWorkEnded(SeasonStep::InstallingJava, runtimeId, true);
}

void LauncherBackend::onJavaInstallFailed(const QString &label, const QString &message)
{
    invalidateJavaCatalog();
    emit downloadChanged();
    emit busyChanged();
    tellOutcome(javaInstallOperation(), Localization::tr("java.error.installFailed").arg(label, message), true);
    // One installation at a time: while the install owns it, this end is its own.
    if (m_season.javaOwned)
        seasonWorkEnded(SeasonStep::InstallingJava, m_season.awaited, false);
}

void LauncherBackend::onJavaInstallCanceled(const QString &label)
{
    invalidateJavaCatalog();
    emit downloadChanged();
    emit busyChanged();
    tellOutcome(javaInstallOperation(), Localization::tr("java.status.downloadCancelled").arg(label), false);
    // A cancellation ends the awaited Java step like a failure (ok false). The failure handler
    // passes the awaited work because only a label is known here.
    if (m_season.javaOwned)
        seasonWorkEnded(SeasonStep::InstallingJava, m_season.awaited, false);
}
