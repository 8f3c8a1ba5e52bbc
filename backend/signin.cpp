// Sign-in: the profile of a launch (offline, Ely.by, Microsoft) and the interactive Microsoft
// sign-in the window drives with its browser.
#include "backend/launcherbackend.h"

#include "auth/authservice.h"
#include "auth/msaauthservice.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

namespace {

// A session is reused only while it stays valid for this long.
constexpr qint64 kSessionMarginSeconds = 120;

} // namespace

// A captured generation still counts only while some launch is pending (index not negative) and
// its generation is unchanged. Every asynchronous callback in this file checks this first, so an
// answer that arrives after a cancel or a later launch is dropped.
bool LauncherBackend::isCurrentLaunch(quint64 generation) const
{
    return m_pendingLaunchProfileIndex >= 0 && generation == m_launchGeneration;
}

// Picks the path by authType. "microsoft" goes to beginMicrosoftAuthentication, "elyby" fetches
// the authlib injector and then logs in, and any other type falls through to an offline result.
// Each path ends in continueLaunch or failLaunch, except the Ely.by two-factor pause.
void LauncherBackend::beginAuthentication()
{
    Profile *profile = pendingLaunchProfile();
    if (!profile) {
        failLaunch(Localization::tr("launch.status.cancelled"));
        return;
    }
    // Captured before any asynchronous call so the callbacks below can test it with
    // isCurrentLaunch.
    const quint64 generation = m_launchGeneration;

    if (profile->authType == QLatin1String("microsoft")) {
        beginMicrosoftAuthentication();
        return;
    }
    if (profile->authType == QLatin1String("elyby")) {
        // The injector jar is made ready in the runtime folder before the Ely.by login. Its path
        // is stored in m_injectorPath only when there is no error and the launch is still current.
        m_auth->ensureAuthlibInjector(Paths::runtimeDir(), [this, generation](const QString &jarPath,
                                                                              const QString &error) {
            if (!isCurrentLaunch(generation))
                return;
            if (!error.isEmpty()) {
                failLaunch(error);
                return;
            }
            // The profile is looked up again instead of reusing `profile`, because the profile
            // list can change while the injector is fetched.
            Profile *current = pendingLaunchProfile();
            if (!current) {
                failLaunch(Localization::tr("launch.status.cancelled"));
                return;
            }
            m_injectorPath = jarPath;
            m_auth->loginElyBy(current->login, current->password, current->clientToken,
                               current->accessToken, [this, generation](const AuthResult &result) {
                if (!isCurrentLaunch(generation))
                    return;
                // On a two-factor request the pending index and generation stay as they are, so
                // submitTwoFactorCode can resume this same launch. Clearing the launching flag
                // lets that call pass its m_launching guard.
                if (result.twoFactorRequired) {
                    Profile *waiting = pendingLaunchProfile();
                    if (!waiting) {
                        failLaunch(Localization::tr("launch.status.cancelled"));
                        return;
                    }
                    setLaunching(false);
                    emit twoFactorRequired(waiting->name);
                } else if (!result.ok) {
                    failLaunch(result.error);
                } else {
                    continueLaunch(result);
                }
            });
        });
        return;
    }

    // Offline play uses the login as the player name, and the profile name when the login is
    // empty.
    const AuthResult result =
        AuthService::offlineResult(profile->login.isEmpty() ? profile->name : profile->login);
    if (result.ok)
        continueLaunch(result);
    else
        failLaunch(result.error);
}

// There are three outcomes. Without a refresh token the launch fails and a new sign-in is
// requested. A stored access token that is still valid past the margin is reused without any
// network call. Otherwise the refresh token is exchanged for a new session.
void LauncherBackend::beginMicrosoftAuthentication()
{
    Profile *profile = pendingLaunchProfile();
    // The index is kept separately so microsoftReloginRequired can name the profile, including
    // from the later callback.
    const int index = m_pendingLaunchProfileIndex;
    if (!profile) {
        failLaunch(Localization::tr("launch.status.cancelled"));
        return;
    }
    if (profile->refreshToken.isEmpty()) {
        failLaunch(Localization::tr("auth.msa.error.profileNeedsLogin").arg(profile->name));
        emit microsoftReloginRequired(index);
        return;
    }

    const QDateTime expiry = QDateTime::fromString(profile->tokenExpiry, Qt::ISODate);
    // An empty token or an unparsable expiry string never reuses the session. With the 120 s
    // margin, a token 100 s from expiry is refreshed because now+120 is not before expiry, while
    // one 300 s away is reused.
    if (!profile->accessToken.isEmpty() && expiry.isValid()
        && QDateTime::currentDateTimeUtc().addSecs(kSessionMarginSeconds) < expiry) {
        AuthResult reused;
        reused.ok = true;
        reused.name = profile->resolvedName;
        reused.uuid = profile->uuid;
        reused.accessToken = profile->accessToken;
        reused.refreshToken = profile->refreshToken;
        reused.xuid = profile->xuid;
        reused.expiresAt = expiry;
        // An empty stored userType becomes "msa", and the client token reported is the Microsoft
        // client id.
        reused.userType = profile->userType.isEmpty() ? QStringLiteral("msa") : profile->userType;
        reused.clientToken = m_msa->clientId();
        continueLaunch(reused);
        return;
    }

    const quint64 generation = m_launchGeneration;
    // The index is captured by value, so the relogin request names the index this launch started
    // with.
    m_msa->loginWithRefreshToken(profile->refreshToken, [this, generation, index](const AuthResult &result) {
        if (!isCurrentLaunch(generation))
            return;
        // Removing an earlier profile meanwhile moved someone else into the pending index: no
        // new sign-in may be asked for that profile.
        if (!pendingLaunchProfile()) {
            failLaunch(Localization::tr("launch.status.cancelled"));
            return;
        }
        // A missing game profile fails with the service's own message and, unlike the other
        // failures, asks for no new sign-in.
        if (result.noGameProfile) {
            failLaunch(result.error);
        } else if (result.ok) {
            continueLaunch(result);
        } else {
            failLaunch(Localization::tr("auth.msa.error.sessionExpired").arg(result.error));
            emit microsoftReloginRequired(index);
        }
    });
}

// Resumes an Ely.by launch paused by twoFactorRequired, using the same pending profile and a new
// generation snapshot.
void LauncherBackend::submitTwoFactorCode(const QString &code)
{
    Profile *profile = pendingLaunchProfile();
    if (!profile) {
        // A profile that moved or went away meanwhile ends the launch rather than signing
        // someone else in.
        if (m_pendingLaunchProfileIndex >= 0) {
            failLaunch(Localization::tr("launch.status.cancelled"));
            return;
        }
        emit launchError(Localization::tr("launch.status.alreadyCancelled"));
        return;
    }
    // An empty code only reports an error and leaves the launch pending, so the user can type it
    // again.
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) {
        emit launchError(Localization::tr("auth.ely.error.enterCode"));
        return;
    }
    // A seasonal install started during the wait holds the flag and is about to change the
    // game directory under this launch: it ends with a word instead of dropping the code.
    if (seasonalInstalling()) {
        failLaunch(Localization::tr("common.error.busyOperation"));
        return;
    }
    if (m_launching)
        return; // this code is already being checked
    // Set before the request goes out, so a second submit while this one is in flight stops at the
    // guard above.
    setLaunching(true);
    const quint64 generation = m_launchGeneration;
    m_auth->loginWithTwoFactor(profile->login, profile->password, trimmed, profile->clientToken,
                               [this, generation](const AuthResult &result) {
        // The result is handled the same way as a first login: it continues the launch or fails
        // it.
        if (!isCurrentLaunch(generation))
            return;
        if (result.ok)
            continueLaunch(result);
        else
            failLaunch(result.error);
    });
}

// A negative index asks for a new profile. Any other valid index targets that profile, remembered
// by both index and id so finishMicrosoftLogin can detect a shifted list. Incrementing the
// generation makes any code exchange still in flight stale.
void LauncherBackend::startMicrosoftLogin(int profileIndex)
{
    if (profileIndex >= m_store->profileCount()) {
        emit microsoftLoginFailed(Localization::tr("profile.error.notFound"));
        return;
    }
    ++m_microsoftLoginGeneration;
    if (profileIndex < 0) {
        // -2 marks "create a new profile"; -1 is the state for "no sign-in in progress", which
        // finishMicrosoftLogin refuses.
        m_microsoftLoginProfileIndex = -2;
        m_microsoftLoginProfileId = 0;
    } else {
        m_microsoftLoginProfileIndex = profileIndex;
        m_microsoftLoginProfileId = m_store->profiles().at(profileIndex).id;
    }
    // Each address carries a new sign-in state: ask for it once per sign-in.
    emit microsoftLoginUrlReady(m_msa->authorizationUrl().toString());
}

// Lets the window test each address its browser reaches. The map carries matched plus the code and
// error the parser wrote, which stay empty strings otherwise.
QVariantMap LauncherBackend::inspectMicrosoftRedirect(const QString &url) const
{
    QString code;
    QString error;
    const bool matched = m_msa->parseRedirectUrl(QUrl(url), &code, &error);
    return QVariantMap{{QStringLiteral("matched"), matched},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("error"), error}};
}

// Exchanges the authorization code. m_microsoftExchanges counts exchanges in flight and feeds
// busy(), and busyChanged is emitted only when busy() actually flips.
void LauncherBackend::finishMicrosoftLogin(const QString &code)
{
    if (m_microsoftLoginProfileIndex == -1) {
        emit microsoftLoginFailed(Localization::tr("auth.msa.status.alreadyCancelled"));
        return;
    }
    // Incremented again here, so calling finish a second time makes the earlier callback's answer
    // stale.
    const quint64 generation = ++m_microsoftLoginGeneration;
    const bool wasBusy = busy();
    ++m_microsoftExchanges;
    if (!wasBusy)
        emit busyChanged();

    m_msa->loginWithAuthorizationCode(code, [this, generation](const AuthResult &result) {
        const bool wasBusy = busy();
        // The decrement is guarded because dropPendingSignIn can zero the counter while an
        // exchange is still running.
        if (m_microsoftExchanges > 0)
            --m_microsoftExchanges;
        if (wasBusy != busy())
            emit busyChanged();
        // Cancelled, or replaced by a newer sign-in, meanwhile: the answer belongs to nobody.
        if (generation != m_microsoftLoginGeneration || m_microsoftLoginProfileIndex == -1)
            return;
        // The target is copied and the sign-in state is reset before acting, so one sign-in is
        // consumed once; the extra increment leaves no generation that could match again.
        const int target = m_microsoftLoginProfileIndex;
        const int targetId = m_microsoftLoginProfileId;
        m_microsoftLoginProfileIndex = -1;
        m_microsoftLoginProfileId = 0;
        ++m_microsoftLoginGeneration;

        if (!result.ok) {
            emit microsoftLoginFailed(result.error);
            return;
        }
        if (target == -2) {
            // A new profile gets the store's next id, the account name, a fresh client token, and
            // is appended at the end of the list.
            Profile profile;
            profile.id = m_store->takeNextProfileId();
            profile.name = result.name;
            profile.authType = QStringLiteral("microsoft");
            profile.clientToken = LauncherDataStore::newClientToken();
            applyAuthResult(profile, result);
            m_store->profiles().append(profile);
        } else {
            Profile *profile = m_store->profile(target);
            // Removing an earlier profile shifts the list: the tokens must not land in the
            // profile that moved into this place.
            if (!profile || profile->id != targetId) {
                emit microsoftLoginFailed(Localization::tr("profile.error.removedDuringLogin"));
                return;
            }
            profile->authType = QStringLiteral("microsoft");
            applyAuthResult(*profile, result);
        }
        m_store->saveProfiles();
        emit profilesChanged();
        emit microsoftLoginSucceeded(result.name);
    });
}

void LauncherBackend::cancelMicrosoftLogin()
{
    ++m_microsoftLoginGeneration;
    m_microsoftLoginProfileIndex = -1;
    m_microsoftLoginProfileId = 0;
}

// The access token, xuid and userType are always overwritten, even with empty values. The refresh
// token, uuid and resolved name are kept when the result lacks them. An invalid expiry is stored
// as an empty string, which makes beginMicrosoftAuthentication refresh instead of reusing the
// session.
void LauncherBackend::applyAuthResult(Profile &profile, const AuthResult &result)
{
    profile.accessToken = result.accessToken;
    if (!result.refreshToken.isEmpty())
        profile.refreshToken = result.refreshToken;
    if (!result.uuid.isEmpty())
        profile.uuid = result.uuid;
    if (!result.name.isEmpty())
        profile.resolvedName = result.name;
    profile.xuid = result.xuid;
    profile.userType = result.userType;
    profile.tokenExpiry = result.expiresAt.isValid()
                              ? result.expiresAt.toUTC().toString(Qt::ISODate)
                              : QString();
}

// Ends both the pending launch and any Microsoft sign-in. The exchange counter is forced to zero;
// callbacks still running only decrement it while it is above zero.
void LauncherBackend::dropPendingSignIn()
{
    resetPendingLaunch();
    cancelMicrosoftLogin();
    m_microsoftExchanges = 0;
}
