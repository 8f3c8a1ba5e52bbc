// Seasonal builds: the catalogue toward the window and the one-click install, a sequence of
// steps (switch, Java, game version and loader, pack download, pack application) that each
// start work in a service and continue when that work reports back.
#include "backend/launcherbackend.h"

#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "builds/seasonalpackdownloader.h"
#include "core/datastore.h"
#include "core/endpoints.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/savefile.h"
#include "java/javadetection.h"
#include "java/javainstaller.h"
#include "java/javaruntimeservice.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderinstaller.h"
#include "versions/versioninstaller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace {

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

QString dateText(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("\u2014");
}

// The server address becomes a game argument ("--server"): only a host name or address with an
// optional port may pass, never anything that reads as an option or carries more arguments.
bool isSafeServerAddress(const QString &address)
{
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z0-9.-]+)(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(address);
    if (!match.hasMatch() || match.captured(1).startsWith(QLatin1Char('-')))
        return false;
    if (match.captured(2).isEmpty())
        return true;
    const int port = match.captured(2).toInt();
    return port >= 1 && port <= 65535;
}

} // namespace

// ---------------------------------------------------------------- catalogue

QString LauncherBackend::seasonalBaseUrl() const
{
    QString text = m_store->setting(QStringLiteral("seasonalBaseUrl")).toString().trimmed();
    if (text.isEmpty())
        text = Endpoints::active().seasonalDefault.toString();
    QUrl url(text, QUrl::TolerantMode);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url.toString();
}

void LauncherBackend::refreshSeasonalCatalog(bool force)
{
    m_seasonal->setServerUrl(QUrl(seasonalBaseUrl()));
    m_seasonal->refresh({}, force);
}

QVariantList LauncherBackend::seasonalCatalog()
{
    if (m_seasonalCatalogDirty)
        rebuildSeasonalCatalog();
    return m_seasonalCatalog;
}

bool LauncherBackend::seasonalCatalogLoading() const { return m_seasonal->isRefreshing(); }

QString LauncherBackend::seasonalCatalogError() const { return m_seasonal->lastError(); }

bool LauncherBackend::seasonalInstalling() const { return m_season.step != SeasonStep::Idle; }

void LauncherBackend::invalidateSeasonalCatalog()
{
    m_seasonalCatalogDirty = true;
    emit seasonalCatalogChanged();
}

void LauncherBackend::rebuildSeasonalCatalog()
{
    m_seasonalCatalog.clear();
    const QList<CustomBuild> &builds = m_store->customBuilds();
    for (const SeasonalBuild &entry : m_seasonal->builds()) {
        // A build whose pack was never applied (its install stopped before the end) is offered
        // as not installed.
        const CustomBuild *installed = nullptr;
        for (const CustomBuild &build : builds) {
            if (build.seasonalId == entry.id) {
                installed = build.seasonalRevision > 0 ? &build : nullptr;
                break;
            }
        }
        const std::optional<ModLoader> loader = loaderFromKey(entry.loader);
        const int installedRevision = installed ? installed->seasonalRevision : 0;
        // A build whose last pack application stopped partway is offered its pack again.
        const bool updateAvailable = installed && (installedRevision < entry.revision || installed->packIncomplete);
        const char *status = !installed ? "seasonal.status.notInstalled"
                             : updateAvailable ? "seasonal.status.updateAvailable"
                                               : "seasonal.status.installed";
        m_seasonalCatalog.append(QVariantMap{
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("minecraftVersion"), entry.minecraftVersion},
            {QStringLiteral("loader"), entry.loader},
            {QStringLiteral("loaderTitle"),
             loader ? ::loaderTitle(*loader) : Localization::tr("loader.label.vanilla")},
            {QStringLiteral("loaderVersion"), entry.loaderVersion},
            {QStringLiteral("modCount"), entry.modCount},
            {QStringLiteral("seasonStart"), dateText(entry.seasonStart)},
            {QStringLiteral("seasonEnd"), dateText(entry.seasonEnd)},
            {QStringLiteral("sizeBytes"), entry.archiveSize},
            {QStringLiteral("revision"), entry.revision},
            {QStringLiteral("description"), entry.description},
            {QStringLiteral("serverUrl"), entry.serverUrl},
            {QStringLiteral("installed"), installed != nullptr},
            {QStringLiteral("installedRevision"), installedRevision},
            {QStringLiteral("updateAvailable"), updateAvailable},
            {QStringLiteral("status"), Localization::tr(status)},
        });
    }
    m_seasonalCatalogDirty = false;
}

// ---------------------------------------------------------------- start

void LauncherBackend::installSeasonalBuild(const QString &seasonalId)
{
    if (m_season.step != SeasonStep::Idle) {
        emit launchError(Localization::tr("seasonal.error.installInProgress"));
        return;
    }
    if (gameRunning()) {
        emit launchError(Localization::tr("build.error.closeGameFilesMoving"));
        return;
    }
    // The switch is clearing and restoring the very folders the pack goes into.
    if (m_switcher->isBusy()) {
        emit launchError(Localization::tr("common.error.switchInProgress"));
        return;
    }
    if (busy()) {
        emit launchError(Localization::tr("common.error.busyOperation"));
        return;
    }
    if (refused(untrustedGameDirRefusal()))
        return;
    const std::optional<SeasonalBuild> found = m_seasonal->findBuild(seasonalId);
    if (!found) {
        emit launchError(Localization::tr("seasonal.error.notInCatalog").arg(seasonalId));
        return;
    }

    m_season = SeasonalInstallState();
    m_season.generation = ++m_seasonGenerations;
    m_season.entry = *found;
    QString serverUrl = found->serverUrl.trimmed();
    if (!serverUrl.isEmpty() && !isSafeServerAddress(serverUrl)) {
        emit launchError(Localization::tr("seasonal.warning.serverAddressDropped").arg(found->name, serverUrl));
        serverUrl.clear();
    }

    QList<CustomBuild> &builds = m_store->customBuilds();
    int index = -1;
    for (int i = 0; i < builds.size(); ++i) {
        if (builds.at(i).seasonalId == seasonalId) {
            index = i;
            break;
        }
    }
    if (index >= 0) {
        const CustomBuild &build = builds.at(index);
        QVariantMap fields{{QStringLiteral("name"), found->name},
                           {QStringLiteral("serverUrl"), serverUrl},
                           {QStringLiteral("minecraftVersion"), found->minecraftVersion},
                           {QStringLiteral("loader"), found->loader},
                           {QStringLiteral("loaderVersion"), found->loaderVersion}};
        // The resolved id names the installed loader version: a new game version, loader or
        // loader version must be installed again rather than launch the old one.
        if (build.minecraftVersion != found->minecraftVersion || build.loader != found->loader
            || build.loaderVersion != found->loaderVersion)
            fields.insert(QStringLiteral("resolvedVersionId"), QString());
        // Nothing moves on values the builds file does not hold: the save failure is the answer.
        if (!updateCustomBuild(index, fields))
            return;
    } else {
        CustomBuild build;
        build.id = takeFreshBuildId();
        if (build.id < 0) {
            emit launchError(noFreeBuildIdText());
            return;
        }
        build.name = found->name;
        build.serverUrl = serverUrl;
        build.minecraftVersion = found->minecraftVersion;
        build.loader = found->loader;
        build.loaderVersion = found->loaderVersion;
        build.seasonalId = seasonalId;
        const bool first = builds.isEmpty();
        builds.append(build);
        index = builds.size() - 1;
        // A build the file does not hold would be gone at the next start while the folder held
        // its pack: nothing moves, and the save failure is the whole answer.
        if (!m_store->saveCustomBuilds()) {
            builds.removeLast();
            return;
        }
        if (first)
            claimLeftovers(build.id);
        emit customBuildsChanged();
        if (first)
            emit activeBuildChanged(); // the only build is the active one
    }

    m_season.buildId = m_store->customBuilds().at(index).id;
    m_season.step = SeasonStep::Starting;
    setLaunching(true);
    tellProgress(seasonalOperation(found->id), Localization::tr("seasonal.progress.installing").arg(found->name));
    seasonAdvance();
    emit seasonalInstallingChanged();
}

// ---------------------------------------------------------------- the step machine

void LauncherBackend::seasonAdvance()
{
    const quint64 generation = m_season.generation;
    // A step that has nothing to do hands over to the next one at once; the loop stops when a
    // step has started work (its end comes back through seasonWorkEnded) or the install ended.
    while (m_season.step != SeasonStep::Idle && m_season.generation == generation) {
        SeasonStep next = SeasonStep::Idle;
        switch (m_season.step) {
        case SeasonStep::Idle: return;
        case SeasonStep::Starting: next = SeasonStep::Switching; break;
        case SeasonStep::Switching: next = SeasonStep::InstallingJava; break;
        case SeasonStep::InstallingJava: next = SeasonStep::InstallingGame; break;
        case SeasonStep::InstallingGame: next = SeasonStep::DownloadingPack; break;
        case SeasonStep::DownloadingPack: next = SeasonStep::ApplyingPack; break;
        case SeasonStep::ApplyingPack: seasonFinish(); return;
        }
        const int index = buildIndexOf(m_season.buildId);
        if (index < 0) {
            seasonFail(Localization::tr("seasonal.error.entryGone"));
            return;
        }
        m_season.step = next;
        m_season.awaited.clear();
        bool started = false;
        switch (next) {
        case SeasonStep::Switching: started = seasonBeginSwitch(index); break;
        case SeasonStep::InstallingJava: started = seasonBeginJava(); break;
        case SeasonStep::InstallingGame: started = seasonBeginInstall(index); break;
        case SeasonStep::DownloadingPack: started = seasonBeginDownload(index); break;
        case SeasonStep::ApplyingPack: started = seasonBeginApply(index); break;
        case SeasonStep::Idle:
        case SeasonStep::Starting: break;
        }
        if (started)
            return;
    }
}

void LauncherBackend::seasonWorkEnded(SeasonStep step, const QString &work, bool ok)
{
    if (m_season.step != step || m_season.awaited != work)
        return;
    if (ok)
        seasonAdvance();
    else
        seasonFail(QString());
}

bool LauncherBackend::seasonBeginSwitch(int buildIndex)
{
    const CustomBuild build = m_store->customBuilds().at(buildIndex);
    if (gameDirHolds(build.id))
        return false;
    m_season.awaited = QString::number(build.id);
    tellProgress(QStringLiteral("switch"), Localization::tr("build.progress.switchingTo").arg(build.name));
    startSwitch(build.id, build.name);
    emit switchChanged();
    emit busyChanged();
    return true;
}

bool LauncherBackend::seasonBeginJava()
{
    const int major = m_season.entry.javaMajor > 0 ? m_season.entry.javaMajor
                                                   : ::requiredJavaMajor(m_season.entry.minecraftVersion);
    if (major <= 0)
        return false;
    // Whether a Java of that major is at hand takes probes of the Java found, which run on a
    // worker; the step waits for that answer first.
    static const QString javaCheck = QStringLiteral("java check");
    m_season.awaited = javaCheck;
    const quint64 generation = m_season.generation;
    chooseJavaInBackground(this, gameDir(), major, QString(), [this, generation, major](const JavaChoice &choice) {
        if (m_season.generation != generation || m_season.step != SeasonStep::InstallingJava
            || m_season.awaited != javaCheck)
            return;
        if (!choice.path.isEmpty()) {
            seasonAdvance();
            return;
        }
        m_season.awaited.clear();
        tellProgress(seasonalOperation(m_season.entry.id), Localization::tr("seasonal.progress.installingJava").arg(major));
        m_javaRuntimes->refresh([this, generation, major](bool ok, const QString &message) {
            onJavaCatalogForSeason(generation, major, ok, message);
        });
    });
    return true;
}

void LauncherBackend::onJavaCatalogForSeason(quint64 generation, int major, bool ok, const QString &message)
{
    if (m_season.generation != generation || m_season.step != SeasonStep::InstallingJava
        || !m_season.awaited.isEmpty())
        return;
    if (!ok) {
        seasonFail(message.isEmpty() ? Localization::tr("seasonal.error.javaCatalogFailed") : message);
        return;
    }
    const std::optional<JavaCatalogEntry> best = m_javaRuntimes->bestEntryForMajor(major);
    if (!best) {
        seasonFail(Localization::tr("seasonal.error.noJavaBuild").arg(major));
        return;
    }
    m_season.awaited = best->id;
    if (m_javaInstaller->isRunning()) {
        // The user started this very runtime meanwhile: its end serves the install too.
        if (m_javaInstaller->entryId() == best->id) {
            m_season.javaOwned = true;
            return;
        }
        emit launchError(Localization::tr("java.error.installBusy").arg(m_javaInstaller->label()));
        seasonFail(QString());
        return;
    }
    // Failures reported from inside the call belong to this install as well.
    m_season.javaOwned = true;
    m_javaInstaller->install(*best);
}

bool LauncherBackend::seasonBeginInstall(int buildIndex)
{
    const CustomBuild build = m_store->customBuilds().at(buildIndex);
    if (loaderFromKey(build.loader)) {
        if (!build.resolvedVersionId.isEmpty() && checkInstallation(buildIndex).isEmpty())
            return false;
        m_season.awaited = QStringLiteral("loader");
        startLoaderInstall(buildIndex, m_season.generation);
        return true;
    }
    if (checkInstallation(buildIndex).isEmpty())
        return false;
    const QString version = build.minecraftVersion.trimmed();
    m_season.awaited = version;
    // The request may wait behind a download the user started; whatever ends it (its own end, a
    // cancel or a failure that drops the queue), the answer comes, so the install never waits
    // for a request that is gone.
    const quint64 generation = m_season.generation;
    m_versionInstaller->installThen(gameDir(), version, this,
                                    [this, generation, version](InstallOutcome outcome, const QString &message) {
        if (m_season.generation != generation)
            return;
        if (outcome == InstallOutcome::Finished) {
            seasonWorkEnded(SeasonStep::InstallingGame, version, true);
            return;
        }
        if (m_season.step != SeasonStep::InstallingGame || m_season.awaited != version)
            return;
        // The download that ended it may be another caller's (the one this request waited
        // behind, or the same version started by the user): the install says what happened
        // to its version rather than end without a reason.
        seasonFail(outcome == InstallOutcome::Canceled
                       ? Localization::tr("seasonal.error.versionCancelled").arg(version)
                       : Localization::tr("seasonal.error.versionFailed").arg(version, message));
    });
    return true;
}

bool LauncherBackend::seasonBeginDownload(int buildIndex)
{
    const CustomBuild build = m_store->customBuilds().at(buildIndex);
    const SeasonalBuild &entry = m_season.entry;
    const QString target = Paths::buildDir(build.id) + QStringLiteral("/.pack-r")
                           + QString::number(entry.revision) + QStringLiteral(".zip");
    m_season.awaited = target;
    m_packDownloader->start(entry.archiveUrl, target, entry.archiveSha256, entry.archiveSize, entry.name);
    return true;
}

bool LauncherBackend::seasonBeginApply(int buildIndex)
{
    if (m_season.packPath.isEmpty()) {
        seasonFail(Localization::tr("seasonal.error.filesNotDownloaded"));
        return true;
    }
    const CustomBuild build = m_store->customBuilds().at(buildIndex);
    PackNote note;
    note.seasonalId = m_season.entry.id;
    note.revision = m_season.entry.revision;
    note.sha256 = m_season.entry.archiveSha256;
    // From the first file the pack changes until it has been applied whole, the build's files
    // are a mix of two packs: it is marked before the pack begins, so that neither a failure nor
    // a stop leaves it shown as ready; a successful application clears the mark.
    m_season.wasIncomplete = build.packIncomplete;
    if (!setPackIncomplete(build.id, true, QUuid::createUuid().toString(QUuid::WithoutBraces))) {
        seasonFail(QString());
        return true;
    }
    m_season.awaited = QString::number(build.id);
    m_switcher->installPack(build.id, build.name, m_season.packPath, seasonalPackEntries(build.id),
                            note.toJson(), gameDir());
    emit switchChanged();
    emit busyChanged();
    return true;
}

// ---------------------------------------------------------------- end

void LauncherBackend::seasonFinish()
{
    const int index = buildIndexOf(m_season.buildId);
    const QString name = index < 0 ? m_season.entry.name : m_store->customBuilds().at(index).name;
    const QString id = m_season.entry.id;
    m_season = SeasonalInstallState();
    setLaunching(false);
    m_seasonalCatalogDirty = true;
    emit seasonalCatalogChanged();
    emit seasonalInstallingChanged();
    tellOutcome(seasonalOperation(id), Localization::tr("seasonal.status.buildInstalled").arg(name), false);
    emit seasonalInstallFinished(id, name);
}

void LauncherBackend::seasonFail(const QString &reason)
{
    const int index = buildIndexOf(m_season.buildId);
    const QString name = index < 0 ? m_season.entry.name : m_store->customBuilds().at(index).name;
    const QString operation = seasonalOperation(m_season.entry.id);
    // While the journal is still applying this pack, the next start rolls it forward from the
    // zip: it goes only once no unfinished operation names the build.
    if (!m_season.packPath.isEmpty() && !BuildStore::journalNames(m_season.buildId))
        QFile::remove(m_season.packPath);
    m_season = SeasonalInstallState();
    setLaunching(false);
    emit seasonalInstallingChanged();
    tellOutcome(operation,
                reason.isEmpty() ? Localization::tr("seasonal.error.installAborted").arg(name)
                                 : Localization::tr("seasonal.error.installAbortedWhy").arg(name, reason),
                true);
}

void LauncherBackend::cancelSeasonalInstall()
{
    const SeasonStep step = m_season.step;
    const quint64 generation = m_season.generation;
    const QString awaited = m_season.awaited;
    // Whether the work the install waits for is still running after the cancel was asked for:
    // its own end then ends the install.
    bool stillRunning = false;
    switch (step) {
    case SeasonStep::Idle:
    case SeasonStep::Starting:
        return;
    case SeasonStep::Switching:
    case SeasonStep::ApplyingPack:
        emit launchError(Localization::tr("switch.error.cannotCancel"));
        return;
    case SeasonStep::InstallingJava:
        if (m_season.javaOwned) {
            m_javaInstaller->cancel();
            stillRunning = m_javaInstaller->isRunning();
        }
        break;
    case SeasonStep::InstallingGame:
        if (awaited == QLatin1String("loader")) {
            m_loaderInstaller->cancel();
            stillRunning = m_loaderInstaller->isBusy();
        } else {
            // Only this install's version: a download the user started goes on. The answer
            // of this very cancel is not waited for (the user knows why the install ends).
            m_season.awaited.clear();
            m_versionInstaller->cancelVersion(awaited);
            stillRunning = m_versionInstaller->currentVersionId() == awaited
                           || m_versionInstaller->isQueued(awaited);
            if (stillRunning && m_season.generation == generation)
                m_season.awaited = awaited;
        }
        break;
    case SeasonStep::DownloadingPack:
        m_packDownloader->cancel();
        stillRunning = m_packDownloader->isBusy();
        break;
    }
    // Nothing is left to answer (the catalogue was still being asked, or the work had already
    // gone without a word): the install ends here rather than wait for ever.
    if (!stillRunning && m_season.generation == generation && m_season.step == step)
        seasonFail(QString());
}

// ---------------------------------------------------------------- the pack downloader

void LauncherBackend::onPackDownloadStarted(const QString &label)
{
    emit downloadChanged();
    emit busyChanged();
    tellProgress(seasonalOperation(m_season.entry.id), Localization::tr("seasonal.progress.downloadingBuild").arg(label));
}

void LauncherBackend::onPackDownloadFinished(const QString &path)
{
    emit downloadChanged();
    emit busyChanged();
    if (m_season.step == SeasonStep::DownloadingPack && m_season.awaited == path)
        m_season.packPath = path;
    seasonWorkEnded(SeasonStep::DownloadingPack, path, true);
}

void LauncherBackend::onPackDownloadFailed(const QString &label, const QString &message)
{
    emit downloadChanged();
    emit busyChanged();
    tellCause(seasonalOperation(m_season.entry.id), Localization::tr("build.status.named").arg(label, message));
    // Only the seasonal install starts pack downloads, one at a time.
    seasonWorkEnded(SeasonStep::DownloadingPack, m_season.awaited, false);
}

void LauncherBackend::onPackDownloadCanceled(const QString &label)
{
    emit downloadChanged();
    emit busyChanged();
    tellProgress(seasonalOperation(m_season.entry.id), Localization::tr("seasonal.status.downloadCancelled").arg(label));
    seasonWorkEnded(SeasonStep::DownloadingPack, m_season.awaited, false);
}

// ---------------------------------------------------------------- the record of an applied pack

void LauncherBackend::clearMarksOfAppliedPacks()
{
    const QJsonObject index = BuildStore::loadIndex();
    const bool applying = index.value(QLatin1String(BuildStore::kState)).toString()
                          == QLatin1String(BuildStore::kStateApplying);
    bool changed = false;
    for (CustomBuild &build : m_store->customBuilds()) {
        if (!build.packIncomplete || build.packApplication.isEmpty()
            || (applying && index.value(QLatin1String("to")).toInt(-1) == build.id))
            continue;
        // The record is written only once every file of the pack is in place.
        const SeasonRecord record = seasonRecordOf(build.id);
        if (record.application != build.packApplication || record.seasonalId != build.seasonalId || record.revision <= 0)
            continue;
        build.packIncomplete = false;
        build.packApplication.clear();
        build.seasonalRevision = record.revision;
        changed = true;
    }
    if (changed)
        m_store->saveCustomBuilds(); // on failure memory holds it, and the next start finds it again
}

LauncherBackend::SeasonRecord LauncherBackend::seasonRecordOf(int buildId)
{
    QFile file(Paths::seasonFile(buildId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();
    SeasonRecord record;
    record.seasonalId = object.value(QStringLiteral("seasonalId")).toString();
    record.revision = object.value(QStringLiteral("revision")).toInt();
    record.application = object.value(QStringLiteral("application")).toString();
    for (const QJsonValue &value : object.value(QStringLiteral("entries")).toArray())
        record.entries.append(value.toString());
    return record;
}

QStringList LauncherBackend::seasonalPackEntries(int buildId) const { return seasonRecordOf(buildId).entries; }

bool LauncherBackend::recordSeasonalInstall(int buildId, const QJsonObject &note, const QStringList &entries)
{
    const PackNote pack = PackNote::fromJson(note);
    if (pack.seasonalId.isEmpty() || pack.revision <= 0)
        return true;
    const QString path = Paths::seasonFile(buildId);
    QJsonObject record{
        {QStringLiteral("entries"), QJsonArray::fromStringList(entries)},
        {QStringLiteral("installedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("revision"), pack.revision},
        {QStringLiteral("seasonalId"), pack.seasonalId},
        {QStringLiteral("sha256"), pack.sha256},
    };
    // The application whose mark this record lets go, should clearing the mark not be written.
    const int index = buildIndexOf(buildId);
    if (index >= 0 && m_store->customBuilds().at(index).packIncomplete)
        record.insert(QStringLiteral("application"), m_store->customBuilds().at(index).packApplication);
    QString why;
    const bool saved = QDir().mkpath(Paths::buildDir(buildId))
                       && writeFileAtomically(path, QJsonDocument(record).toJson(QJsonDocument::Indented), &why);
    if (!saved) {
        // The build works, but the next pack would not remove this one's files.
        const QString name = index < 0 ? pack.seasonalId : m_store->customBuilds().at(index).name;
        emit launchError(Localization::tr("seasonal.error.recordNotSaved").arg(name, native(path)));
    }
    bool stored = true;
    for (int i = 0; i < m_store->customBuilds().size(); ++i) {
        if (m_store->customBuilds().at(i).seasonalId == pack.seasonalId)
            stored = updateCustomBuild(i, {{QStringLiteral("seasonalId"), pack.seasonalId},
                                           {QStringLiteral("seasonalRevision"), pack.revision}})
                     && stored;
    }
    // The whole pack is in place: the build is fully installed again, even when the builds file
    // refuses to say so now (the mark stays cleared in memory, and the record lets it go at start).
    setPackIncomplete(buildId, false);
    return stored;
}
