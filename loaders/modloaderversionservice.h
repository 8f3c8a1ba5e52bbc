#pragma once

#include "core/endpoints.h"
#include "core/records.h"
#include "loaders/loadermetadata.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The release lists of the mod loaders, per loader and Minecraft version. Lists live in memory
// and in one cache file per loader; a list is fetched again once it is 6 hours old.
// Requests for the same list are merged: every waiting callback is answered, in order,
// when the one fetch ends.
class ModLoaderVersionService : public QObject
{
    Q_OBJECT

public:
    explicit ModLoaderVersionService(QObject *parent = nullptr);

    const Endpoints &endpoints() const { return m_endpoints; }

    // Makes sure the list for (loader, gameVersion) is present and fresh, then calls `done`
    // (never from inside this call). A failed fetch still answers ok = true, with the failure
    // message, while the loader holds any list at all.
    void ensureVersions(ModLoader loader, const QString &gameVersion,
                        const CompletionCallback &done = CompletionCallback(), bool force = false);
    // The cached list, newest first; never starts a request.
    QList<LoaderVersion> versions(ModLoader loader, const QString &gameVersion) const;
    std::optional<LoaderVersion> findVersion(ModLoader loader, const QString &gameVersion,
                                             const QString &loaderVersion) const;
    bool isRefreshing(ModLoader loader, const QString &gameVersion) const;

    // "fabric/<gameVersion>", "quilt/<gameVersion>", or the bare "forge" / "neoforge".
    static QString cacheKey(ModLoader loader, const QString &gameVersion);
    static constexpr qint64 kFreshSeconds = 6 * 60 * 60;
    static constexpr int kTransferTimeoutMs = 20000;

signals:
    void versionsChanged(const QString &loaderKey, const QString &gameVersion);
    void refreshingChanged();

private:
    struct CacheEntry {
        LoaderCatalogue lists;
        QHash<QString, QDateTime> fetchedAt;   // per Minecraft version (Fabric, Quilt)
        QDateTime catalogueFetchedAt;          // whole catalogue (Forge, NeoForge)
        bool diskLoaded = false;
    };

    CacheEntry &entry(ModLoader loader);
    void answerLater(const CompletionCallback &done, bool ok, const QString &message);
    void startRefresh(ModLoader loader, const QString &gameVersion);
    void fetchMeta(ModLoader loader, const QString &gameVersion);
    void fetchMaven(ModLoader loader, const QString &gameVersion);
    void storeList(ModLoader loader, const QString &gameVersion, const QList<LoaderVersion> &list);
    void storeCatalogue(ModLoader loader, const QString &gameVersion,
                        const LoaderCatalogue &catalogue);
    void finishRefresh(ModLoader loader, const QString &gameVersion, bool ok,
                       const QString &message);
    bool loadCache(ModLoader loader);
    void saveCache(ModLoader loader);
    QNetworkReply *get(const QUrl &url);

    Endpoints m_endpoints;
    QNetworkAccessManager *m_network = nullptr;
    QHash<int, CacheEntry> m_entries;
    QSet<QString> m_inFlight;
    QHash<QString, QList<CompletionCallback>> m_waiting;
};
