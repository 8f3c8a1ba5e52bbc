#pragma once

#include "core/endpoints.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QVersionNumber>

#include <functional>
#include <memory>

class QFile;
class QNetworkReply;
class Transfers;
class QTemporaryDir;

// The launcher's own releases, one list per channel ("release" and "rc"), read page by page
// from the release repository, and the installation of one of them: its setup program is
// downloaded into a fresh temporary folder, started on its own, and the launcher quits.
// The window creates one instance itself.
class LauncherUpdates : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString channel READ channel CONSTANT)
    Q_PROPERTY(QVariantMap catalogs READ catalogs NOTIFY catalogChanged)
    Q_PROPERTY(QVariantMap states READ states NOTIFY catalogChanged)
    Q_PROPERTY(QString latest READ latest NOTIFY catalogChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY installationChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    // False where the published setup program (a Windows executable) cannot be started: the
    // window says so before anything is downloaded, and install() refuses at once.
    Q_PROPERTY(bool canStartInstaller READ canStartInstaller CONSTANT)

public:
    // Starts the downloaded setup program; false (with a reason) when it could not be started.
    using ProgramStarter = std::function<bool(const QString &path, QString *error)>;

    explicit LauncherUpdates(QObject *parent = nullptr);
    ~LauncherUpdates() override;

    QString channel() const { return QStringLiteral("release"); }
    QVariantMap catalogs() const { return m_catalogs; }
    QVariantMap states() const { return m_states; }
    QString latest() const { return m_latest; }
    bool installing() const { return !m_downloadPath.isEmpty(); }
    double downloadProgress() const { return m_downloadProgress; }
    bool canStartInstaller() const;

    Q_INVOKABLE void refresh(const QString &channel);
    Q_INVOKABLE void install(const QString &channel, const QString &version);
    Q_INVOKABLE void cancelDownload();

    // The step that follows a complete download: start the program, then leave the launcher.
    // By default the platform layer starts it and the application quits. Set before the window
    // reads canStartInstaller.
    void setProgramStarter(ProgramStarter starter) { m_starter = std::move(starter); }
    void setQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }

    // A server that ignores paging would otherwise be asked forever.
    static constexpr int kMaxReleasePages = 100;

    // (version number, rc number) of a version text: "1.4.0-rc12" gives (1.4.0, 12).
    static std::pair<QVersionNumber, int> parseReleaseVersion(const QString &version);
    // True when `a` is newer than `b`.
    static bool compareReleaseVersions(const QString &a, const QString &b);
    // The releases of one page of the release repository's answer that belong to the channel
    // (rc or not), each as the catalogue item the window shows.
    static QVariantList parseReleasesPage(const QJsonArray &releases, bool rcChannel,
                                          const QString &repository);

signals:
    void catalogChanged();
    void installationChanged();
    void downloadProgressChanged();
    void installationFailed();

private:
    QString releaseHostBase() const;
    QString repositoryBase() const;
    void fetchReleasesPage(const QString &channel, int page, const QVariantList &collected);
    void onReleasesReply(QNetworkReply *reply, const QString &channel, int page, QVariantList collected);
    void failCatalog(const QString &channel, const QString &reason);
    void onDownloadProgress(qint64 received, qint64 total);
    void endDownload(bool transferOk, const QString &transferError);

    QNetworkAccessManager m_network;
    QVariantMap m_catalogs;
    QVariantMap m_states;
    QString m_latest;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    Transfers *m_transfers = nullptr;  // the setup program
    QString m_downloadPath;            // the setup program's file while it downloads
    double m_downloadProgress = -1.0;
    bool m_cancelled = false;
    qint64 m_expectedSize = 0;
    Endpoints m_endpoints;
    ProgramStarter m_starter;
    std::function<void()> m_quit;
};
