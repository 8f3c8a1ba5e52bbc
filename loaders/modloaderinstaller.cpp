/*
 * Runs one mod loader installation at a time as a chain of asynchronous steps. Each step captures
 * the run number and gives up when m_run has moved on, because resetState increments it on every
 * finish, failure or cancel. install checks the request and has the version service load the
 * release list, and then ensureBaseVersion makes sure the Minecraft version is present. Fabric and
 * Quilt fetch a profile JSON and give it to the version installer as the new version's
 * description. Forge and NeoForge download the installer jar, check it against a published .sha256
 * or .sha1 digest, choose Java on a worker, run the jar, find the version it added by comparing
 * version-folder snapshots, and then have the version installer fetch that version's files.
 */
#include "loaders/modloaderinstaller.h"
#include "core/savefile.h"
#include "core/digest.h"

#include "core/localization.h"
#include "core/network.h"
#include "core/paths.h"
#include "core/transfer.h"
#include "java/javadetection.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderversionservice.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versionfiles.h"
#include "versions/versioninstaller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

// Digest files a Maven repository publishes beside an artifact, strongest first.
struct DigestKind {
    const char *suffix;
    QCryptographicHash::Algorithm algorithm;
    // Length of the hex digest Digest::fromDigestFile is to find in the digest file.
    int hexLength;
};
// The order in which the digests are tried: ".sha1" only when ".sha256" is missing or unreadable.
const DigestKind kDigests[] = {
    {".sha256", QCryptographicHash::Sha256, 64},
    {".sha1", QCryptographicHash::Sha1, 40},
};
constexpr int kDigestCount = int(sizeof(kDigests) / sizeof(kDigests[0]));

// Every folder directly under "<gameDir>/versions", whether it holds a description or not.
QSet<QString> versionFolders(const QString &gameDir)
{
    // Hidden folders are included so that cleanup also sees dot-named folders an installer adds.
    // The names are compared before and after the installer runs.
    const QStringList names =
        QDir(versionsDir(gameDir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    return QSet<QString>(names.begin(), names.end());
}

} // namespace

ModLoaderInstaller::ModLoaderInstaller(ModLoaderVersionService *versions,
                                       VersionInstaller *versionInstaller, QObject *parent)
    : QObject(parent), m_versions(versions), m_versionInstaller(versionInstaller),
      m_transfers(new Transfers(TransferPolicy::oneTry(1, kTransferTimeoutMs), this)),
      m_endpoints(Endpoints::active())
{
    // The installer jar's progress: what arrived of what the server announces.
    connect(m_transfers, &Transfers::progressed, this, [this]() {
        // Nothing is reported when no installation is running or no transfer is active. The small
        // profile and digest fetches report this way too.
        if (!m_busy || m_transfers->isIdle())
            return;
        m_bytesReceived = m_transfers->bytesInFlight();
        m_bytesTotal = m_transfers->announcedBytes();
        emit progressChanged();
    });
}

ModLoaderInstaller::~ModLoaderInstaller()
{
    if (m_process) {
        // Disconnected first, so the kill's finished and error signals reach no handler while this
        // object is being destroyed. The wait then lasts at most m_killWaitMs.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(m_killWaitMs);
        }
    }
    delete m_logFile;
}

void ModLoaderInstaller::setInstallerLimits(int startMs, int runMs, int killWaitMs)
{
    // Each value is read when its timer is armed or its kill happens, so timers already running
    // keep the old limits.
    m_startLimitMs = startMs;
    m_runLimitMs = runMs;
    m_killWaitMs = killWaitMs;
}


bool ModLoaderInstaller::ensureLauncherProfiles(const QString &gameDir)
{
    const QString path = gameDir + QStringLiteral("/launcher_profiles.json");
    // An existing file is left as it is, whatever it holds. Otherwise gameDir is created and a
    // minimal file with no profiles is written atomically. A false result becomes a failure in
    // runInstaller.
    if (QFileInfo::exists(path))
        return true;
    if (!QDir().mkpath(gameDir))
        return false;
    QJsonObject launcherVersion;
    launcherVersion.insert(QStringLiteral("name"), QString());
    launcherVersion.insert(QStringLiteral("format"), 21);
    launcherVersion.insert(QStringLiteral("profilesFormat"), 2);
    QJsonObject root;
    root.insert(QStringLiteral("profiles"), QJsonObject());
    root.insert(QStringLiteral("selectedProfile"), QString());
    root.insert(QStringLiteral("clientToken"), QString());
    root.insert(QStringLiteral("authenticationDatabase"), QJsonObject());
    root.insert(QStringLiteral("launcherVersion"), launcherVersion);
    return writeFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
}

// resetState leaves m_loader alone, so the title still names the last loader after a run ends.
QString ModLoaderInstaller::title() const { return loaderTitle(m_loader); }

void ModLoaderInstaller::setStage(const QString &text, const QString &item)
{
    m_stageText = text;
    m_currentItem = item;
    emit progressChanged();
}

// ---- the installation's life ----------------------------------------------------------------

void ModLoaderInstaller::install(const QString &gameDir, ModLoader loader,
                                 const QString &gameVersion, const QString &loaderVersion,
                                 const QString &javaPath)
{
    const QString loaderName = loaderTitle(loader);
    // A request that arrives while busy fails under its own loader name and does not touch the
    // running installation.
    if (m_busy) {
        emit failed(loaderName, Localization::tr("loader.error.installInProgress"));
        return;
    }
    const QString mc = gameVersion.trimmed();
    const QString lv = loaderVersion.trimmed();
    if (mc.isEmpty() || lv.isEmpty()) {
        emit failed(loaderName, Localization::tr("loader.error.noVersionSelected").arg(loaderName));
        return;
    }
    // Both versions end up in request paths and file names.
    for (const QString &text : {mc, lv}) {
        // The first version text that fails the check is the one named in the error.
        if (!isSafeVersionText(text)) {
            emit failed(loaderName, Localization::tr("loader.error.badVersionText").arg(text));
            return;
        }
    }

    // State is set only once both texts have passed, so a rejected request changes nothing.
    m_gameDir = gameDir;
    m_loader = loader;
    m_gameVersion = mc;
    m_loaderVersion = lv;
    m_javaPath = javaPath;
    // For example "Fabric Loader 0.15.7". Every later started, failed or canceled signal of this
    // run carries this label.
    m_label = QStringLiteral("%1 %2").arg(loaderName, lv);
    m_tail.clear();
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    m_currentItem.clear();
    m_busy = true;
    m_cancelRequested = false;
    // The run number every later callback of this installation compares against m_run.
    const quint64 run = ++m_run;
    emit started(m_label);
    setStage(Localization::tr("loader.progress.preparing").arg(loaderName), QString());
    // The list service may outlive this installer and answer later.
    const QPointer<ModLoaderInstaller> self(this);
    // The QPointer check keeps a late answer from reaching a destroyed installer. onListReady then
    // checks the run number.
    m_versions->ensureVersions(loader, mc, [self, run](bool ok, const QString &message) {
        if (self)
            self->onListReady(run, ok, message);
    });
}

void ModLoaderInstaller::onListReady(quint64 run, bool ok, const QString &message)
{
    if (!isCurrent(run))
        return;
    if (!ok) {
        // The service's own message is used when it gives one, and the generic one otherwise.
        fail(message.isEmpty() ? Localization::tr("loader.error.listUnavailable").arg(title())
                               : message);
        return;
    }
    // Both paths first need the base Minecraft version. Fabric and Quilt then install from the
    // profile JSON, while Forge and NeoForge use the installer jar.
    if (m_loader == ModLoader::Fabric || m_loader == ModLoader::Quilt)
        ensureBaseVersion([this]() { installProfileLoader(); });
    else
        ensureBaseVersion([this]() { beginInstallerJar(); });
}

void ModLoaderInstaller::ensureBaseVersion(const Step &next)
{
    // When the version is already installed, next runs at once, inside this call.
    if (versionInstalled(m_gameDir, m_gameVersion)) {
        next();
        return;
    }

    setStage(Localization::tr("loader.progress.installingMinecraft").arg(m_gameVersion),
             m_gameVersion);
    awaitVersion(m_gameVersion, next);
}

// Hands one version id to the version installer and goes on with its single answer. A
// version that someone else already asked for is waited for but not ours to cancel.
void ModLoaderInstaller::awaitVersion(const QString &id, const Step &next, const QByteArray &description)
{
    m_awaitedId = id;
    // The version counts as ours only when the version installer is neither working on it nor
    // holding it in its queue. cancel cancels only a version that is ours.
    m_awaitedIsOurs = !(m_versionInstaller->isBusy() && m_versionInstaller->currentVersionId() == id)
                      && !m_versionInstaller->isQueued(id);
    const quint64 run = m_run;
    m_versionInstaller->installThen(
        m_gameDir, id, description, this, [this, run, next](InstallOutcome outcome, const QString &message) {
            // An answer that arrives after this run ended, or after a new run began, is ignored.
            if (!m_busy || run != m_run)
                return;
            m_awaitedId.clear();
            // A requested cancel wins even when the download succeeded, so the run ends as
            // canceled.
            if (m_cancelRequested || outcome == InstallOutcome::Canceled) {
                const QString label = m_label;
                // State is reset before the signal, so listeners find the installer idle and may
                // start another installation.
                resetState();
                emit canceled(label);
            } else if (outcome == InstallOutcome::Failed) {
                fail(message);
            } else {
                next();
            }
        });
}

void ModLoaderInstaller::installProfileLoader()
{
    QString expected;
    // The expected id comes from the release list's entry, and is otherwise built the same way
    // parseMetaLoaders builds it.
    if (const auto found = m_versions->findVersion(m_loader, m_gameVersion, m_loaderVersion))
        expected = found->versionId;
    if (expected.isEmpty()) {
        expected = (m_loader == ModLoader::Quilt ? QStringLiteral("quilt-loader-")
                                                 : QStringLiteral("fabric-loader-"))
            + m_loaderVersion + QLatin1Char('-') + m_gameVersion;
    }
    if (!isSafeVersionName(expected)) {
        fail(Localization::tr("loader.error.invalidVersionId").arg(expected));
        return;
    }
    // For Fabric the request is fabricMeta plus "/v2/versions/loader/1.20.4/0.15.7/profile/json",
    // with both versions escaped as path segments.
    const QUrl url = joinUrl(metaServiceBase(m_loader, m_endpoints),
                             metaLoaderPath(m_loader).toLatin1() + encodePathSegment(m_gameVersion)
                                 + '/' + encodePathSegment(m_loaderVersion) + "/profile/json");
    setStage(Localization::tr("loader.progress.description").arg(title()),
             expected + QStringLiteral(".json"));
    const quint64 run = m_run;
    fetch(url, [this, run, expected](const TransferOutcome &outcome) {
        onProfileReply(outcome, run, expected);
    });
}

// One small body in memory, one try; its end is ignored once the installation is over.
void ModLoaderInstaller::fetch(const QUrl &url, std::function<void(const TransferOutcome &)> done)
{
    TransferJob job;
    job.url = url;
    job.attempts = 1;
    // The body is kept in memory. The installer jar is fetched through here as well, so
    // kMaxBodyBytes also bounds its size.
    job.memoryLimit = kMaxBodyBytes;
    m_transfers->start(job, std::move(done));
}

void ModLoaderInstaller::onProfileReply(const TransferOutcome &outcome, quint64 run,
                                        const QString &expectedId)
{
    if (!isCurrent(run))
        return;
    if (outcome.result != TransferOutcome::Done) {
        fail(Localization::tr("loader.error.descriptionFetchFailed").arg(title(), outcome.reason));
        return;
    }
    const QByteArray body = outcome.body;
    // A body that is not a JSON object gives an empty object, and its empty id then goes to the id
    // check.
    const QJsonObject description = QJsonDocument::fromJson(body).object();
    QString id = description.value(QStringLiteral("id")).toString();
    const QString inheritsFrom = description.value(QStringLiteral("inheritsFrom")).toString();
    if (!isSafeVersionName(id)) {
        fail(Localization::tr("loader.error.descriptionBadId").arg(title()));
        return;
    }
    // The description must inherit from exactly the requested Minecraft version. A profile for any
    // other version is refused.
    if (inheritsFrom != m_gameVersion) {
        fail(Localization::tr("loader.error.descriptionWrongMinecraft")
                 .arg(title(), inheritsFrom, m_gameVersion));
        return;
    }
    // A different id is only logged. The installation goes on under the id the description itself
    // names.
    if (id != expectedId)
        emit log(Localization::tr("loader.status.versionId").arg(id));

    // The description becomes the version's file only once its libraries are in place: a
    // cancelled or failed download leaves no loader version that looks installed.
    downloadVersionFiles(id, body);
}

void ModLoaderInstaller::downloadVersionFiles(const QString &id, const QByteArray &description)
{
    setStage(Localization::tr("loader.progress.downloadingVersionFiles"), id);
    // On success the key and versions are copied before resetState, and finished is emitted only
    // once the installer is idle.
    awaitVersion(id, [this, id]() {
        const QString key = loaderKey(m_loader);
        const QString mc = m_gameVersion;
        const QString lv = m_loaderVersion;
        resetState();
        emit finished(key, mc, lv, id);
    }, description);
}

void ModLoaderInstaller::cancel()
{
    if (!m_busy)
        return;
    // The flag makes the answer of an awaited version end as canceled even if that version
    // succeeded.
    m_cancelRequested = true;
    m_transfers->cancelAll();
    // stopProcess disconnects the installer process, so onInstallerFinished never runs for it.
    // That is why the folders it added are removed here.
    stopProcess();
    // A snapshot exists only between starting the installer process and its successful end.
    if (m_snapshotTaken)
        cleanupNewVersions();

    // Copied first, because cancelVersion may answer at once and reset this installer's state.
    const QString awaited = m_awaitedId;
    const quint64 run = m_run;
    if (!awaited.isEmpty() && m_awaitedIsOurs) {
        // The version download this installation started goes too; its answer ends us,
        // at once when it was only waiting in the queue.
        m_versionInstaller->cancelVersion(awaited);
    }
    // Checks that the run is still the same, since an answer from cancelVersion may already have
    // ended it.
    if (m_busy && run == m_run) {
        // The answer will arrive only when our version is still being worked on or still queued,
        // and it then emits canceled itself. Otherwise, for example while the jar is downloading
        // and nothing is awaited, the run ends here.
        const bool answerComing = !awaited.isEmpty() && m_awaitedIsOurs
                                  && ((m_versionInstaller->isBusy()
                                       && m_versionInstaller->currentVersionId() == awaited)
                                      || m_versionInstaller->isQueued(awaited));
        if (!answerComing) {
            const QString label = m_label;
            resetState();
            emit canceled(label);
        }
    }
}

void ModLoaderInstaller::fail(const QString &message)
{
    const QString label = m_label;
    // Reset before the signal, so receivers find the installer idle.
    resetState();
    emit failed(label, message);
}

void ModLoaderInstaller::resetState()
{
    // Incrementing the run makes every callback captured with an earlier run do nothing. The
    // snapshot is only forgotten here, so callers that want the added folders removed call
    // cleanupNewVersions first.
    ++m_run;
    m_busy = false;
    m_cancelRequested = false;
    m_awaitedId.clear();
    m_awaitedIsOurs = false;
    m_stageText.clear();
    m_currentItem.clear();
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    m_snapshotIds.clear();
    m_snapshotDirs.clear();
    m_snapshotTaken = false;
    if (m_logFile) {
        m_logFile->close();
        delete m_logFile;
        m_logFile = nullptr;
    }
    m_logPath.clear();
    // Transfers are cancelled after the increment, so anything they report later is ignored.
    m_transfers->cancelAll();
    if (m_process) {
        stopProcess();
    }
    emit progressChanged();
}

// ---- Forge and NeoForge -----------------------------------------------------------------------

QString ModLoaderInstaller::artifactFileName(const char *suffix) const
{
    QString version = m_loaderVersion;
    // A '/' would add a folder level to the cache path, so it becomes '_'. For example
    // "forge-47.2.0-installer.jar".
    version.replace(QLatin1Char('/'), QLatin1Char('_'));
    return loaderKey(m_loader) + QLatin1Char('-') + version + QLatin1String(suffix);
}

QString ModLoaderInstaller::logPathFor(int n) const
{
    const QString stem = Paths::loadersCacheDir() + QLatin1Char('/') + artifactFileName("-install");
    // n below 2 gives the plain name, and 3 gives "...-install-3.log".
    return n < 2 ? stem + QLatin1String(".log") : stem + QStringLiteral("-%1.log").arg(n);
}

// The release's log name, "<key>-<version>-install.log", unless the error of a failed
// installation in this session names that file: then "-install-2.log", "-install-3.log" and so
// on, the first one no error names. Logs of finished or cancelled runs are written over, like
// those of an earlier session (no error of theirs is left to point at them).
QString ModLoaderInstaller::freeLogPath() const
{
    int n = 1;
    // Finds the first n whose path is not among the logs an error still points at.
    while (m_keptLogs.contains(logPathFor(n)))
        ++n;
    return logPathFor(n);
}

// At most kKeptFailedLogs of one release are kept, the newest: a release never has more than
// one log beside them.
void ModLoaderInstaller::keepLog(const QString &path)
{
    m_keptLogs.append(path);
    // Only paths this release can produce, numbers 1 to kKeptFailedLogs + 1, are counted, because
    // logPathFor follows the current loader and version.
    QList<int> ofRelease; // indexes into m_keptLogs, oldest first
    for (int i = 0; i < m_keptLogs.size(); ++i) {
        for (int n = 1; n <= kKeptFailedLogs + 1; ++n) {
            if (m_keptLogs.at(i) == logPathFor(n)) {
                ofRelease.append(i);
                break;
            }
        }
    }
    // Only the oldest entry is forgotten. Its file stays on disk until freeLogPath gives out that
    // name again.
    if (ofRelease.size() > kKeptFailedLogs)
        m_keptLogs.removeAt(ofRelease.first());
}

void ModLoaderInstaller::beginInstallerJar()
{
    const auto found = m_versions->findVersion(m_loader, m_gameVersion, m_loaderVersion);
    // The list entry must exist and have an installer URL, or the release is taken to be
    // incompatible. That URL is only checked here and never requested.
    if (!found || !found->installerUrl.isValid() || found->installerUrl.isEmpty()) {
        fail(Localization::tr("loader.error.incompatible")
                 .arg(title(), m_loaderVersion, m_gameVersion));
        return;
    }
    // The address comes from the configured repository and the release, never from a file.
    const QUrl url = loaderInstallerUrl(m_loader, m_gameVersion, m_loaderVersion, m_endpoints);
    // Any address Net::isHttps rejects ends the run before anything is downloaded.
    if (!Net::isHttps(url)) {
        fail(Localization::tr("loader.error.installerBadUrl").arg(title()));
        return;
    }
    downloadInstaller(url, [this](const QString &jarPath) { runInstaller(jarPath); });
}

void ModLoaderInstaller::downloadInstaller(const QUrl &url,
                                           const std::function<void(const QString &)> &next)
{
    if (!Paths::ensureLauncherDirs()) {
        fail(Localization::tr("loader.error.launcherDirUnavailable"));
        return;
    }
    const QString fileName = artifactFileName("-installer.jar");
    // A file name that fails the check ends the run as a save failure.
    if (!isSafeVersionName(fileName)) {
        fail(Localization::tr("loader.error.installerSaveFailed").arg(title()));
        return;
    }
    // The jar is written to this path only after its digest matches.
    const QString jarPath = Paths::loadersCacheDir() + QLatin1Char('/') + fileName;
    setStage(Localization::tr("loader.progress.downloadingInstaller").arg(title()), fileName);

    const quint64 run = m_run;
    fetch(url, [this, run, url, jarPath, next](const TransferOutcome &outcome) {
        if (!isCurrent(run))
            return;
        if (outcome.result != TransferOutcome::Done) {
            fail(Localization::tr("loader.error.installerDownloadFailed").arg(title(), outcome.reason));
            return;
        }
        // Attempt 0 begins with the strongest digest kind.
        fetchDigest(run, url, 0, outcome.body, jarPath, next, QString());
    });
}

// Downloaded code is run only when it matches the digest its repository publishes beside it.
void ModLoaderInstaller::fetchDigest(quint64 run, const QUrl &jarUrl, int attempt,
                                     const QByteArray &jar, const QString &jarPath,
                                     const std::function<void(const QString &)> &next,
                                     const QString &lastError)
{
    // Every kind has been tried, so the error names the reason the last one failed.
    if (attempt >= kDigestCount) {
        fail(Localization::tr("loader.error.installerNoChecksum").arg(title(), lastError));
        return;
    }
    const DigestKind kind = kDigests[attempt];
    // The digest sits beside the jar, for example "...-installer.jar.sha256".
    const QUrl digestUrl = QUrl::fromEncoded(jarUrl.toEncoded() + kind.suffix, QUrl::StrictMode);
    fetch(digestUrl, [this, run, jarUrl, attempt, jar, jarPath, next, kind,
                      digestUrl](const TransferOutcome &outcome) {
        if (!isCurrent(run))
            return;
        QString expected;
        QString error;
        if (outcome.result != TransferOutcome::Done) {
            error = outcome.reason;
        } else {
            // Only the first 4096 bytes of the digest file are examined.
            expected = Digest::fromDigestFile(outcome.body.left(4096), kind.hexLength);
            if (expected.isEmpty())
                error = digestUrl.toDisplayString();
        }
        // A missing or unreadable digest moves on to the next kind.
        if (expected.isEmpty()) {
            fetchDigest(run, jarUrl, attempt + 1, jar, jarPath, next, error);
            return;
        }
        // A readable digest that does not match fails at once, without trying the weaker kind.
        if (!Digest::sameHex(Digest::hex(jar, kind.algorithm), expected)) {
            fail(Localization::tr("loader.error.installerChecksum").arg(title()));
            return;
        }
        // Written atomically, so the cache never holds a partial jar under this name.
        if (!writeFileAtomically(jarPath, jar)) {
            fail(Localization::tr("loader.error.installerSaveFailed").arg(title()));
            return;
        }
        next(jarPath);
    });
}

void ModLoaderInstaller::runInstaller(const QString &jarPath)
{
    if (!ensureLauncherProfiles(m_gameDir)) {
        fail(Localization::tr("loader.error.noLauncherProfiles").arg(title()));
        return;
    }
    const VersionProfile profile = resolveVersionProfile(m_gameDir, m_gameVersion);
    // The Java major comes from the installed base version's profile, and is 8 when that profile
    // is unusable.
    const int major = profile.isUsable() ? profile.javaMajor : 8;
    // Choosing Java probes the Java found, up to seconds each: on a worker, and the
    // installation goes on with the answer unless it was cancelled meanwhile.
    const quint64 run = m_run;
    const QString customJava = m_javaPath;
    chooseJavaInBackground(this, m_gameDir, major, customJava,
                           [this, run, jarPath, major, customJava](const JavaChoice &choice) {
                               if (!isCurrent(run))
                                   return;
                               // javaChoiceError's explanation is used when it gives one, and the
                               // generic no-Java error otherwise.
                               if (choice.path.isEmpty()) {
                                   const QString error = javaChoiceError(choice, major, customJava);
                                   fail(error.isEmpty() ? Localization::tr("loader.error.noJava").arg(title()) : error);
                                   return;
                               }
                               startInstallerProcess(jarPath, choice.path);
                           });
}

void ModLoaderInstaller::startInstallerProcess(const QString &jarPath, const QString &java)
{

    // Taken before the process starts. It keeps both the ids that have a description and the bare
    // folders, so cleanup can also remove folders left without a description.
    m_snapshotIds = installedVersionIds(m_gameDir);
    m_snapshotDirs = versionFolders(m_gameDir);
    m_snapshotTaken = true;

    m_logPath = freeLogPath();
    m_logFile = new QFile(m_logPath);
    // The log is optional. When it cannot be opened, output is still shown, and the error then
    // names no log file.
    if (!m_logFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete m_logFile;
        m_logFile = nullptr;
        m_logPath.clear();
    }

    m_bytesReceived = 0;
    m_bytesTotal = 0;
    setStage(Localization::tr("loader.progress.installing").arg(title()),
             Localization::tr("loader.progress.installerRunning"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString note;
    // applyReferenceZlib may change the child's environment. Its note becomes the first output
    // line.
    applyReferenceZlib(environment, &note);
    if (!note.isEmpty())
        appendOutputLine(note);

    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(java);
    // Runs "java -jar <jar> --installClient <gameDir>", with the game folder in native separators.
    process->setArguments({QStringLiteral("-jar"), jarPath, QStringLiteral("--installClient"),
                           QDir::toNativeSeparators(m_gameDir)});
    process->setWorkingDirectory(Paths::loadersCacheDir());
    // Merged channels, so error output also arrives through readyReadStandardOutput.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProcessEnvironment(environment);
    // Each handler checks both the run and that m_process is still this process, so late signals
    // of a replaced process are dropped.
    const quint64 run = m_run;
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process]() { readInstallerOutput(process); });
    connect(process, &QProcess::started, this,
            [this, process, run]() { onInstallerStarted(process, run); });
    connect(process, &QProcess::finished, this,
            [this, process, run](int exitCode, QProcess::ExitStatus status) {
                onInstallerFinished(process, run, exitCode, status);
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, run](QProcess::ProcessError error) {
                onInstallerError(process, run, error);
            });

    // The start is watched by a timer rather than waited for, so the window stays live.
    QTimer::singleShot(m_startLimitMs, Qt::PreciseTimer, this, [this, process, run]() {
        // Fires only when the process is still starting after m_startLimitMs. Once it has started
        // or failed, the other handlers own it.
        if (!isCurrent(run) || m_process != process || process->state() != QProcess::Starting)
            return;
        const QString reason = process->errorString();
        stopProcess();
        fail(Localization::tr("loader.error.installerFailedToStart").arg(title(), reason));
    });
    // start returns at once. The outcome arrives as started or errorOccurred.
    process->start(QIODevice::ReadWrite);
}

void ModLoaderInstaller::onInstallerStarted(QProcess *process, quint64 run)
{
    if (!isCurrent(run) || m_process != process)
        return;
    // This run's own limit; a later run arms its own.
    QTimer::singleShot(m_runLimitMs, Qt::PreciseTimer, this, [this, process, run]() {
        if (!isCurrent(run) || m_process != process || process->state() == QProcess::NotRunning)
            return;
        stopProcess();
        cleanupNewVersions();
        fail(Localization::tr("loader.error.installerTimeout").arg(title()));
    });
}

void ModLoaderInstaller::onInstallerError(QProcess *process, quint64 run,
                                          QProcess::ProcessError error)
{
    // A crash also arrives as finished with CrashExit and is handled there. Every other error ends
    // the run here.
    if (error == QProcess::Crashed || !isCurrent(run) || m_process != process)
        return;
    const QString reason = process->errorString();
    stopProcess();
    cleanupNewVersions();
    fail(Localization::tr("loader.error.installerStartFailed").arg(title(), reason));
}

void ModLoaderInstaller::readInstallerOutput(QProcess *process)
{
    if (m_process != process)
        return;
    const QString text = QString::fromLocal8Bit(process->readAll());
    // Empty pieces are dropped, and trimming removes a trailing '\r'. A line split across two
    // reads becomes two lines.
    const QStringList pieces = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        appendOutputLine(piece.trimmed());
    // Only the last kTailLines lines are kept for the error message.
    while (m_tail.size() > kTailLines)
        m_tail.removeFirst();
}

void ModLoaderInstaller::appendOutputLine(const QString &line)
{
    m_tail.append(line);
    if (m_logFile) {
        // Written as UTF-8 whatever the local encoding of the output was.
        m_logFile->write(line.toUtf8());
        m_logFile->write("\n");
    }
    emit log(line);
}

void ModLoaderInstaller::onInstallerFinished(QProcess *process, quint64 run, int exitCode,
                                             QProcess::ExitStatus status)
{
    if (m_process != process)
        return;
    // Cleared and disconnected at once, and deleteLater is used because this runs inside the
    // process's own signal.
    m_process = nullptr;
    process->disconnect(this);
    process->deleteLater();
    // The log is closed even when the run is over, so the file is complete on disk.
    if (m_logFile) {
        m_logFile->close();
        delete m_logFile;
        m_logFile = nullptr;
    }
    if (!isCurrent(run))
        return;

    const QString tail = m_tail.join(QLatin1Char('\n'));
    // A crash or any non-zero exit code removes what the installer added. The error carries the
    // output tail and the log path.
    if (status == QProcess::CrashExit || exitCode != 0) {
        cleanupNewVersions();
        QString message = Localization::tr("loader.error.installerExitCode")
                              .arg(title(), QString::number(exitCode));
        if (!tail.isEmpty())
            message += QLatin1Char('\n') + tail;
        if (!m_logPath.isEmpty()) {
            message += QLatin1Char('\n')
                + Localization::tr("loader.error.fullLog").arg(QDir::toNativeSeparators(m_logPath));
            // Once the error names the log, freeLogPath picks another name for the next failure of
            // this release.
            keepLog(m_logPath); // the error points at it now
        }
        fail(message);
        return;
    }

    // The candidates are version ids with a description that the snapshot did not have.
    QStringList candidates = newVersionDirs();
    if (candidates.isEmpty()) {
        // A reinstallation over an existing version adds no folder.
        const QStringList dependents = versionDependents(m_gameDir, m_gameVersion);
        for (const QString &id : dependents) {
            // Without new ids, the dependents of the base version whose id contains the loader
            // version are used.
            if (id.contains(m_loaderVersion))
                candidates.append(id);
        }
    }
    QString produced;
    for (const QString &id : qAsConst(candidates)) {
        // An id containing the loader version is preferred. With "47.2.0", "1.20.1-forge-47.2.0"
        // is picked, and otherwise the first new id is.
        if (id.contains(m_loaderVersion)) {
            produced = id;
            break;
        }
    }
    if (produced.isEmpty() && !candidates.isEmpty())
        produced = candidates.first();
    if (produced.isEmpty() || !isSafeVersionName(produced)) {
        cleanupNewVersions(); // folders it left without a description
        QString message = Localization::tr("loader.error.noVersionProduced")
                              .arg(title(), QDir::toNativeSeparators(versionsDir(m_gameDir)));
        if (!tail.isEmpty())
            message += QLatin1Char('\n') + tail;
        fail(message);
        return;
    }
    // The snapshot is dropped before the download, so a later cancel or failure leaves the
    // installed version in place.
    m_snapshotIds.clear();
    m_snapshotDirs.clear();
    m_snapshotTaken = false;
    // No description is passed, because the installer wrote the version's own file.
    downloadVersionFiles(produced);
}

// Kills a running installer and gives it a moment to end; its later reports are not wanted.
void ModLoaderInstaller::stopProcess()
{
    QProcess *process = m_process;
    if (!process)
        return;
    // Cleared and disconnected before the kill, so the kill's finished and error signals reach no
    // handler. The wait blocks for at most m_killWaitMs.
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(m_killWaitMs);
    }
    process->deleteLater();
}

QStringList ModLoaderInstaller::newVersionDirs() const
{
    // Without a snapshot there is nothing to compare against, so nothing counts as new.
    if (!m_snapshotTaken)
        return {};
    QStringList ids;
    const QStringList installed = installedVersionIds(m_gameDir);
    for (const QString &id : installed) {
        if (!m_snapshotIds.contains(id))
            ids.append(id);
    }
    return ids;
}

void ModLoaderInstaller::cleanupNewVersions()
{
    if (m_snapshotTaken) {
        // Every folder the installer added goes, also one it left without a description.
        QStringList fresh;
        const QSet<QString> now = versionFolders(m_gameDir);
        for (const QString &name : now) {
            if (!m_snapshotDirs.contains(name))
                fresh.append(name);
        }
        // New ids are added too, in case such a version is not among the new folders. Duplicates
        // are skipped.
        for (const QString &id : newVersionDirs()) {
            if (!fresh.contains(id))
                fresh.append(id);
        }
        // Sorted so that removal always runs in the same order.
        fresh.sort();
        for (const QString &id : qAsConst(fresh)) {
            QString error;
            // A folder that cannot be removed is only logged and does not stop the rest.
            if (!removeInstalledVersion(m_gameDir, id, &error))
                emit log(Localization::tr("loader.error.cleanupFailed").arg(id, error));
        }
    }
    // The snapshot is cleared in every case, so a second call removes nothing.
    m_snapshotIds.clear();
    m_snapshotDirs.clear();
    m_snapshotTaken = false;
}
