// The builds toward the window: the list and its views, adding, editing and removing builds,
// installing what a build needs, and changing the active build through the build switcher.
#include "backend/launcherbackend.h"

#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "builds/switchjournal.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/progressbatch.h"
#include "java/javainstaller.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderinstaller.h"
#include "versions/gamelauncher.h"
#include "versions/versionfiles.h"
#include "versions/versioninstaller.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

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
        // What the window follows a build by while the list changes under it.
        {QStringLiteral("id"), build.id},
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
    if (build.id < 0) {
        emit launchError(noFreeBuildIdText());
        return;
    }
    build.name = name;
    build.serverUrl = serverUrl;
    build.minecraftVersion = minecraftVersion;
    // The first build is the active one from now on: the window's active-build texts follow.
    const bool first = m_store->customBuilds().isEmpty();
    m_store->customBuilds().append(build);
    // A build the file does not hold would vanish at the next start, leaving whatever the folder
    // gathered for it to no build: the save failure is the whole answer.
    if (!m_store->saveCustomBuilds()) {
        m_store->customBuilds().removeLast();
        return;
    }
    if (first)
        claimLeftovers(build.id); // the folder's content is the new build's from now on
    emit customBuildsChanged();
    if (first)
        emit activeBuildChanged();
    if (!minecraftVersion.trimmed().isEmpty())
        maybeInstallVersion(minecraftVersion);
}

bool LauncherBackend::updateCustomBuild(int index, const QVariantMap &fields)
{
    QList<CustomBuild> &builds = m_store->customBuilds();
    if (index < 0 || index >= builds.size())
        return false;
    CustomBuild &build = builds[index];
    const CustomBuild before = build;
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
    if (!m_store->saveCustomBuilds()) {
        build = before; // the file keeps the old values, and so does the list
        return false;
    }
    emit customBuildsChanged();
    emit activeBuildChanged();
    return true;
}

bool LauncherBackend::removalDropsFolder(int index) const
{
    // The folder is dropped only when it holds the removed build's files (or a partial mix a
    // switch left); files of no build are saved first by the activation's switch.
    const QList<CustomBuild> &builds = m_store->customBuilds();
    const bool wasActive = builds.at(index).id == activeBuildId() || builds.size() == 1;
    if (!wasActive || builds.size() < 2)
        return false;
    const GameDirOwner owner = gameDirOwner();
    return owner.kind == GameDirOwner::NothingToKeep
           || (owner.kind == GameDirOwner::SaveAsBuild && owner.buildId == builds.at(index).id);
}

void LauncherBackend::prepareBuildRemoval(int index)
{
    // The removal covers what the folder held before the user's answer: its record is made while
    // the question is open, so the answer only names it (recordRemoval).
    const QList<CustomBuild> &builds = m_store->customBuilds();
    m_removalAskedId = -1;
    if (index < 0 || index >= builds.size())
        return;
    // Asked while files move or the game runs: the answer is refused until then, and the record
    // is made once they stop (prepareAskedRemoval), while the question may still be open.
    if (gameFilesBusy() || gameRunning()) {
        m_removalAskedId = builds.at(index).id;
        return;
    }
    if (!untrustedGameDirRefusal().isEmpty() || !removalDropsFolder(index))
        return;
    m_switcher->prepareRemoval(builds.at(index).id, gameDir());
}

void LauncherBackend::closeBuildRemovalQuestion()
{
    m_removalAskedId = -1;
    m_switcher->dropPreparedRemoval();
}

void LauncherBackend::prepareAskedRemoval()
{
    if (m_removalAskedId < 0 || gameFilesBusy() || gameRunning())
        return;
    const int index = buildIndexOf(m_removalAskedId);
    m_removalAskedId = -1;
    if (index >= 0)
        prepareBuildRemoval(index);
}

void LauncherBackend::removeCustomBuild(int index)
{
    // The click, before anything here reads a file: a removal covers what stood in the folder then.
    const Platform::Instant clicked = Platform::instantNow();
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
    // The question is answered: nothing is recorded for it any more once files stop moving.
    m_removalAskedId = -1;
    const bool drops = removalDropsFolder(index);
    bool holderRecorded = false;
    if (drops) {
        // The removal and the activation it needs are journalled before the list changes: after a
        // stop anywhere from here the next start completes both, and never shows the next build
        // as active while the removed build's files are in the folder. The journal names the
        // record of the folder the question started (or the click starts) on the switcher's
        // worker, whole, and the moment of this click: the window goes on at once, showing the
        // switcher at work, and the removal with it once both are on disk (onRemovalRecorded).
        const CustomBuild &next = builds.at(index == 0 ? 1 : 0);
        QString error;
        if (!m_switcher->recordRemoval(builds.at(index).id, next.id, next.name, gameDir(), &error, clicked)) {
            emit launchError(error);
            return;
        }
        m_recordingRemovalId = builds.at(index).id;
        m_recordingNextId = next.id;
        return;
    } else if (wasActive && builds.size() == 1 && gameDirHolds(builds.at(index).id)) {
        // The last build: no switch replaces its files, which stay. The index records that the
        // user removed their holder, so the build that becomes active on them next may take them.
        if (!BuildStore::recordRemovedHolder(builds.at(index).id, gameDir())) {
            emit launchError(BuildStore::indexSaveFailedText());
            return;
        }
        holderRecorded = true;
    }
    finishRemoval(index, wasActive, false, holderRecorded);
}

void LauncherBackend::onRemovalRecorded(bool ok, const QString &error)
{
    const int removedId = std::exchange(m_recordingRemovalId, -1);
    const int nextId = std::exchange(m_recordingNextId, -1);
    if (removedId < 0)
        return;
    if (!ok) {
        emit launchError(error); // nothing names the removal: the build and its files stay
        return;
    }
    // Nothing else touches the game folder while it is recorded, but the list may have been
    // edited: the removal goes on only as it was journalled, otherwise it is taken back whole.
    const QList<CustomBuild> &builds = m_store->customBuilds();
    const int index = buildIndexOf(removedId);
    if (index < 0 || builds.size() < 2 || builds.at(index == 0 ? 1 : 0).id != nextId) {
        m_switcher->takeBackRemoval();
        return;
    }
    finishRemoval(index, true, true, false);
}

void LauncherBackend::finishRemoval(int index, bool wasActive, bool drops, bool holderRecorded)
{
    QList<CustomBuild> &builds = m_store->customBuilds();
    const CustomBuild removed = builds.takeAt(index);
    if (!m_store->saveCustomBuilds()) {
        // Nothing is removed: the list and the folder stay as they were, and what the removal wrote
        // into the index is closed the one way a journal closes, with the holder it recorded before
        // (held by this session when the index refuses that too: the removal journal left on disk
        // is then taken back by the next start, since the builds file still lists the build).
        builds.insert(index, removed);
        if (drops)
            m_switcher->takeBackRemoval();
        else if (holderRecorded)
            BuildStore::setActiveBuild(removed.id, gameDir());
        return;
    }
    if (drops) {
        m_switcher->confirmRemoval();
        // A marker that stays leaves the removal unconfirmed: its switch keeps the folder's files
        // instead of dropping them, and says why (tellKeptFiles).
        if (QFileInfo::exists(SwitchJournal::removalMarkerPath()))
            m_unconfirmedRemoval = removed.name;
    }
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
    const CustomBuild first = builds.first();
    if (drops) {
        // The removed build's files are cleared without being saved.
        m_keptFilesId = -1;
        m_switcher->switchBuild(-1, QString(), first.id, first.name, gameDir());
    } else {
        startSwitch(first.id, first.name);
    }
    emit switchChanged();
    emit busyChanged();
    tellSwitchStarted(Localization::tr("build.progress.activating").arg(first.name));
}

void LauncherBackend::completeJournalledRemoval()
{
    const int removedId = BuildStore::pendingRemoval();
    if (removedId < 0)
        return;
    const int index = buildIndexOf(removedId);
    // Still listed, and never confirmed: the user was not told it is gone; nothing is dropped.
    if (index >= 0 && m_switcher->takeBackRemoval())
        return;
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
    // Its files are in the folder the index records: a switch here would bring back none of them.
    if (refused(leftInRecordedFolderText(target)))
        return;
    startSwitch(target.id, target.name);
    emit switchChanged();
    emit busyChanged();
    tellSwitchStarted(Localization::tr("build.progress.switchingTo").arg(target.name));
}

// The switch's progress line goes out once the switch runs and the window knows it is busy: a
// line that comes while nothing runs is shown for a few seconds only, this one lasts as long as
// the switch. A switch refused at once has told its error already and gets no progress line.
void LauncherBackend::tellSwitchStarted(const QString &message)
{
    if (m_switcher->isBusy())
        tellProgress(QStringLiteral("switch"), message);
}

bool LauncherBackend::switching() const { return m_switcher->isBusy(); }

namespace {

// A step moves by the file data it handles when that is a megabyte or more (one large world
// file can be most of the time), otherwise by its files (a clear deletes them one by one).
constexpr qint64 kCountedBytes = 1048576;

} // namespace

double LauncherBackend::switchProgress() const
{
    // Busy with no stage: a removal waits for its folder's record, whose count has no end known.
    if (!m_switcher->isBusy() || m_switcher->stage() == BuildSwitcher::Idle)
        return -1;
    if (m_switcher->bytesTotal() >= kCountedBytes)
        return qBound(0.0, double(m_switcher->bytesDone()) / double(m_switcher->bytesTotal()), 1.0);
    if (m_switcher->total() <= 0)
        return -1;
    return double(m_switcher->done()) / double(m_switcher->total());
}

QString LauncherBackend::switchStage() const { return m_switcher->status(); }

// The current file and the counts the bar stands for: megabytes, or files.
QString LauncherBackend::switchStatus() const
{
    const QString path = switchPath();
    const QString counts = switchCounts();
    if (counts.isEmpty())
        return path;
    return path.isEmpty() ? counts : QStringLiteral("%1 \u2014 %2").arg(path, counts);
}

QString LauncherBackend::switchPath() const { return m_switcher->currentPath(); }

QString LauncherBackend::switchCounts() const
{
    if (!m_switcher->isBusy())
        return QString();
    const bool byBytes = m_switcher->bytesTotal() >= kCountedBytes;
    QStringList parts;
    if (m_switcher->total() > 1 || (m_switcher->total() == 1 && !byBytes))
        parts << Localization::tr("switch.progress.files").arg(m_switcher->done()).arg(m_switcher->total());
    if (byBytes) {
        const auto mb = [](qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); };
        parts << Localization::tr("switch.progress.bytes").arg(mb(m_switcher->bytesDone()), mb(m_switcher->bytesTotal()));
    }
    return parts.join(QStringLiteral(", "));
}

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
    m_restoreTrouble.remove(toBuildId);
    tellResumedOperation();
    tellOutcome(QStringLiteral("switch"), Localization::tr("build.status.active")
                                      .arg(index < 0 ? QString() : m_store->customBuilds().at(index).name), false);
    tellKeptFiles();
    takeEmptyFolder();
    const QJsonObject note = m_switcher->lastNote();
    // A pack whose revision the builds file does not hold is not installed: the install fails.
    const bool recorded = note.isEmpty() || recordSeasonalInstall(toBuildId, note, m_switcher->packEntries());
    const QString work = QString::number(toBuildId);
    seasonWorkEnded(note.isEmpty() ? SeasonStep::Switching : SeasonStep::ApplyingPack, work, recorded);
}

void LauncherBackend::onSwitchFailed(int toBuildId, const QString &message, bool gameDirIntact)
{
    m_switchProgress->stop();
    invalidateCatalog();
    emit installedVersionsChanged();
    emit switchChanged();
    emit busyChanged();
    const bool applying = m_season.step == SeasonStep::ApplyingPack || m_switcher->failedInPack();
    const char *key = applying ? (gameDirIntact ? "build.error.filesNotInstalled" : "build.error.filesIncomplete")
                               : (gameDirIntact ? "build.error.switchFailed" : "build.error.switchFailedDirty");
    QString text = Localization::tr(key).arg(message);
    if (applying) {
        // A pack that changed part of the build's files marks it until an install succeeds; one
        // that was refused before it touched anything leaves the mark as it was.
        if (!gameDirIntact)
            setPackIncomplete(toBuildId, true);
        else if (m_season.step == SeasonStep::ApplyingPack && !m_season.wasIncomplete)
            setPackIncomplete(toBuildId, false);
    } else {
        // Why the target's archive could not be restored, and the one instruction for it: the
        // same words as the builds dialog's status line and Play's refusal.
        const QString unusable = m_switcher->failedArchive();
        const qint64 noRoom = m_switcher->failedNoRoomBytes();
        if (unusable.isEmpty() && noRoom <= 0)
            m_restoreTrouble.remove(toBuildId);
        else
            m_restoreTrouble.insert(toBuildId, {unusable, noRoom});
        const int index = buildIndexOf(toBuildId);
        const QString name = index < 0 ? QString() : m_store->customBuilds().at(index).name;
        if (const QString hint = archiveTroubleText(name, unusable, noRoom); !hint.isEmpty())
            text += QLatin1Char('\n') + hint;
    }
    tellResumedOperation();
    tellOutcome(QStringLiteral("switch"), text, true);
    tellKeptFiles();
    // A resumed operation that failed leaves the index naming the build still in place.
    adoptIndexActiveBuild();
    takeEmptyFolder();
    // Whether the active build's files are in the folder may have changed either way.
    emit activeBuildChanged();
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
