#pragma once

#include "core/endpoints.h"
#include "core/records.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class ModLoaderVersionService;
class QFile;
class Transfers;
struct TransferOutcome;
class VersionInstaller;

// Installs one mod loader release over one Minecraft version in a game directory, one
// installation at a time: the loader's list is made present, the Minecraft version is
// installed when missing or incomplete, then Fabric and Quilt get their version description
// saved as a new version, while Forge and NeoForge run their own installer jar with Java.
// The new version's files are then fetched by the version installer.
//
// Every started installation ends in exactly one of finished, failed or canceled, each
// emitted after the installer is idle again.
class ModLoaderInstaller : public QObject
{
    Q_OBJECT

public:
    ModLoaderInstaller(ModLoaderVersionService *versions, VersionInstaller *versionInstaller,
                       QObject *parent = nullptr);
    ~ModLoaderInstaller() override;

    void install(const QString &gameDir, ModLoader loader, const QString &gameVersion,
                 const QString &loaderVersion, const QString &javaPath);
    void cancel();

    bool isBusy() const { return m_busy; }
    QString label() const { return m_label; }
    QString stageText() const { return m_stageText; }
    QString currentItem() const { return m_currentItem; }
    // The names every downloader shares, for the window's one download panel.
    QString statusText() const { return stageText(); }
    QString currentFile() const { return currentItem(); }
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesTotal() const { return m_bytesTotal; }

    // Limits of an installer run: to start, to finish, and for a killed process to end.
    void setInstallerLimits(int startMs, int runMs, int killWaitMs);

    // Writes the "launcher_profiles.json" stub the loader installers need, unless the game
    // directory has that file already; returns whether the file is there.
    static bool ensureLauncherProfiles(const QString &gameDir);

    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr qint64 kMaxBodyBytes = 256 * 1024 * 1024; // an installer jar in memory
    static constexpr int kStartLimitMs = 30000;
    static constexpr int kRunLimitMs = 15 * 60 * 1000;
    static constexpr int kKillWaitMs = 2000;
    static constexpr int kTailLines = 12;
    // How many failed installations of one release (the newest) keep their logs from being
    // written over: one release has at most this many logs and the one of the next run.
    static constexpr int kKeptFailedLogs = 8;

signals:
    void started(const QString &label);
    void progressChanged();
    void finished(const QString &loaderKey, const QString &gameVersion,
                  const QString &loaderVersion, const QString &producedVersionId);
    void failed(const QString &label, const QString &message);
    void canceled(const QString &label);
    void log(const QString &line);

private:
    using Step = std::function<void()>;

    bool isCurrent(quint64 run) const { return m_busy && !m_cancelRequested && run == m_run; }
    QString title() const;
    void setStage(const QString &text, const QString &item);

    void onListReady(quint64 run, bool ok, const QString &message);
    void ensureBaseVersion(const Step &next);
    void installProfileLoader();
    void fetch(const QUrl &url, std::function<void(const TransferOutcome &)> done);
    void onProfileReply(const TransferOutcome &outcome, quint64 run, const QString &expectedId);
    // `description`: the version's file as fetched, saved by the version installer once the
    // files are in place; empty when the version's file is already there (Forge, NeoForge).
    void downloadVersionFiles(const QString &id, const QByteArray &description = QByteArray());
    void awaitVersion(const QString &id, const Step &next, const QByteArray &description = QByteArray());

    // Forge and NeoForge.
    void beginInstallerJar();
    void downloadInstaller(const QUrl &url, const std::function<void(const QString &)> &next);
    void fetchDigest(quint64 run, const QUrl &jarUrl, int attempt, const QByteArray &jar,
                     const QString &jarPath, const std::function<void(const QString &)> &next,
                     const QString &lastError);
    void runInstaller(const QString &jarPath);
    // The rest of runInstaller once Java is chosen: snapshot, log and the installer process.
    void startInstallerProcess(const QString &jarPath, const QString &java);
    void onInstallerStarted(QProcess *process, quint64 run);
    void onInstallerError(QProcess *process, quint64 run, QProcess::ProcessError error);
    void readInstallerOutput(QProcess *process);
    void onInstallerFinished(QProcess *process, quint64 run, int exitCode,
                             QProcess::ExitStatus status);
    void appendOutputLine(const QString &line);
    void stopProcess();
    QStringList newVersionDirs() const;
    void cleanupNewVersions();
    QString artifactFileName(const char *suffix) const;
    QString logPathFor(int n) const;
    QString freeLogPath() const;
    void keepLog(const QString &path);

    void fail(const QString &message);
    void resetState();

    ModLoaderVersionService *m_versions = nullptr;
    VersionInstaller *m_versionInstaller = nullptr;
    Transfers *m_transfers = nullptr;  // the description, the installer jar and its digests
    Endpoints m_endpoints;
    int m_startLimitMs = kStartLimitMs;
    int m_runLimitMs = kRunLimitMs;
    int m_killWaitMs = kKillWaitMs;

    QPointer<QProcess> m_process;

    QString m_gameDir;
    ModLoader m_loader = ModLoader::Fabric;
    QString m_gameVersion;
    QString m_loaderVersion;
    QString m_javaPath;
    QString m_label;
    QString m_stageText;
    QString m_currentItem;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;

    // Before an installer runs: the installed version ids and every folder under "versions".
    QStringList m_snapshotIds;
    QSet<QString> m_snapshotDirs;
    bool m_snapshotTaken = false;
    QStringList m_tail;
    QFile *m_logFile = nullptr;
    QString m_logPath;
    // Logs that the error of a failed installation names, oldest first: no later run writes
    // over them, up to kKeptFailedLogs per release.
    QStringList m_keptLogs;

    // The version the version installer is fetching for this installation (the base game
    // version, then the produced one), and whether this installation asked for it first.
    QString m_awaitedId;
    bool m_awaitedIsOurs = false;
    bool m_busy = false;
    bool m_cancelRequested = false;
    // Bumped at every start and end of an installation: late replies, callbacks, process
    // events and timers of an earlier one carry an older value and are ignored.
    quint64 m_run = 0;
};
