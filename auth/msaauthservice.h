#pragma once

#include "auth/authlog.h"
#include "core/pendingreplies.h"
#include "core/endpoints.h"
#include "core/records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

// Signs a Microsoft account in to the Minecraft services: the OAuth token (from the sign-in
// page's authorization code, or from a stored refresh token), Xbox Live user authentication,
// XSTS, the Minecraft services login and the game profile, in that order.
//
// Every sign-in ends in exactly one callback, also when a step stalls (each request gives up
// after the transfer time-out) or the service is destroyed while a request runs.
class MsaAuthService : public QObject
{
    Q_OBJECT

public:
    using JsonReplyHandler = PendingReplies::JsonHandler;

    static constexpr int kDefaultTransferTimeoutMs = 20000;

    explicit MsaAuthService(QObject *parent = nullptr);
    ~MsaAuthService() override;

    // The sign-in page address. Each call starts a new sign-in with a fresh random "state";
    // only the redirect that returns this state is accepted afterwards.
    QUrl authorizationUrl();

    // Whether `url` is the sign-in redirect (HTTPS, the redirect host in any letter case, the
    // redirect path exactly). On a match the code and the error it carries are given out;
    // a redirect whose state is not the one of the last `authorizationUrl` yields no code and
    // an error instead. Page addresses hold the code: they are never logged.
    bool parseRedirectUrl(const QUrl &url, QString *code = nullptr, QString *error = nullptr) const;

    // The OAuth client identifier, sent as "client_id" and the client token of every result.
    QString clientId() const { return m_clientId; }

    void loginWithAuthorizationCode(const QString &code, AuthCallback callback);
    void loginWithRefreshToken(const QString &refreshToken, AuthCallback callback);

    const Endpoints &endpoints() const { return m_endpoints; }
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    int transferTimeout() const { return m_transferTimeoutMs; }

signals:
    void progress(const QString &message);

private:
    QUrl endpoint(const QUrl &service, const char *path) const;
    QUrl redirectUri() const;
    QString scope() const;
    QByteArray encodeForm(const QList<QPair<QString, QString>> &fields) const;

    void exchangeToken(const QByteArray &form, AuthCallback callback);
    void authenticateXbox(const QString &microsoftToken, const QString &refreshToken,
                          AuthCallback callback);
    void authorizeXsts(const QString &userToken, const QString &refreshToken,
                       AuthCallback callback);
    void loginWithXbox(const QString &userHash, const QString &xstsToken, const QString &xuid,
                       const QString &refreshToken, AuthCallback callback);
    void fetchProfile(AuthResult result, AuthCallback callback);

    void getJson(const QUrl &url, const QString &bearerToken, JsonReplyHandler handler);
    void postJson(const QUrl &url, const QJsonObject &body, const QString &bearerToken,
                  JsonReplyHandler handler);
    void postForm(const QUrl &url, const QByteArray &form, JsonReplyHandler handler);
    void send(const QNetworkRequest &request, const QByteArray *body, JsonReplyHandler handler);

    static QString parseMicrosoftError(const QJsonObject &body, int status);
    static QString parseXboxError(const QJsonObject &body);

    QNetworkAccessManager *m_network = nullptr;
    Endpoints m_endpoints;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
    // The launcher's public OAuth client identifier (not a secret).
    QString m_clientId = QStringLiteral("7f3a9c21d04e8b65");
    QString m_state; // the state of the sign-in page last handed out
    PendingReplies m_pending;
};
