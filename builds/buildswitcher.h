#pragma once

#include "builds/buildstore.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class BuildArchiveWorker;
class QThread;

// Changes what lies in the game directory: switches it from one build to another (save the
// live build's archive, clear, restore the target's archive), applies a seasonal pack over it,
// removes a build's store, and at start-up reports and resumes an operation a crash cut short.
//
// Every step that can leave the game directory half-changed runs under the journal in
// "builds/index.json", which records the game directory it acts on. The file work happens on a
// worker thread owned by the switcher; everything else runs on the caller's (GUI) thread.
class BuildSwitcher : public QObject
{
    Q_OBJECT

public:
    enum SwitchStage { Idle = 0, Saving = 1, Clearing = 2, Restoring = 3, ApplyingPack = 4 };
    Q_ENUM(SwitchStage)

    explicit BuildSwitcher(QObject *parent = nullptr);
    ~BuildSwitcher() override;

    void switchBuild(int fromId, const QString &fromName, int toId, const QString &toName,
                     const QString &gameDir);
    void installPack(int toId, const QString &packName, const QString &zipPath,
                     const QStringList &removeList, const QJsonObject &note, const QString &gameDir);
    void installPack(int toId, const QString &packName, const QString &zipPath,
                     const QStringList &removeList, const PackNote &note, const QString &gameDir);
    bool removeBuild(int id);
    QString archivePathFor(int id) const;
    QString interruptedOperationText() const;
    void resumeInterrupted(const QString &gameDir);

    SwitchStage stage() const { return m_stage; }
    bool isBusy() const { return m_stage != Idle; }
    QString status() const { return m_status; }
    QString currentPath() const { return m_currentPath; }
    int done() const { return m_done; }
    int total() const { return m_total; }
    // The note and the written files of the last successful pack application.
    QJsonObject lastNote() const { return m_lastNote; }
    QJsonObject lastPackNote() const { return m_lastNote; }
    QStringList packEntries() const { return m_packEntries; }
    QStringList lastPackEntries() const { return m_packEntries; }

    // The worker, for observers of its signals in the same process.
    const BuildArchiveWorker *archiveWorker() const { return m_worker; }

signals:
    void progressChanged();
    void finished(int toBuildId);
    void failed(int toBuildId, const QString &message, bool gameDirIntact);

private:
    void onWorkerProgress(int done, int total, const QString &path);
    void onWorkerFinished(bool ok, const QString &error);
    void onPackEntries(const QStringList &entries);
    void onArchiveSaved();
    void startClear();
    void startRestore();
    void startApplyPack();
    void fail(const QString &message, bool gameDirIntact);
    void finishSwitch();
    void finishPackApply();
    void resumePackApply(const QJsonObject &index, const QString &gameDir);
    bool writeSwitchJournal(const QJsonObject &savedRecord, QString *error);
    void finalizeCompletedSwitch();
    void resetRun();

    QThread *m_thread = nullptr;
    BuildArchiveWorker *m_worker = nullptr;
    SwitchStage m_stage = Idle;
    QString m_status;
    QString m_currentPath;
    int m_done = 0;
    int m_total = 0;
    int m_fromId = -1;
    int m_toId = -1;
    QString m_fromName;
    QString m_toName;
    QString m_gameDir;
    QString m_tempZipPath;
    QString m_zipPath;
    QStringList m_removeList;
    QJsonObject m_note;
    QStringList m_packEntries;
    QJsonObject m_lastNote;
    bool m_packTouched = false; // a pack application has begun to change the game directory
};
