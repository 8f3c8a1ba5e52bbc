// Construction of the backend: the services, the data files, the first-run import, the crash
// recovery and the connections; plus the few members every operation shares.
#include "backend/launcherbackend.h"

#include "auth/authservice.h"
#include "auth/msaauthservice.h"
#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "builds/seasonalbuildservice.h"
#include "builds/seasonalpackdownloader.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/progressbatch.h"
#include "core/platform.h"
#include "java/javainstaller.h"
#include "java/javaruntimeservice.h"
#include "loaders/modloaderinstaller.h"
#include "loaders/modloaderversionservice.h"
#include "versions/gamelauncher.h"
#include "versions/versioninstaller.h"
#include "versions/versionmanifestservice.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <utility>

LauncherBackend::LauncherBackend(QObject *parent) : QObject(parent)
{
    m_store = new LauncherDataStore(this);
    // A save failure reported now, before the window has connected, would never be seen: while
    // constructing, such failures join the start-up warnings instead.
    QStringList saveErrors;
    const QMetaObject::Connection gatherSaveErrors = connect(
        m_store, &LauncherDataStore::launchError, this,
        [&saveErrors](const QString &message) { saveErrors.append(message); });

    createServices();
    const QString importedBuild = loadDataFiles();
    m_startupWarnings.append(m_store->takeStartupWarnings());
    m_startupWarnings.append(saveErrors);
    disconnect(gatherSaveErrors);
    connectDataStore();

    takeEmptyFolder();
    noteFilesOfNoBuild();
    noteKeptArchives();
    resumeInterruptedSwitch();
    clearMarksOfAppliedPacks();
    noteUnfinishedSeasonalInstalls();

    connectServices();
    // Before the seasonal connections, so this first address reaches nobody.
    m_seasonal->setServerUrl(QUrl(seasonalBaseUrl()));
    connectSeasonalServices();
    watchSwitcherForPendingLaunch();

    scheduleStartupMessages(importedBuild);
}

void LauncherBackend::createServices()
{
    m_auth = new AuthService(this);
    m_msa = new MsaAuthService(this);
    m_gameLauncher = new GameLauncher(this);
    m_manifest = new VersionManifestService(this);
    m_versionInstaller = new VersionInstaller(m_manifest, this);
    m_loaderVersions = new ModLoaderVersionService(this);
    m_loaderInstaller = new ModLoaderInstaller(m_loaderVersions, m_versionInstaller, this);
    // Its private folders are tidied once the settings name the game folder (loadDataFiles).
    m_switcher = new BuildSwitcher(this, BuildSwitcher::Tidy::Later);
    m_switchProgress = new ProgressBatch(100, this);
    m_javaRuntimes = new JavaRuntimeService(this);
    m_javaInstaller = new JavaInstaller(this);
    m_seasonal = new SeasonalBuildService(this);
    m_packDownloader = new SeasonalPackDownloader(this);
}

QString LauncherBackend::loadDataFiles()
{
    QString dirError;
    if (!Paths::ensureLauncherDirs(&dirError))
        m_startupWarnings.append(Localization::tr("storage.error.launcherDirFailed").arg(dirError));

    // Decided before anything is read: reading may set a damaged file aside.
    const bool freshRun = !QFileInfo::exists(Paths::settingsFile())
                          && !QFileInfo::exists(Paths::customBuildsFile())
                          && !QFileInfo::exists(Paths::versionsFile());

    // Files of no build that an older version kept as an archive recorded like a build's are
    // kept ids from now on, before the builds file is read: an entry that names one (by hand)
    // gets a fresh id instead of the archive, which it would delete with it.
    const QList<int> olderKept = BuildStore::adoptOlderKeptArchives(
        Localization::instance()->textsInEveryLanguage("build.title.keptFiles"));
    // No id given to a build may point at what the build store already holds for another: a
    // folder, an id the index names, or files of no build kept under an id.
    m_store->setBuildIdGuards(
        [](int id) {
            const QFileInfo folder(Paths::buildDir(id));
            return folder.exists() || folder.isSymLink() || BuildStore::indexNames(id);
        },
        [olderKept](int id) { return BuildStore::isKeptId(id) || olderKept.contains(id); });
    m_store->load();
    m_switcher->tidyPrivateFolders(gameDir());
    // Files written into the game folder while a switch saved it are kept under such an id.
    m_switcher->setKeptIdSource([this]() {
        const int id = takeFreshBuildId();
        return BuildStore::reserveKeptId(id) ? id : -1;
    });
    // A resumed switch names its builds as the list does (a build never saved has no name in the
    // journal).
    m_switcher->setBuildNameSource([this](int id) {
        const int index = buildIndexOf(id);
        return index < 0 ? QString() : m_store->customBuilds().at(index).name;
    });
    takeUpUnreadableIndex();

    QString importedBuild;
    if (freshRun && m_store->customBuilds().isEmpty())
        importedBuild = importGameDir();

    // A removal of the active build journalled with its activation: the list follows the journal
    // before the activation is resumed (resumeInterruptedSwitch).
    completeJournalledRemoval();
    m_store->saveMissingFiles();
    // The build store's index may name another live build than the settings (a crash between
    // the two writes); the index is what the game directory holds.
    adoptIndexActiveBuild();
    return importedBuild;
}

void LauncherBackend::connectDataStore()
{
    connect(m_store, &LauncherDataStore::launchError, this, &LauncherBackend::launchError);
    connect(m_store, &LauncherDataStore::profilesChanged, this, &LauncherBackend::profilesChanged);
    connect(m_store, &LauncherDataStore::settingsChanged, this, &LauncherBackend::settingsChanged);
}

void LauncherBackend::noteFilesOfNoBuild()
{
    // Files of a build the list does not hold, whose removal was never recorded: nothing drops
    // them or files them under another build, and the user learns where they will go.
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    if (gameDirOwner().kind != GameDirOwner::Keep)
        return;
    if (!record.gameDir.isEmpty() && QDir::cleanPath(record.gameDir) != QDir::cleanPath(QDir(gameDir()).absolutePath())) {
        m_gameFolderNotice = otherGameFolderText(record.gameDir);
        return;
    }
    // A failed switch says so itself (the switcher's start-up text).
    if (!record.unfinished) {
        m_startupWarnings.append(Localization::tr("build.warning.folderOfNoBuild")
                                     .arg(QDir::toNativeSeparators(gameDir()), QDir::toNativeSeparators(Paths::buildsDir())));
    }
}

void LauncherBackend::takeUpUnreadableIndex()
{
    BuildStore::IndexRead how = BuildStore::IndexRead::Read;
    BuildStore::loadIndex(&how);
    if (how != BuildStore::IndexRead::Unreadable)
        return;
    // With a switch's marker beside it, the index was changing while the folder was half of one
    // build and half of another: its files are no build's for certain. They are recorded as held
    // by an id of their own, so no switch clears them or files them under a build (the first
    // switch keeps them as an archive). Without the marker no switch was under way: the folder
    // holds the active build's files, as for a folder never switched.
    const bool switchPending = QFileInfo::exists(BuildStore::switchMarkerPath());
    const int holder = switchPending ? takeFreshBuildId() : -1;
    if (switchPending && holder < 0) {
        // Written anew without a holder, the index would hand these files to the active build:
        // it stays unreadable, which keeps them no build's too.
        m_startupWarnings.append(noFreeBuildIdText());
        return;
    }
    QString copy;
    BuildStore::replaceUnreadableIndex(holder, &copy);
    m_startupWarnings.append(Localization::tr(switchPending ? "build.warning.indexUnreadableDuringSwitch"
                                                            : "build.warning.indexUnreadable")
                                 .arg(QDir::toNativeSeparators(BuildStore::indexPath()), QDir::toNativeSeparators(copy),
                                      QDir::toNativeSeparators(Paths::buildsDir())));
}

void LauncherBackend::noteKeptArchives()
{
    // An id taken for files that a stop kept from being saved holds nothing: it goes back.
    for (const int id : BuildStore::keptIds())
        BuildStore::releaseKeptId(id);
    // Files of no build stay until the user deletes them: each start says where they are.
    const QStringList kept = BuildStore::keptArchives([this](int id) { return buildIndexOf(id) >= 0; });
    if (kept.isEmpty())
        return;
    // Each line says what its archive holds, as when it was made.
    QStringList shown;
    for (const QString &path : kept)
        shown.append(keptArchiveText(path, true));
    m_startupWarnings.append(Localization::tr("build.notice.keptArchives").arg(shown.join(QLatin1Char('\n'))));
}

void LauncherBackend::resumeInterruptedSwitch()
{
    const QString interrupted = m_switcher->interruptedOperationText();
    if (interrupted.isEmpty())
        return;
    // Told before the other warnings, as a message of the resumed switch (see scheduleStartupMessages).
    m_resumedNotice = interrupted;
    // A switch that failed before the restart is not run again: what the user can do about the
    // active build is the instruction the builds dialog and Play give too, told with that
    // failure (one message: put away together, never beside another notice).
    const int active = activeBuildIndex();
    if (m_switcher->recordedFailure().toId >= 0 && active >= 0 && !gameDirHolds(activeBuildId()))
        m_resumedNotice += QLatin1Char('\n') + notHeldText(m_store->customBuilds().at(active));
    QTimer::singleShot(0, this, [this]() { m_switcher->resumeInterrupted(gameDir()); });
}

void LauncherBackend::noteUnfinishedSeasonalInstalls()
{
    // A seasonal build whose pack was never applied: its install stopped before the end. An
    // interrupted pack application is rolled forward by the resumed switch and records the
    // build itself.
    const QJsonObject index = BuildStore::loadIndex();
    const bool applying = index.value(QLatin1String(BuildStore::kState)).toString()
                          == QLatin1String(BuildStore::kStateApplying);
    for (const CustomBuild &build : m_store->customBuilds()) {
        if (applying && index.value(QLatin1String("to")).toInt(-1) == build.id)
            continue;
        // A pack application that stopped partway left the build's files a mix of two packs.
        if (build.packIncomplete)
            m_startupWarnings.append(Localization::tr("build.status.notFullyInstalled").arg(build.name));
        else if (!build.seasonalId.isEmpty() && build.seasonalRevision <= 0)
            m_startupWarnings.append(Localization::tr("seasonal.warning.installUnfinished").arg(build.name));
    }
}

void LauncherBackend::watchSwitcherForPendingLaunch()
{
    // A launch that waits for its sign-in must not start on a game directory the switcher has
    // touched meanwhile.
    const auto noteSwitcherWork = [this]() {
        if (m_pendingLaunchProfileIndex >= 0)
            m_pendingGameDirTouched = true;
    };
    connect(m_switcher, &BuildSwitcher::progressChanged, this, noteSwitcherWork);
    connect(m_switcher, &BuildSwitcher::finished, this, noteSwitcherWork);
    connect(m_switcher, &BuildSwitcher::failed, this, noteSwitcherWork);
}

void LauncherBackend::scheduleStartupMessages(const QString &importedBuild)
{
    if (!importedBuild.isEmpty())
        QTimer::singleShot(0, this, [this, importedBuild]() { emit gameDirImported(importedBuild); });

    if (!m_startupWarnings.isEmpty() || !m_resumedNotice.isEmpty() || !m_gameFolderNotice.isEmpty()) {
        QTimer::singleShot(0, this, [this]() {
            // The notice of the resumed switch belongs to it, so that its outcome takes the
            // notice's place; a switch that already ended has told its outcome instead.
            if (!m_resumedNotice.isEmpty())
                tellCause(QStringLiteral("switch"), std::exchange(m_resumedNotice, QString()));
            // A warning about the game folder goes on its own: it is withdrawn once the folder
            // is set back.
            if (!m_gameFolderNotice.isEmpty())
                warnAboutGameFolder(std::exchange(m_gameFolderNotice, QString()));
            if (!m_startupWarnings.isEmpty())
                emit launchError(m_startupWarnings.join(QLatin1Char('\n')));
        });
    }
}

LauncherBackend::~LauncherBackend()
{
    // A service that goes away still answers its pending sign-in once: nothing may be left
    // for that answer to act on.
    dropPendingSignIn();
    m_launching = false;
    // Gone first and while every member is alive, so their dropped answers find nothing.
    blockSignals(true);
    delete m_msa;
    m_msa = nullptr;
    delete m_auth;
    m_auth = nullptr;
    // The remaining services go with the QObject base, after this object's members: none of
    // their last signals may reach it then.
    for (QObject *child : children())
        disconnect(child, nullptr, this, nullptr);
}

void LauncherBackend::connectServices()
{
    connect(m_auth, &AuthService::progress, this, &LauncherBackend::launchProgress);
    connect(m_msa, &MsaAuthService::progress, this, &LauncherBackend::launchProgress);
    connect(m_gameLauncher, &GameLauncher::progress, this, &LauncherBackend::launchProgress);
    connect(m_gameLauncher, &GameLauncher::output, this, &LauncherBackend::gameOutput);
    connect(m_gameLauncher, &GameLauncher::gameStarted, this, &LauncherBackend::onGameStarted);
    connect(m_gameLauncher, &GameLauncher::gameFinished, this, &LauncherBackend::onGameFinished);
    connect(m_manifest, &VersionManifestService::versionsChanged, this, &LauncherBackend::invalidateCatalog);
    connect(m_manifest, &VersionManifestService::refreshingChanged, this, &LauncherBackend::catalogLoadingChanged);
    connect(m_javaRuntimes, &JavaRuntimeService::catalogChanged, this, &LauncherBackend::invalidateJavaCatalog);
    connect(m_javaRuntimes, &JavaRuntimeService::refreshingChanged, this, &LauncherBackend::javaCatalogLoadingChanged);
    connect(m_javaInstaller, &JavaInstaller::started, this, &LauncherBackend::onJavaInstallStarted);
    connect(m_javaInstaller, &JavaInstaller::progressChanged, this, &LauncherBackend::downloadChanged);
    connect(m_javaInstaller, &JavaInstaller::finished, this, &LauncherBackend::onJavaInstallFinished);
    connect(m_javaInstaller, &JavaInstaller::failed, this, &LauncherBackend::onJavaInstallFailed);
    connect(m_javaInstaller, &JavaInstaller::canceled, this, &LauncherBackend::onJavaInstallCanceled);
    connect(m_versionInstaller, &VersionInstaller::started, this, &LauncherBackend::onVersionInstallStarted);
    connect(m_versionInstaller, &VersionInstaller::progressChanged, this, &LauncherBackend::downloadChanged);
    connect(m_versionInstaller, &VersionInstaller::finished, this, &LauncherBackend::onVersionInstallFinished);
    connect(m_versionInstaller, &VersionInstaller::failed, this, &LauncherBackend::onVersionInstallFailed);
    connect(m_switcher, &BuildSwitcher::progressChanged, this, &LauncherBackend::onSwitchProgress);
    connect(m_switcher, &BuildSwitcher::removalRecorded, this, &LauncherBackend::onRemovalRecorded);
    // Queued: the handler that tells of the end has brought the rest of the state up to date first.
    connect(this, &LauncherBackend::busyChanged, this, &LauncherBackend::prepareAskedRemoval, Qt::QueuedConnection);
    connect(this, &LauncherBackend::gameRunningChanged, this, &LauncherBackend::prepareAskedRemoval,
            Qt::QueuedConnection);
    connect(m_switchProgress, &ProgressBatch::due, this, &LauncherBackend::showSwitchProgress);
    connect(m_switcher, &BuildSwitcher::finished, this, &LauncherBackend::onSwitchFinished);
    // A warning about the game folder goes as soon as the folders it speaks of change.
    connect(this, &LauncherBackend::activeBuildChanged, this, &LauncherBackend::reviewGameFolderWarning);
    connect(m_switcher, &BuildSwitcher::failed, this, &LauncherBackend::onSwitchFailed);
    connect(m_loaderVersions, &ModLoaderVersionService::versionsChanged, this, &LauncherBackend::loaderVersionsChanged);
    connect(m_loaderVersions, &ModLoaderVersionService::refreshingChanged, this, &LauncherBackend::downloadChanged);
    connect(m_loaderInstaller, &ModLoaderInstaller::started, this, &LauncherBackend::onLoaderInstallStarted);
    connect(m_loaderInstaller, &ModLoaderInstaller::progressChanged, this, &LauncherBackend::downloadChanged);
    connect(m_loaderInstaller, &ModLoaderInstaller::log, this, &LauncherBackend::gameOutput);
    connect(m_loaderInstaller, &ModLoaderInstaller::finished, this, &LauncherBackend::onLoaderInstallFinished);
    connect(m_loaderInstaller, &ModLoaderInstaller::failed, this, &LauncherBackend::onLoaderInstallFailed);
    connect(m_loaderInstaller, &ModLoaderInstaller::canceled, this, &LauncherBackend::onLoaderInstallCanceled);
    connect(m_versionInstaller, &VersionInstaller::canceled, this, &LauncherBackend::onVersionInstallCanceled);
}

void LauncherBackend::connectSeasonalServices()
{
    connect(m_seasonal, &SeasonalBuildService::buildsChanged, this, &LauncherBackend::invalidateSeasonalCatalog);
    connect(m_seasonal, &SeasonalBuildService::refreshingChanged, this, &LauncherBackend::seasonalCatalogLoadingChanged);
    connect(this, &LauncherBackend::customBuildsChanged, this, &LauncherBackend::invalidateSeasonalCatalog);
    connect(m_packDownloader, &SeasonalPackDownloader::started, this, &LauncherBackend::onPackDownloadStarted);
    connect(m_packDownloader, &SeasonalPackDownloader::progressChanged, this, &LauncherBackend::downloadChanged);
    connect(m_packDownloader, &SeasonalPackDownloader::finished, this, &LauncherBackend::onPackDownloadFinished);
    connect(m_packDownloader, &SeasonalPackDownloader::failed, this, &LauncherBackend::onPackDownloadFailed);
    connect(m_packDownloader, &SeasonalPackDownloader::canceled, this, &LauncherBackend::onPackDownloadCanceled);
}

bool LauncherBackend::busy() const
{
    return m_launching || m_microsoftExchanges > 0 || m_versionInstaller->isBusy()
           || m_loaderInstaller->isBusy() || m_javaInstaller->isRunning()
           || m_packDownloader->isBusy() || m_switcher->isBusy();
}

void LauncherBackend::setLaunching(bool launching)
{
    if (m_launching == launching)
        return;
    m_launching = launching;
    emit busyChanged();
}

QString LauncherBackend::gameDir() const
{
    return m_store->gameDir();
}

QString LauncherBackend::untrustedGameDirRefusal() const
{
    // Unreadable settings may hide the folder the user chose; a folder holding the launcher's
    // own files would take the build archives and data files with it.
    if (m_store->isUnreadable(Paths::settingsFile())) {
        return Localization::tr("common.error.readFailed")
            .arg(QDir::toNativeSeparators(Paths::settingsFile()),
                 Localization::tr("storage.error.keptUnreadable"));
    }
    return m_store->gameDirProblem();
}

namespace {

// Creates the folder with its parents and shows it in the desktop's file manager.
bool openFolderCreating(const QString &path)
{
    return QDir().mkpath(path) && Platform::openFolder(path);
}

} // namespace

void LauncherBackend::openGameFolder()
{
    if (!openFolderCreating(gameDir()))
        emit launchError(Localization::tr("launch.error.openGameDirFailed"));
}

void LauncherBackend::openMinecraftFolder()
{
    if (!openFolderCreating(gameDir() + QStringLiteral("/mods")))
        emit launchError(Localization::tr("launch.error.openModsFailed"));
}

bool LauncherBackend::refused(const QString &refusal)
{
    if (refusal.isEmpty())
        return false;
    emit launchError(refusal);
    return true;
}

bool LauncherBackend::gameFilesBusy() const
{
    // A Microsoft code exchange counts as a launch: it writes profiles while files would move.
    return m_switcher->isBusy() || m_launching || m_microsoftExchanges > 0 || m_versionInstaller->isBusy()
           || m_loaderInstaller->isBusy();
}
