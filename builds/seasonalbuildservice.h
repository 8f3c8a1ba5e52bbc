#pragma once

#include "core/records.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One validated entry of the seasonal catalogue.
struct SeasonalBuild {
    QString id;               // [a-z0-9][a-z0-9._-]{0,63}
    QString name;             // trimmed, never empty
    int revision = 0;         // at least 1 once validated
    QString minecraftVersion;
    QString loader;           // "", "forge", "fabric", "neoforge" or "quilt"
    QString loaderVersion;    // never empty when a loader is named
    int modCount = 0;
    QDate seasonStart;        // invalid when absent or unreadable
    QDate seasonEnd;          // invalid: the season is open
    QString serverUrl;
    int javaMajor = 0;        // 0: derive it from the game version
    QString description;
    QUrl archiveUrl;          // same origin as the catalogue's server
    qint64 archiveSize = 0;
    QString archiveSha256;    // 64 lower-case hex digits
};

// The catalogue of seasonal builds published by the seasonal-build server as "index.json",
// validated, ordered and mirrored in "cache/seasonal_builds.json" for the same address.
// The server must be reached over https: the catalogue names the pack digests, and the packs
// carry mods, so a plain-http catalogue would let anyone on the way swap both.
class SeasonalBuildService : public QObject
{
    Q_OBJECT

public:
    explicit SeasonalBuildService(QObject *parent = nullptr);
    ~SeasonalBuildService() override;

    // A new address drops the list, its fetch time, the error and the cache-tried mark.
    void setServerUrl(const QUrl &url);
    QUrl serverUrl() const { return m_serverUrl; }

    // Brings the list up to date and calls `done` once, never from inside this call.
    void refresh(const CompletionCallback &done, bool force = false);

    std::optional<SeasonalBuild> findBuild(const QString &id) const;
    QList<SeasonalBuild> builds() const { return m_builds; }
    QString lastError() const { return m_lastError; }
    bool isRefreshing() const { return m_refreshing; }

    // A list is trusted this long after its fetch.
    static constexpr qint64 kFreshSeconds = 900;

    // Reads a catalogue document against the origin `server`: the valid entries in display
    // order. An empty result with `error` filled means the document itself was refused.
    static QList<SeasonalBuild> parseCatalog(const QJsonObject &document, const QUrl &server,
                                             QString *error = nullptr);

signals:
    void buildsChanged();
    void refreshingChanged();

private:
    bool addressUsable(QString *error) const;
    void fetchCatalog();
    void onCatalogReply(QNetworkReply *reply, const QUrl &requestedFor);
    void finishRefresh(bool success, const QString &message);
    void setBuilds(const QList<SeasonalBuild> &builds);
    bool loadCache();
    void saveCache() const;

    QNetworkAccessManager *m_network = nullptr;
    QUrl m_serverUrl;
    QList<SeasonalBuild> m_builds;
    QHash<QString, int> m_index;
    QDateTime m_fetchedAt;
    QString m_lastError;
    bool m_refreshing = false;
    bool m_cacheTried = false;
    // A refresh asked for the current address while a request for an earlier one was running.
    bool m_refetchWanted = false;
    QUrl m_requestFor;        // the address the running request was made for
    QList<CompletionCallback> m_waiting;
};
