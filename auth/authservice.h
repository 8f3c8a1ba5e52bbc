#pragma once

#include "auth/authlog.h"
#include "core/pendingreplies.h"
#include "core/endpoints.h"
#include "core/records.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class Transfers;
struct TransferOutcome;
class QNetworkReply;

// Sign-in for profiles that do not use Microsoft: offline players get an identity computed
// from the nickname; Ely.by accounts check a stored token, refresh it, and only then use the
// password (with a two-factor retry). Also keeps the authlib-injector agent that Ely.by games
// need (authlibinjector.cpp).
//
// No state is kept between calls: every request carries its inputs and ends in exactly one
// callback, also when the service is destroyed while it runs.
class AuthService : public QObject
{
    Q_OBJECT

public:
    using JsonReplyHandler = PendingReplies::JsonHandler;

    // Every request to Ely.by and to the agent's artifact service gives up after this long
    // without data, so that a stalled server cannot hold a launch forever.
    static constexpr int kDefaultTransferTimeoutMs = 30000;

    explicit AuthService(QObject *parent = nullptr);
    ~AuthService() override;

    static AuthResult offlineResult(const QString &playerName);
    static QString newClientToken();

    void loginElyBy(const QString &login, const QString &password, const QString &clientToken,
                    const QString &accessToken, AuthCallback callback);
    void loginWithTwoFactor(const QString &login, const QString &password, const QString &code,
                            const QString &clientToken, AuthCallback callback);

    // Delivers the path of "authlib-injector.jar" in `directory`, downloading and verifying it
    // first when no verified copy is there.
    void ensureAuthlibInjector(const QString &directory, InjectorCallback callback);

    const Endpoints &endpoints() const { return m_endpoints; }
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const { return m_transferTimeoutMs; }

signals:
    void progress(const QString &message);

private:
    void authenticate(const QString &userName, const QString &password,
                      const QString &clientToken, AuthCallback callback);
    void postJson(const QString &path, const QJsonObject &body, JsonReplyHandler handler);
    // GET for the agent through the download engine; its answer always comes, as a failure
    // when the service goes away first.
    void fetch(const QUrl &url, std::function<void(const TransferOutcome &)> done);
    void downloadInjector(const QUrl &url, const QString &sha256, const QString &jarPath,
                          InjectorCallback callback);
    static QString parseServerError(const QJsonObject &body, int status);

    QNetworkAccessManager *m_network = nullptr;  // Ely.by
    Transfers *m_transfers = nullptr;             // the agent's metadata and jar
    Endpoints m_endpoints;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
    PendingReplies m_pending;
};
