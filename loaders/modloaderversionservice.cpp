/*
 * Fetches and caches, per mod loader, the list of loader releases for each Minecraft version.
 * Fabric and Quilt are fetched one game version at a time from a meta service, while Forge and
 * NeoForge are fetched as one catalogue from maven metadata that covers every game version at
 * once. ensureVersions reads the disk cache once per loader and answers at once when the data is
 * fresh; otherwise it queues the caller's callback under a cache key and starts at most one
 * refresh for that key. A refresh stores its result in memory, writes the loader's JSON cache file
 * and emits versionsChanged, then finishRefresh answers every queued callback.
 */
#include "loaders/modloaderversionservice.h"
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

#include <memory>

namespace {

// Fabric and Quilt have one list per game version; any other loader gets one catalogue fetched for
// all game versions together.
bool perVersion(ModLoader loader)
{
    return loader == ModLoader::Fabric || loader == ModLoader::Quilt;
}

// An unset time becomes an empty string, which parseIso turns back into an invalid time, so a
// missing timestamp survives a save and reload.
QString isoText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

// Empty or unparsable text gives an invalid time; valid times are normalised to UTC.
QDateTime parseIso(const QJsonValue &value)
{
    const QString text = value.toString();
    if (text.isEmpty())
        return QDateTime();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

QString fetchFailed(ModLoader loader, const QNetworkReply *reply)
{
    return Localization::tr("loader.error.versionsFetchFailed")
        .arg(loaderTitle(loader), Net::errorText(reply));
}

QString unparsable(ModLoader loader)
{
    return Localization::tr("loader.error.versionsUnparsable").arg(loaderTitle(loader));
}

} // namespace

ModLoaderVersionService::ModLoaderVersionService(QObject *parent)
    : QObject(parent), m_endpoints(Endpoints::active()),
      m_network(new QNetworkAccessManager(this))
{
}

// For example, Fabric with "1.20.1" gives the loader key plus "/1.20.1", but Forge gives only its
// loader key for every game version, so all Forge requests share one in-flight refresh and one
// waiting list.
QString ModLoaderVersionService::cacheKey(ModLoader loader, const QString &gameVersion)
{
    if (perVersion(loader))
        return loaderKey(loader) + QLatin1Char('/') + gameVersion;
    return loaderKey(loader);
}

ModLoaderVersionService::CacheEntry &ModLoaderVersionService::entry(ModLoader loader)
{
    return m_entries[static_cast<int>(loader)];
}

// The zero-delay timer keeps the callback from running inside ensureVersions' own call; because
// the timer is bound to this object, the callback is dropped if the service is destroyed first.
void ModLoaderVersionService::answerLater(const CompletionCallback &done, bool ok,
                                          const QString &message)
{
    if (!done)
        return;
    QTimer::singleShot(0, this, [done, ok, message]() { done(ok, message); });
}

void ModLoaderVersionService::ensureVersions(ModLoader loader, const QString &gameVersion,
                                             const CompletionCallback &done, bool force)
{
    // A blank game version is answered as a success without fetching anything.
    if (gameVersion.trimmed().isEmpty()) {
        answerLater(done, true, QString());
        return;
    }
    // The Minecraft version goes into the request path of the per-version loaders.
    if (perVersion(loader) && !isSafeVersionText(gameVersion)) {
        answerLater(done, false,
                    Localization::tr("loader.error.badVersionText").arg(gameVersion));
        return;
    }

    CacheEntry &cache = entry(loader);
    // The disk cache is read only on the first request for this loader; if that read loads data,
    // versionsChanged carries the game version that was requested.
    if (!cache.diskLoaded) {
        cache.diskLoaded = true;
        if (loadCache(loader))
            emit versionsChanged(loaderKey(loader), gameVersion);
    }

    // Per-version loaders check the timestamp of this game version, the others check the catalogue
    // timestamp; a fetch younger than kFreshSeconds answers success with no network use, unless
    // force is set.
    if (!force) {
        CacheEntry &current = entry(loader);
        const QDateTime fetched = perVersion(loader) ? current.fetchedAt.value(gameVersion)
                                                     : current.catalogueFetchedAt;
        if (fetched.isValid()
            && fetched.secsTo(QDateTime::currentDateTimeUtc()) < kFreshSeconds) {
            answerLater(done, true, QString());
            return;
        }
    }

    const QString key = cacheKey(loader, gameVersion);
    // A call made while a refresh for the same key is running only adds its callback, so one fetch
    // answers every caller.
    if (done)
        m_waiting[key].append(done);
    if (!m_inFlight.contains(key))
        startRefresh(loader, gameVersion);
}

QList<LoaderVersion> ModLoaderVersionService::versions(ModLoader loader,
                                                       const QString &gameVersion) const
{
    // A loader that was never cached gives an empty list; for both kinds of loader, lists are
    // keyed by game version.
    const auto it = m_entries.constFind(static_cast<int>(loader));
    if (it == m_entries.constEnd())
        return {};
    return it->lists.value(gameVersion);
}

std::optional<LoaderVersion> ModLoaderVersionService::findVersion(
    ModLoader loader, const QString &gameVersion, const QString &loaderVersion) const
{
    const QList<LoaderVersion> list = versions(loader, gameVersion);
    for (const LoaderVersion &version : list) {
        if (version.loaderVersion == loaderVersion)
            return version;
    }
    return std::nullopt;
}

bool ModLoaderVersionService::isRefreshing(ModLoader loader, const QString &gameVersion) const
{
    return m_inFlight.contains(cacheKey(loader, gameVersion));
}

QNetworkReply *ModLoaderVersionService::get(const QUrl &url)
{
    return m_network->get(Net::request(url, kTransferTimeoutMs));
}

void ModLoaderVersionService::startRefresh(ModLoader loader, const QString &gameVersion)
{
    m_inFlight.insert(cacheKey(loader, gameVersion));
    emit refreshingChanged();
    if (perVersion(loader))
        fetchMeta(loader, gameVersion);
    else
        fetchMaven(loader, gameVersion);
}

void ModLoaderVersionService::fetchMeta(ModLoader loader, const QString &gameVersion)
{
    const QUrl url = joinUrl(metaServiceBase(loader, m_endpoints),
                             metaLoaderPath(loader).toLatin1() + encodePathSegment(gameVersion));
    QNetworkReply *reply = get(url);
    // On a network error or a body that is not an array, the refresh fails and any cached list is
    // kept.
    connect(reply, &QNetworkReply::finished, this, [this, reply, loader, gameVersion]() {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            finishRefresh(loader, gameVersion, false, fetchFailed(loader, reply));
            return;
        }
        // Only a non-array body counts as a failure; an empty array is stored as an empty list.
        bool isArray = false;
        const QList<LoaderVersion> list =
            parseMetaLoaders(reply->readAll(), loader, gameVersion, &isArray);
        if (!isArray) {
            finishRefresh(loader, gameVersion, false, unparsable(loader));
            return;
        }
        storeList(loader, gameVersion, list);
    });
}

void ModLoaderVersionService::fetchMaven(ModLoader loader, const QString &gameVersion)
{
    // The two replies of one fetch share this record; the later one completes the fetch.
    struct Pending {
        int remaining = 2;
        LoaderCatalogue main;
        LoaderCatalogue legacy;
        QMap<QString, QString> promotions;
        bool ok = false;
        QString error;
    };
    const auto pending = std::make_shared<Pending>();
    const bool neo = loader == ModLoader::NeoForge;
    const Endpoints endpoints = m_endpoints;

    // Each reply handler calls this once, and only the second call goes on. Success depends only
    // on the main reply; a failed legacy or promotions reply just leaves that part empty.
    auto complete = [this, pending, loader, gameVersion]() {
        if (--pending->remaining > 0)
            return;
        if (!pending->ok) {
            finishRefresh(loader, gameVersion, false, pending->error);
            return;
        }
        LoaderCatalogue result = pending->main;
        // Legacy versions are appended after the main ones for the same game version.
        for (auto it = pending->legacy.constBegin(); it != pending->legacy.constEnd(); ++it)
            result[it.key()].append(it.value());
        // Promotions are applied only to game versions present in the main catalogue. Each version
        // in that list gets recommended set to whether it equals the promoted value, so a
        // promotion of "1.20.1" to "47.2.0" marks only that entry and clears the others.
        for (auto it = pending->promotions.constBegin(); it != pending->promotions.constEnd(); ++it) {
            if (it.value().isEmpty() || !pending->main.contains(it.key()))
                continue;
            QList<LoaderVersion> &list = result[it.key()];
            for (LoaderVersion &version : list)
                version.recommended = version.loaderVersion == it.value();
        }
        storeCatalogue(loader, gameVersion, result);
    };

    const MavenSource mainSource = neo ? MavenSource::NeoForge : MavenSource::Forge;
    QNetworkReply *mainReply = get(mavenMetadataUrl(mainSource, endpoints));
    connect(mainReply, &QNetworkReply::finished, this,
            [mainReply, pending, loader, mainSource, endpoints, complete]() {
                mainReply->deleteLater();
                if (mainReply->error() != QNetworkReply::NoError) {
                    pending->error = fetchFailed(loader, mainReply);
                } else {
                    const LoaderCatalogue catalogue =
                        parseMavenVersions(mainReply->readAll(), mainSource, endpoints);
                    if (catalogue.isEmpty()) {
                        pending->error = unparsable(loader);
                    } else {
                        pending->main = catalogue;
                        pending->ok = true;
                    }
                }
                complete();
            });

    if (neo) {
        QNetworkReply *legacyReply = get(mavenMetadataUrl(MavenSource::NeoForgeLegacy, endpoints));
        connect(legacyReply, &QNetworkReply::finished, this,
                [legacyReply, pending, endpoints, complete]() {
                    legacyReply->deleteLater();
                    if (legacyReply->error() == QNetworkReply::NoError) {
                        pending->legacy = parseMavenVersions(
                            legacyReply->readAll(), MavenSource::NeoForgeLegacy, endpoints);
                    }
                    complete();
                });
    } else {
        QNetworkReply *promoReply = get(
            joinUrl(endpoints.forgeFiles, "/maven/net/minecraftforge/forge/promotions_slim.json"));
        connect(promoReply, &QNetworkReply::finished, this, [promoReply, pending, complete]() {
            promoReply->deleteLater();
            if (promoReply->error() == QNetworkReply::NoError)
                pending->promotions = parsePromotions(promoReply->readAll());
            complete();
        });
    }
}

// Replaces the list and timestamp of one game version only. It saves, then announces, then answers
// the waiting callbacks, so callers already see the stored list.
void ModLoaderVersionService::storeList(ModLoader loader, const QString &gameVersion,
                                        const QList<LoaderVersion> &list)
{
    CacheEntry &cache = entry(loader);
    cache.lists.insert(gameVersion, list);
    cache.fetchedAt.insert(gameVersion, QDateTime::currentDateTimeUtc());
    saveCache(loader);
    emit versionsChanged(loaderKey(loader), gameVersion);
    finishRefresh(loader, gameVersion, true, QString());
}

// Replaces the loader's whole map and updates only the catalogue timestamp; per-version timestamps
// are left as they were.
void ModLoaderVersionService::storeCatalogue(ModLoader loader, const QString &gameVersion,
                                             const LoaderCatalogue &catalogue)
{
    CacheEntry &cache = entry(loader);
    cache.lists = catalogue;
    cache.catalogueFetchedAt = QDateTime::currentDateTimeUtc();
    saveCache(loader);
    emit versionsChanged(loaderKey(loader), gameVersion);
    finishRefresh(loader, gameVersion, true, QString());
}

void ModLoaderVersionService::finishRefresh(ModLoader loader, const QString &gameVersion, bool ok,
                                            const QString &message)
{
    const QString key = cacheKey(loader, gameVersion);
    m_inFlight.remove(key);
    emit refreshingChanged();
    // take empties the waiting list before any callback runs, so a callback that calls
    // ensureVersions again starts a new queue.
    const QList<CompletionCallback> callbacks = m_waiting.take(key);
    // A failed refresh still answers true when the loader has any cached list, even one for
    // another game version, so callers can go on with older data; the message still carries the
    // error.
    const bool answer = ok || !entry(loader).lists.isEmpty();
    for (const CompletionCallback &callback : callbacks)
        callback(answer, message);
}

// Returns false and leaves the entry untouched when the file cannot be opened or holds no "games"
// object; otherwise it adds each game's list and, when valid, its timestamp to the entry.
bool ModLoaderVersionService::loadCache(ModLoader loader)
{
    QFile file(Paths::loaderCacheFile(loaderKey(loader)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject games = root.value(QStringLiteral("games")).toObject();
    if (games.isEmpty())
        return false;
    CacheEntry &cache = entry(loader);
    for (auto it = games.begin(); it != games.end(); ++it) {
        const QJsonObject game = it.value().toObject();
        QList<LoaderVersion> list;
        const QJsonArray entries = game.value(QStringLiteral("entries")).toArray();
        for (const QJsonValue &element : entries)
            list.append(loaderVersionFromJson(element.toObject()));
        cache.lists.insert(it.key(), list);
        const QDateTime fetched = parseIso(game.value(QStringLiteral("fetchedAt")));
        if (fetched.isValid())
            cache.fetchedAt.insert(it.key(), fetched);
    }
    // The root timestamp is the catalogue's; an empty or missing one gives an invalid time, so the
    // catalogue counts as stale.
    cache.catalogueFetchedAt = parseIso(root.value(QStringLiteral("fetchedAt")));
    return true;
}

void ModLoaderVersionService::saveCache(ModLoader loader)
{
    // If the launcher folders cannot be made, nothing is written and the in-memory cache stays as
    // it is.
    if (!Paths::ensureLauncherDirs())
        return;
    const CacheEntry &cache = entry(loader);
    QJsonObject games;
    for (auto it = cache.lists.constBegin(); it != cache.lists.constEnd(); ++it) {
        QJsonArray entries;
        for (const LoaderVersion &version : it.value())
            entries.append(loaderVersionToJson(version));
        QJsonObject game;
        // A game version with no timestamp of its own, as in a catalogue stored by storeCatalogue,
        // is written with an empty string.
        game.insert(QStringLiteral("fetchedAt"), isoText(cache.fetchedAt.value(it.key())));
        game.insert(QStringLiteral("entries"), entries);
        games.insert(it.key(), game);
    }
    QJsonObject root;
    root.insert(QStringLiteral("fetchedAt"), isoText(cache.catalogueFetchedAt));
    root.insert(QStringLiteral("games"), games);
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Compact);

    writeFileAtomically(Paths::loaderCacheFile(loaderKey(loader)), data);
}
