// The build switcher: files written into the game folder while it was saved, kept before the
// target is restored.
#include "builds/buildswitcher.h"

#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "builds/switchjournal.h"
#include "core/durable.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/ziparchive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStorageInfo>
#include <QThread>
#include <QtDebug>

using namespace SwitchJournal;

namespace {

// Looks the switcher has the worker take up again, each time it found the folders changed right
// before the journal would close, before it stops taking the folder for the target's.
constexpr int kLookRounds = 8;

} // namespace

void BuildSwitcher::onLeftBehind(const QStringList &paths) { m_leftovers = paths; }

void BuildSwitcher::onLookMarked(const WorkerTree::FolderMarks &marks) { m_lookMarks = marks; }

void BuildSwitcher::lookOnceMore()
{
    // The worker bounds its passes that find a change and names what still changes after them;
    // a folder this thread kept finding changed while the worker found it as it was would go
    // round for ever: after as many rounds it is held as files of no build instead.
    if (++m_lookRounds > kLookRounds) {
        stopWithLeftovers(takeKeptId(), Localization::tr("switch.error.filesKeepChanging"));
        return;
    }
    m_lookMarks = WorkerTree::FolderMarks();
    m_leftovers.clear();
    QMetaObject::invokeMethod(m_worker, "lookAgain", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                              Q_ARG(QStringList, BuildStore::sharedEntries()),
                              Q_ARG(QString, BuildStore::archivePathFor(restoreTargetId())));
}

int BuildSwitcher::takeKeptId()
{
    if (m_keptIdSource)
        return m_keptIdSource();
    int id = 1;
    while (QFileInfo::exists(Paths::buildDir(id)) || QFileInfo(Paths::buildDir(id)).isSymLink() || BuildStore::indexNames(id))
        ++id;
    return BuildStore::reserveKeptId(id) ? id : -1;
}

namespace {

const QLatin1String kKeptFor("keptFor");

// The reasons as the index records them.
const char *keptForKey(BuildSwitcher::KeptFor reason)
{
    switch (reason) {
    case BuildSwitcher::KeptFor::NotCoveredByRemoval: return "removal";
    case BuildSwitcher::KeptFor::LeftByStoppedRemoval: return "stoppedRemoval";
    case BuildSwitcher::KeptFor::DuringRestore: return "restore";
    case BuildSwitcher::KeptFor::UnconfirmedRemoval: return "unconfirmedRemoval";
    case BuildSwitcher::KeptFor::DuringSave:
    case BuildSwitcher::KeptFor::FolderOfNoBuild: break;
    }
    return "save";
}

} // namespace

BuildSwitcher::KeptFor BuildSwitcher::keptFor(const QString &archive)
{
    const QFileInfo kept(archive);
    const QJsonObject builds = BuildStore::loadIndex().value(kBuilds).toObject();
    for (auto it = builds.constBegin(); it != builds.constEnd(); ++it) {
        const QJsonObject record = it.value().toObject();
        bool numbered = false;
        const int id = it.key().toInt(&numbered);
        if (!numbered || record.value(QLatin1String("archive")).toString() != kept.fileName()
            || QFileInfo(Paths::buildDir(id)).absoluteFilePath() != kept.absolutePath())
            continue;
        const QString key = record.value(kKeptFor).toString();
        for (const KeptFor reason : {KeptFor::DuringSave, KeptFor::NotCoveredByRemoval, KeptFor::LeftByStoppedRemoval,
                                     KeptFor::DuringRestore, KeptFor::UnconfirmedRemoval}) {
            if (key == QLatin1String(keptForKey(reason)))
                return reason;
        }
        break;
    }
    return KeptFor::FolderOfNoBuild;
}

BuildSwitcher::KeptFor BuildSwitcher::leftoversReason(bool afterRestore) const
{
    // A removal's own switch keeps what its removal does not cover; resumed after a stop, what
    // the stopped removal left. Whatever came in while it cleared or restored came in after the
    // user confirmed the removal: that is why it is kept, whichever step found it.
    if (m_removal.step == Removal::Step::Drop && m_fromId < 0 && !m_rollingBack)
        return m_resuming ? KeptFor::LeftByStoppedRemoval : KeptFor::NotCoveredByRemoval;
    if (afterRestore)
        return KeptFor::DuringRestore;
    // A removal whose mark as done a stop cut short: the whole removed build stays, for that reason.
    if (m_removal.step == Removal::Step::KeepWhole && m_fromId < 0 && !m_rollingBack)
        return KeptFor::UnconfirmedRemoval;
    // Any other clear keeps what came in while it saved the folder.
    return KeptFor::DuringSave;
}

void BuildSwitcher::startKeepingLeftovers(KeptFor reason, const QStringList &only)
{
    m_keepingFor = reason;
    m_keepingRestored = !only.isEmpty();
    ++m_leftoverRounds;
    // The folder holds files of no build, and the saved build's archive is fresh: when no id can
    // be had to keep them under, or their holder cannot be recorded, that build is put back (its
    // own clear keeps those files first) rather than leaving the folder cleared. An id a round
    // before kept nothing under (its files were gone) serves again.
    const int id = m_leftoverId >= 0 && BuildStore::archivePathFor(m_leftoverId).isEmpty() ? m_leftoverId : takeKeptId();
    if (id < 0) {
        const QString refused = BuildStore::indexSaveFailedText();
        if (!startRollback(refused, true))
            fail(refused, false);
        return;
    }
    m_leftoverId = id;
    // Files that keep appearing while each batch is kept: the folder keeps them for the next switch.
    if (m_leftoverRounds > 3) {
        stopWithLeftovers(id, Localization::tr("switch.error.filesKeepChanging"));
        return;
    }
    // The folder now holds files of no build alone. It is recorded as held by the kept id before
    // they are saved, so that a stop from here on leaves them to the next switch to keep, and the
    // rest of this switch is a switch from that id to the target, journalled as any other.
    if (!recordLeftoverHolder(id)) {
        const QString refused = BuildStore::indexSaveFailedText();
        BuildStore::releaseKeptId(id); // nothing was saved under it
        m_leftoverId = -1;
        if (!startRollback(refused, true))
            fail(refused, false);
        return;
    }
    const QString dir = Paths::buildDir(id);
    if (!QDir().mkpath(dir)) {
        stopWithLeftovers(id, Localization::tr("common.error.createFailed").arg(QDir::toNativeSeparators(dir)));
        return;
    }
    m_tempZipPath = BuildStore::newTempArchivePath(id);
    m_keepingLeftovers = true;
    m_stage = Saving;
    m_status = Localization::tr("switch.progress.saving").arg(Localization::tr("build.title.keptFiles"));
    resetCounts(); // the archive's count of entries tells whether it kept anything
    emit progressChanged();
    QMetaObject::invokeMethod(m_worker, "archive", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                              Q_ARG(QString, m_tempZipPath), Q_ARG(QStringList, BuildStore::sharedEntries()),
                              Q_ARG(QStringList, only));
}

void BuildSwitcher::onLeftoversSaved(bool ok, const QString &error)
{
    m_keepingLeftovers = false;
    if (!ok) {
        QFile::remove(m_tempZipPath);
        stopWithLeftovers(m_leftoverId, error);
        return;
    }
    if (m_total == 0) {
        keptNothing();
        return;
    }
    QString finalPath;
    QString commitError;
    QStringList replaced;
    const QString name = Localization::tr("build.title.keptFiles");
    if (!BuildStore::commitArchive(m_leftoverId, name, m_tempZipPath, &finalPath, &commitError, &replaced)) {
        stopWithLeftovers(m_leftoverId, commitError);
        return;
    }
    discardLater(replaced);
    m_keptArchives.append(finalPath);
    const QJsonObject record{{QStringLiteral("archive"), QFileInfo(finalPath).fileName()},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                             {kKeptFor, QLatin1String(keptForKey(m_keepingFor))}};
    // The journal of a switch from the kept id; the build to fall back to stays the one saved
    // first (its archive holds the files the first clear deleted).
    const int source = m_fromId;
    m_fromId = m_leftoverId;
    QString journalError;
    const bool journalled = writeSwitchJournal(record, &journalError);
    m_fromId = source;
    if (!journalled) {
        stopWithLeftovers(m_leftoverId, journalError);
        return;
    }
    // Again only what this archive holds; after a restore, also the target's files it wrote,
    // which it then writes anew.
    m_stage = Clearing;
    startClear();
}

void BuildSwitcher::keptNothing()
{
    // Every file the last look named was gone before it could be kept: an archive of nothing
    // holds nobody's files, and the folder holds what it held before that look. The switch to
    // the target is journalled again in place of the kept id as the folder's holder.
    QFile::remove(m_tempZipPath);
    const int source = m_fromId;
    m_fromId = -1; // no archive saved under anyone's id in this round
    QString journalError;
    const bool journalled = writeSwitchJournal(QJsonObject(), &journalError);
    m_fromId = source;
    if (!journalled) {
        stopWithLeftovers(m_leftoverId, journalError);
        return;
    }
    if (m_keepingRestored) {
        // The target is in place: no second restore, only the last look again (a file gone
        // may have gone to a name of the target's).
        m_stage = Restoring;
        m_leftovers.clear();
        m_lookMarks = WorkerTree::FolderMarks();
        m_lookRounds = 0;
        resetCounts();
        emit progressChanged();
        QMetaObject::invokeMethod(m_worker, "sync", Qt::QueuedConnection, Q_ARG(QString, m_gameDir),
                                  Q_ARG(QStringList, BuildStore::sharedEntries()),
                                  Q_ARG(QString, BuildStore::archivePathFor(restoreTargetId())));
        return;
    }
    m_stage = Clearing;
    startClear();
}

bool BuildSwitcher::recordLeftoverHolder(int keptId)
{
    if (keptId < 0 || !writeClosed(BuildStore::loadIndex(), keptId, m_gameDir, CloseWrite::OnDisk))
        return false;
    // Only once the holder is on disk does the marker of the switch go.
    QFile::remove(restoreMarkerPath());
    return true;
}

void BuildSwitcher::stopWithLeftovers(int keptId, const QString &message)
{
    // Whatever the clears deleted is in the archives just saved; what is left is files of no
    // build (with, after a failed deletion, some that an archive also holds). The journal closes
    // on the kept id as their holder, so the next switch keeps them under it before it clears
    // anything.
    if (!recordLeftoverHolder(keptId)) {
        fail(message, false);
        return;
    }
    m_rollingBack = false;
    resetRun();
    emit progressChanged();
    emit failed(m_toId, message, false);
}

