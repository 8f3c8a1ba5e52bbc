#pragma once

#include "java/javaruntimeservice.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QProcess;
class ProgressBatch;
class Transfers;
struct TransferOutcome;
class QTimer;

// One file of a per-file runtime manifest.
struct JavaDownloadTask {
    QUrl url;
    QString path;       // absolute destination inside the folder being filled
    QString sha1;
    qint64 size = 0;
    bool executable = false;
};

// Installs one runtime of the Java catalogue into the managed runtime store: a Mojang per-file
// manifest (up to four parallel transfers, SHA-1 per file) or one archive (SHA-256, then zip
// or tar.gz). The runtime is assembled in a staging folder and replaces an installed runtime of
// the same id only once it is complete, so a failed reinstall keeps the working one.
// Every installation ends in exactly one of `finished`, `failed` or `canceled`, emitted once
// the installer is idle again.
class JavaInstaller : public QObject
{
    Q_OBJECT

public:
    explicit JavaInstaller(QObject *parent = nullptr);
    ~JavaInstaller() override;

    void install(const JavaCatalogEntry &entry);
    void cancel();
    // Transfer time-out of every request (30 s by default); tests shorten it.
    void setTransferTimeout(int ms);

    bool isRunning() const { return m_running; }
    QString label() const { return m_label; }
    // Id of the catalogue entry being installed; empty while idle.
    QString entryId() const { return m_entry.id; }
    QString statusText() const { return m_status; }
    QString currentFile() const { return m_currentFile; }
    qint64 receivedBytes() const;
    qint64 totalBytes() const { return m_bytesTotal; }
    int doneFiles() const { return m_filesDone; }
    int totalFiles() const { return m_filesTotal; }

signals:
    void started(const QString &label);
    void progressChanged();
    void finished(const QString &runtimeId, const QString &javaPath);
    void failed(const QString &label, const QString &message);
    void canceled(const QString &label);

private:
    struct ZipState;

    // Per-file road.
    void fetchManifest();
    void onManifestReply(QNetworkReply *reply, quint64 generation);
    bool readFileList(const QJsonObject &files);
    void pumpDownloads();
    void startFileDownload(const JavaDownloadTask &task);
    void onFileDone(const JavaDownloadTask &task, quint64 generation, const TransferOutcome &outcome);
    bool createLinks();

    // Archive road.
    void installFromArchive();
    void downloadArchive();
    void onArchiveDone(quint64 generation, const TransferOutcome &outcome);
    void extractArchive();
    void extractZipBatch();
    void runTarList();
    void runTar();
    enum class TarStep { ListNames, ListKinds, Extract };
    void startTar(const QStringList &arguments, TarStep step);
    // False for an answer of a tar run that is no longer the current one; otherwise lets go of it.
    bool takeTar(QProcess *process, quint64 generation);
    void onTarError(QProcess *process, quint64 generation);
    void onTarFinished(QProcess *process, int exitCode, int exitStatus, TarStep step,
                       quint64 generation);

    // Shared.
    void verifyAndRegister();
    bool treeIsSafe(QString *bad) const;
    QString relativeToWork(const QString &path) const;
    // False when the installation ended or is being cancelled after the change was reported.
    bool setStatus(const QString &text);
    void markProgress();
    void fail(const QString &message);
    void completeCancel();
    // When an answer arrives: completes a pending cancel; true when the installation is over
    // (cancelled, failed or finished meanwhile) and the answer is dropped.
    bool stoppedMeanwhile();
    void stopOperations();
    void removeWorkDir();
    void resetState();

    QNetworkAccessManager *m_manager = nullptr;
    JavaCatalogEntry m_entry;
    QString m_label;
    QString m_targetDir;   // the runtime folder once installed
    QString m_workDir;     // staging folder filled by this installation
    QString m_archivePath;
    QString m_status;
    QString m_currentFile;
    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = 0;
    int m_filesDone = 0;
    int m_filesTotal = 0;
    QNetworkReply *m_request = nullptr;   // the manifest
    Transfers *m_transfers = nullptr;     // the files, or the archive
    QProcess *m_tar = nullptr;
    QStringList m_tarNames;               // the archive's entries, as tar's first listing gave them
    QTimer *m_extractTimer = nullptr;
    ProgressBatch *m_progress = nullptr;  // progressChanged at most every 100 ms
    std::unique_ptr<ZipState> m_zip;
    QList<JavaDownloadTask> m_queue;
    QList<QPair<QString, QString>> m_links;
    int m_transferTimeoutMs = 30000;
    bool m_running = false;
    bool m_canceling = false;
    // Bumped at every start and reset: answers that belong to an earlier installation are
    // recognised by it and change nothing.
    quint64 m_generation = 0;
};
