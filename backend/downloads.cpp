// Mod-loader lists and installations toward the window, and the one download panel that shows
// whichever downloader is at work (version installer, loader installer, Java installer, pack
// downloader) with the cancel that stops it.
#include "backend/launcherbackend.h"

#include "builds/seasonalpackdownloader.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "java/javainstaller.h"
#include "loaders/loadermetadata.h"
#include "loaders/modloaderinstaller.h"
#include "loaders/modloaderversionservice.h"
#include "versions/versioninstaller.h"

#include <algorithm>

namespace {

// The downloader whose values the panel shows.
enum class Shown { Version, Loader, Java, Pack };

double fraction(qint64 done, qint64 total)
{
    if (total <= 0)
        return -1;
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

QString joinStatus(const QString &status, const QString &item)
{
    if (status.isEmpty())
        return item;
    if (item.isEmpty())
        return status;
    return QStringLiteral("%1 \u2014 %2").arg(status, item);
}

} // namespace

// ---------------------------------------------------------------- loader lists

QVariantList LauncherBackend::loaderVersions(const QString &loaderKey, const QString &gameVersion) const
{
    const std::optional<ModLoader> loader = loaderFromKey(loaderKey);
    if (!loader)
        return {};
    QVariantList items;
    for (const LoaderVersion &version : m_loaderVersions->versions(*loader, gameVersion)) {
        QString label = version.loaderVersion;
        if (version.recommended)
            label += Localization::tr("loader.label.recommended");
        else if (!version.stable)
            label += Localization::tr("loader.label.unstable");
        items.append(QVariantMap{{QStringLiteral("version"), version.loaderVersion},
                                 {QStringLiteral("label"), label},
                                 {QStringLiteral("recommended"), version.recommended},
                                 {QStringLiteral("stable"), version.stable}});
    }
    return items;
}

bool LauncherBackend::loaderVersionsLoading(const QString &loaderKey, const QString &gameVersion) const
{
    const std::optional<ModLoader> loader = loaderFromKey(loaderKey);
    return loader && m_loaderVersions->isRefreshing(*loader, gameVersion);
}

void LauncherBackend::refreshLoaderVersions(const QString &loaderKey, const QString &gameVersion, bool force)
{
    const std::optional<ModLoader> loader = loaderFromKey(loaderKey);
    if (!loader)
        return;
    m_loaderVersions->ensureVersions(*loader, gameVersion, [this, loaderKey, gameVersion](bool ok, const QString &message) {
        if (!ok && !message.isEmpty())
            emit launchError(message);
        emit loaderVersionsChanged(loaderKey, gameVersion);
    }, force);
}

// ---------------------------------------------------------------- the download panel

namespace {

Shown shownDownloader(const VersionInstaller *versions, const ModLoaderInstaller *loader,
                      const JavaInstaller *java, const SeasonalPackDownloader *pack)
{
    if (versions->isBusy())
        return Shown::Version;
    if (loader->isBusy())
        return Shown::Loader;
    if (java->isRunning())
        return Shown::Java;
    if (pack->isBusy())
        return Shown::Pack;
    return Shown::Version;
}

} // namespace

bool LauncherBackend::downloading() const
{
    return m_versionInstaller->isBusy() || m_loaderInstaller->isBusy() || m_javaInstaller->isRunning()
           || m_packDownloader->isBusy();
}

double LauncherBackend::downloadProgress() const
{
    double shown = -1;
    switch (shownDownloader(m_versionInstaller, m_loaderInstaller, m_javaInstaller, m_packDownloader)) {
    case Shown::Version:
        shown = fraction(m_versionInstaller->bytesDone(), m_versionInstaller->bytesTotal());
        break;
    case Shown::Loader:
        // The panel draws a fraction of 0 to 1; an installer that receives more than it was
        // told must not overflow the bar.
        shown = fraction(m_loaderInstaller->bytesReceived(), m_loaderInstaller->bytesTotal());
        break;
    case Shown::Java:
        shown = m_javaInstaller->totalBytes() > 0
                    ? fraction(m_javaInstaller->receivedBytes(), m_javaInstaller->totalBytes())
                    : fraction(m_javaInstaller->doneFiles(), m_javaInstaller->totalFiles());
        break;
    case Shown::Pack:
        shown = fraction(m_packDownloader->bytesReceived(), m_packDownloader->bytesTotal());
        break;
    }
    // Every byte counted is in while the downloader still works (a file of unknown size still
    // coming, the loader's installer running): what is left cannot be measured, and a full bar
    // with "100%" would say the work is done.
    if (shown >= 1.0 && downloading())
        return -1;
    return shown;
}

QString LauncherBackend::downloadVersion() const
{
    if (m_loaderInstaller->isBusy()) {
        // While it has its game version fetched, the files coming are that version's, named as
        // a plain version download names them; its own steps carry the loader's name.
        const QString gameVersion = m_loaderRequest.gameVersion;
        if (!gameVersion.isEmpty() && m_versionInstaller->isBusy() && m_versionInstaller->currentVersionId() == gameVersion)
            return gameVersion;
        return m_loaderInstaller->label();
    }
    if (m_versionInstaller->isBusy())
        return m_versionInstaller->currentVersionId();
    if (m_javaInstaller->isRunning())
        return m_javaInstaller->label();
    if (m_packDownloader->isBusy())
        return m_packDownloader->label();
    return m_versionInstaller->currentVersionId();
}

QString LauncherBackend::downloadStatus() const
{
    switch (shownDownloader(m_versionInstaller, m_loaderInstaller, m_javaInstaller, m_packDownloader)) {
    case Shown::Version:
        return joinStatus(m_versionInstaller->statusText(), m_versionInstaller->currentFile());
    case Shown::Loader:
        return joinStatus(m_loaderInstaller->statusText(), m_loaderInstaller->currentFile());
    case Shown::Java:
        return joinStatus(m_javaInstaller->statusText(), m_javaInstaller->currentFile());
    case Shown::Pack:
        return joinStatus(m_packDownloader->statusText(), m_packDownloader->currentFile());
    }
    return QString();
}

qint64 LauncherBackend::downloadBytesDone() const
{
    switch (shownDownloader(m_versionInstaller, m_loaderInstaller, m_javaInstaller, m_packDownloader)) {
    case Shown::Version: return m_versionInstaller->bytesDone();
    case Shown::Loader: return m_loaderInstaller->bytesReceived();
    case Shown::Java: return m_javaInstaller->receivedBytes();
    case Shown::Pack: return m_packDownloader->bytesReceived();
    }
    return 0;
}

qint64 LauncherBackend::downloadBytesTotal() const
{
    switch (shownDownloader(m_versionInstaller, m_loaderInstaller, m_javaInstaller, m_packDownloader)) {
    case Shown::Version: return m_versionInstaller->bytesTotal();
    case Shown::Loader: return m_loaderInstaller->bytesTotal();
    case Shown::Java: return m_javaInstaller->totalBytes();
    case Shown::Pack: return m_packDownloader->bytesTotal();
    }
    return 0;
}

void LauncherBackend::cancelDownload()
{
    // Its own order: a loader installation cancels the version download it waits for itself.
    if (m_loaderInstaller->isBusy())
        m_loaderInstaller->cancel();
    else if (m_versionInstaller->isBusy())
        m_versionInstaller->cancel();
    else if (m_javaInstaller->isRunning())
        m_javaInstaller->cancel();
    else
        m_packDownloader->cancel();
}

// ---------------------------------------------------------------- the loader installer

void LauncherBackend::onLoaderInstallStarted(const QString &label)
{
    emit busyChanged();
    emit downloadChanged();
    // Named by the build it installs for: a later install for the same build replaces its lines.
    tellProgress(loaderOperation(m_loaderRequest.buildId), Localization::tr("loader.progress.installingShort").arg(label));
}

void LauncherBackend::endLoaderInstall()
{
    invalidateCatalog();
    emit installedVersionsChanged();
    emit busyChanged();
    emit downloadChanged();
}

void LauncherBackend::onLoaderInstallFinished(const QString &loaderKey, const QString &gameVersion,
                                              const QString &loaderVersion, const QString &producedVersionId)
{
    const LoaderRequest request = std::exchange(m_loaderRequest, LoaderRequest());
    const bool answersRequest = request.loaderKey == loaderKey && request.gameVersion == gameVersion.trimmed()
                                && request.loaderVersion == loaderVersion.trimmed();
    const int index = answersRequest ? buildIndexOf(request.buildId) : -1;
    if (index >= 0) {
        const CustomBuild &build = m_store->customBuilds().at(index);
        // The build stays editable during the installation: when its game version or loader
        // changed meanwhile, the produced version is not the one it now asks for.
        if (build.loader == loaderKey && build.minecraftVersion.trimmed() == gameVersion.trimmed()
            && build.loaderVersion.trimmed() == loaderVersion.trimmed()) {
            updateCustomBuild(index, {{QStringLiteral("loader"), loaderKey},
                                      {QStringLiteral("loaderVersion"), loaderVersion},
                                      {QStringLiteral("resolvedVersionId"), producedVersionId}});
        }
    }
    endLoaderInstall();
    tellOutcome(loaderOperation(request.buildId), Localization::tr("loader.status.done").arg(producedVersionId, gameVersion), false);
    if (answersRequest && request.seasonGeneration != 0 && request.seasonGeneration == m_season.generation)
        seasonWorkEnded(SeasonStep::InstallingGame, QStringLiteral("loader"), true);
}

void LauncherBackend::onLoaderInstallFailed(const QString &label, const QString &message)
{
    const LoaderRequest request = std::exchange(m_loaderRequest, LoaderRequest());
    endLoaderInstall();
    tellOutcome(loaderOperation(request.buildId),
                forLoaderBuild(request.buildId, Localization::tr("common.status.pair").arg(label, message)), true);
    if (request.seasonGeneration != 0 && request.seasonGeneration == m_season.generation)
        seasonWorkEnded(SeasonStep::InstallingGame, QStringLiteral("loader"), false);
}

void LauncherBackend::onLoaderInstallCanceled(const QString &label)
{
    const LoaderRequest request = std::exchange(m_loaderRequest, LoaderRequest());
    endLoaderInstall();
    tellOutcome(loaderOperation(request.buildId), Localization::tr("loader.status.installCancelled").arg(label), false);
    if (request.seasonGeneration != 0 && request.seasonGeneration == m_season.generation)
        seasonWorkEnded(SeasonStep::InstallingGame, QStringLiteral("loader"), false);
}
