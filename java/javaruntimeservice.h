#pragma once

#include "core/endpoints.h"
#include "core/records.h"
#include "java/managedruntimes.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One downloadable Java runtime: a Temurin archive or a Mojang per-file manifest.
struct JavaCatalogEntry {
    QString id;            // also the folder name once installed (already sanitised)
    JavaKind kind = JavaKind::Jdk;
    int major = 0;
    QString version;
    QString component;     // Mojang component name; empty for Temurin
    QDateTime released;
    QUrl url;              // the archive, or the runtime's file manifest
    QString checksum;      // SHA-256 of the archive, or SHA-1 of the manifest
    qint64 size = 0;       // archive size; 0 for Mojang runtimes
    QString archive;       // "zip", "tar.gz" or "mojang"
    QString architecture;
    bool lts = false;
};

// The catalogue of downloadable Java runtimes, merged from the Adoptium API and Mojang's runtime
// list, cached for 24 hours in "cache/java_runtimes.json" for this machine's platform.
// One fetch at a time: callers arriving meanwhile are queued and answered together.
class JavaRuntimeService : public QObject
{
    Q_OBJECT

public:
    explicit JavaRuntimeService(QObject *parent = nullptr);


    // Answers from the catalogue while it is fresh (next loop turn), otherwise fetches.
    void refresh(CompletionCallback callback = {}, bool force = false);
    bool isRefreshing() const { return m_pending > 0; }

    QList<JavaCatalogEntry> entries() const { return m_entries; }
    QList<JavaCatalogEntry> entriesOfKind(JavaKind kind) const;
    std::optional<JavaCatalogEntry> findEntry(const QString &id) const;
    // The smallest major at least `wanted`, then jdk before java before jre, then the newest.
    std::optional<JavaCatalogEntry> bestEntryForMajor(int wanted) const;

    // Reply readers, public so that they can be checked on their own.
    static QList<JavaCatalogEntry> parseAdoptiumReleases(const QByteArray &body,
                                                         const QSet<int> &ltsMajors);
    static QString parseAdoptiumVersion(const QJsonObject &versionData);
    static QList<JavaCatalogEntry> parseMojangRuntimes(const QByteArray &body);

    // Path of Mojang's runtime list on its metadata host.
    static QString mojangRuntimeListPath();

signals:
    void catalogChanged();
    void refreshingChanged();

private:
    void startFetch();
    void requestAvailableReleases();
    void requestMojangRuntimes();
    void requestFeatureReleases(int major, const QString &architecture, bool fallback);
    void onAvailableReleasesReply(QNetworkReply *reply);
    void onFeatureReleasesReply(QNetworkReply *reply, int major, bool fallback);
    void onMojangRuntimesReply(QNetworkReply *reply);
    void requestDone(const QString &message);
    void finishRefresh();
    void setEntries(QList<JavaCatalogEntry> list);
    bool isFresh() const;
    void loadCache();
    void saveCache() const;

    QNetworkAccessManager *m_manager = nullptr;
    Endpoints m_endpoints;
    QList<JavaCatalogEntry> m_entries;
    QHash<QString, int> m_index;
    QDateTime m_fetchedAt;
    bool m_cacheLoaded = false;
    QList<JavaCatalogEntry> m_incoming;
    QStringList m_errors;
    QSet<int> m_ltsMajors;
    int m_pending = 0;
    QList<CompletionCallback> m_callbacks;
};
