/*
 * Implements the offline and Ely.by parts of AuthService. offlineResult is computed locally with
 * no request. loginElyBy tries the stored access token through /auth/validate, then /auth/refresh,
 * and falls back to authenticate with the password, which loginWithTwoFactor also calls directly.
 * Every Ely.by request goes through postJson, whose replies m_pending tracks so the destructor can
 * end them; each callback receives an AuthResult carrying either ok or an error text.
 */
#include "auth/authservice.h"

#include "core/localization.h"
#include "core/network.h"
#include "core/transfer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

// Defines the category declared in authlog.h; its lines appear under the name quillmarsh.auth and
// can be switched on or off by that name.
Q_LOGGING_CATEGORY(lcAuth, "quillmarsh.auth")

namespace {

// The user type set on every Ely.by result built here, whether or not it succeeded.
const QString kElyUserType = QStringLiteral("ELYBY");

// A result on which only the error text is set.
AuthResult failure(const QString &message)
{
    AuthResult result;
    result.error = message;
    return result;
}

// Profile ids arrive with dashes and are stored without them, e.g. "1234-abcd" becomes "1234abcd".
QString undashed(QString id) { return id.remove(QLatin1Char('-')); }

} // namespace

// m_endpoints is a copy taken once here from Endpoints::active(), so every request of this service
// uses the set active at construction.
AuthService::AuthService(QObject *parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_transfers(new Transfers(TransferPolicy::oneTry(4, kDefaultTransferTimeoutMs), this)),
      m_endpoints(Endpoints::active())
{
}

void AuthService::setTransferTimeout(int milliseconds)
{
    // postJson reads this value for each request it builds, so only requests started after the
    // change use it; the agent downloads get it through a new transfer policy.
    m_transferTimeoutMs = milliseconds;
    m_transfers->setPolicy(TransferPolicy::oneTry(4, milliseconds));
}

AuthService::~AuthService()
{
    // Requests still running end now, each in its own callback (as a network error).
    m_transfers->abortAll(PendingReplies::canceledText());
    m_pending.abortAll();
}

AuthResult AuthService::offlineResult(const QString &playerName)
{
    AuthResult result;
    // An empty nickname is the only input refused.
    if (playerName.isEmpty()) {
        result.error = Localization::tr("auth.offline.error.noNickname");
        return result;
    }
    // A name-based (version 3) UUID, the same one the game's own offline mode derives.
    QByteArray digest = QCryptographicHash::hash(
        QStringLiteral("OfflinePlayer:%1").arg(playerName).toUtf8(), QCryptographicHash::Md5);
    // These two lines stamp the UUID's version and variant: the high half of byte 6 becomes 3 and
    // the top two bits of byte 8 become binary 10, e.g. 0xa7 becomes 0x37 and 0xf2 becomes 0xb2.
    digest[6] = char((quint8(digest[6]) & 0x0f) | 0x30);
    digest[8] = char((quint8(digest[8]) & 0x3f) | 0x80);
    result.ok = true;
    result.name = playerName;
    // 32 hex digits with no dashes, the same form as the undashed Ely.by ids.
    result.uuid = QString::fromLatin1(digest.toHex());
    // Both tokens are the fixed text "0"; no server issues them.
    result.accessToken = QStringLiteral("0");
    result.clientToken = QStringLiteral("0");
    result.userType = QStringLiteral("legacy");
    return result;
}

QString AuthService::newClientToken()
{
    // A random UUID as 36 lower-case characters with dashes and no braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

void AuthService::loginElyBy(const QString &login, const QString &password,
                             const QString &clientToken, const QString &accessToken,
                             AuthCallback callback)
{
    if (login.isEmpty()) {
        callback(failure(Localization::tr("auth.ely.error.noLogin")));
        return;
    }
    // A fresh client token is made when none is stored; it is the one returned in every result of
    // this sign-in.
    const QString token = clientToken.isEmpty() ? newClientToken() : clientToken;
    // Without a stored session the password sign-in is the only way.
    if (accessToken.isEmpty()) {
        authenticate(login, password, token, std::move(callback));
        return;
    }

    emit progress(Localization::tr("auth.ely.progress.checkingToken"));
    const QJsonObject validateBody{{QStringLiteral("accessToken"), accessToken}};
    postJson(QStringLiteral("/auth/validate"), validateBody,
             [this, login, password, token, accessToken, callback = std::move(callback)](
                 int status, const QJsonObject &, const QString &networkError) {
        // A network failure of the check ends the sign-in at once; only a server answer other than
        // 200 leads on to a refresh.
        if (!networkError.isEmpty()) {
            qCWarning(lcAuth) << "Ely.by token check failed:" << networkError;
            callback(failure(Localization::tr("auth.ely.error.unreachable").arg(networkError)));
            return;
        }
        // The valid token is handed back as it was; the reply body is not read, so this result has
        // no name or uuid.
        if (status == 200) {
            AuthResult result;
            result.ok = true;
            result.accessToken = accessToken;
            result.clientToken = token;
            result.userType = kElyUserType;
            callback(result);
            return;
        }

        emit progress(Localization::tr("auth.ely.progress.refreshingToken"));
        const QJsonObject refreshBody{{QStringLiteral("accessToken"), accessToken},
                                      {QStringLiteral("clientToken"), token},
                                      {QStringLiteral("requestUser"), true}};
        postJson(QStringLiteral("/auth/refresh"), refreshBody,
                 [this, login, password, token, callback](
                     int status, const QJsonObject &body, const QString &networkError) {
            const QString newToken = body.value(QLatin1String("accessToken")).toString();
            // A refresh that hands out no token has not refreshed anything: fall back to the
            // password instead of passing on an empty session token.
            if (networkError.isEmpty() && status == 200 && !newToken.isEmpty()) {
                const QJsonObject profile = body.value(QLatin1String("selectedProfile")).toObject();
                AuthResult result;
                result.ok = true;
                result.accessToken = newToken;
                result.clientToken = token;
                result.name = profile.value(QLatin1String("name")).toString();
                result.uuid = undashed(profile.value(QLatin1String("id")).toString());
                result.userType = kElyUserType;
                callback(result);
                return;
            }
            // Any other outcome, a network failure included, goes on to the password sign-in with
            // the same client token.
            authenticate(login, password, token, callback);
        });
    });
}

// Goes straight to the password sign-in without a token check; e.g. password "secret" with code
// "123456" is sent as "secret:123456".
void AuthService::loginWithTwoFactor(const QString &login, const QString &password,
                                     const QString &code, const QString &clientToken,
                                     AuthCallback callback)
{
    const QString token = clientToken.isEmpty() ? newClientToken() : clientToken;
    // Ely.by takes the one-time code appended to the password.
    authenticate(login, password + QLatin1Char(':') + code, token, std::move(callback));
}

void AuthService::authenticate(const QString &userName, const QString &password,
                               const QString &clientToken, AuthCallback callback)
{
    // Checked before any request is sent, whichever method led here.
    if (password.isEmpty()) {
        callback(failure(Localization::tr("auth.ely.error.noPassword")));
        return;
    }
    emit progress(Localization::tr("auth.ely.progress.signingIn"));
    const QJsonObject body{{QStringLiteral("username"), userName},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("clientToken"), clientToken},
                           {QStringLiteral("requestUser"), true}};
    postJson(QStringLiteral("/auth/authenticate"), body,
             [clientToken, callback = std::move(callback)](int status, const QJsonObject &body,
                                                           const QString &networkError) {
        AuthResult result;
        result.clientToken = clientToken;
        if (!networkError.isEmpty()) {
            result.error = Localization::tr("auth.ely.error.unreachable").arg(networkError);
        } else if (status == 200) {
            const QJsonObject profile = body.value(QLatin1String("selectedProfile")).toObject();
            result.name = profile.value(QLatin1String("name")).toString();
            result.uuid = undashed(profile.value(QLatin1String("id")).toString());
            result.accessToken = body.value(QLatin1String("accessToken")).toString();
            result.userType = kElyUserType;
            // A 200 lacking an access token or a name still counts as a failure.
            if (result.accessToken.isEmpty() || result.name.isEmpty())
                result.error = Localization::tr("auth.ely.error.noGameProfile");
            else
                result.ok = true;
        } else {
            const QString message = parseServerError(body, status);
            // The server text is searched for "two factor" in any case; on a match the result
            // marks twoFactorRequired and carries a translated message instead of the server text.
            if (message.contains(QLatin1String("two factor"), Qt::CaseInsensitive)) {
                result.twoFactorRequired = true;
                result.error = Localization::tr("auth.ely.error.twoFactor");
            } else {
                result.error = message;
            }
        }
        // Two-factor answers are an expected step, so only other failures are logged.
        if (!result.ok && !result.twoFactorRequired)
            qCWarning(lcAuth) << "Ely.by sign-in failed:" << result.error;
        callback(result);
    });
}

void AuthService::postJson(const QString &path, const QJsonObject &body, JsonReplyHandler handler)
{
    // Once m_pending is closing no request is sent; the handler runs at once, before postJson
    // returns, with status 0 and the canceled text.
    if (m_pending.closing()) {
        handler(0, QJsonObject(), PendingReplies::canceledText());
        return;
    }
    // The path is appended to the Ely.by base with its trailing slash removed, so a base with or
    // without the slash gives the same URL.
    const QUrl url(m_endpoints.elyAuth.toString(QUrl::StripTrailingSlash) + path);
    QNetworkRequest request = Net::request(url, m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply =
        m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // m_pending keeps the reply until it finishes; readJson then gives the handler the status, the
    // parsed body and any network error.
    m_pending.watch(this, reply, [handler = std::move(handler)](QNetworkReply *reply) {
        PendingReplies::readJson(reply, handler);
    });
}


QString AuthService::parseServerError(const QJsonObject &body, int status)
{
    // The server's errorMessage wins over its error field; with neither, a translated text
    // carrying the HTTP status is used.
    const QString message = body.value(QLatin1String("errorMessage")).toString();
    if (!message.isEmpty())
        return message;
    const QString error = body.value(QLatin1String("error")).toString();
    if (!error.isEmpty())
        return error;
    return Localization::tr("auth.error.serverCode").arg(status);
}
