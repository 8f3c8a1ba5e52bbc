// Whose files the game folder holds, and what the window and Play say while it does not hold the
// active build's: the rule every switch follows, written above gameDirOwner.
#include "backend/launcherbackend.h"

#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "builds/switchjournal.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kActiveBuildId = QStringLiteral("activeBuildId");

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

bool sameFolder(const QString &a, const QString &b)
{
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

// Something besides the folders every build shares. The deletions' private folder is the
// launcher's own and no walk takes it for a build's files.
bool folderHasContent(const QString &dir)
{
    const QStringList shared = BuildStore::sharedEntries();
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                  | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Only a folder of a private folder's name is the launcher's, never a link or a file.
        if (!shared.contains(name)
            && !(Platform::isSetAsideFolderName(name) && Platform::fileStatus(dir + QLatin1Char('/') + name).kind == Platform::FileStatus::Folder))
            return true;
    }
    return false;
}


} // namespace

// Whose files the game directory holds, read from the build index ("active", "gameDir" and the
// journal).
// The rule every switch follows: a clear deletes only files that an archive read back holds, or
// the files of a build the user removed. Every other file in the folder, whoever's it may be and
// whenever it was written, is saved first (as its build's archive when that is certain, else as a
// kept archive) or left in place, and the user is told where it went. The holder the session acts
// on never depends on a write that failed: an operation whose work is done but whose closing index
// write failed is held in memory (BuildStore::saveIndexOrHold), and a write that would record
// something not yet true is an error that stops the operation.
// - The index speaks of another folder ("gameDir" differs from the settings' game folder): this
//   folder is no build's until the user chooses a build for it. Its files are kept before any
//   clear; an empty one is given to the chosen build by its switch.
// - An unfinished switch (a stop cut it short): the folder is a partial mix of archived files, or
//   the files of a removed build still to be dropped. It is no build's; the switch that completes
//   it clears it.
// - A switch that failed and stands unfinished ("failed"): the folder is as the failure left it and
//   the user may have written into it since. Its files are kept before the retry clears it.
// - "active" names a listed build: the folder holds that build's files. A failed pack application
//   also ends here (the build's files with part of the pack changed), as does a build that became
//   the active one on leftovers it took (below).
// - "active" names the build the user removed as the last one ("activeRemoved"): its files stayed.
//   The build that becomes active on them and has no archive of its own owns them at once (it is
//   recorded as their holder when it becomes active); a build with an archive never holds them.
// - "active" names a build that is not listed and whose removal was never recorded (an index of an
//   older version, a builds file that failed to save): an unknown holder. No listed build holds
//   the folder; it is told at start.
// - An empty folder (the shared entries aside) of no listed build: the active build takes it when
//   it has no archive, and is recorded as its holder where that state begins (takeEmptyFolder: at
//   start, after the game folder changed, when a switch ends, when the first build is added), so
//   what the user puts in later is its own; a build with an archive has it restored by its switch.
//   Reading the holder never writes.
// - No "active": the folder was never switched (a first build, an imported folder): it holds the
//   active build's files.
// Files that no build holds are saved first as an archive kept in the builds folder under an id
// that no listed build has, before a switch clears them (startSwitch).
LauncherBackend::GameDirOwner LauncherBackend::gameDirOwner() const
{
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    const int active = activeBuildId();
    if (!record.gameDir.isEmpty() && !sameFolder(record.gameDir, gameDir()))
        return gameDirHasContent() ? GameDirOwner{GameDirOwner::Keep, -1} : GameDirOwner{GameDirOwner::NothingToKeep, -1};
    if (record.unfinished) {
        if (record.failed && gameDirHasContent())
            return {GameDirOwner::Keep, -1};
        return {GameDirOwner::NothingToKeep, -1};
    }
    // An index unreadable while a switch was under way (when start-up could not write it anew).
    if (record.unreadableDuringSwitch)
        return gameDirHasContent() ? GameDirOwner{GameDirOwner::Keep, -1} : GameDirOwner{GameDirOwner::NothingToKeep, -1};
    if (record.activeId < 0)
        return active < 0 ? GameDirOwner{GameDirOwner::NothingToKeep, -1} : GameDirOwner{GameDirOwner::SaveAsBuild, active};
    if (buildIndexOf(record.activeId) >= 0)
        return {GameDirOwner::SaveAsBuild, record.activeId};
    const bool takeable = active >= 0 && m_switcher->archivePathFor(active).isEmpty();
    if (record.holderRemoved && takeable)
        return {GameDirOwner::SaveAsBuild, active};
    if (!gameDirHasContent())
        return emptyFolderOwner();
    return {GameDirOwner::Keep, -1};
}

LauncherBackend::GameDirOwner LauncherBackend::emptyFolderOwner() const
{
    const int active = activeBuildId();
    if (active < 0 || !m_switcher->archivePathFor(active).isEmpty())
        return {GameDirOwner::NothingToKeep, -1}; // its switch restores the build
    return {GameDirOwner::SaveAsBuild, active};
}

void LauncherBackend::takeEmptyFolder()
{
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    const GameDirOwner owner = gameDirOwner();
    // Only the empty folder of an unknown holder: every other holder is on record already.
    if (owner.kind != GameDirOwner::SaveAsBuild || record.activeId < 0 || buildIndexOf(record.activeId) >= 0
        || record.holderRemoved || gameDirHasContent())
        return;
    // Recorded now, so that a world put in later stays this build's and the window's view with it.
    if (BuildStore::setActiveBuild(owner.buildId, gameDir()))
        emit activeBuildChanged();
}

bool LauncherBackend::gameDirHasContent() const { return folderHasContent(gameDir()); }

QString LauncherBackend::otherGameFolderText(const QString &recordedDir) const
{
    QString text = Localization::tr("build.warning.otherGameFolder")
                       .arg(native(gameDir()), native(recordedDir), native(Paths::buildsDir()));
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    const int holder = buildIndexOf(record.activeId);
    if (holder >= 0 && !record.unfinished && folderHasContent(recordedDir)) {
        text += QLatin1Char('\n') + Localization::tr("build.warning.buildFilesLeftBehind")
                                        .arg(m_store->customBuilds().at(holder).name, native(recordedDir));
    }
    return text;
}

void LauncherBackend::noteGameFolderChange(const QString &previousDir, const GameDirOwner &previousOwner)
{
    if (sameFolder(previousDir, gameDir()))
        return;
    // An index written before the folder was recorded speaks of the folder just left.
    if (previousOwner.kind == GameDirOwner::SaveAsBuild && BuildStore::gameDirRecord().gameDir.isEmpty())
        BuildStore::setActiveBuild(previousOwner.buildId, previousDir);
    // What was said about the folder left no longer holds.
    withdrawGameFolderWarning();
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    if (!record.gameDir.isEmpty() && !sameFolder(record.gameDir, gameDir()) && gameDirHasContent())
        warnAboutGameFolder(otherGameFolderText(record.gameDir));
    else if (previousOwner.kind == GameDirOwner::SaveAsBuild && folderHasContent(previousDir)
             && !(record.activeId == previousOwner.buildId && sameFolder(record.gameDir, gameDir())))
        warnAboutGameFolder(Localization::tr("build.warning.buildFilesLeftBehind")
                                .arg(m_store->customBuilds().at(buildIndexOf(previousOwner.buildId)).name,
                                     native(previousDir)));
    takeEmptyFolder();
    emit activeBuildChanged();
}

QString LauncherBackend::gameFolderSubject() { return QStringLiteral("game-folder"); }

void LauncherBackend::warnAboutGameFolder(const QString &text)
{
    withdrawGameFolderWarning();
    m_gameFolderWarning = {true, gameDir(), BuildStore::gameDirRecord().gameDir};
    tellCause(gameFolderSubject(), text);
}

void LauncherBackend::withdrawGameFolderWarning()
{
    if (!m_gameFolderWarning.shown)
        return;
    m_gameFolderWarning = {};
    emit messageWithdrawn(gameFolderSubject());
}

void LauncherBackend::reviewGameFolderWarning()
{
    if (!m_gameFolderWarning.shown)
        return;
    const QString recorded = BuildStore::gameDirRecord().gameDir;
    const bool recordedSame = recorded.isEmpty() ? m_gameFolderWarning.recordedDir.isEmpty()
                                                 : sameFolder(recorded, m_gameFolderWarning.recordedDir);
    if (!sameFolder(gameDir(), m_gameFolderWarning.gameDir) || !recordedSame)
        withdrawGameFolderWarning();
}

bool LauncherBackend::gameDirHolds(int buildId) const
{
    const GameDirOwner owner = gameDirOwner();
    return buildId >= 0 && owner.kind == GameDirOwner::SaveAsBuild && owner.buildId == buildId;
}

bool LauncherBackend::activeBuildInPlace() const
{
    const int active = activeBuildId();
    return active < 0 || gameDirHolds(active);
}

LauncherBackend::RestoreTrouble LauncherBackend::restoreTroubleOf(int buildId) const
{
    if (m_restoreTrouble.contains(buildId))
        return m_restoreTrouble.value(buildId);
    // After a restart, the journal of the switch that failed still knows why.
    const BuildSwitcher::RecordedFailure failure = m_switcher->recordedFailure();
    if (failure.toId < 0 || failure.toId != buildId)
        return {};
    return {failure.unusableArchive, failure.noRoomBytes};
}

QString LauncherBackend::recordedFolderOf(const CustomBuild &build) const
{
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    if (record.unfinished || record.unreadableDuringSwitch || record.activeId != build.id || record.gameDir.isEmpty()
        || sameFolder(record.gameDir, gameDir()))
        return QString();
    return record.gameDir;
}

QString LauncherBackend::leftInRecordedFolderText(const CustomBuild &build) const
{
    // The index records this build as the holder of another folder than the one in use: its
    // files are there, and only setting that folder back makes them its own again (a switch in
    // this folder would make it the recorded one, and leave them to no build).
    const QString recorded = recordedFolderOf(build);
    if (recorded.isEmpty())
        return QString();
    return Localization::tr("build.status.filesInOtherFolder").arg(build.name, native(recorded), native(gameDir()));
}

QString LauncherBackend::notHeldText(const CustomBuild &build) const
{
    const QString elsewhere = leftInRecordedFolderText(build);
    if (!elsewhere.isEmpty())
        return elsewhere;
    const RestoreTrouble trouble = restoreTroubleOf(build.id);
    const QString text = archiveTroubleText(build.name, trouble.unusableArchive, trouble.noRoomBytes);
    return text.isEmpty() ? Localization::tr("build.status.notInPlace").arg(build.name) : text;
}

QString LauncherBackend::buildNoticeFor(const CustomBuild &build) const
{
    // While a switch runs the folder holds no build's files for certain, and choosing a build is
    // refused: the build whose files it puts in place is told so, never to bring them back.
    const bool switchRuns = m_switcher->isBusy();
    if (switchRuns && m_switcher->incomingId() == build.id) {
        // Named by the step the switch is at: its files go into the folder only at the last.
        switch (m_switcher->stage()) {
        case BuildSwitcher::Verifying: return Localization::tr("build.status.incomingChecked").arg(build.name);
        case BuildSwitcher::Saving: return Localization::tr("build.status.incomingAfterSave").arg(build.name);
        case BuildSwitcher::Clearing: return Localization::tr("build.status.incomingAfterClear").arg(build.name);
        default: return Localization::tr("build.status.beingPutInPlace").arg(build.name);
        }
    }
    if (!gameDirHolds(build.id)) {
        if (build.id == activeBuildId() && !switchRuns)
            return notHeldText(build);
        // Another build: only what its last switch found in its archive.
        const RestoreTrouble trouble = m_restoreTrouble.value(build.id);
        const QString text = archiveTroubleText(build.name, trouble.unusableArchive, trouble.noRoomBytes);
        if (!text.isEmpty())
            return text;
    }
    if (build.packIncomplete)
        return Localization::tr("build.status.notFullyInstalled").arg(build.name);
    return QString();
}

QString LauncherBackend::buildNotice(int index) const
{
    const QList<CustomBuild> &builds = m_store->customBuilds();
    if (index < 0 || index >= builds.size())
        return QString();
    return buildNoticeFor(builds.at(index));
}

bool LauncherBackend::setPackIncomplete(int buildId, bool incomplete, const QString &application)
{
    const int index = buildIndexOf(buildId);
    if (index < 0)
        return true;
    CustomBuild &build = m_store->customBuilds()[index];
    const QString token = !incomplete ? QString() : application.isEmpty() ? build.packApplication : application;
    if (build.packIncomplete == incomplete && build.packApplication == token)
        return true;
    const CustomBuild before = build;
    build.packIncomplete = incomplete;
    build.packApplication = token;
    const bool saved = m_store->saveCustomBuilds();
    // A mark that cannot be set stops what needed it. One that cannot be cleared stays cleared in
    // memory, since the files are whole: the next save of the builds file that succeeds writes it,
    // and a start that finds the mark on disk finds the record of the whole pack too
    // (clearMarksOfAppliedPacks).
    if (!saved && incomplete) {
        build = before;
        return false;
    }
    emit customBuildsChanged();
    emit activeBuildChanged();
    return saved;
}

void LauncherBackend::claimLeftovers(int buildId)
{
    // Only leftovers the user kept by removing the last build, or a folder never switched; an
    // unknown holder's files are never taken.
    const BuildStore::GameDirRecord record = BuildStore::gameDirRecord();
    if (!record.unfinished && !record.unreadableDuringSwitch && (record.activeId < 0 || record.holderRemoved)
        && (record.gameDir.isEmpty() || sameFolder(record.gameDir, gameDir()))
        && m_switcher->archivePathFor(buildId).isEmpty())
        BuildStore::setActiveBuild(buildId, gameDir());
    else
        takeEmptyFolder(); // an unknown holder's empty folder becomes the new active build's
}

void LauncherBackend::startSwitch(int toId, const QString &toName)
{
    const GameDirOwner owner = gameDirOwner();
    int fromId = -1;
    QString fromName;
    m_keptFilesId = -1;
    if (owner.kind == GameDirOwner::SaveAsBuild) {
        fromId = owner.buildId;
        fromName = m_store->customBuilds().at(buildIndexOf(fromId)).name;
    } else if (owner.kind == GameDirOwner::Keep) {
        // Saved like a build's archive, under an id no build will ever be given (recorded before
        // anything is saved under it). Files already held under such an id (put back by a switch
        // that failed after keeping them) are saved under it again: one kept archive, however
        // many tries.
        const int holder = BuildStore::gameDirRecord().activeId;
        fromId = BuildStore::isKeptId(holder) ? holder : takeFreshBuildId();
        fromName = Localization::tr("build.title.keptFiles");
        if (fromId < 0) {
            onSwitchFailed(toId, noFreeBuildIdText(), true);
            return;
        }
        if (!BuildStore::reserveKeptId(fromId)) {
            onSwitchFailed(toId, BuildStore::indexSaveFailedText(), true);
            return;
        }
        m_keptFilesId = fromId;
    }
    m_switcher->switchBuild(fromId, fromName, toId, toName, gameDir());
}

void LauncherBackend::tellKeptFiles()
{
    // Files the switch found in the folder that no proof let it clear, or the files of a removed
    // build whose removal could not be confirmed: kept, never cleared unsaved. Each archive's
    // message says what it holds, by the reason the switcher recorded with it.
    for (const QString &path : m_switcher->keptArchives()) {
        if (!m_unconfirmedRemoval.isEmpty()) {
            emit launchError(Localization::tr("build.warning.removedFilesKept")
                                 .arg(m_unconfirmedRemoval, native(SwitchJournal::removalMarkerPath()), native(path)));
            continue;
        }
        emit launchError(keptArchiveText(path));
    }
    m_unconfirmedRemoval.clear();
    // A pack resumed after a stop, where another program saved a file at a name the pack had set
    // aside: that file stays the program's, and the pack's old file stands beside it.
    const QList<BuildSwitcher::TakenName> taken = m_switcher->packNamesTaken();
    if (!taken.isEmpty()) {
        QStringList lines;
        for (const BuildSwitcher::TakenName &name : taken)
            lines.append(Localization::tr("build.warning.packNameTakenLine")
                             .arg(native(gameDir() + QLatin1Char('/') + name.path),
                                  native(gameDir() + QLatin1Char('/') + name.placedAs)));
        emit launchError(Localization::tr("build.warning.packNameTaken").arg(lines.join(QLatin1Char('\n'))));
    }
    if (m_keptFilesId < 0)
        return;
    // Only an archive this switch saved holds the folder's files: a kept id that had an archive
    // already (a retry of a failed switch) keeps what came since through the clear's leftovers,
    // told above, and its older archive holds none of it.
    const QString kept = m_switcher->savedArchive();
    // A switch that failed before the files were kept leaves no empty folder, and the next try
    // takes the id afresh.
    if (m_switcher->archivePathFor(m_keptFilesId).isEmpty())
        BuildStore::releaseKeptId(m_keptFilesId);
    m_keptFilesId = -1;
    if (!kept.isEmpty())
        emit launchError(keptArchiveText(kept));
}

QString LauncherBackend::keptArchiveText(const QString &archive, bool listedLater)
{
    const char *key = "build.warning.filesKept";
    switch (BuildSwitcher::keptFor(archive)) {
    case BuildSwitcher::KeptFor::DuringSave: key = "build.warning.filesWrittenDuringSwitch"; break;
    case BuildSwitcher::KeptFor::NotCoveredByRemoval: key = "build.warning.filesNotCoveredByRemoval"; break;
    case BuildSwitcher::KeptFor::LeftByStoppedRemoval:
        if (listedLater) {
            // The start that completed the removal wrote the archive then.
            return Localization::tr("build.warning.filesLeftByEarlierStoppedRemoval")
                .arg(native(archive), QFileInfo(archive).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
        key = "build.warning.filesLeftByStoppedRemoval";
        break;
    case BuildSwitcher::KeptFor::DuringRestore: key = "build.warning.filesSavedDuringRestore"; break;
    case BuildSwitcher::KeptFor::UnconfirmedRemoval: key = "build.warning.filesOfUnconfirmedRemoval"; break;
    case BuildSwitcher::KeptFor::FolderOfNoBuild: break;
    }
    return Localization::tr(key).arg(native(archive));
}

int LauncherBackend::takeFreshBuildId()
{
    // The data store's id guard (set in loadDataFiles) skips every id whose folder exists or that
    // the index names, at the end of the int range too: one ask gives a fresh id, or none.
    return m_store->takeNextBuildId();
}

QString LauncherBackend::noFreeBuildIdText()
{
    return Localization::tr("build.error.noFreeId").arg(native(Paths::buildsDir()));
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

QString LauncherBackend::archiveTroubleText(const QString &name, const QString &unusableArchive, qint64 noRoomBytes)
{
    if (!unusableArchive.isEmpty())
        return Localization::tr("build.hint.archiveUnusable").arg(name, native(unusableArchive));
    if (noRoomBytes > 0)
        return Localization::tr("build.hint.archiveNoRoom").arg(name, QString::number((noRoomBytes + 1048575) / 1048576));
    return QString();
}
