#pragma once

#include "core/endpoints.h"
#include "core/records.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;

// One entry of Mojang's game-version catalogue.
struct VersionManifestEntry {
    QString id;             // never empty
    QString type;           // "release", "snapshot", "old_beta", ... as published
    QUrl url;               // the version JSON; always https
    QString sha1;           // of the version JSON, hex; may be empty
    QDateTime releaseTime;
};

// The cached catalogue of game versions, newest first. The cache file is read on the first
// refresh; a fresh catalogue (under 6 hours old) answers without a request, and callers that
// arrive while a request runs wait for that one request.
class VersionManifestService : public QObject
{
    Q_OBJECT

public:
    explicit VersionManifestService(QObject *parent = nullptr);

    // `callback` (may be empty) is called once with ok and a message: ok is false only when
    // no list is held at all; a failed fetch with an older list gives ok and the failure text.
    void refresh(CompletionCallback callback = {}, bool force = false);

    std::optional<VersionManifestEntry> find(const QString &id) const;
    const QList<VersionManifestEntry> &versions() const { return m_versions; }
    bool isRefreshing() const { return m_refreshing; }
    QDateTime fetchedAt() const { return m_fetchedAt; }


    // Keeps entries with an id and an https URL, sorted newest first, equal times by id.
    static QList<VersionManifestEntry> parseManifest(const QJsonObject &manifest);

    static constexpr qint64 kFreshSeconds = 6 * 60 * 60;
    static constexpr int kTransferTimeoutMs = 20000;

signals:
    void versionsChanged();
    void refreshingChanged();

private:
    bool isFresh() const;
    void setVersions(QList<VersionManifestEntry> versions);
    bool loadCache();
    void saveCache() const;
    void onReplyFinished(QNetworkReply *reply);
    void answerQueue(bool ok, const QString &message);

    Endpoints m_endpoints;
    QNetworkAccessManager *m_network = nullptr;
    QList<VersionManifestEntry> m_versions;
    QHash<QString, int> m_index;
    QDateTime m_fetchedAt;
    bool m_refreshing = false;
    bool m_cacheLoaded = false;
    QList<CompletionCallback> m_queue;
};
