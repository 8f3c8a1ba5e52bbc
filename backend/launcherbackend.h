#pragma once

#include "core/records.h"
#include "versions/versionfiles.h"

#include <QJsonObject>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "builds/seasonalbuildservice.h"

class AuthService;
class BuildSwitcher;
class GameLauncher;
class JavaInstaller;
class JavaRuntimeService;
class LauncherDataStore;
class ModLoaderInstaller;
class ModLoaderVersionService;
class MsaAuthService;
class ProgressBatch;
class SeasonalPackDownloader;
class VersionInstaller;
class VersionManifestService;
struct CustomBuild;
struct JavaChoice;
struct Profile;

// The one object the window talks to. It owns the launcher's data files and every service,
// and turns the window's requests (Play, sign-in, builds, installs, catalogues) into service
// calls; every outcome comes back as a signal. Problems met while it is constructed reach the
// window as one `launchError` in the first event-loop turn, after its connections exist.
//
// Behaviour lives in files by concern: construction.cpp (construction, connections, busy, game
// directory, folders), datafiles.cpp (profiles and settings), gamedirimport.cpp (first-run
// import), play.cpp (Play and the game process), signin.cpp (sign-in), and the files of the
// builds, seasonal, catalogue and download operations.
class LauncherBackend : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QStringList profileNames READ profileNames NOTIFY profilesChanged)
    Q_PROPERTY(QStringList customBuildNames READ customBuildNames NOTIFY customBuildsChanged)
    Q_PROPERTY(int activeBuildIndex READ activeBuildIndex WRITE setActiveBuildIndex NOTIFY activeBuildChanged)
    Q_PROPERTY(QString activeBuildName READ activeBuildName NOTIFY activeBuildChanged)
    // False while the game folder does not hold the active build's files (an activation failed,
    // or the folder holds files of no build): Play refuses it and choosing it switches again.
    Q_PROPERTY(bool activeBuildInPlace READ activeBuildInPlace NOTIFY activeBuildChanged)
    Q_PROPERTY(QStringList installedVersions READ installedVersions NOTIFY installedVersionsChanged)
    Q_PROPERTY(bool gameRunning READ gameRunning NOTIFY gameRunningChanged)
    Q_PROPERTY(bool switching READ switching NOTIFY switchChanged)
    Q_PROPERTY(double switchProgress READ switchProgress NOTIFY switchChanged)
    Q_PROPERTY(QString switchStage READ switchStage NOTIFY switchChanged)
    Q_PROPERTY(QString switchStatus READ switchStatus NOTIFY switchChanged)
    // switchStatus in its two parts: the file being moved, and the counts of the step ("files:
    // k of N", "x / y MB"), so the window can shorten a long path and never the counts.
    Q_PROPERTY(QString switchPath READ switchPath NOTIFY switchChanged)
    Q_PROPERTY(QString switchCounts READ switchCounts NOTIFY switchChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool microsoftAvailable READ microsoftAvailable CONSTANT)
    Q_PROPERTY(QVariantList versionCatalog READ versionCatalog NOTIFY versionCatalogChanged)
    Q_PROPERTY(bool catalogLoading READ catalogLoading NOTIFY catalogLoadingChanged)
    Q_PROPERTY(QVariantList javaCatalog READ javaCatalog NOTIFY javaCatalogChanged)
    Q_PROPERTY(bool javaCatalogLoading READ javaCatalogLoading NOTIFY javaCatalogLoadingChanged)
    Q_PROPERTY(QVariantList seasonalCatalog READ seasonalCatalog NOTIFY seasonalCatalogChanged)
    Q_PROPERTY(bool seasonalCatalogLoading READ seasonalCatalogLoading NOTIFY seasonalCatalogLoadingChanged)
    Q_PROPERTY(QString seasonalCatalogError READ seasonalCatalogError NOTIFY seasonalCatalogChanged)
    Q_PROPERTY(bool seasonalInstalling READ seasonalInstalling NOTIFY seasonalInstallingChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloadChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadChanged)
    Q_PROPERTY(QString downloadVersion READ downloadVersion NOTIFY downloadChanged)
    Q_PROPERTY(QString downloadStatus READ downloadStatus NOTIFY downloadChanged)
    Q_PROPERTY(qint64 downloadBytesDone READ downloadBytesDone NOTIFY downloadChanged)
    Q_PROPERTY(qint64 downloadBytesTotal READ downloadBytesTotal NOTIFY downloadChanged)

public:
    explicit LauncherBackend(QObject *parent = nullptr);
    ~LauncherBackend() override;

    // ---- invokable from the window ----
    Q_INVOKABLE void addProfile(const QString &name, const QString &login, const QString &password,
                                const QString &authType = QStringLiteral("offline"));
    Q_INVOKABLE void addCustomBuild(const QString &name, const QString &serverUrl,
                                    const QString &minecraftVersion = QString());
    Q_INVOKABLE void updateProfile(int index, const QString &name, const QString &login,
                                   const QString &password,
                                   const QString &authType = QStringLiteral("offline"));
    // False when nothing changed: an index outside the list, or a builds file that could not be
    // saved (the build keeps its old values; the save failure was reported).
    Q_INVOKABLE bool updateCustomBuild(int index, const QVariantMap &fields);
    Q_INVOKABLE QVariantMap profileAt(int index) const;
    Q_INVOKABLE void startMicrosoftLogin(int profileIndex);
    Q_INVOKABLE void finishMicrosoftLogin(const QString &code);
    Q_INVOKABLE void cancelMicrosoftLogin();
    Q_INVOKABLE QVariantMap inspectMicrosoftRedirect(const QString &url) const;
    Q_INVOKABLE QVariantMap customBuildAt(int index) const;
    Q_INVOKABLE void removeProfile(int index);
    Q_INVOKABLE QVariantMap customBuildRemovalInfo(int index) const;
    // The question whether to remove the build at `index` has opened: when its removal would
    // drop the game folder's files, the folder is recorded now, so that the answer seldom waits
    // for it. Nothing visible happens.
    Q_INVOKABLE void prepareBuildRemoval(int index);
    // The question prepareBuildRemoval opened was answered No, or closed without Yes: its record
    // goes, and a question asked while files moved is no longer recorded once they stop.
    Q_INVOKABLE void closeBuildRemovalQuestion();
    Q_INVOKABLE void removeCustomBuild(int index);
    Q_INVOKABLE void installCustomBuild(int index);
    Q_INVOKABLE void launchGame(int profileIndex, int buildIndex);
    Q_INVOKABLE void submitTwoFactorCode(const QString &code);
    Q_INVOKABLE void cancelPendingLaunch();
    Q_INVOKABLE void stopGame();
    Q_INVOKABLE QStringList checkInstallation(int buildIndex) const;
    // What stands between the build at `index` and Play, as the one instruction the user is given
    // for it everywhere (the builds dialog's status line, Play's refusal, the last line of a
    // failed switch): its files are not in the game folder, its archive is unusable or has no
    // room, or its last installation stopped partway. While a switch puts the build's files in
    // place it says so instead (no instruction), and no build is told to be chosen again. Empty
    // when nothing stands in the way.
    Q_INVOKABLE QString buildNotice(int index) const;
    Q_INVOKABLE void refreshVersionCatalog(bool force = false);
    Q_INVOKABLE bool isVersionInstalled(const QString &versionId) const;
    Q_INVOKABLE void installVersion(const QString &versionId);
    Q_INVOKABLE QVariantMap versionRemovalInfo(const QString &versionId) const;
    Q_INVOKABLE void removeVersion(const QString &versionId);
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE QVariantList loaderVersions(const QString &loaderKey, const QString &gameVersion) const;
    Q_INVOKABLE void refreshLoaderVersions(const QString &loaderKey, const QString &gameVersion,
                                           bool force = false);
    Q_INVOKABLE bool loaderVersionsLoading(const QString &loaderKey, const QString &gameVersion) const;
    Q_INVOKABLE void installLoaderForBuild(int index);
    Q_INVOKABLE QVariantMap settings() const;
    Q_INVOKABLE void updateSettings(const QVariantMap &values);
    // Why updateSettings would refuse these values and store none of them; empty when it would
    // store them all. The settings dialog asks before it saves, so it can stay open and say why.
    Q_INVOKABLE QString settingsRefusal(const QVariantMap &values) const;
    // The question to ask before these values change the game folder, about the folder being
    // chosen; empty when there is nothing to ask (no builds, the folder stays, or it is the folder
    // that holds the active build's files: setting it back).
    Q_INVOKABLE QString gameDirQuestion(const QVariantMap &values) const;
    // The Java found on the machine as shown lines, as far as known: every call starts a new
    // search on a worker thread (Java comes and goes with runtimes and game folders), whose
    // answer arrives with detectedJavaChanged. A runtime installed or removed searches again.
    Q_INVOKABLE QStringList detectedJava();
    Q_INVOKABLE void refreshJavaCatalog(bool force = false);
    Q_INVOKABLE void installJavaRuntime(const QString &runtimeId);
    Q_INVOKABLE void removeJavaRuntime(const QString &runtimeId);
    Q_INVOKABLE QVariantMap javaRuntimeInfo(const QString &runtimeId) const;
    Q_INVOKABLE int requiredJavaMajor(int buildIndex) const;
    Q_INVOKABLE void refreshSeasonalCatalog(bool force = false);
    Q_INVOKABLE void installSeasonalBuild(const QString &seasonalId);
    Q_INVOKABLE void cancelSeasonalInstall();
    Q_INVOKABLE void openMinecraftFolder();
    Q_INVOKABLE void openGameFolder();

    // ---- properties ----
    QStringList profileNames() const;
    QStringList customBuildNames() const;
    int activeBuildIndex() const;
    void setActiveBuildIndex(int index);
    QString activeBuildName() const;
    bool activeBuildInPlace() const;
    QStringList installedVersions() const;
    bool gameRunning() const;
    bool switching() const;
    double switchProgress() const;
    QString switchStage() const;
    QString switchStatus() const;
    QString switchPath() const;
    QString switchCounts() const;
    bool busy() const;
    bool microsoftAvailable() const { return true; }
    QVariantList versionCatalog();
    bool catalogLoading() const;
    QVariantList javaCatalog();
    bool javaCatalogLoading() const;
    QVariantList seasonalCatalog();
    bool seasonalCatalogLoading() const;
    QString seasonalCatalogError() const;
    bool seasonalInstalling() const;
    bool downloading() const;
    double downloadProgress() const;
    QString downloadVersion() const;
    QString downloadStatus() const;
    qint64 downloadBytesDone() const;
    qint64 downloadBytesTotal() const;

    // ---- for the backend's own operations and for tests ----
    // The game directory every operation works on: the "gameDir" setting trimmed, with forward
    // slashes and without a trailing separator, or the default game directory when blank.
    QString gameDir() const;
    // The java executable of the managed runtime named by the "javaRuntime" setting, or empty.
    QString managedJavaPath() const;
    LauncherDataStore *dataStore() const { return m_store; }

signals:
    void profilesChanged();
    void customBuildsChanged();
    void activeBuildChanged();
    void switchChanged();
    void loaderVersionsChanged(const QString &loaderKey, const QString &gameVersion);
    void installedVersionsChanged();
    void settingsChanged();
    void gameRunningChanged();
    void busyChanged();
    void versionCatalogChanged();
    void catalogLoadingChanged();
    void javaCatalogChanged();
    void javaCatalogLoadingChanged();
    void seasonalCatalogChanged();
    void seasonalCatalogLoadingChanged();
    void seasonalInstallingChanged();
    void downloadChanged();
    void seasonalInstallFinished(const QString &seasonalId, const QString &buildName);
    void gameDirImported(const QString &buildName);
    void javaRuntimeInstalled(const QString &runtimeId);
    // A launcher-managed runtime was deleted: a dialog that shows it as chosen forgets it (the
    // stored setting, when it named it, is already empty).
    void javaRuntimeRemoved(const QString &runtimeId);
    void detectedJavaChanged(const QStringList &lines);
    void launchProgress(const QString &message);
    void launched(const QString &profileName, const QString &buildName, const QString &serverUrl);
    void launchError(const QString &message);
    // Sent just before the launchProgress or launchError that carries a message of an operation:
    // "version:<id>", "loader:<build id>", "java-install", "switch", "seasonal:<id>", "launch",
    // "remove-version:<id>" or "remove-java:<id>", and whether the message tells how that
    // operation ended (done, failed or cancelled). A message without it belongs to none. The
    // window keeps each message with its operation and puts the outcome in place of its earlier
    // lines.
    void operationMessage(const QString &operation, const QString &message, bool ends);
    // A warning about a state, sent as a message of `subject` (announced by operationMessage),
    // no longer holds: the window takes it away, read or not. "game-folder": the game folder is
    // not the one builds were last switched in.
    void messageWithdrawn(const QString &subject);
    void twoFactorRequired(const QString &profileName);
    void microsoftLoginUrlReady(const QString &url);
    void microsoftLoginSucceeded(const QString &playerName);
    void microsoftLoginFailed(const QString &message);
    void microsoftReloginRequired(int profileIndex);
    void gameOutput(const QString &line);
    void gameFinished(int exitCode, bool crashed);

private:
    // Tests reach the services through it to set up busy installers and the like.
    friend class BackendProbe;

    // ---- messages that belong to an operation (operationnotices.cpp) ----
    // Each sends launchProgress or launchError, announced by operationMessage.
    void tellProgress(const QString &operation, const QString &message);
    void tellOutcome(const QString &operation, const QString &message, bool failed);
    // An error on the way that says why the operation's outcome will be a failure: it stays
    // beside that outcome, and goes with a later success of the operation.
    void tellCause(const QString &operation, const QString &message);
    // Operation names: a loader installation by the build it installs for; one Java
    // installation at a time; a seasonal install by its catalogue entry.
    static QString loaderOperation(int buildId);
    // A loader installation's outcome, named by the build it installs for (unchanged when that
    // build is gone).
    QString forLoaderBuild(int buildId, const QString &message) const;
    static QString javaInstallOperation();
    static QString seasonalOperation(const QString &seasonalId);
    // Sends `message` with its operation on launchProgress (or launchError when `error`).
    void tellOperationMessage(const QString &operation, const QString &message, bool ends, bool error);
    // The resumed switch or pack application is ending now: a start-up notice of it not yet
    // sent is left out, its outcome tells all.
    void tellResumedOperation();
    // The start-up notice of the switch or pack application resumed in the first turn, sent
    // before the other start-up warnings as a message of that switch; empty once sent or once
    // the switch ended first.
    QString m_resumedNotice;

    // ---- construction (construction.cpp), its steps in their order ----
    void createServices();
    // Prepares the storage, reads the data files (importing the game directory on a first run)
    // and brings them in line with the build store; the name of an imported build, or empty.
    QString loadDataFiles();
    void connectDataStore();
    // An index that exists but cannot be read: said among the warnings, set aside, and written
    // anew so that it records what is certain about the game folder.
    void takeUpUnreadableIndex();
    // Files of a build the list lacks, whose removal was never recorded: named among the warnings.
    void noteFilesOfNoBuild();
    // Archives of files of no build that exist: listed among the warnings at every start.
    void noteKeptArchives();
    // A switch a crash cut short: named among the warnings and resumed in the first turn.
    void resumeInterruptedSwitch();
    // Seasonal builds whose install stopped before the end, named among the warnings.
    void noteUnfinishedSeasonalInstalls();
    void connectServices();         // every service but the seasonal ones
    void connectSeasonalServices(); // made after the first seasonal address is set
    // A launch waiting for its sign-in notes that the switcher worked on the game directory.
    void watchSwitcherForPendingLaunch();
    // The first event-loop turns tell the window of an imported build and of the warnings.
    void scheduleStartupMessages(const QString &importedBuild);
    // Raises or lowers the launch flag; busyChanged only on a real change.
    void setLaunching(bool launching);
    // Empty while the game folder can be trusted; otherwise why switches, installs and pack
    // applications are refused (unreadable settings, or a folder among the launcher's own files).
    QString untrustedGameDirRefusal() const;
    // Reports a non-empty refusal as a launch error; true when there was one, so the caller stops.
    bool refused(const QString &refusal);
    // A switch, a launch (or a Microsoft code exchange) or a version or loader installation is
    // working on the game folder.
    bool gameFilesBusy() const;

    // ---- first-run import (gamedirimport.cpp) ----
    QString importGameDir();

    // ---- Play (play.cpp) ----
    // The version a build launches, the one rule of the build view, its status and Play: the
    // produced version id, else the game version, both trimmed; else the name when a version of
    // that name is installed; else empty (no version picked).
    QString launchVersionId(const CustomBuild &build) const;
    // The second half of a launch, after its sign-in, in steps: the launch may still go on,
    // the sign-in is stored in the profile, the request is formed, Java is chosen on a worker,
    // and the game starts with it.
    void continueLaunch(const AuthResult &result);
    // A launch past its sign-in, waiting for its Java: what the game starts with, the build it
    // marks active, and what the window is told then.
    struct ReadyLaunch {
        LaunchRequest request;
        VersionProfile version;
        int buildId = -1;
        QString profileName;
        QString buildName;
        QString serverUrl;
    };
    // The build of the pending launch, by id; null when it was removed meanwhile.
    const CustomBuild *pendingLaunchBuild() const;
    // Why the launch that waited for its sign-in may not go on; empty when it may.
    QString signedInLaunchRefusal(const Profile *profile, const CustomBuild *build) const;
    // Keeps a Microsoft or Ely.by sign-in in the profile; true when the profile changed.
    static bool storeSignIn(Profile &profile, const AuthResult &result);
    // The game's start request from the settings, the profile and its sign-in.
    LaunchRequest launchRequestFor(const Profile &profile, const AuthResult &result, const QString &serverUrl);
    // Notes which launch and build the answer belongs to, then asks a worker for the Java.
    void chooseJavaAndStart(ReadyLaunch launch);
    void startGame(const ReadyLaunch &launch, const JavaChoice &choice);
    void failLaunch(const QString &message);
    void resetPendingLaunch();
    // Lowers the launch flag when the launch holds it; a seasonal install that raised it while
    // the launch waited for its two-factor code keeps it until its own end.
    void endLaunchFlag();
    // The profile of the pending launch, or null when it was removed or moved meanwhile.
    Profile *pendingLaunchProfile();
    void onGameStarted(const QString &commandLine);
    void onGameFinished(int exitCode, bool crashed);

    // ---- sign-in (signin.cpp) ----
    void beginAuthentication();
    void beginMicrosoftAuthentication();
    static void applyAuthResult(Profile &profile, const AuthResult &result);
    // Whether an answer captured with `generation` still belongs to the pending launch.
    bool isCurrentLaunch(quint64 generation) const;
    void dropPendingSignIn();

    // ---- state every operation shares ----
    LauncherDataStore *m_store = nullptr;   // profiles, builds, settings and their files
    QStringList m_startupWarnings;

    AuthService *m_auth = nullptr;
    MsaAuthService *m_msa = nullptr;
    GameLauncher *m_gameLauncher = nullptr;
    VersionManifestService *m_manifest = nullptr;
    VersionInstaller *m_versionInstaller = nullptr;
    ModLoaderVersionService *m_loaderVersions = nullptr;
    ModLoaderInstaller *m_loaderInstaller = nullptr;
    BuildSwitcher *m_switcher = nullptr;
    // The worker reports every file of a switch; the window hears of a new stage or status at
    // once and of the counts within a stage at most every 100 ms (each notice redraws its texts).
    ProgressBatch *m_switchProgress = nullptr;
    int m_shownSwitchStage = 0;
    QString m_shownSwitchStatus;
    JavaRuntimeService *m_javaRuntimes = nullptr;
    JavaInstaller *m_javaInstaller = nullptr;
    SeasonalBuildService *m_seasonal = nullptr;
    SeasonalPackDownloader *m_packDownloader = nullptr;

    // The interactive Microsoft sign-in: the target profile's index (-1 none or cancelled,
    // -2 a new profile) and its id, so that a list that shifted meanwhile is noticed.
    int m_microsoftLoginProfileIndex = -1;
    int m_microsoftLoginProfileId = 0;
    quint64 m_microsoftLoginGeneration = 0; // each start, finish and cancel moves it on
    int m_microsoftExchanges = 0;           // code exchanges in flight (counted in busy)

    // Play: the launch flag and the launch that waits for its sign-in.
    bool m_launching = false;
    int m_pendingLaunchProfileIndex = -1;
    int m_pendingLaunchProfileId = 0;
    int m_pendingLaunchBuildId = -1;
    quint64 m_launchGeneration = 0;          // every new, ended or cancelled launch moves it on
    int m_pendingActiveBuildId = -1;         // the active build when the launch was accepted
    bool m_pendingGameDirTouched = false;    // the switcher worked while the launch waited
    VersionProfile m_pendingVersion;
    QString m_injectorPath;

    // --- builds, seasonal, catalogues and downloads ---
    // ---- builds and switching (custombuilds.cpp) ----
    // Makes the "activeBuildId" setting follow the build index: the index names the build whose
    // files are in the game directory, and a crash between the two writes leaves the setting
    // behind. Call at start, after the data files are loaded (it waits while an interrupted
    // operation is still to be resumed: that operation's end corrects the setting).
    void adoptIndexActiveBuild();
    // The one rule for "the active build": the build at activeBuildIndex; -1 when none.
    int activeBuildId() const;
    // Whose files the game directory holds (the rule is written in gamedirholder.cpp), named by
    // what a switch away from it does with the folder's files before its clear. The clear itself
    // deletes only what it can prove safe to delete, whatever the state; the state decides what
    // is saved first.
    struct GameDirOwner {
        enum Kind {
            SaveAsBuild,   // the listed build `buildId`'s files: saved as its archive first
            Keep,          // files of no listed build: saved as a kept archive first, under an id
                           // no build is given
            NothingToKeep, // nothing to save first: an unfinished switch's mix of files its
                           // journal's archives hold, a removed build's files to drop, or an
                           // empty folder
        } kind = NothingToKeep;
        int buildId = -1;
    };
    // Reads only: what the index, the settings and the folder say now.
    GameDirOwner gameDirOwner() const;
    // An empty game folder of no listed build: the active build's when it has no archive, else
    // nothing to keep until its switch restores the build.
    GameDirOwner emptyFolderOwner() const;
    // Records an empty folder of an unknown holder as the active build's (when emptyFolderOwner
    // gives it that build), so that what the user puts in later stays that build's. Called where
    // that state can begin: at start, after the settings changed the game folder, and when a
    // switch ends.
    void takeEmptyFolder();
    // The settings name another game folder than the one the index's holder was recorded for:
    // what that means for both folders, for the user.
    QString otherGameFolderText(const QString &recordedDir) const;
    // After the settings changed the game folder: pins an index that never recorded its folder to
    // the one left, and tells the user where the holder's files are.
    void noteGameFolderChange(const QString &previousDir, const GameDirOwner &previousOwner);
    // The warning that the game folder is not the one builds were last switched in (or that the
    // holder's files stay in the folder left) holds while the game folder and the recorded folder
    // are those it was sent about; it is withdrawn as soon as either changes (set back, moved on,
    // or a switch in the new folder), and at most one is shown.
    static QString gameFolderSubject();
    void warnAboutGameFolder(const QString &text);
    void withdrawGameFolderWarning();
    void reviewGameFolderWarning();
    struct GameFolderWarning {
        bool shown = false;
        QString gameDir;     // the folder in use it speaks of
        QString recordedDir; // the folder builds were last switched in then
    } m_gameFolderWarning;
    // The start-up warning about the game folder, sent on its own so that it can be withdrawn.
    QString m_gameFolderNotice;
    // The game directory has something besides the folders every build shares.
    bool gameDirHasContent() const;
    // Whether the game directory holds this build's files, so that it may be played.
    bool gameDirHolds(int buildId) const;
    // Records a build that has just become the active one without a switch (the first build
    // added) as the holder of leftovers it may take: a removed last build's files, a folder
    // never switched, or the empty folder of an unknown holder.
    void claimLeftovers(int buildId);
    // The text of buildNotice for one build; with `notHeld`, the text for a build whose files the
    // game folder does not hold (never empty then).
    QString buildNoticeFor(const CustomBuild &build) const;
    QString notHeldText(const CustomBuild &build) const;
    // For the build the index records as the holder of another game folder than the one in
    // use: where its files are, and that setting that folder back is what brings them back.
    // Empty otherwise.
    QString leftInRecordedFolderText(const CustomBuild &build) const;
    // The other game folder the index records as holding this build's files; empty when none.
    QString recordedFolderOf(const CustomBuild &build) const;
    // Why the last switch to a build could not restore its archive, when the archive was refused:
    // unusable (the path) or no room (the bytes needed). Kept for this session; a switch that
    // completes to the build forgets it, and a later start reads it from the failed journal.
    struct RestoreTrouble {
        QString unusableArchive;
        qint64 noRoomBytes = 0;
    };
    QHash<int, RestoreTrouble> m_restoreTrouble;
    RestoreTrouble restoreTroubleOf(int buildId) const;
    // The instruction for a build whose archive was refused: an unusable archive cannot be helped
    // by trying again, an intact one that lacks room can. Empty when neither is known.
    static QString archiveTroubleText(const QString &name, const QString &unusableArchive, qint64 noRoomBytes);
    // Marks a build as not fully installed (a pack application changed part of its files and did
    // not finish; `application` names that application, by default the one that set the mark) or
    // clears the mark. False when the builds file refuses: a mark then stays unset, while a mark
    // cleared stays cleared in memory for the next save that succeeds to write.
    bool setPackIncomplete(int buildId, bool incomplete, const QString &application = QString());
    // At start: a mark whose clearing a failed save never wrote, for a pack whose record says it
    // was applied whole by the application that set the mark, goes (with the record's revision).
    void clearMarksOfAppliedPacks();
    // Starts the switch to a build from whatever the folder holds (see gameDirOwner): its holder's
    // files are saved as its archive, files of no build as a kept archive.
    void startSwitch(int toId, const QString &toName);
    // Sends the progress line of a switch just started (see custombuilds.cpp).
    void tellSwitchStarted(const QString &message);
    // The id under which the running switch keeps files of no build, -1 when it keeps none; once
    // the switch has ended the user is told where they are (tellKeptFiles).
    int m_keptFilesId = -1;
    // The name of a removed build whose removal marker could not be deleted, until its switch
    // has told where its files were kept.
    QString m_unconfirmedRemoval;
    void tellKeptFiles();
    // What a kept archive holds, by the reason recorded with it: the words the user was given when
    // it was made, at every start too. `listedLater`: for the list of a later start, which says
    // when a start completed the removal it tells of (never "this start").
    static QString keptArchiveText(const QString &archive, bool listedLater = false);
    // The removal of the active build whose folder the switcher is recording (the build and the
    // one it activates; -1 when none): it goes on when the record is on disk (onRemovalRecorded).
    int m_recordingRemovalId = -1;
    int m_recordingNextId = -1;
    void onRemovalRecorded(bool ok, const QString &error);
    // Whether removing the build at `index` (a valid index) drops the game folder's files: it is
    // the active one, another build follows it, and the folder holds its files.
    bool removalDropsFolder(int index) const;
    // The build whose removal was asked about while files moved or the game ran (-1: none): its
    // question's record is made once both have stopped (prepareAskedRemoval, on busyChanged and
    // gameRunningChanged).
    int m_removalAskedId = -1;
    void prepareAskedRemoval();
    // The removal of the build at `index` once nothing more needs to be on disk before the list
    // changes: `drops`, the folder's files go with it (its journal is written); `holderRecorded`,
    // the index records that the user removed the last build, the holder of the folder's files.
    void finishRemoval(int index, bool wasActive, bool drops, bool holderRecorded);
    // Completes a removal of the active build that a stop cut short (journalled with its
    // activation), before that activation is resumed.
    void completeJournalledRemoval();
    int buildIndexOf(int buildId) const;
    // The next build id whose folder under "builds" does not exist (a folder left behind by a
    // failed removal would hand its old archive to a new build) and that the index does not name;
    // -1 when no id is free, and the caller refuses with noFreeBuildIdText.
    int takeFreshBuildId();
    static QString noFreeBuildIdText();
    // Why nothing may be written into the game directory now (a switch clears and restores it;
    // an unreadable settings file means the folder may not be the one the user chose); empty
    // when writing is fine.
    QString gameDirWriteRefusal() const;
    // Why `updateSettings(values)` may not change the game folder now (a switch or a seasonal
    // install is moving files in the current one); empty when it may. updateSettings asks first.
    QString gameDirChangeRefusal(const QVariantMap &values) const;
    void maybeInstallVersion(const QString &versionId);

    // The loader installation the backend started, so its answers can be told apart.
    struct LoaderRequest {
        int buildId = -1;            // the build it installs for, -1 = none
        QString loaderKey;
        QString gameVersion;
        QString loaderVersion;
        quint64 seasonGeneration = 0; // the seasonal install that waits for it, 0 = none
    };
    LoaderRequest m_loaderRequest;
    void startLoaderInstall(int buildIndex, quint64 seasonGeneration);

    // ---- seasonal install (seasonal.cpp) ----
    // The steps of the seasonal install, in order. While the install waits for a service, the
    // step names what it waits for; seasonAdvance is the one place that moves to the next step.
    enum class SeasonStep {
        Idle = 0,            // no install
        Starting,            // the build was created or updated; nothing started yet
        Switching,           // the switch to the build
        InstallingJava,      // the Java catalogue refresh, then the Java installer
        InstallingGame,      // the version installer or the loader installer
        DownloadingPack,     // the pack downloader
        ApplyingPack,        // the switcher applies the pack
    };
    struct SeasonalInstallState {
        SeasonStep step = SeasonStep::Idle;
        quint64 generation = 0;  // one per install: late answers of an earlier one are dropped
        int buildId = -1;
        QString packPath;
        SeasonalBuild entry;
        // What the current step waits for: the target build id, the runtime id, the version id,
        // "loader" (the loader request carries this install's generation) or the pack path;
        // the end of any other work changes nothing.
        QString awaited;
        bool javaOwned = false;  // the running Java installation is the one this install started
        bool wasIncomplete = false; // the build's not-fully-installed mark before its pack began
    };
    SeasonalInstallState m_season;
    quint64 m_seasonGenerations = 0;

    QString seasonalBaseUrl() const;
    void seasonAdvance();
    // Starts the work of one step for the build at that index; false when the step had
    // nothing to do.
    bool seasonBeginSwitch(int buildIndex);
    bool seasonBeginJava();
    bool seasonBeginInstall(int buildIndex);
    bool seasonBeginDownload(int buildIndex);
    bool seasonBeginApply(int buildIndex);
    // The work a step waited for has ended; acts only when `step` and `work` are what the
    // install waits for now.
    void seasonWorkEnded(SeasonStep step, const QString &work, bool ok);
    void seasonFinish();
    void seasonFail(const QString &reason);
    void onJavaCatalogForSeason(quint64 generation, int major, bool ok, const QString &message);
    // False when the builds file could not take the new revision (the install then fails).
    bool recordSeasonalInstall(int buildId, const QJsonObject &note, const QStringList &entries);
    // The record of the pack last applied whole to a build (its season file); empty when none.
    struct SeasonRecord {
        QString seasonalId;
        int revision = 0;
        QString application; // the application that wrote it (CustomBuild::packApplication)
        QStringList entries;  // the files the pack wrote
    };
    static SeasonRecord seasonRecordOf(int buildId);
    QStringList seasonalPackEntries(int buildId) const;

    // ---- catalogues toward the window ----
    QVariantList m_versionCatalog;
    bool m_versionCatalogDirty = true;
    QVariantList m_javaCatalog;
    bool m_javaCatalogDirty = true;
    QVariantList m_seasonalCatalog;
    bool m_seasonalCatalogDirty = true;

    void invalidateCatalog();
    void rebuildCatalog();
    void invalidateJavaCatalog();
    void rebuildJavaCatalog();
    // The Java found on the machine: the last answer, whether a search is running, whether
    // another must follow it (something changed after it began), and whether the window has
    // asked at all (only then is a change worth a search).
    QStringList m_detectedJava;
    bool m_detectingJava = false;
    bool m_detectJavaAgain = false;
    bool m_javaAsked = false;
    void searchJava();
    // Why the runtime may not be removed now (the game or a loader installer runs from it).
    QString runtimeInUseRefusal(const QString &runtimeId) const;
    void invalidateSeasonalCatalog();
    void rebuildSeasonalCatalog();

    // ---- service answers ----
    void onJavaInstallStarted(const QString &label);
    void onJavaInstallFinished(const QString &runtimeId, const QString &javaPath);
    void onJavaInstallFailed(const QString &label, const QString &message);
    void onJavaInstallCanceled(const QString &label);
    void onVersionInstallStarted(const QString &versionId);
    void onVersionInstallFinished(const QString &versionId);
    void onVersionInstallFailed(const QString &versionId, const QString &message);
    void onVersionInstallCanceled(const QString &versionId);
    void onSwitchProgress();
    // Tells the window the switcher's state as it is now.
    void showSwitchProgress();
    void onSwitchFinished(int toBuildId);
    void onSwitchFailed(int toBuildId, const QString &message, bool gameDirIntact);
    void onLoaderInstallStarted(const QString &label);
    void onLoaderInstallFinished(const QString &loaderKey, const QString &gameVersion,
                                 const QString &loaderVersion, const QString &producedVersionId);
    void onLoaderInstallFailed(const QString &label, const QString &message);
    void onLoaderInstallCanceled(const QString &label);
    void endLoaderInstall();
    void onPackDownloadStarted(const QString &label);
    void onPackDownloadFinished(const QString &path);
    void onPackDownloadFailed(const QString &label, const QString &message);
    void onPackDownloadCanceled(const QString &label);
    // --- end builds, seasonal, catalogues and downloads ---
};
