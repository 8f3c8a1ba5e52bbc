// Play: from the window's button to a running game, and the game process's events.
#include "backend/launcherbackend.h"

#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "builds/seasonalpackdownloader.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "java/javadetection.h"
#include "java/javainstaller.h"
#include "java/managedruntimes.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderinstaller.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versioninstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr int kMissingFileLimit = 12;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A build that names a loader but has no version produced by its installation would start
// plain vanilla and save its worlds without their modded content.
bool loaderNotInstalled(const CustomBuild &build)
{
    return loaderFromKey(build.loader).has_value() && build.resolvedVersionId.trimmed().isEmpty();
}

QString loaderNotInstalledText(const CustomBuild &build)
{
    return Localization::tr("build.error.loaderNotInstalled").arg(build.name);
}

} // namespace

QString LauncherBackend::launchVersionId(const CustomBuild &build) const
{
    for (const QString &candidate : {build.resolvedVersionId, build.minecraftVersion}) {
        const QString id = candidate.trimmed();
        if (!id.isEmpty())
            return id;
    }
    // A build named after its version (as older files hold them) launches that version; any
    // other name is no version at all, and the build is told to pick one.
    const QString name = build.name.trimmed();
    if (isValidVersionId(name) && QFileInfo::exists(versionJsonPath(gameDir(), name)))
        return name;
    return QString();
}

bool LauncherBackend::gameRunning() const
{
    return m_gameLauncher->isRunning();
}

void LauncherBackend::launchGame(int profileIndex, int buildIndex)
{
    if (m_loaderInstaller->isBusy()) {
        emit launchError(Localization::tr("build.error.installBusy").arg(m_loaderInstaller->label()));
        return;
    }
    if (m_versionInstaller->isBusy()) {
        emit launchError(Localization::tr("version.error.downloadBusy")
                             .arg(m_versionInstaller->currentVersionId()));
        return;
    }
    if (m_javaInstaller->isRunning()) {
        emit launchError(Localization::tr("java.error.installBusy").arg(m_javaInstaller->label()));
        return;
    }
    // The switcher may be clearing or restoring the game directory right now.
    if (m_switcher->isBusy()) {
        emit launchError(Localization::tr("common.error.switchInProgress"));
        return;
    }
    if (m_launching || m_microsoftExchanges > 0) {
        emit launchError(Localization::tr("launch.error.alreadyLaunching"));
        return;
    }
    if (gameRunning()) {
        emit launchError(Localization::tr("common.error.gameRunning"));
        return;
    }
    if (profileIndex < 0 || profileIndex >= m_store->profileCount()) {
        emit launchError(Localization::tr("launch.error.noProfile"));
        return;
    }
    const QList<CustomBuild> &builds = m_store->customBuilds();
    if (buildIndex < 0 || buildIndex >= builds.size()) {
        emit launchError(Localization::tr("launch.error.noBuild"));
        return;
    }
    const QString dir = gameDir();
    if (!QFileInfo(dir).isDir()) {
        emit launchError(Localization::tr("launch.error.gameDirMissing").arg(native(dir)));
        return;
    }
    // The game writes into its folder: never into one that holds the launcher's own files.
    if (const QString problem = m_store->gameDirProblem(); !problem.isEmpty()) {
        emit launchError(problem);
        return;
    }
    const CustomBuild build = builds.at(buildIndex);
    // Whatever the game writes is filed under this build at the next switch: never on another
    // build's files (a switch that failed or was cut short, a build that is not the active one).
    if (!gameDirHolds(build.id)) {
        emit launchError(notHeldText(build));
        return;
    }
    // A pack application stopped partway: the files are a mix of two packs.
    if (build.packIncomplete) {
        emit launchError(buildNoticeFor(build));
        return;
    }
    // A seasonal build runs only with its pack; the seasonal install applies it last.
    if (!build.seasonalId.isEmpty() && build.seasonalRevision <= 0) {
        emit launchError(Localization::tr("launch.error.seasonalNotInstalled").arg(build.name));
        return;
    }
    const QString versionId = launchVersionId(build);
    if (versionId.isEmpty()) {
        emit launchError(Localization::tr("launch.error.buildNoVersion")
                             .arg(build.name, native(Paths::customBuildsFile())));
        return;
    }
    if (loaderNotInstalled(build)) {
        emit launchError(loaderNotInstalledText(build));
        return;
    }
    const QStringList installed = installedVersionIds(dir);
    if (!installed.contains(versionId)) {
        const QString versions = native(versionsDir(dir));
        if (installed.isEmpty()) {
            emit launchError(Localization::tr("launch.error.noVersionsInstalled").arg(versions));
        } else {
            emit launchError(Localization::tr("launch.error.versionNotInstalled")
                                 .arg(versionId, build.name, versions,
                                      installed.join(QStringLiteral(", "))));
        }
        return;
    }

    setLaunching(true);
    tellProgress(QStringLiteral("launch"), Localization::tr("launch.progress.readingVersion").arg(versionId));

    VersionFeatures features;
    if (m_store->settingInt(QStringLiteral("windowWidth"), 0) >= 1
        && m_store->settingInt(QStringLiteral("windowHeight"), 0) >= 1) {
        features.insert(QStringLiteral("has_custom_resolution"));
    }
    // The same rule as the version picker's mark and the builds dialog's check.
    const VersionInstallCheck check = checkVersionInstall(dir, versionId, kMissingFileLimit, features);
    m_pendingVersion = check.profile;
    if (!m_pendingVersion.isUsable()) {
        failLaunch(check.error.isEmpty() ? Localization::tr("common.error.versionReadFailed").arg(versionId)
                                         : check.error);
        return;
    }
    if (!check.missing.isEmpty()) {
        failLaunch(Localization::tr("launch.error.gameFilesMissing")
                       .arg(QString::number(check.missing.size()), check.missing.join(QLatin1Char('\n'))));
        return;
    }

    ++m_launchGeneration;
    m_pendingLaunchProfileIndex = profileIndex;
    m_pendingLaunchProfileId = m_store->profiles().at(profileIndex).id;
    m_pendingLaunchBuildId = build.id;
    m_pendingActiveBuildId = activeBuildId();
    m_pendingGameDirTouched = false;
    m_injectorPath.clear();
    beginAuthentication();
}

Profile *LauncherBackend::pendingLaunchProfile()
{
    if (m_pendingLaunchProfileIndex < 0 || m_pendingLaunchProfileIndex >= m_store->profileCount())
        return nullptr;
    Profile *profile = m_store->profile(m_pendingLaunchProfileIndex);
    // Removing an earlier profile shifts the list: the index then names someone else.
    if (!profile || profile->id != m_pendingLaunchProfileId)
        return nullptr;
    return profile;
}

void LauncherBackend::resetPendingLaunch()
{
    ++m_launchGeneration;
    m_pendingLaunchProfileIndex = -1;
    m_pendingLaunchProfileId = 0;
    m_pendingLaunchBuildId = -1;
    m_pendingActiveBuildId = -1;
    m_pendingGameDirTouched = false;
    m_injectorPath.clear();
}

void LauncherBackend::endLaunchFlag()
{
    // A launch raises the flag only while nothing else holds it; while it waits for a
    // two-factor code it holds nothing, and a seasonal install may have raised the flag since.
    if (!seasonalInstalling())
        setLaunching(false);
}

void LauncherBackend::failLaunch(const QString &message)
{
    resetPendingLaunch();
    endLaunchFlag();
    tellOutcome(QStringLiteral("launch"), message, true);
}

void LauncherBackend::cancelPendingLaunch()
{
    resetPendingLaunch();
    endLaunchFlag();
}

void LauncherBackend::continueLaunch(const AuthResult &result)
{
    Profile *profile = pendingLaunchProfile();
    const CustomBuild *build = pendingLaunchBuild();
    if (const QString refusal = signedInLaunchRefusal(profile, build); !refusal.isEmpty()) {
        failLaunch(refusal);
        return;
    }
    ReadyLaunch launch;
    // Taken before anything below can change the lists.
    launch.profileName = profile->name;
    launch.buildName = build->name;
    launch.serverUrl = build->serverUrl;

    const bool signInChanged = storeSignIn(*profile, result);
    launch.request = launchRequestFor(*profile, result, launch.serverUrl);
    launch.version = m_pendingVersion;
    // Saving may wait for the secret store in a nested event loop: the pending state is
    // already complete, and nothing below reads the profile again.
    if (signInChanged)
        m_store->saveProfiles();
    chooseJavaAndStart(launch);
}

const CustomBuild *LauncherBackend::pendingLaunchBuild() const
{
    for (const CustomBuild &candidate : m_store->customBuilds()) {
        if (candidate.id == m_pendingLaunchBuildId)
            return &candidate;
    }
    return nullptr;
}

QString LauncherBackend::signedInLaunchRefusal(const Profile *profile, const CustomBuild *build) const
{
    if (!profile || m_pendingLaunchBuildId < 0)
        return Localization::tr("launch.status.cancelled");
    if (!build)
        return Localization::tr("build.error.removedDuringAuth");
    // While the sign-in ran (a two-factor wait holds no guard) a switch, a build removal or a
    // seasonal install may have changed the game directory under this launch.
    if (m_switcher->isBusy() || m_pendingGameDirTouched || activeBuildId() != m_pendingActiveBuildId)
        return Localization::tr("launch.status.cancelled");
    return QString();
}

bool LauncherBackend::storeSignIn(Profile &profile, const AuthResult &result)
{
    if (profile.authType == QLatin1String("microsoft") && result.ok) {
        applyAuthResult(profile, result);
        return true;
    }
    if (profile.authType == QLatin1String("elyby") && !result.accessToken.isEmpty()) {
        profile.accessToken = result.accessToken;
        profile.clientToken = result.clientToken;
        if (!result.uuid.isEmpty())
            profile.uuid = result.uuid;
        if (!result.name.isEmpty())
            profile.resolvedName = result.name;
        profile.userType = result.userType;
        return true;
    }
    return false; // an offline profile keeps what it has
}

LaunchRequest LauncherBackend::launchRequestFor(const Profile &profile, const AuthResult &result,
                                                const QString &serverUrl)
{
    LaunchRequest request;
    request.gameDir = gameDir();
    request.versionId = m_pendingVersion.id;
    request.playerName = result.name;
    if (request.playerName.isEmpty())
        request.playerName = profile.resolvedName;
    if (request.playerName.isEmpty())
        request.playerName = profile.login.isEmpty() ? profile.name : profile.login;
    request.uuid = result.uuid.isEmpty() ? profile.uuid : result.uuid;
    request.accessToken = result.accessToken;
    request.userType = result.userType;
    request.clientId = result.clientToken;
    request.xuid = result.xuid;
    request.javaPath = managedJavaPath();
    if (request.javaPath.isEmpty()) {
        if (!m_store->setting(QStringLiteral("javaRuntime")).toString().trimmed().isEmpty())
            emit launchProgress(Localization::tr("java.warning.runtimeMissing"));
        request.javaPath = m_store->setting(QStringLiteral("javaPath")).toString();
    }
    request.minMemoryMb = m_store->settingInt(QStringLiteral("minMemoryMb"), 512);
    request.maxMemoryMb = m_store->settingInt(QStringLiteral("maxMemoryMb"), 4096);
    request.windowWidth = m_store->settingInt(QStringLiteral("windowWidth"), 0);
    request.windowHeight = m_store->settingInt(QStringLiteral("windowHeight"), 0);
    request.fullscreen = m_store->setting(QStringLiteral("fullscreen")).toBool();
    const QString jvmArgs = m_store->setting(QStringLiteral("jvmArgs")).toString().trimmed();
    if (!jvmArgs.isEmpty())
        request.jvmArgs = jvmArgs.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    request.serverUrl = serverUrl.trimmed();
    if (profile.authType == QLatin1String("elyby"))
        request.injectorPath = m_injectorPath;
    request.launcherName = QCoreApplication::applicationName();
    request.launcherVersion = QCoreApplication::applicationVersion();
    return request;
}

void LauncherBackend::chooseJavaAndStart(ReadyLaunch launch)
{
    // Choosing Java may run every Java found for up to seconds each: it runs on a worker, and
    // the launch goes on when the answer arrives, still holding the launch flag meanwhile.
    emit launchProgress(Localization::tr("launch.progress.lookingForJava").arg(launch.version.javaMajor));
    const quint64 generation = m_launchGeneration;
    launch.buildId = m_pendingLaunchBuildId;
    chooseJavaInBackground(this, launch.request.gameDir, launch.version.javaMajor, launch.request.javaPath,
                           [this, generation, launch](const JavaChoice &choice) {
                               if (isCurrentLaunch(generation)) // not cancelled or replaced meanwhile
                                   startGame(launch, choice);
                           });
}

void LauncherBackend::startGame(const ReadyLaunch &launch, const JavaChoice &choice)
{
    if (choice.path.isEmpty()) {
        failLaunch(javaChoiceError(choice, launch.version.javaMajor, launch.request.javaPath));
        return;
    }
    QString error;
    const bool started = m_gameLauncher->launchWithJava(launch.request, launch.version, choice.path, &error);
    // From now on the folder's content is this build's, leftovers of a removed build included.
    if (started)
        BuildStore::setActiveBuild(launch.buildId, launch.request.gameDir);
    resetPendingLaunch();
    endLaunchFlag();
    if (started) {
        emit gameRunningChanged();
        emit launched(launch.profileName, launch.buildName, launch.serverUrl);
    } else {
        emit launchError(error);
    }
}

QString LauncherBackend::managedJavaPath() const
{
    const QString id = m_store->setting(QStringLiteral("javaRuntime")).toString().trimmed();
    if (id.isEmpty())
        return QString();
    const std::optional<ManagedJavaRuntime> runtime = readManagedRuntime(id);
    return runtime ? runtime->javaPath : QString();
}

QStringList LauncherBackend::checkInstallation(int buildIndex) const
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    if (buildIndex < 0 || buildIndex >= builds.size())
        return {Localization::tr("common.status.noBuildSelected")};
    const CustomBuild &build = builds.at(buildIndex);
    const QString versionId = launchVersionId(build);
    if (versionId.isEmpty())
        return {Localization::tr("build.error.noMinecraftVersion").arg(native(Paths::customBuildsFile()))};
    if (loaderNotInstalled(build))
        return {loaderNotInstalledText(build)};

    const QString dir = gameDir();
    // The same rule as the version picker's mark and Play.
    const VersionInstallCheck check = checkVersionInstall(dir, versionId, kMissingFileLimit);
    if (check.profile.isUsable())
        return check.missing;
    if (!check.error.isEmpty())
        return {check.error};
    return {Localization::tr("build.error.versionNotInstalled")
                .arg(versionId, build.name, native(versionsDir(dir)))};
}

void LauncherBackend::stopGame()
{
    m_gameLauncher->stop();
}

void LauncherBackend::onGameStarted(const QString &commandLine)
{
    emit gameOutput(commandLine);
    emit gameRunningChanged();
}

void LauncherBackend::onGameFinished(int exitCode, bool crashed)
{
    emit gameRunningChanged();
    emit gameFinished(exitCode, crashed);
}
