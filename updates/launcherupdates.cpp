/*
 * Keeps one release catalogue per channel and installs a chosen release from it. refresh() marks
 * the channel "loading" and walks the repository's release API page by page. Each reply appends
 * its parsed items to a list carried in the next request's capture, until an empty page arrives.
 * The list is then sorted newest first and stored as "ready"; for the release channel, the newest
 * downloadable release above the running version becomes latest. install() downloads that
 * release's setup program into a fresh temporary folder through m_transfers, and endDownload()
 * either starts it and quits or clears the download state.
 */
#include "updates/launcherupdates.h"

#include "core/network.h"
#include "core/transfer.h"
#include "core/platform.h"
#include "core/savefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString kReleaseChannel = QStringLiteral("release");
const QString kRcChannel = QStringLiteral("rc");
// Used both as the catalogue request timeout and in the transfer policy of the setup download: 30
// seconds.
constexpr int kTimeoutMs = 30000;
// Compared against catalogue versions to pick latest, so it must follow the same "x.y.z" or
// "x.y.z-rcN" form.
const QString kRunningVersion = QStringLiteral(QUILLMARSH_VERSION);

// The whole tag must match: the version it carries names the setup file on disk.
const QRegularExpression &tagPattern()
{
    // Anchored, so "v1.4.0-rc2" matches with capture 1 "1.4.0" and capture 2 "-rc2", while
    // "1.4.0", "v1.4" and "v1.4.0-beta" do not.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("v([0-9]+\\.[0-9]+\\.[0-9]+)(-rc[0-9]+)?")));
    return pattern;
}

QString setupFileName(const QString &version)
{
    // For example, "1.4.0-rc2" gives "Quillmarsh-1.4.0-rc2-win64-setup.exe".
    return QStringLiteral("Quillmarsh-") + version + QStringLiteral("-win64-setup.exe");
}

} // namespace

LauncherUpdates::LauncherUpdates(QObject *parent)
    : QObject(parent),
      m_transfers(new Transfers(TransferPolicy::oneTry(1, kTimeoutMs), this)),
      m_endpoints(Endpoints::active())
{
    // The setup's progress: what arrived of the listed size.
    connect(m_transfers, &Transfers::progressed, this, [this]() {
        // Bytes arriving while no install is under way are ignored. The total is the size from the
        // catalogue, not anything the server reports.
        if (!m_downloadPath.isEmpty())
            onDownloadProgress(m_transfers->bytesInFlight(), m_expectedSize);
    });
}

LauncherUpdates::~LauncherUpdates()
{
    // The network manager is a member and goes before QObject's own clean-up, so its replies
    // must stop calling back into this object first.
    m_transfers->cancelAll();
    // Catalogue replies still pending are children of m_network; each is cut off from this object
    // only, so no finished handler capturing this can run afterwards.
    const auto replies = m_network.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        disconnect(reply, nullptr, this, nullptr);
    // Removes any download folder with its partial file once the transfer has been cancelled.
    m_tempDir.reset();
}

QString LauncherUpdates::releaseHostBase() const
{
    return m_endpoints.releaseRepository
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

QString LauncherUpdates::repositoryBase() const
{
    // The web base of the repository, from which expected download URLs and changelog links are
    // built.
    return releaseHostBase() + QStringLiteral("/corvane/Quillmarsh");
}

std::pair<QVersionNumber, int> LauncherUpdates::parseReleaseVersion(const QString &version)
{
    qsizetype suffix = 0;
    // suffix is set to the index just past the number. For "1.4.0-rc12" that is 5; skipping the
    // three characters of "-rc" leaves the digits "12". For "1.4.0" the loop starts past the end
    // and rc stays 0. Accumulation stops once rc reaches 100000000, so the next step cannot
    // overflow an int.
    const QVersionNumber number = QVersionNumber::fromString(version, &suffix);
    int rc = 0;
    for (qsizetype i = suffix + 3; i < version.size() && version.at(i).isDigit() && rc < 100000000; ++i)
        rc = rc * 10 + version.at(i).digitValue();
    return {number, rc};
}

bool LauncherUpdates::compareReleaseVersions(const QString &a, const QString &b)
{
    const auto left = parseReleaseVersion(a);
    const auto right = parseReleaseVersion(b);
    const int order = QVersionNumber::compare(left.first, right.first);
    // Strictly newer: the number decides, and only equal numbers fall back to the rc number. As
    // the sort predicate this puts the newest first.
    return order > 0 || (order == 0 && left.second > right.second);
}

void LauncherUpdates::refresh(const QString &channel)
{
    // Any other channel name is ignored without a state change.
    if (channel != kReleaseChannel && channel != kRcChannel)
        return;
    // A second refresh while one is loading is dropped, so at most one page chain runs per
    // channel.
    if (m_states.value(channel).toString() == QLatin1String("loading"))
        return;
    m_states.insert(channel, QStringLiteral("loading"));
    // Emitted before the first request so the window shows "loading" at once.
    emit catalogChanged();
    fetchReleasesPage(channel, 1, {});
}

void LauncherUpdates::fetchReleasesPage(const QString &channel, int page, const QVariantList &collected)
{
    QUrl url(releaseHostBase() + QStringLiteral("/api/v1/repos/corvane/Quillmarsh/releases"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("draft"), QStringLiteral("false"));
    // The server is asked to filter, but parseReleasesPage checks the draft and prerelease flags
    // again on every item.
    query.addQueryItem(QStringLiteral("pre-release"),
                       channel == kRcChannel ? QStringLiteral("true") : QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    url.setQuery(query);

    QNetworkReply *reply =
        m_network.get(Net::request(url, kTimeoutMs, QNetworkRequest::SameOriginRedirectPolicy));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, channel, page, collected] { onReleasesReply(reply, channel, page, collected); });
}

QVariantList LauncherUpdates::parseReleasesPage(const QJsonArray &releases, bool rcChannel,
                                              const QString &repository)
{
    QVariantList page;
    for (const QJsonValue &value : releases) {
        const QJsonObject release = value.toObject();
        const QString tag = release.value(QLatin1String("tag_name")).toString();
        const QRegularExpressionMatch match = tagPattern().match(tag);
        // The whole tag must match; other tags are skipped without an entry.
        if (!match.hasMatch())
            continue;
        if (release.value(QLatin1String("draft")).toBool(false))
            continue;
        // A release's prerelease flag must equal the channel.
        if (release.value(QLatin1String("prerelease")).toBool(false) != rcChannel)
            continue;
        // The "-rcN" suffix must also agree: the rc channel needs one, the release channel none. A
        // prerelease tagged "v1.4.0" is in neither list.
        if (match.captured(2).isEmpty() == rcChannel)
            continue;

        // Drops the leading "v".
        const QString version = tag.mid(1);
        const QString fileName = setupFileName(version);
        // For tag "v1.4.0" this is
        // <repository>/releases/download/v1.4.0/Quillmarsh-1.4.0-win64-setup.exe. An asset counts
        // only when both its name and its download URL equal these.
        const QString expectedUrl = repository + QStringLiteral("/releases/download/") + tag + u'/' + fileName;
        bool matched = false;
        qint64 size = 0;
        const QJsonArray assets = release.value(QLatin1String("assets")).toArray();
        for (const QJsonValue &assetValue : assets) {
            const QJsonObject asset = assetValue.toObject();
            if (asset.value(QLatin1String("name")).toString() == fileName
                && asset.value(QLatin1String("browser_download_url")).toString() == expectedUrl) {
                matched = true;
                // A missing size reads as 0.
                size = asset.value(QLatin1String("size")).toInteger(0);
                break;
            }
        }

        QVariantMap item;
        item.insert(QStringLiteral("version"), version);
        item.insert(QStringLiteral("date"),
                    QDateTime::fromString(release.value(QLatin1String("published_at")).toString(), Qt::ISODate));
        item.insert(QStringLiteral("changelog"), repository + QStringLiteral("/src/tag/") + tag + QStringLiteral("/CHANGELOG.md"));
        // Items without a matching asset, or whose size is under 1, are still listed but with an
        // empty download, which install() refuses.
        item.insert(QStringLiteral("download"), matched && size >= 1 ? expectedUrl : QString());
        item.insert(QStringLiteral("size"), matched ? size : qint64(0));
        page.append(item);
    }
    return page;
}

void LauncherUpdates::failCatalog(const QString &channel, const QString &reason)
{
    // The reason goes only to the log; the window sees the "error" state.
    qWarning().noquote() << "Quillmarsh release catalog:" << reason;
    m_states.insert(channel, QStringLiteral("error"));
    emit catalogChanged();
}

void LauncherUpdates::onReleasesReply(QNetworkReply *reply, const QString &channel, int page,
                                      QVariantList collected)
{
    // Deleted on return to the event loop, so reading it below is still fine.
    reply->deleteLater();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (reply->error() != QNetworkReply::NoError || !document.isArray()) {
        failCatalog(channel, reply->errorString());
        return;
    }

    const QJsonArray releases = document.array();
    // Items are collected from every non-empty page before deciding whether to continue.
    collected.append(parseReleasesPage(releases, channel == kRcChannel, repositoryBase()));

    // A non-empty page may have a successor, so the chain ends only on the first empty page; a
    // full catalogue costs one extra request.
    if (!releases.isEmpty()) {
        // A non-empty page 100 fails the refresh instead of asking for page 101, and the pages
        // collected so far are dropped.
        if (page >= kMaxReleasePages) {
            failCatalog(channel, QStringLiteral("more than %1 pages of releases").arg(kMaxReleasePages));
            return;
        }
        fetchReleasesPage(channel, page + 1, collected);
        return;
    }

    // stable_sort keeps the server's order among equal versions.
    std::stable_sort(collected.begin(), collected.end(), [](const QVariant &a, const QVariant &b) {
        return compareReleaseVersions(a.toMap().value(QStringLiteral("version")).toString(),
                                      b.toMap().value(QStringLiteral("version")).toString());
    });

    // latest is computed for the release channel only. It is the first sorted item that has a
    // download and is newer than the running version, or empty when there is none.
    if (channel == kReleaseChannel) {
        m_latest.clear();
        for (const QVariant &value : std::as_const(collected)) {
            const QVariantMap item = value.toMap();
            const QString version = item.value(QStringLiteral("version")).toString();
            if (!item.value(QStringLiteral("download")).toString().isEmpty()
                && compareReleaseVersions(version, kRunningVersion)) {
                m_latest = version;
                break;
            }
        }
    }
    // The catalogue is replaced only on success; after a failure the previous list stays, with
    // state "error".
    m_catalogs.insert(channel, collected);
    m_states.insert(channel, QStringLiteral("ready"));
    emit catalogChanged();
}

bool LauncherUpdates::canStartInstaller() const
{
    // An injected starter always counts as able to start the setup.
    return m_starter ? true : Platform::canStartSetupProgram();
}

void LauncherUpdates::install(const QString &channel, const QString &version)
{
    // Only one download at a time.
    if (!m_downloadPath.isEmpty())
        return;
    // Nothing is downloaded that could not be started afterwards.
    if (!canStartInstaller()) {
        emit installationFailed();
        return;
    }

    QString url;
    qint64 size = 0;
    // Only versions from a completed refresh can be installed. An unknown version, or one with an
    // empty download, fails at once.
    const QVariantList items = m_catalogs.value(channel).toList();
    for (const QVariant &value : items) {
        const QVariantMap item = value.toMap();
        if (item.value(QStringLiteral("version")).toString() == version) {
            url = item.value(QStringLiteral("download")).toString();
            size = item.value(QStringLiteral("size")).toLongLong();
            break;
        }
    }
    if (url.isEmpty()) {
        emit installationFailed();
        return;
    }

    // Any folder left from an earlier attempt is removed before a new one is made.
    m_tempDir.reset();
    // QTemporaryDir replaces XXXXXX with random characters, giving a new folder under the system
    // temp path for each install.
    m_tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u'/' + QCoreApplication::applicationName()
                                                + QStringLiteral("-XXXXXX"));
    if (!m_tempDir->isValid()) {
        qWarning().noquote() << "Quillmarsh update:" << m_tempDir->errorString();
        m_tempDir.reset();
        emit installationFailed();
        return;
    }

    // The file name comes from the listed version, which passed the tag rule, never from
    // the server's URL or headers. Exactly the listed size is taken: a longer body is stopped
    // as soon as it passes it.
    const QString downloadPath = m_tempDir->filePath(setupFileName(version));
    QString why;
    // When the file cannot be created there, the reason is logged and the folder is removed before
    // failing.
    if (!canCreateBeside(downloadPath, &why)) {
        qWarning().noquote() << "Quillmarsh update:" << why;
        m_tempDir.reset();
        emit installationFailed();
        return;
    }
    // From here installing() is true and the progress handler starts passing bytes on.
    m_downloadPath = downloadPath;
    m_expectedSize = size;
    TransferJob job;
    job.url = QUrl(url);
    job.target = m_downloadPath;
    job.check.size = size;
    job.attempts = 1;
    job.sameOriginOnly = true;
    // Clears the flag left by an earlier cancelled download.
    m_cancelled = false;
    m_transfers->start(job, [this](const TransferOutcome &outcome) {
        // On success, progress is forced to 1.0 before the setup is started. A size mismatch is
        // tested before Failed so that it gets its own message.
        if (outcome.result == TransferOutcome::Done) {
            onDownloadProgress(m_expectedSize, m_expectedSize);
            endDownload(true, QString());
        }
        else if (outcome.mismatch)
            endDownload(false, QStringLiteral("the download is not of the listed size"));
        else if (outcome.result == TransferOutcome::Failed)
            endDownload(false, outcome.reason);
        else
            endDownload(false, QStringLiteral("failed to write installer"));
    });
    // Tells the window the download has begun.
    emit installationChanged();
}

void LauncherUpdates::cancelDownload()
{
    // A no-op when idle or already cancelling.
    if (m_downloadPath.isEmpty() || m_cancelled)
        return;
    // Set before the transfer is cancelled, so endDownload reports no failure for this ending.
    m_cancelled = true;
    m_transfers->cancelAll(); // ends at once, its file with it
    endDownload(false, QString());
}

void LauncherUpdates::onDownloadProgress(qint64 received, qint64 total)
{
    // No known total gives -1, meaning indeterminate; 3 MB of 12 MB gives 0.25. The clamp holds
    // extra bytes at 1.0, and an unchanged value emits nothing.
    const double value = total <= 0 ? -1.0 : std::clamp(double(received) / double(total), 0.0, 1.0);
    if (value == m_downloadProgress)
        return;
    m_downloadProgress = value;
    emit downloadProgressChanged();
}

void LauncherUpdates::endDownload(bool transferOk, const QString &transferError)
{
    // Clearing the path first makes installing() false and stops the progress handler before
    // anything else runs.
    const QString path = QDir::toNativeSeparators(std::exchange(m_downloadPath, QString()));

    QString error = transferError;
    if (transferOk) {
        // Started directly, never through a command shell.
        const bool started = m_starter ? m_starter(path, &error) : Platform::startProgram(path, &error);
        if (started) {
            // The setup program runs from this folder: it must outlive the launcher.
            m_tempDir->setAutoRemove(false);
            // Drops the object without deleting the folder, because auto-removal was just turned
            // off.
            m_tempDir.reset();
            // An injected quit handler replaces the application quit; no signals are emitted on
            // this path.
            if (m_quit)
                m_quit();
            else
                QCoreApplication::quit();
            return;
        }
    }

    // Every failure or cancel ends here: the folder goes with its file, progress returns to -1,
    // and the window is told.
    m_tempDir.reset();
    m_downloadProgress = -1.0;
    emit downloadProgressChanged();
    emit installationChanged();
    // A cancel ends silently.
    if (m_cancelled)
        return;
    qWarning().noquote() << "Quillmarsh update failed:" << path << error;
    emit installationFailed();
}

