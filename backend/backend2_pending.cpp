// Placeholders for the build, seasonal, catalogue and download operations, so the library
// links while those operations are being written; each moves to its own file when it is built.
#include "backend/launcherbackend.h"

void LauncherBackend::addCustomBuild(const QString &, const QString &, const QString &) {}
void LauncherBackend::updateCustomBuild(int, const QVariantMap &) {}
QVariantMap LauncherBackend::customBuildAt(int) const { return {}; }
QVariantMap LauncherBackend::customBuildRemovalInfo(int) const { return {}; }
void LauncherBackend::removeCustomBuild(int) {}
void LauncherBackend::installCustomBuild(int) {}
void LauncherBackend::refreshVersionCatalog(bool) {}
bool LauncherBackend::isVersionInstalled(const QString &) const { return false; }
void LauncherBackend::installVersion(const QString &) {}
QVariantMap LauncherBackend::versionRemovalInfo(const QString &) const { return {}; }
void LauncherBackend::removeVersion(const QString &) {}
void LauncherBackend::cancelDownload() {}
QVariantList LauncherBackend::loaderVersions(const QString &, const QString &) const { return {}; }
void LauncherBackend::refreshLoaderVersions(const QString &, const QString &, bool) {}
bool LauncherBackend::loaderVersionsLoading(const QString &, const QString &) const { return false; }
void LauncherBackend::installLoaderForBuild(int) {}
QStringList LauncherBackend::detectedJava() const { return {}; }
void LauncherBackend::refreshJavaCatalog(bool) {}
void LauncherBackend::installJavaRuntime(const QString &) {}
void LauncherBackend::removeJavaRuntime(const QString &) {}
QVariantMap LauncherBackend::javaRuntimeInfo(const QString &) const { return {}; }
int LauncherBackend::requiredJavaMajor(int) const { return 0; }
void LauncherBackend::refreshSeasonalCatalog(bool) {}
void LauncherBackend::installSeasonalBuild(const QString &) {}
void LauncherBackend::cancelSeasonalInstall() {}

QStringList LauncherBackend::customBuildNames() const { return {}; }
int LauncherBackend::activeBuildIndex() const { return -1; }
void LauncherBackend::setActiveBuildIndex(int) {}
QString LauncherBackend::activeBuildName() const { return {}; }
QStringList LauncherBackend::installedVersions() const { return {}; }
bool LauncherBackend::switching() const { return false; }
double LauncherBackend::switchProgress() const { return -1; }
QString LauncherBackend::switchStage() const { return {}; }
QString LauncherBackend::switchStatus() const { return {}; }
QVariantList LauncherBackend::versionCatalog() { return {}; }
bool LauncherBackend::catalogLoading() const { return false; }
QVariantList LauncherBackend::javaCatalog() { return {}; }
bool LauncherBackend::javaCatalogLoading() const { return false; }
QVariantList LauncherBackend::seasonalCatalog() { return {}; }
bool LauncherBackend::seasonalCatalogLoading() const { return false; }
QString LauncherBackend::seasonalCatalogError() const { return {}; }
bool LauncherBackend::seasonalInstalling() const { return false; }
bool LauncherBackend::downloading() const { return false; }
double LauncherBackend::downloadProgress() const { return -1; }
QString LauncherBackend::downloadVersion() const { return {}; }
QString LauncherBackend::downloadStatus() const { return {}; }
qint64 LauncherBackend::downloadBytesDone() const { return 0; }
qint64 LauncherBackend::downloadBytesTotal() const { return 0; }

void LauncherBackend::maybeInstallVersion(const QString &) {}
QString LauncherBackend::seasonalBaseUrl() const { return {}; }
void LauncherBackend::invalidateCatalog() {}
void LauncherBackend::invalidateJavaCatalog() {}
void LauncherBackend::invalidateSeasonalCatalog() {}
void LauncherBackend::rebuildSeasonalCatalog() {}
void LauncherBackend::onJavaInstallStarted(const QString &) {}
void LauncherBackend::onJavaInstallFinished(const QString &, const QString &) {}
void LauncherBackend::onJavaInstallFailed(const QString &, const QString &) {}
void LauncherBackend::onJavaInstallCanceled(const QString &) {}
void LauncherBackend::onVersionInstallStarted(const QString &) {}
void LauncherBackend::onVersionInstallFinished(const QString &) {}
void LauncherBackend::onVersionInstallFailed(const QString &, const QString &) {}
void LauncherBackend::onVersionInstallCanceled(const QString &) {}
void LauncherBackend::onSwitchProgress() {}
void LauncherBackend::onSwitchFinished(int) {}
void LauncherBackend::onSwitchFailed(int, const QString &, bool) {}
void LauncherBackend::onLoaderInstallStarted(const QString &) {}
void LauncherBackend::onLoaderInstallFinished(const QString &, const QString &, const QString &,
                                              const QString &) {}
void LauncherBackend::onLoaderInstallFailed(const QString &, const QString &) {}
void LauncherBackend::onLoaderInstallCanceled(const QString &) {}
void LauncherBackend::onPackDownloadStarted(const QString &) {}
void LauncherBackend::onPackDownloadFinished(const QString &) {}
void LauncherBackend::onPackDownloadFailed(const QString &, const QString &) {}
void LauncherBackend::onPackDownloadCanceled(const QString &) {}
void LauncherBackend::seasonAdvance() {}
bool LauncherBackend::seasonBeginSwitch(int) { return false; }
bool LauncherBackend::seasonBeginInstall(int) { return false; }
bool LauncherBackend::seasonBeginDownload(int) { return false; }
bool LauncherBackend::seasonBeginApply(int) { return false; }
void LauncherBackend::seasonFinish() {}
void LauncherBackend::seasonFail(const QString &) {}
void LauncherBackend::recordSeasonalInstall(int, const QJsonObject &, const QStringList &) {}
QStringList LauncherBackend::seasonalPackEntries(int) const { return {}; }
