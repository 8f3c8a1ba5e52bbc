// The builds toward the window: the list and its views, adding, editing and removing builds,
// installing what a build needs, and changing the active build through the build switcher.
#include "backend/launcherbackend.h"

#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/progressbatch.h"
#include "java/javainstaller.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderinstaller.h"
#include "versions/gamelauncher.h"
#include "versions/versionfiles.h"
#include "versions/versioninstaller.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kActiveBuildId = QStringLiteral("activeBuildId");

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

} // namespace

// ---------------------------------------------------------------- the active build

int LauncherBackend::buildIndexOf(int buildId) const
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    for (int i = 0; i < builds.size(); ++i) {
        if (builds.at(i).id == buildId)
            return i;
    }
    return -1;
}

int LauncherBackend::activeBuildIndex() const
{
    if (m_store->customBuilds().isEmpty())
        return -1;
    const int index = buildIndexOf(m_store->settingInt(kActiveBuildId, 0));
    return index < 0 ? 0 : index;
}

int LauncherBackend::activeBuildId() const
{
    const int index = activeBuildIndex();
    return index < 0 ? -1 : m_store->customBuilds().at(index).id;
}

QString LauncherBackend::activeBuildName() const
{
    const int index = activeBuildIndex();
    return index < 0 ? QString() : m_store->customBuilds().at(index).name;
}

void LauncherBackend::adoptIndexActiveBuild()
{
    const int indexed = BuildStore::activeBuildId();
    if (indexed < 0 || buildIndexOf(indexed) < 0 || activeBuildId() == indexed)
        return;
    m_store->setSetting(kActiveBuildId, indexed);
    m_store->saveSettings();
    emit settingsChanged();
    emit activeBuildChanged();
}

// Which build's files the game directory holds. The build index records it ("active"); the
// rule read from it:
// - an unfinished switch or pack application: the folder is a partial mix, or still holds the
//   files of a build being removed; it belongs to no build until that operation ends;
// - "active" names a listed build: the folder holds that build's files;
// - "active" names a removed build (the last build was removed, so no switch replaced its
//   files): those leftovers are nobody's. A switch drops them; once a build is played on them,
//   that build is recorded as "active" and they are its files from then on;
// - no "active": the folder was never switched (a first build, an imported folder): it holds the
//   active build's files.
int LauncherBackend::switchSourceId() const
{
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    if (record.unfinished)
        return -1;
    if (record.activeId < 0)
        return activeBuildId();
    return buildIndexOf(record.activeId) >= 0 ? record.activeId : -1;
}

bool LauncherBackend::gameDirHolds(int buildId) const
{
    if (buildId < 0 || BuildStore::gameDirRecord().unfinished)
        return false;
    const int source = switchSourceId();
    // Unowned leftovers are the active build's to play on (see switchSourceId).
    return source == buildId || (source < 0 && buildId == activeBuildId());
}

int LauncherBackend::takeFreshBuildId()
{
    int id = m_store->takeNextBuildId();
    while (QFileInfo::exists(Paths::buildDir(id)) || BuildStore::indexNames(id))
        id = m_store->takeNextBuildId();
    return id;
}

QString LauncherBackend::gameDirWriteRefusal() const
{
    if (m_switcher->isBusy())
        return Localization::tr("common.error.switchInProgress");
    return untrustedGameDirRefusal();
}

QString LauncherBackend::gameDirChangeRefusal(const QVariantMap &values) const
{
    const QString key = QStringLiteral("gameDir");
    if (!values.contains(key) || (!m_switcher->isBusy() && m_season.step == SeasonStep::Idle))
        return QString();
    const QString wanted = values.value(key).toString().trimmed();
    const QString folder = wanted.isEmpty() ? Paths::defaultGameDir()
                                            : QDir::cleanPath(QDir::fromNativeSeparators(wanted));
    if (folder == gameDir())
        return QString();
    // Between its steps a seasonal install runs no switch, yet its next steps work on this folder.
    return Localization::tr(m_switcher->isBusy() ? "common.error.switchInProgress"
                                                 : "seasonal.error.installInProgress");
}

QStringList LauncherBackend::customBuildNames() const
{
    QStringList names;
    for (const CustomBuild &build : m_store->customBuilds())
        names.append(build.name);
    return names;
}

// ---------------------------------------------------------------- views

QVariantMap LauncherBackend::customBuildAt(int index) const
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    if (index < 0 || index >= builds.size())
        return {};
    const CustomBuild &build = builds.at(index);
    return QVariantMap{
        {QStringLiteral("name"), build.name},
        {QStringLiteral("serverUrl"), build.serverUrl},
        {QStringLiteral("minecraftVersion"), build.minecraftVersion},
        {QStringLiteral("loader"), build.loader},
        {QStringLiteral("loaderVersion"), build.loaderVersion},
        {QStringLiteral("resolvedVersionId"), build.resolvedVersionId},
        {QStringLiteral("seasonalId"), build.seasonalId},
        {QStringLiteral("seasonalRevision"), build.seasonalRevision},
        {QStringLiteral("launchVersionId"), launchVersionId(build)},
    };
}

QVariantMap LauncherBackend::customBuildRemovalInfo(int index) const
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    if (index < 0 || index >= builds.size())
        return {};
    const CustomBuild &build = builds.at(index);
    const bool lastOne = builds.size() == 1;
    return QVariantMap{
        {QStringLiteral("name"), build.name},
        {QStringLiteral("active"), lastOne || build.id == activeBuildId()},
        {QStringLiteral("hasArchive"), !m_switcher->archivePathFor(build.id).isEmpty()},
        {QStringLiteral("lastOne"), lastOne},
    };
}

// ---------------------------------------------------------------- editing

void LauncherBackend::addCustomBuild(const QString &name, const QString &serverUrl,
                                     const QString &minecraftVersion)
{
    // A nameless build is dropped when the file is read again; if it became active, the next
    // switch would file the game folder under another build.
    if (name.trimmed().isEmpty())
        return;
    CustomBuild build;
    build.id = takeFreshBuildId();
    build.name = name;
    build.serverUrl = serverUrl;
    build.minecraftVersion = minecraftVersion;
    // The first build is the active one from now on: the window's active-build texts follow.
    const bool first = m_store->customBuilds().isEmpty();
    m_store->customBuilds().append(build);
    m_store->saveCustomBuilds();
    emit customBuildsChanged();
    if (first)
        emit activeBuildChanged();
    if (!minecraftVersion.trimmed().isEmpty())
        maybeInstallVersion(minecraftVersion);
}

void LauncherBackend::updateCustomBuild(int index, const QVariantMap &fields)
{
    QList<CustomBuild> &builds = m_store->customBuilds();
    if (index < 0 || index >= builds.size())
        return;
    CustomBuild &build = builds[index];
    const QString previousVersion = build.minecraftVersion;
    const auto take = [&fields](const char *key, QString &field) {
        const QString name = QLatin1String(key);
        if (fields.contains(name))
            field = fields.value(name).toString();
    };
    // See addCustomBuild: a blank name is ignored, the other fields still apply.
    if (!fields.value(QStringLiteral("name")).toString().trimmed().isEmpty())
        take("name", build.name);
    take("serverUrl", build.serverUrl);
    take("minecraftVersion", build.minecraftVersion);
    take("loader", build.loader);
    take("loaderVersion", build.loaderVersion);
    take("resolvedVersionId", build.resolvedVersionId);
    take("seasonalId", build.seasonalId);
    if (fields.contains(QStringLiteral("seasonalRevision")))
        build.seasonalRevision = fields.value(QStringLiteral("seasonalRevision")).toInt();
    if (build.minecraftVersion != previousVersion && !fields.contains(QStringLiteral("loaderVersion"))) {
        build.loaderVersion.clear();
        build.resolvedVersionId.clear();
    }
    m_store->saveCustomBuilds();
    emit customBuildsChanged();
    emit activeBuildChanged();
}

void LauncherBackend::removeCustomBuild(int index)
{
    QList<CustomBuild> &builds = m_store->customBuilds();
    if (index < 0 || index >= builds.size())
        return;
    if (gameFilesBusy()) {
        emit launchError(Localization::tr("common.error.busyOperation"));
        return;
    }
    if (gameRunning()) {
        emit launchError(Localization::tr("common.error.closeGameFirst"));
        return;
    }
    const bool wasActive = builds.at(index).id == activeBuildId() || builds.size() == 1;
    // Removing the active build clears the game directory: not while it may be the wrong one.
    if (wasActive && builds.size() > 1 && refused(untrustedGameDirRefusal()))
        return;
    if (wasActive && builds.size() > 1) {
        // The removal and the activation it needs are journalled before the list changes: after a
        // stop anywhere from here the next start completes both, and never shows the next build
        // as active while the removed build's files are in the folder.
        const CustomBuild &next = builds.at(index == 0 ? 1 : 0);
        QString error;
        if (!m_switcher->recordRemoval(builds.at(index).id, next.id, next.name, gameDir(), &error)) {
            emit launchError(error);
            return;
        }
    } else if (wasActive) {
        // The last build: no switch replaces its files. The index names it as their holder (also
        // when the folder was never switched), so a build added later does not take them for its
        // own unless it is played on them (see switchSourceId).
        BuildStore::setActiveBuild(builds.at(index).id);
    }

    const CustomBuild removed = builds.takeAt(index);
    m_store->saveCustomBuilds();
    const bool journalNeedsIt = BuildStore::journalNames(removed.id);
    if (!m_switcher->removeBuild(removed.id)) {
        const QString buildsDir = native(Paths::buildsDir());
        emit launchError(journalNeedsIt
                             ? Localization::tr("build.warning.archiveKeptForRecovery").arg(removed.name, buildsDir)
                             : Localization::tr("build.warning.archiveNotRemoved").arg(removed.name, buildsDir));
    }
    emit customBuildsChanged();
    emit activeBuildChanged();
    if (!wasActive)
        return;

    m_store->removeSetting(kActiveBuildId);
    m_store->saveSettings();
    if (builds.isEmpty()) {
        emit activeBuildChanged();
        return;
    }
    const CustomBuild &first = builds.first();
    tellProgress(QStringLiteral("switch"), Localization::tr("build.progress.activating").arg(first.name));
    // The removed build's files are cleared without being saved.
    m_switcher->switchBuild(-1, QString(), first.id, first.name, gameDir());
    emit switchChanged();
    emit busyChanged();
}

void LauncherBackend::completeJournalledRemoval()
{
    const int removedId = BuildStore::pendingRemoval();
    if (removedId < 0)
        return;
    const int index = buildIndexOf(removedId);
    if (index >= 0) {
        m_store->customBuilds().removeAt(index);
        m_store->saveCustomBuilds();
        m_store->removeSetting(kActiveBuildId);
        m_store->saveSettings();
    }
    // The journal names it only as the build being dropped, so its store may go now.
    m_switcher->removeBuild(removedId);
}

// ---------------------------------------------------------------- switching

void LauncherBackend::setActiveBuildIndex(int index)
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    // Choosing the active build again retries its switch while its files are not in the folder.
    if (index < 0 || index >= builds.size() || (index == activeBuildIndex() && gameDirHolds(builds.at(index).id)))
        return;
    if (m_switcher->isBusy()) {
        emit launchError(Localization::tr("common.error.switchInProgress"));
        return;
    }
    if (gameRunning()) {
        emit launchError(Localization::tr("build.error.closeGameFilesMoving"));
        return;
    }
    if (gameFilesBusy()) {
        emit launchError(Localization::tr("common.error.busyOperation"));
        return;
    }
    if (refused(untrustedGameDirRefusal()))
        return;
    const CustomBuild target = builds.at(index);
    const int fromId = switchSourceId();
    const int fromIndex = buildIndexOf(fromId);
    const QString fromName = fromIndex < 0 ? QString() : builds.at(fromIndex).name;
    tellProgress(QStringLiteral("switch"), Localization::tr("build.progress.switchingTo").arg(target.name));
    m_switcher->switchBuild(fromId, fromName, target.id, target.name, gameDir());
    emit switchChanged();
    emit busyChanged();
}

bool LauncherBackend::switching() const { return m_switcher->isBusy(); }

double LauncherBackend::switchProgress() const
{
    if (!m_switcher->isBusy() || m_switcher->total() <= 0)
        return -1;
    return double(m_switcher->done()) / double(m_switcher->total());
}

QString LauncherBackend::switchStage() const { return m_switcher->status(); }

QString LauncherBackend::switchStatus() const { return m_switcher->currentPath(); }

void LauncherBackend::onSwitchProgress()
{
    if (int(m_switcher->stage()) == m_shownSwitchStage && m_switcher->status() == m_shownSwitchStatus) {
        m_switchProgress->mark();
        return;
    }
    showSwitchProgress();
}

void LauncherBackend::showSwitchProgress()
{
    m_switchProgress->stop();
    m_shownSwitchStage = int(m_switcher->stage());
    m_shownSwitchStatus = m_switcher->status();
    emit switchChanged();
    emit busyChanged();
}

void LauncherBackend::onSwitchFinished(int toBuildId)
{
    m_switchProgress->stop();
    m_store->setSetting(kActiveBuildId, toBuildId);
    m_store->saveSettings();
    invalidateCatalog();
    emit activeBuildChanged();
    emit installedVersionsChanged();
    emit switchChanged();
    emit busyChanged();
    const int index = buildIndexOf(toBuildId);
    tellResumedOperation();
    tellOutcome(QStringLiteral("switch"), Localization::tr("build.status.active")
                                      .arg(index < 0 ? QString() : m_store->customBuilds().at(index).name), false);
    const QJsonObject note = m_switcher->lastNote();
    if (!note.isEmpty())
        recordSeasonalInstall(toBuildId, note, m_switcher->packEntries());
    const QString work = QString::number(toBuildId);
    seasonWorkEnded(note.isEmpty() ? SeasonStep::Switching : SeasonStep::ApplyingPack, work, true);
}

void LauncherBackend::onSwitchFailed(int toBuildId, const QString &message, bool gameDirIntact)
{
    m_switchProgress->stop();
    invalidateCatalog();
    emit installedVersionsChanged();
    emit switchChanged();
    emit busyChanged();
    const bool applying = m_season.step == SeasonStep::ApplyingPack;
    const char *key = applying ? (gameDirIntact ? "build.error.filesNotInstalled" : "build.error.filesIncomplete")
                               : (gameDirIntact ? "build.error.switchFailed" : "build.error.switchFailedDirty");
    tellResumedOperation();
    tellOutcome(QStringLiteral("switch"), Localization::tr(key).arg(message), true);
    // A resumed operation that failed leaves the index naming the build still in place.
    adoptIndexActiveBuild();
    const QString work = QString::number(toBuildId);
    seasonWorkEnded(applying ? SeasonStep::ApplyingPack : SeasonStep::Switching, work, false);
}

// ---------------------------------------------------------------- installing

void LauncherBackend::installCustomBuild(int index) { installLoaderForBuild(index); }

void LauncherBackend::installLoaderForBuild(int index)
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    if (index < 0 || index >= builds.size())
        return;
    // A switch is clearing and restoring the folders an installation writes into.
    if (m_switcher->isBusy()) {
        emit launchError(Localization::tr("common.error.switchInProgress"));
        return;
    }
    if (busy()) {
        emit launchError(Localization::tr("common.error.busyDownload"));
        return;
    }
    if (refused(untrustedGameDirRefusal()))
        return;
    const CustomBuild build = builds.at(index);
    if (build.minecraftVersion.trimmed().isEmpty()) {
        emit launchError(Localization::tr("build.error.pickMinecraftVersion").arg(build.name));
        return;
    }
    const std::optional<ModLoader> loader = loaderFromKey(build.loader);
    if (!loader) {
        // A vanilla build launches its Minecraft version: forget a loader version it had.
        if (!build.resolvedVersionId.isEmpty() && build.resolvedVersionId != build.minecraftVersion)
            updateCustomBuild(index, {{QStringLiteral("resolvedVersionId"), QString()}});
        maybeInstallVersion(build.minecraftVersion);
        return;
    }
    if (build.loaderVersion.trimmed().isEmpty()) {
        emit launchError(Localization::tr("build.error.pickLoaderVersion").arg(::loaderTitle(*loader), build.name));
        return;
    }
    startLoaderInstall(index, 0);
}

void LauncherBackend::startLoaderInstall(int buildIndex, quint64 seasonGeneration)
{
    const CustomBuild build = m_store->customBuilds().at(buildIndex);
    const std::optional<ModLoader> loader = loaderFromKey(build.loader);
    m_loaderRequest = LoaderRequest{build.id, build.loader, build.minecraftVersion.trimmed(),
                                    build.loaderVersion.trimmed(), seasonGeneration};
    QString java = managedJavaPath();
    if (java.isEmpty())
        java = m_store->setting(QStringLiteral("javaPath")).toString();
    m_loaderInstaller->install(gameDir(), *loader, build.minecraftVersion, build.loaderVersion, java);
}

void LauncherBackend::maybeInstallVersion(const QString &versionId)
{
    const QString id = versionId.trimmed();
    if (id.isEmpty() || id == m_versionInstaller->currentVersionId() || m_versionInstaller->isQueued(id))
        return;
    // Installed with its files (a description alone, left by a download cut short, is not).
    if (isVersionInstalled(id))
        return;
    if (refused(gameDirWriteRefusal()))
        return;
    m_versionInstaller->install(gameDir(), id);
}
