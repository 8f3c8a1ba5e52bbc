/*
 * Signs a profile in with a Microsoft account through a chain of requests, each step starting the
 * next from its reply: the Microsoft token endpoint (fed an authorization code or a refresh
 * token), Xbox Live user authentication, XSTS authorization, the game services' Xbox login and
 * finally the game profile. Each step emits progress, and any failure ends the chain in the
 * callback with a translated or server message. authorizationUrl must come before
 * parseRedirectUrl, since it sets the state the redirect is checked against. All requests go
 * through send, whose replies m_pending tracks so the destructor can end them.
 */
#include "auth/msaauthservice.h"

#include "core/localization.h"
#include "core/network.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <cmath>

namespace {

// A result on which only the error text is set.
AuthResult failure(const QString &message)
{
    AuthResult result;
    result.error = message;
    return result;
}

// A missing key or a non-string value gives an empty string, which the callers treat as absent.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// 128 random bits as 32 hexadecimal digits.
QString randomState()
{
    quint32 words[4];
    // Taken from the system's random source; the 16 bytes are hex-encoded in memory order, so the
    // result is always 32 characters.
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex());
}

} // namespace

MsaAuthService::MsaAuthService(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_endpoints(Endpoints::active())
{
}

MsaAuthService::~MsaAuthService()
{
    // A chain still running ends now in its callback, with the running step's network error.
    m_pending.abortAll();
}

QUrl MsaAuthService::endpoint(const QUrl &service, const char *path) const
{
    // The base's trailing slash is dropped before the path is added, so both forms of a configured
    // base give one URL.
    return QUrl(service.toString(QUrl::StripTrailingSlash) + QLatin1String(path));
}

QUrl MsaAuthService::redirectUri() const
{
    // The desktop redirect page on the Microsoft login host; the authorization URL, the code
    // exchange and the refresh all send this same value, and parseRedirectUrl only accepts URLs on
    // its host and path.
    return endpoint(m_endpoints.microsoftLogin, "/oauth20_desktop.srf");
}

QString MsaAuthService::scope() const
{
    // The scope names the Xbox Live user authentication host, the same host authenticateXbox sends
    // as SiteName.
    return QStringLiteral("service::%1::MBI_SSL").arg(m_endpoints.xboxUserAuth.host());
}

QUrl MsaAuthService::authorizationUrl()
{
    // Each call replaces the state, so only the answer to the most recently built sign-in page
    // gets past parseRedirectUrl.
    m_state = randomState();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_clientId);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri().toString());
    query.addQueryItem(QStringLiteral("scope"), scope());
    // select_account has the sign-in page ask which account to use.
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
    query.addQueryItem(QStringLiteral("state"), m_state);
    QUrl url = endpoint(m_endpoints.microsoftLogin, "/oauth20_authorize.srf");
    url.setQuery(query);
    return url;
}

bool MsaAuthService::parseRedirectUrl(const QUrl &url, QString *code, QString *error) const
{
    const QUrl redirect = redirectUri();
    // False means the URL is not the redirect page at all: another scheme, host or path. The host
    // is compared without regard to case, the path exactly.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || url.host(QUrl::FullyDecoded)
                   .compare(redirect.host(QUrl::FullyDecoded), Qt::CaseInsensitive) != 0
        || url.path(QUrl::FullyDecoded) != redirect.path(QUrl::FullyDecoded))
        return false;

    QUrlQuery items(url);
    // The answer is looked for in the query first, and in the fragment only when the query holds
    // neither code nor error.
    if (!items.hasQueryItem(QStringLiteral("code")) && !items.hasQueryItem(QStringLiteral("error")))
        items = QUrlQuery(url.fragment(QUrl::FullyEncoded));
    const auto value = [&items](const char *name) {
        return items.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };

    QString foundCode = value("code");
    // A description, when present, is preferred to the bare error code.
    QString foundError = value("error_description");
    if (foundError.isEmpty())
        foundError = value("error");
    // An answer to a sign-in page this service did not hand out (or no longer waits for) is
    // refused, so that no one else's code can be slipped into the account link.
    const bool answered = items.hasQueryItem(QStringLiteral("code"))
                          || items.hasQueryItem(QStringLiteral("error"));
    // A missing or different state, or no page handed out yet, clears the code and replaces the
    // error with the mismatch message.
    if (answered && (m_state.isEmpty() || value("state") != m_state)) {
        qCWarning(lcAuth) << "Microsoft sign-in redirect with an unknown state refused";
        foundCode.clear();
        foundError = Localization::tr("auth.msa.error.stateMismatch");
    }
    if (code)
        *code = foundCode;
    if (error)
        *error = foundError;
    // True also when neither code nor error is present, with both outputs empty: the URL is the
    // redirect page but carries no answer.
    return true;
}

QByteArray MsaAuthService::encodeForm(const QList<QPair<QString, QString>> &fields) const
{
    QUrlQuery form;
    for (const auto &field : fields) {
        // QUrlQuery keeps "+" and "%XX" as they are, but a form decoder reads "+" as a space
        // and "%XX" as an escape: encode both so that tokens arrive unchanged.
        QString value = field.second;
        // The percent sign is escaped first so that the %2B added next is not escaped again; e.g.
        // "a+b%c" is sent as "a%2Bb%25c".
        value.replace(QLatin1Char('%'), QLatin1String("%25"));
        value.replace(QLatin1Char('+'), QLatin1String("%2B"));
        form.addQueryItem(field.first, value);
    }
    return form.toString(QUrl::FullyEncoded).toUtf8();
}

void MsaAuthService::loginWithAuthorizationCode(const QString &code, AuthCallback callback)
{
    // An empty code fails before any request is made.
    if (code.isEmpty()) {
        callback(failure(Localization::tr("auth.msa.error.noAuthCode")));
        return;
    }
    // redirect_uri is the same value sent in the authorization URL.
    const QByteArray form =
        encodeForm({{QStringLiteral("client_id"), m_clientId},
                    {QStringLiteral("code"), code},
                    {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                    {QStringLiteral("redirect_uri"), redirectUri().toString()}});
    emit progress(Localization::tr("auth.msa.progress.exchangingCode"));
    exchangeToken(form, std::move(callback));
}

void MsaAuthService::loginWithRefreshToken(const QString &refreshToken, AuthCallback callback)
{
    // An empty refresh token is reported as a profile without a Microsoft link, and no request is
    // made.
    if (refreshToken.isEmpty()) {
        callback(failure(Localization::tr("auth.msa.error.profileNotLinked")));
        return;
    }
    // Unlike the code exchange, the refresh also sends the scope.
    const QByteArray form =
        encodeForm({{QStringLiteral("client_id"), m_clientId},
                    {QStringLiteral("refresh_token"), refreshToken},
                    {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                    {QStringLiteral("redirect_uri"), redirectUri().toString()},
                    {QStringLiteral("scope"), scope()}});
    emit progress(Localization::tr("auth.msa.progress.refreshingSession"));
    exchangeToken(form, std::move(callback));
}

void MsaAuthService::exchangeToken(const QByteArray &form, AuthCallback callback)
{
    postForm(endpoint(m_endpoints.microsoftLogin, "/oauth20_token.srf"), form,
             [this, callback = std::move(callback)](int status, const QJsonObject &body,
                                                    const QString &networkError) {
        if (!networkError.isEmpty()) {
            qCWarning(lcAuth) << "Microsoft token request failed:" << networkError;
            callback(failure(
                Localization::tr("auth.msa.error.microsoftUnreachable").arg(networkError)));
        } else if (status == 200) {
            // Only the access token is needed for the next step; the refresh token, possibly
            // empty, is carried along to the final result.
            const QString accessToken = text(body, "access_token");
            if (accessToken.isEmpty())
                callback(failure(Localization::tr("auth.msa.error.noAccessToken")));
            else
                authenticateXbox(accessToken, text(body, "refresh_token"), callback);
        } else {
            // With any other status, the server's error_description or error becomes the message,
            // else a text with the status.
            const QString message = parseMicrosoftError(body, status);
            qCWarning(lcAuth) << "Microsoft token request refused:" << status << message;
            callback(failure(message));
        }
    });
}

void MsaAuthService::authenticateXbox(const QString &microsoftToken, const QString &refreshToken,
                                      AuthCallback callback)
{
    emit progress(Localization::tr("auth.msa.progress.xboxSignIn"));
    // RPS sign-in with the Microsoft access token as ticket and the user authentication host as
    // site name.
    const QJsonObject properties{{QStringLiteral("AuthMethod"), QStringLiteral("RPS")},
                                 {QStringLiteral("SiteName"), m_endpoints.xboxUserAuth.host()},
                                 {QStringLiteral("RpsTicket"), microsoftToken}};
    const QJsonObject body{
        {QStringLiteral("Properties"), properties},
        {QStringLiteral("RelyingParty"),
         QStringLiteral("http://") + m_endpoints.xboxRelyingPartyHost},
        {QStringLiteral("TokenType"), QStringLiteral("JWT")}};
    // No bearer header: the Microsoft token travels in the body.
    postJson(endpoint(m_endpoints.xboxUserAuth, "/user/authenticate"), body, QString(),
             [this, refreshToken, callback = std::move(callback)](
                 int status, const QJsonObject &body, const QString &networkError) {
        if (!networkError.isEmpty()) {
            qCWarning(lcAuth) << "Xbox Live request failed:" << networkError;
            callback(failure(Localization::tr("auth.msa.error.xboxUnreachable").arg(networkError)));
        } else if (status == 200) {
            const QString userToken = text(body, "Token");
            if (userToken.isEmpty())
                callback(failure(Localization::tr("auth.msa.error.xboxNoToken")));
            else
                authorizeXsts(userToken, refreshToken, callback);
        } else {
            qCWarning(lcAuth) << "Xbox Live refused the Microsoft token:" << status;
            callback(failure(Localization::tr("auth.msa.error.xboxTokenRejected").arg(status)));
        }
    });
}

void MsaAuthService::authorizeXsts(const QString &userToken, const QString &refreshToken,
                                   AuthCallback callback)
{
    emit progress(Localization::tr("auth.msa.progress.xsts"));
    // The retail sandbox, with the Xbox user token from the previous step as the only user token.
    const QJsonObject properties{{QStringLiteral("SandboxId"), QStringLiteral("RETAIL")},
                                 {QStringLiteral("UserTokens"), QJsonArray{userToken}}};
    const QJsonObject body{
        {QStringLiteral("Properties"), properties},
        {QStringLiteral("RelyingParty"),
         QStringLiteral("rp://%1/").arg(m_endpoints.minecraftServices.host())},
        {QStringLiteral("TokenType"), QStringLiteral("JWT")}};
    postJson(endpoint(m_endpoints.xsts, "/xsts/authorize"), body, QString(),
             [this, refreshToken, callback = std::move(callback)](
                 int status, const QJsonObject &body, const QString &networkError) {
        if (!networkError.isEmpty()) {
            qCWarning(lcAuth) << "XSTS request failed:" << networkError;
            callback(failure(Localization::tr("auth.msa.error.xstsUnreachable").arg(networkError)));
        } else if (status == 401) {
            // A 401 is read by parseXboxError for its XErr code or Message, so the user sees why
            // the account was refused.
            const QString message = parseXboxError(body);
            qCWarning(lcAuth) << "XSTS refused the account:" << message;
            callback(failure(message));
        } else if (status == 200) {
            const QString xstsToken = text(body, "Token");
            // The user hash and xid come from the first entry of DisplayClaims.xui; any missing
            // level gives empty values.
            const QJsonObject claims = body.value(QLatin1String("DisplayClaims"))
                                           .toObject()
                                           .value(QLatin1String("xui"))
                                           .toArray()
                                           .at(0)
                                           .toObject();
            const QString userHash = text(claims, "uhs");
            // An empty token or hash fails the step; an empty xid is passed on as it is.
            if (xstsToken.isEmpty() || userHash.isEmpty())
                callback(failure(Localization::tr("auth.msa.error.xstsNoUser")));
            else
                loginWithXbox(userHash, xstsToken, text(claims, "xid"), refreshToken, callback);
        } else {
            qCWarning(lcAuth) << "XSTS rejected the request:" << status;
            callback(failure(Localization::tr("auth.msa.error.xstsRejected").arg(status)));
        }
    });
}

void MsaAuthService::loginWithXbox(const QString &userHash, const QString &xstsToken,
                                   const QString &xuid, const QString &refreshToken,
                                   AuthCallback callback)
{
    emit progress(Localization::tr("auth.msa.progress.minecraftServices"));
    // The identity token joins user hash and XSTS token: hash h and token t give "XBL3.0 x=h;t".
    const QJsonObject body{{QStringLiteral("identityToken"),
                            QStringLiteral("XBL3.0 x=%1;%2").arg(userHash, xstsToken)}};
    postJson(endpoint(m_endpoints.minecraftServices, "/authentication/login_with_xbox"), body,
             QString(),
             [this, xuid, refreshToken, callback = std::move(callback)](
                 int status, const QJsonObject &body, const QString &networkError) {
        if (!networkError.isEmpty()) {
            qCWarning(lcAuth) << "Minecraft services login failed:" << networkError;
            callback(failure(
                Localization::tr("auth.msa.error.servicesUnreachable").arg(networkError)));
        } else if (status == 200) {
            const QString accessToken = text(body, "access_token");
            if (accessToken.isEmpty()) {
                callback(failure(Localization::tr("auth.msa.error.servicesNoToken")));
                return;
            }
            AuthResult result;
            result.accessToken = accessToken;
            // Expiry is now plus expires_in seconds, one day (86400) when the field is absent or
            // not a whole number.
            result.expiresAt = QDateTime::currentDateTimeUtc().addSecs(
                body.value(QLatin1String("expires_in")).toInteger(86400));
            // The Microsoft client id serves as the client token of these sessions.
            result.clientToken = m_clientId;
            result.userType = QStringLiteral("msa");
            result.refreshToken = refreshToken;
            result.xuid = xuid;
            fetchProfile(result, callback);
        } else {
            qCWarning(lcAuth) << "Minecraft services rejected the sign-in:" << status;
            callback(failure(Localization::tr("auth.msa.error.servicesRejected").arg(status)));
        }
    });
}

void MsaAuthService::fetchProfile(AuthResult result, AuthCallback callback)
{
    // The game services access token is the bearer of the profile request.
    const QString bearer = result.accessToken;
    getJson(endpoint(m_endpoints.minecraftServices, "/minecraft/profile"), bearer,
            [result = std::move(result), callback = std::move(callback)](
                int status, const QJsonObject &body, const QString &networkError) mutable {
        // On every failure here the session of the services login stays in the result.
        if (!networkError.isEmpty()) {
            result.error = Localization::tr("auth.msa.error.servicesUnreachable").arg(networkError);
        } else if (status == 200) {
            result.name = text(body, "name");
            // Dashes are stripped, as for the offline and Ely.by ids.
            result.uuid = text(body, "id").remove(QLatin1Char('-'));
            if (result.name.isEmpty() || result.uuid.isEmpty()) {
                // A 200 without a name or an id is reported like an account with no game profile.
                result.noGameProfile = true;
                result.error = Localization::tr("auth.msa.error.servicesNoProfile");
            } else {
                result.ok = true;
            }
        } else if (status == 401 || status == 404) {
            // 401 and 404 are both reported as no game profile yet; noGameProfile tells these
            // apart from other failures.
            result.noGameProfile = true;
            result.error = Localization::tr("auth.msa.error.noProfileYet");
        } else {
            result.error = Localization::tr("auth.msa.error.profileFetchFailed").arg(status);
        }
        if (!result.ok)
            qCWarning(lcAuth) << "Minecraft profile request failed:" << result.error;
        callback(result);
    });
}

void MsaAuthService::getJson(const QUrl &url, const QString &bearerToken, JsonReplyHandler handler)
{
    QNetworkRequest request = Net::request(url, m_transferTimeoutMs);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    // An empty bearer token sends no Authorization header.
    if (!bearerToken.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"),
                             QStringLiteral("Bearer %1").arg(bearerToken).toUtf8());
    send(request, nullptr, std::move(handler));
}

void MsaAuthService::postJson(const QUrl &url, const QJsonObject &body, const QString &bearerToken,
                              JsonReplyHandler handler)
{
    QNetworkRequest request = Net::request(url, m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (!bearerToken.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"),
                             QStringLiteral("Bearer %1").arg(bearerToken).toUtf8());
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    send(request, &data, std::move(handler));
}

void MsaAuthService::postForm(const QUrl &url, const QByteArray &form, JsonReplyHandler handler)
{
    QNetworkRequest request = Net::request(url, m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    send(request, &form, std::move(handler));
}

void MsaAuthService::send(const QNetworkRequest &request, const QByteArray *body,
                          JsonReplyHandler handler)
{
    // Once m_pending is closing nothing is sent; the handler runs at once, before send returns,
    // with status 0 and the canceled text.
    if (m_pending.closing()) {
        handler(0, QJsonObject(), PendingReplies::canceledText());
        return;
    }
    // A body makes a POST, a null body a GET.
    QNetworkReply *reply = body ? m_network->post(request, *body) : m_network->get(request);
    m_pending.watch(this, reply, [handler = std::move(handler)](QNetworkReply *reply) {
        PendingReplies::readJson(reply, handler);
    });
}

QString MsaAuthService::parseMicrosoftError(const QJsonObject &body, int status)
{
    const QString description = text(body, "error_description");
    if (!description.isEmpty())
        return description;
    const QString error = text(body, "error");
    if (!error.isEmpty())
        return error;
    return Localization::tr("auth.msa.error.microsoftCode").arg(status);
}

QString MsaAuthService::parseXboxError(const QJsonObject &body)
{
    // XErr is read as a double; NaN, infinity or anything too large for qint64 becomes 0, as does
    // a missing XErr, and 0 takes the default branch.
    const double number = body.value(QLatin1String("XErr")).toDouble();
    const qint64 code = std::isfinite(number) && std::fabs(number) < 9.0e18 ? qint64(number) : 0;
    // Each listed code maps to its own catalogue message; every other code falls back to the
    // server's Message, then to a generic text.
    switch (code) {
    case 2148916233LL:
        return Localization::tr("auth.msa.error.noXboxProfile");
    case 2148916235LL:
        return Localization::tr("auth.msa.error.countryBlocked");
    case 2148916236LL:
    case 2148916237LL:
        return Localization::tr("auth.msa.error.ageVerification");
    case 2148916238LL:
        return Localization::tr("auth.msa.error.childAccount");
    default:
        break;
    }
    const QString message = text(body, "Message");
    if (!message.isEmpty())
        return message;
    // The code is shown in the text, 0 when XErr was missing or unusable.
    return Localization::tr("auth.msa.error.xboxRejected").arg(code);
}
