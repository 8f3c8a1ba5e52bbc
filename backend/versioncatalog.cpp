// Game versions toward the window: the merged catalogue of published and installed versions,
// installing and removing versions, and the version installer's answers.
#include "backend/launcherbackend.h"

#include "builds/buildswitcher.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "loaders/modloaderinstaller.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versioninstaller.h"
#include "versions/versionmanifestservice.h"

#include <QSet>

#include <algorithm>

namespace {

// Builds one catalogue row. The category is the type when it is one of the four known kinds, and
// "other" otherwise, including the empty type of versions that exist only on disk. The search text
// is "id type" lowercased, e.g. "1.20.1 release", or "1.20.1 " with an empty type.
QVariantMap versionCatalogItem(const QString &id, const QString &type, bool installed)
{
    static const QStringList categories{QStringLiteral("release"), QStringLiteral("snapshot"),
                                        QStringLiteral("old_beta"), QStringLiteral("old_alpha")};
    return QVariantMap{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), type},
        {QStringLiteral("category"), categories.contains(type) ? type : QStringLiteral("other")},
        {QStringLiteral("label"), id},
        {QStringLiteral("installed"), installed},
        {QStringLiteral("search"), (id + QLatin1Char(' ') + type).toLower()},
    };
}

} // namespace

// Built lazily: rebuilt only after invalidateCatalog has set the dirty flag, otherwise the cached
// list is returned.
QVariantList LauncherBackend::versionCatalog()
{
    if (m_versionCatalogDirty)
        rebuildCatalog();
    return m_versionCatalog;
}

bool LauncherBackend::catalogLoading() const { return m_manifest->isRefreshing(); }

// Keeps the ids whose description is in the folder and that also pass versionInstalled, the same
// rule rebuildCatalog uses for its installed marks.
QStringList LauncherBackend::installedVersions() const
{
    const QString dir = gameDir();
    QStringList installed = installedVersionIds(dir);
    installed.removeIf([&dir](const QString &id) { return !versionInstalled(dir, id); });
    return installed;
}

// Marks the cache stale and signals, so the next call to versionCatalog rebuilds it.
void LauncherBackend::invalidateCatalog()
{
    m_versionCatalogDirty = true;
    emit versionCatalogChanged();
}

// Published versions come first in manifest order. They are followed by versions found only on
// disk, sorted by id and with an empty type.
void LauncherBackend::rebuildCatalog()
{
    m_versionCatalog.clear();
    const QList<VersionManifestEntry> entries = m_manifest->versions();
    // Every version with a description in the folder is listed; it is marked installed by the
    // rule Play and the builds dialog use, so a download or loader installation cut short
    // (a description without its files) is not.
    const QString dir = gameDir();
    const QStringList onDisk = installedVersionIds(dir);
    // Computed once per rebuild so each row needs only a set lookup.
    QSet<QString> installed;
    for (const QString &id : onDisk) {
        if (versionInstalled(dir, id))
            installed.insert(id);
    }
    // Records the published ids so the on-disk pass below does not list them twice.
    QSet<QString> listed;
    for (const VersionManifestEntry &entry : entries) {
        listed.insert(entry.id);
        m_versionCatalog.append(versionCatalogItem(entry.id, entry.type, installed.contains(entry.id)));
    }
    QStringList rest;
    for (const QString &id : onDisk) {
        if (!listed.contains(id))
            rest.append(id);
    }
    std::sort(rest.begin(), rest.end());
    for (const QString &id : rest)
        m_versionCatalog.append(versionCatalogItem(id, QString(), installed.contains(id)));
    m_versionCatalogDirty = false;
}

// The cache is invalidated at once, before the refresh answers. A failure is reported through
// launchError only when it carries a message; an empty-message failure stays silent.
void LauncherBackend::refreshVersionCatalog(bool force)
{
    invalidateCatalog();
    m_manifest->refresh([this](bool ok, const QString &message) {
        if (!ok && !message.isEmpty())
            emit launchError(message);
    }, force);
}

bool LauncherBackend::isVersionInstalled(const QString &versionId) const
{
    if (versionId.trimmed().isEmpty())
        return false;
    const QString dir = gameDir();
    // A version counts only when its description is listed in the folder and its files pass
    // versionInstalled.
    return installedVersionIds(dir).contains(versionId) && versionInstalled(dir, versionId);
}

void LauncherBackend::installVersion(const QString &versionId)
{
    const QString id = versionId.trimmed();
    // Empty ids, the version downloading now, and ids already queued are ignored, so repeated
    // requests never queue one version twice.
    if (id.isEmpty() || id == m_versionInstaller->currentVersionId() || m_versionInstaller->isQueued(id))
        return;
    if (refused(gameDirWriteRefusal()))
        return;
    m_versionInstaller->install(gameDir(), id);
}

// Lists the custom builds that use this id. A build with both version fields empty is matched by
// its name instead. sizeMb rounds up whole MiB: 0 bytes gives 0, 1 byte gives 1, 1048576 gives 1,
// and 1048577 gives 2.
QVariantMap LauncherBackend::versionRemovalInfo(const QString &versionId) const
{
    const QString id = versionId.trimmed();
    if (id.isEmpty())
        return {};
    const QString dir = gameDir();
    QStringList builds;
    for (const CustomBuild &build : m_store->customBuilds()) {
        const bool unnamed = build.minecraftVersion.isEmpty() && build.resolvedVersionId.isEmpty();
        if (id == build.minecraftVersion || id == build.resolvedVersionId || (unnamed && id == build.name))
            builds.append(build.name);
    }
    const qint64 bytes = versionDirSize(dir, id);
    return QVariantMap{
        {QStringLiteral("id"), id},
        {QStringLiteral("installed"), isVersionInstalled(id)},
        {QStringLiteral("sizeMb"), int((bytes + 1048575) / 1048576)},
        {QStringLiteral("dependents"), versionDependents(dir, id)},
        {QStringLiteral("builds"), builds},
    };
}

void LauncherBackend::removeVersion(const QString &versionId)
{
    const QString id = versionId.trimmed();
    if (id.isEmpty())
        return;
    // Checks run in order: download or queue, busy game files, running game, then the
    // untrusted-folder refusal. Only the first check that fails reports an error.
    if (id == m_versionInstaller->currentVersionId() || m_versionInstaller->isQueued(id)) {
        emit launchError(Localization::tr("version.error.currentlyDownloading"));
        return;
    }
    if (gameFilesBusy()) {
        emit launchError(Localization::tr("common.error.busyOperation"));
        return;
    }
    if (m_gameLauncher->isRunning()) {
        emit launchError(Localization::tr("common.error.closeGameFirst"));
        return;
    }
    // Without the settings the folder may not be the user's: nothing is deleted there.
    if (refused(untrustedGameDirRefusal()))
        return;
    QString error;
    if (!removeInstalledVersion(gameDir(), id, &error)) {
        // Failure and success both report under the key "remove-version:<id>".
        tellOutcome(QStringLiteral("remove-version:") + id, Localization::tr("version.error.removeFailed").arg(error), true);
        return;
    }
    invalidateCatalog();
    emit installedVersionsChanged();
    tellOutcome(QStringLiteral("remove-version:") + id, Localization::tr("version.status.removed").arg(id), false);
}

// ---------------------------------------------------------------- the version installer

void LauncherBackend::onVersionInstallStarted(const QString &versionId)
{
    // Progress uses the key "version:<id>", the same key the finished, failed and cancelled
    // outcomes use for this version.
    emit downloadChanged();
    emit busyChanged();
    tellProgress(QStringLiteral("version:") + versionId, Localization::tr("version.progress.downloading").arg(versionId));
}

void LauncherBackend::onVersionInstallFinished(const QString &versionId)
{
    // Finish, failure and cancel all invalidate the catalogue and emit the same signals, so the
    // installed marks are read again from the folder.
    invalidateCatalog();
    emit installedVersionsChanged();
    emit downloadChanged();
    emit busyChanged();
    tellOutcome(QStringLiteral("version:") + versionId, Localization::tr("version.status.downloaded").arg(versionId), false);
}

void LauncherBackend::onVersionInstallFailed(const QString &versionId, const QString &message)
{
    invalidateCatalog();
    emit installedVersionsChanged();
    emit downloadChanged();
    emit busyChanged();
    tellOutcome(QStringLiteral("version:") + versionId, Localization::tr("version.error.downloadFailed").arg(versionId, message), true);
}

void LauncherBackend::onVersionInstallCanceled(const QString &versionId)
{
    invalidateCatalog();
    emit installedVersionsChanged();
    emit downloadChanged();
    emit busyChanged();
    // A loader installation cancelled with its base version reports that once, as its own.
    if (m_loaderInstaller->isBusy())
        return;
    tellOutcome(QStringLiteral("version:") + versionId, Localization::tr("version.status.downloadCancelled").arg(versionId), false);
}
