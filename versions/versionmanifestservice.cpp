/*
 * Keeps the game-version catalogue: the first refresh reads the cache file, and a stale or forced
 * refresh fetches the manifest over the network, parses and sorts it, and writes it back
 * atomically. Every callback that arrives while a fetch runs waits in m_queue, and answerQueue
 * calls each once when that fetch ends. setVersions rebuilds m_index alongside m_versions so that
 * find is a hash lookup. m_refreshing and refreshingChanged bracket each fetch.
 */
#include "versions/versionmanifestservice.h"
#include "core/savefile.h"

#include "core/localization.h"
#include "core/network.h"
#include "core/paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

namespace {

// Trailing slashes are trimmed before the suffix is added, so a base path of "/api//" gives
// "/api/mc/game/version_manifest_v2.json", and an empty path gives
// "/mc/game/version_manifest_v2.json".
QUrl manifestUrl(const QUrl &base)
{
    QUrl url = base;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/mc/game/version_manifest_v2.json"));
    return url;
}

} // namespace

VersionManifestService::VersionManifestService(QObject *parent)
    : QObject(parent), m_endpoints(Endpoints::active()), m_network(new QNetworkAccessManager(this))
{
}

std::optional<VersionManifestEntry> VersionManifestService::find(const QString &id) const
{
    // m_index holds positions into m_versions and is rebuilt whole by setVersions, so the position
    // is always in range.
    const auto it = m_index.constFind(id);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_versions.at(*it);
}

bool VersionManifestService::isFresh() const
{
    if (m_versions.isEmpty() || !m_fetchedAt.isValid())
        return false;
    // Signed: a fetch time in the future counts as fresh.
    return m_fetchedAt.secsTo(QDateTime::currentDateTimeUtc()) < kFreshSeconds;
}

void VersionManifestService::refresh(CompletionCallback callback, bool force)
{
    // The flag is set before loading, so the cache is read at most once, even when it is missing
    // or unparsable; versionsChanged is emitted only when the cache held entries.
    if (!m_cacheLoaded) {
        m_cacheLoaded = true;
        if (loadCache())
            emit versionsChanged();
    }

    if (!force && isFresh()) {
        if (callback)
            QTimer::singleShot(0, this, [callback]() { callback(true, QString()); });
        return;
    }

    // Queued before the m_refreshing check, so a caller that arrives during a running fetch is
    // answered when that fetch ends instead of starting another.
    if (callback)
        m_queue.append(std::move(callback));
    if (m_refreshing)
        return;

    m_refreshing = true;
    emit refreshingChanged();
    QNetworkReply *reply =
        m_network->get(Net::request(manifestUrl(m_endpoints.mojangMeta), kTransferTimeoutMs));
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onReplyFinished(reply); });
}

void VersionManifestService::onReplyFinished(QNetworkReply *reply)
{
    // deleteLater keeps the reply readable for the rest of this call.
    reply->deleteLater();
    QString failure;
    if (reply->error() != QNetworkReply::NoError) {
        failure = Localization::tr("version.error.manifestFetchFailed").arg(Net::errorText(reply));
    } else {
        // Bytes that are not a JSON object give an empty object and so an empty list, which counts
        // as a failure and leaves the held list untouched.
        QList<VersionManifestEntry> parsed =
            parseManifest(QJsonDocument::fromJson(reply->readAll()).object());
        if (parsed.isEmpty()) {
            failure = Localization::tr("version.error.manifestUnparsable");
        } else {
            setVersions(std::move(parsed));
            // The fetch time moves only on success; after a failure the old time stays, so a later
            // refresh still sees a stale catalogue and tries again.
            m_fetchedAt = QDateTime::currentDateTimeUtc();
            saveCache();
            emit versionsChanged();
            m_refreshing = false;
            emit refreshingChanged();
            answerQueue(true, QString());
            return;
        }
    }
    m_refreshing = false;
    emit refreshingChanged();
    // With an older list held this answers ok, together with the failure text.
    answerQueue(!m_versions.isEmpty(), failure);
}

void VersionManifestService::answerQueue(bool ok, const QString &message)
{
    // Taken out first: a callback that refreshes again starts a queue of its own.
    const QList<CompletionCallback> queue = std::exchange(m_queue, {});
    for (const CompletionCallback &callback : queue)
        callback(ok, message);
}

void VersionManifestService::setVersions(QList<VersionManifestEntry> versions)
{
    m_versions = std::move(versions);
    m_index.clear();
    m_index.reserve(m_versions.size());
    for (int i = 0; i < m_versions.size(); ++i)
        m_index.insert(m_versions.at(i).id, i); // a later duplicate wins
}

QList<VersionManifestEntry> VersionManifestService::parseManifest(const QJsonObject &manifest)
{
    QList<VersionManifestEntry> entries;
    const QJsonArray versions = manifest.value(QLatin1String("versions")).toArray();
    entries.reserve(versions.size());
    for (const QJsonValue &value : versions) {
        const QJsonObject object = value.toObject();
        VersionManifestEntry entry;
        entry.id = object.value(QLatin1String("id")).toString();
        entry.type = object.value(QLatin1String("type")).toString();
        entry.url = QUrl(object.value(QLatin1String("url")).toString(), QUrl::TolerantMode);
        entry.sha1 = object.value(QLatin1String("sha1")).toString();
        entry.releaseTime = QDateTime::fromString(object.value(QLatin1String("releaseTime")).toString(),
                                                  Qt::ISODate);
        // Checked only after every field is read: an entry without an id or with a non-https URL
        // is dropped.
        if (entry.id.isEmpty() || entry.url.scheme() != QLatin1String("https"))
            continue;
        entries.append(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const VersionManifestEntry &a, const VersionManifestEntry &b) {
                         if (a.releaseTime != b.releaseTime)
                             return a.releaseTime > b.releaseTime;
                         // Equal release times fall back to the id, so "1.2" sorts before "1.3".
                         return a.id < b.id;
                     });
    return entries;
}

bool VersionManifestService::loadCache()
{
    QFile file(Paths::versionManifestCacheFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QList<VersionManifestEntry> parsed = parseManifest(root);
    // On an empty result the held list and fetch time stay as they were.
    if (parsed.isEmpty())
        return false;
    setVersions(std::move(parsed));
    const QDateTime fetchedAt =
        QDateTime::fromString(root.value(QLatin1String("fetchedAt")).toString(), Qt::ISODate);
    // A missing or unreadable fetchedAt leaves the time invalid, so isFresh is false and the first
    // refresh fetches anyway.
    m_fetchedAt = fetchedAt.isValid() ? fetchedAt.toUTC() : QDateTime();
    return true;
}

void VersionManifestService::saveCache() const
{
    // Without the launcher folders nothing is written, and the caller is not told.
    if (!Paths::ensureLauncherDirs())
        return;
    QJsonArray versions;
    for (const VersionManifestEntry &entry : m_versions) {
        versions.append(QJsonObject{
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("type"), entry.type},
            {QStringLiteral("url"), entry.url.toString()},
            {QStringLiteral("sha1"), entry.sha1},
            {QStringLiteral("releaseTime"), entry.releaseTime.toString(Qt::ISODate)},
        });
    }
    const QJsonObject root{
        {QStringLiteral("fetchedAt"), m_fetchedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("versions"), versions},
    };
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Compact);
    writeFileAtomically(Paths::versionManifestCacheFile(), data);
}
