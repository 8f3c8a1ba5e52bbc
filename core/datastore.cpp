#include "core/datastore.h"

#include "core/endpoints.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/writefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace {

const QString kLauncherName = QStringLiteral("launcherName");
const QString kLauncherVersion = QStringLiteral("launcherVersion");

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The profile fields that are secrets: kept in the OS secret store, empty in the file.
enum class Secret { Password, AccessToken, RefreshToken };
constexpr Secret kSecrets[] = {Secret::Password, Secret::AccessToken, Secret::RefreshToken};

QString secretName(Secret secret)
{
    switch (secret) {
    case Secret::Password: return QStringLiteral("password");
    case Secret::AccessToken: return QStringLiteral("accessToken");
    case Secret::RefreshToken: return QStringLiteral("refreshToken");
    }
    return QString();
}

QString &secretField(Profile &profile, Secret secret)
{
    switch (secret) {
    case Secret::Password: return profile.password;
    case Secret::AccessToken: return profile.accessToken;
    case Secret::RefreshToken: break;
    }
    return profile.refreshToken;
}

const QString &secretValue(const Profile &profile, Secret secret)
{
    switch (secret) {
    case Secret::Password: return profile.password;
    case Secret::AccessToken: return profile.accessToken;
    case Secret::RefreshToken: break;
    }
    return profile.refreshToken;
}

// Entry name in the secret store. The random client token keeps entries of a removed profile
// from ever being taken for a later profile that gets the same id.
QString secretKey(const Profile &profile, Secret secret)
{
    return QStringLiteral("profiles/%1/%2/%3").arg(profile.id).arg(profile.clientToken, secretName(secret));
}

QJsonObject profileToJson(const Profile &p)
{
    return QJsonObject{
        {QStringLiteral("id"), p.id},
        {QStringLiteral("name"), p.name},
        {QStringLiteral("login"), p.login},
        {QStringLiteral("password"), p.password},
        {QStringLiteral("authType"), p.authType},
        {QStringLiteral("clientToken"), p.clientToken},
        {QStringLiteral("accessToken"), p.accessToken},
        {QStringLiteral("uuid"), p.uuid},
        {QStringLiteral("resolvedName"), p.resolvedName},
        {QStringLiteral("userType"), p.userType},
        {QStringLiteral("refreshToken"), p.refreshToken},
        {QStringLiteral("xuid"), p.xuid},
        {QStringLiteral("tokenExpiry"), p.tokenExpiry},
    };
}

QJsonObject buildToJson(const CustomBuild &b)
{
    QJsonObject object{
        {QStringLiteral("id"), b.id},
        {QStringLiteral("name"), b.name},
        {QStringLiteral("serverUrl"), b.serverUrl},
        {QStringLiteral("minecraftVersion"), b.minecraftVersion},
        {QStringLiteral("loader"), b.loader},
        {QStringLiteral("loaderVersion"), b.loaderVersion},
        {QStringLiteral("resolvedVersionId"), b.resolvedVersionId},
        {QStringLiteral("seasonalId"), b.seasonalId},
        {QStringLiteral("seasonalRevision"), b.seasonalRevision},
    };
    if (b.packIncomplete) // written only while it holds, so the file of a sound build is unchanged
        object.insert(QStringLiteral("packIncomplete"), true);
    return object;
}

// Ids must be unique, positive and leave room for the next one: a build's id names its folder
// under "builds", and a negative id stands for "no build". The largest int is never kept or
// handed out, since no id could follow it.
constexpr int kIdLimit = std::numeric_limits<int>::max();

bool isUsableId(int id) { return id > 0 && id < kIdLimit; }

// The smallest usable id no record holds.
template <typename Record>
int lowestFreeId(const QList<Record> &records)
{
    QSet<int> used;
    for (const Record &r : records)
        used.insert(r.id);
    int id = 1;
    while (used.contains(id))
        ++id;
    return id;
}

// Entries with an unusable id, or repeating an earlier one, get fresh ids in file order: above
// the highest while that stays in range, the lowest free ones after that. Returns how many were
// changed and raises `next` above every id.
// `taken`: an id held outside the list (a fresh id skips it); `reserved`: an id no entry may
// keep, whatever the file says (the entry is renumbered).
using IdTest = std::function<bool(int)>;

template <typename Record>
int makeIdsUnique(QList<Record> &records, int &next, const IdTest &taken = {}, const IdTest &reserved = {})
{
    QSet<int> used;
    int highest = 0;
    for (const Record &r : records) {
        if (isUsableId(r.id)) {
            used.insert(r.id);
            highest = std::max(highest, r.id);
        }
    }
    const auto held = [&](int id) { return used.contains(id) || (taken && taken(id)) || (reserved && reserved(id)); };
    int fresh = highest + 1; // at most the limit, since highest is below it
    int lowest = 1;
    int changed = 0;
    QSet<int> seen;
    for (Record &r : records) {
        if (!isUsableId(r.id) || seen.contains(r.id) || (reserved && reserved(r.id))) {
            while (fresh < kIdLimit && held(fresh))
                ++fresh;
            if (fresh < kIdLimit) {
                r.id = fresh++;
            } else {
                while (held(lowest))
                    ++lowest;
                r.id = lowest;
            }
            used.insert(r.id);
            ++changed;
        }
        seen.insert(r.id);
    }
    next = std::max(next, fresh);
    return changed;
}

// The next id to hand out: the running counter while it stays in range, otherwise the lowest
// id no record holds.
template <typename Record>
int takeId(int &next, const QList<Record> &records, const IdTest &taken = {})
{
    while (next < kIdLimit && taken && taken(next))
        ++next;
    if (next < kIdLimit)
        return next++;
    return lowestFreeId(records);
}

template <typename Record>
void sortById(QList<Record> &records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &a, const Record &b) { return a.id < b.id; });
}

} // namespace

LauncherDataStore::LauncherDataStore(QObject *parent) : QObject(parent), m_settings(defaultSettings()) {}

LauncherDataStore::~LauncherDataStore() = default;

// ---------------------------------------------------------------- start-up

void LauncherDataStore::load()
{
    loadSettings();
    migrateLegacyBuilds();
    loadProfilesAndBuilds();
}

void LauncherDataStore::saveMissingFiles()
{
    // A file kept because its content could not be read is not "missing" (see migrateLegacyBuilds).
    const auto missing = [this](const QString &path) {
        return !QFileInfo::exists(path) && !m_unreadable.contains(path);
    };
    if (missing(Paths::settingsFile()))
        saveSettings();
    if (missing(Paths::profilesFile()))
        saveProfiles();
    if (missing(Paths::customBuildsFile()))
        saveCustomBuilds();
}

QStringList LauncherDataStore::takeStartupWarnings()
{
    m_gatheringWarnings = false;
    const QStringList warnings = m_startupWarnings;
    m_startupWarnings.clear();
    return warnings;
}

void LauncherDataStore::warn(const QString &message)
{
    if (m_gatheringWarnings)
        m_startupWarnings.append(message);
    else
        emit launchError(message);
}

// ---------------------------------------------------------------- file helpers

QByteArray LauncherDataStore::readWholeFile(const QString &path, bool *ok)
{
    *ok = false;
    if (!QFileInfo::exists(path))
        return QByteArray();
    QFile file(path);
    QByteArray data;
    if (file.open(QIODevice::ReadOnly)) {
        data = file.readAll();
        if (file.error() == QFileDevice::NoError) {
            *ok = true;
            return data;
        }
    }
    // Treated as empty for this run, and kept: a later save must not replace content that
    // simply could not be read just now.
    m_unreadable.insert(path);
    warn(Localization::tr("common.error.readFailed").arg(native(path), file.errorString()));
    return QByteArray();
}

QJsonArray LauncherDataStore::readJsonArray(const QString &path)
{
    bool ok = false;
    const QByteArray data = readWholeFile(path, &ok);
    if (!ok)
        return QJsonArray();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        setCorruptFileAside(path, error.errorString());
        return QJsonArray();
    }
    if (!document.isArray()) {
        setCorruptFileAside(path, Localization::tr("storage.error.expectedArray"));
        return QJsonArray();
    }
    return document.array();
}

QJsonObject LauncherDataStore::readJsonObject(const QString &path)
{
    bool ok = false;
    const QByteArray data = readWholeFile(path, &ok);
    if (!ok)
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        setCorruptFileAside(path, error.errorString());
        return QJsonObject();
    }
    if (!document.isObject()) {
        setCorruptFileAside(path, Localization::tr("storage.error.expectedObject"));
        return QJsonObject();
    }
    return document.object();
}

bool LauncherDataStore::setCorruptFileAside(const QString &path, const QString &reason)
{
    const QString backup = path + QStringLiteral(".bak");
    if (QFileInfo::exists(backup))
        QFile::remove(backup);
    if (!QFile::rename(path, backup)) {
        warn(Localization::tr("storage.error.corruptNotSetAside").arg(native(path), reason));
        return false;
    }
    // A damaged profiles file may still hold passwords and tokens in the clear.
    if (path == Paths::profilesFile())
        QFile::setPermissions(backup, kOwnerOnly);
    warn(Localization::tr("storage.warning.corruptRecreated").arg(native(path), reason, native(backup)));
    return true;
}

bool LauncherDataStore::writeJsonFile(const QString &path, const QJsonDocument &document)
{
    return writeJsonFileAs(path, document, false);
}

bool LauncherDataStore::writeJsonFileAs(const QString &path, const QJsonDocument &document, bool ownerOnly)
{
    QString dirError;
    if (!Paths::ensureLauncherDirs(&dirError)) {
        emit launchError(Localization::tr("storage.error.launcherDirFailed").arg(dirError));
        return false;
    }
    const auto fail = [&](const QString &why) {
        emit launchError(Localization::tr("storage.error.saveFailedWhy").arg(native(path), why));
        return false;
    };
    if (m_unreadable.contains(path))
        return fail(Localization::tr("storage.error.keptUnreadable"));

    const QByteArray bytes = document.toJson(QJsonDocument::Indented);
    // Written beside the target and renamed over it: a crash or a full disk leaves the old
    // file or the new one, never a truncated one.
    if (WriteFaults::shouldFail(path))
        return fail(QStringLiteral("No space left on device"));
    QSaveFile file(path);
    // Unbuffered: a short write (a full disk) shows in write() itself (see writeFileAtomically).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // Restricted before a byte is written, so the content is never readable by others.
    if (ownerOnly && !file.setPermissions(kOwnerOnly)) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting(); // the target keeps its old content
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

// ---------------------------------------------------------------- loading

QVariantMap LauncherDataStore::defaultSettings()
{
    return QVariantMap{
        {QStringLiteral("gameDir"), QString()},
        {QStringLiteral("javaPath"), QString()},
        {QStringLiteral("javaRuntime"), QString()},
        {QStringLiteral("minMemoryMb"), 512},
        {QStringLiteral("maxMemoryMb"), 4096},
        {QStringLiteral("jvmArgs"), QString()},
        {QStringLiteral("windowWidth"), 0},
        {QStringLiteral("windowHeight"), 0},
        {QStringLiteral("fullscreen"), false},
        {QStringLiteral("language"), QStringLiteral("system")},
        {QStringLiteral("activeBuildId"), 0},
        {QStringLiteral("seasonalBaseUrl"), Endpoints::active().seasonalDefault.toString()},
    };
}

void LauncherDataStore::loadSettings()
{
    m_settings = defaultSettings();
    const QJsonObject stored = readJsonObject(Paths::settingsFile());
    for (auto it = stored.begin(); it != stored.end(); ++it)
        m_settings.insert(it.key(), it.value().toVariant());
    m_settings.remove(kLauncherName);
    m_settings.remove(kLauncherVersion);
    // A stored game directory among the launcher's files is reported, and every operation that
    // would clear or fill it refuses it (see gameDirProblem).
    const QString problem = gameDirProblem();
    if (!problem.isEmpty())
        warn(problem);
}

bool LauncherDataStore::migrateLegacyBuilds()
{
    const QString legacy = Paths::versionsFile();
    const QString target = Paths::customBuildsFile();
    if (QFileInfo::exists(target) || !QFileInfo::exists(legacy))
        return false;

    const QJsonArray old = readJsonArray(legacy);
    if (m_unreadable.contains(legacy)) {
        // Unread is not empty: moving it now would leave an empty builds file in its place and
        // the old builds behind a ".migrated" name. No builds file is written in this run, so
        // the next start tries again.
        m_unreadable.insert(target);
        return false;
    }
    if (old.isEmpty() && !QFileInfo::exists(legacy))
        return false;

    QJsonArray builds;
    for (const QJsonValue &value : old) {
        const QJsonObject entry = value.toObject();
        builds.append(QJsonObject{
            {QStringLiteral("id"), entry.value(QStringLiteral("id")).toInt(0)},
            {QStringLiteral("name"), entry.value(QStringLiteral("name")).toString()},
            {QStringLiteral("serverUrl"), entry.value(QStringLiteral("serverUrl")).toString()},
            {QStringLiteral("minecraftVersion"), entry.value(QStringLiteral("versionId")).toString()},
            {QStringLiteral("loader"), QString()},
            {QStringLiteral("loaderVersion"), QString()},
            {QStringLiteral("resolvedVersionId"), QString()},
        });
    }
    if (!writeJsonFile(target, QJsonDocument(builds)))
        return false;

    const QString moved = legacy + QStringLiteral(".migrated");
    if (QFileInfo::exists(moved))
        QFile::remove(moved);
    if (!QFile::rename(legacy, moved))
        warn(Localization::tr("storage.warning.migrationLeftover").arg(native(target), native(legacy)));
    return true;
}

void LauncherDataStore::loadProfilesAndBuilds()
{
    loadProfiles();
    loadBuilds();
}

void LauncherDataStore::loadProfiles()
{
    const QString path = Paths::profilesFile();
    const QJsonArray stored = readJsonArray(path);
    m_profiles.clear();
    int skipped = 0;
    for (const QJsonValue &value : stored) {
        if (!value.isObject()) {
            ++skipped; // a number or a text is no profile, not an empty one
            continue;
        }
        const QJsonObject o = value.toObject();
        const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
        Profile p;
        p.id = o.value(QLatin1String("id")).toInt(0);
        p.name = text("name");
        p.login = text("login");
        p.password = text("password");
        const QJsonValue authType = o.value(QLatin1String("authType"));
        p.authType = authType.isString() ? authType.toString() : QStringLiteral("offline");
        p.clientToken = text("clientToken");
        p.accessToken = text("accessToken");
        p.uuid = text("uuid");
        p.resolvedName = text("resolvedName");
        p.userType = text("userType");
        p.refreshToken = text("refreshToken");
        p.xuid = text("xuid");
        p.tokenExpiry = text("tokenExpiry");
        if (p.clientToken.isEmpty())
            p.clientToken = newClientToken();
        m_profiles.append(p);
    }
    if (skipped > 0)
        warn(Localization::tr("storage.warning.profilesSkipped").arg(native(path)).arg(skipped));
    const int renumbered = makeIdsUnique(m_profiles, m_nextProfileId);
    sortById(m_profiles);
    readSecrets();
    if (renumbered > 0) {
        warn(Localization::tr("storage.warning.idsRenumbered").arg(native(path)).arg(renumbered));
        saveProfiles();
    }
}

void LauncherDataStore::loadBuilds()
{
    const QString path = Paths::customBuildsFile();
    const QJsonArray stored = readJsonArray(path);
    m_builds.clear();
    int skipped = 0;
    for (const QJsonValue &value : stored) {
        const QJsonObject o = value.toObject();
        const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
        CustomBuild b;
        b.id = o.value(QLatin1String("id")).toInt(0);
        b.name = text("name");
        b.serverUrl = text("serverUrl");
        b.minecraftVersion = text("minecraftVersion");
        if (b.minecraftVersion.isEmpty())
            b.minecraftVersion = text("versionId"); // the key older files used
        b.loader = text("loader");
        b.loaderVersion = text("loaderVersion");
        b.resolvedVersionId = text("resolvedVersionId");
        b.seasonalId = text("seasonalId");
        b.seasonalRevision = o.value(QLatin1String("seasonalRevision")).toInt(0);
        b.packIncomplete = o.value(QLatin1String("packIncomplete")).toBool(false);
        if (b.name.trimmed().isEmpty() && b.minecraftVersion.trimmed().isEmpty()) {
            ++skipped;
            continue;
        }
        m_builds.append(b);
    }
    if (skipped > 0)
        warn(Localization::tr("storage.warning.buildsSkipped").arg(native(path)).arg(skipped));
    const int renumbered = makeIdsUnique(m_builds, m_nextBuildId, m_buildIdTaken, m_buildIdReserved);
    sortById(m_builds);
    if (renumbered > 0) {
        // Saved at once so the new ids, and the folders named after them, stay the same.
        warn(Localization::tr("storage.warning.idsRenumbered").arg(native(path)).arg(renumbered));
        saveCustomBuilds();
    }
}

// ---------------------------------------------------------------- secrets

// A secret that the file leaves empty may be held by the store; a value the file still holds
// in the clear (an older file, or a run without a store) wins and moves at the next save.
void LauncherDataStore::readSecrets()
{
    // By index: each read runs a local event loop, so no reference into the list is held across it.
    for (int i = 0; i < m_profiles.size(); ++i) {
        for (Secret secret : kSecrets) {
            const QString key = secretKey(m_profiles.at(i), secret);
            if (!secretValue(m_profiles.at(i), secret).isEmpty()) {
                // Whatever the store may still hold under this name is older than the file.
                m_unsureSecrets.insert(key);
                continue;
            }
            if (!m_secrets.reachable())
                continue;
            QString value;
            if (m_secrets.read(key, &value) == SecretStore::Status::Ok && !value.isEmpty()
                && i < m_profiles.size() && secretKey(m_profiles.at(i), secret) == key) {
                secretField(m_profiles[i], secret) = value;
                m_storedSecrets.insert(key, value);
            }
        }
    }
}

// Puts one secret in the store. True when the file may leave it empty: the store holds the
// value now, or there is nothing to hold.
bool LauncherDataStore::placeSecret(const QString &key, const QString &value)
{
    const auto known = m_storedSecrets.constFind(key);
    if (value.isEmpty()) {
        // A cleared secret must not come back from the store at the next start.
        if ((known != m_storedSecrets.constEnd() || m_unsureSecrets.contains(key))
            && m_secrets.remove(key) == SecretStore::Status::Ok) {
            m_storedSecrets.remove(key);
            m_unsureSecrets.remove(key);
        }
        return true;
    }
    if (known != m_storedSecrets.constEnd() && *known == value)
        return true;
    if (m_secrets.write(key, value) != SecretStore::Status::Ok)
        return false;
    m_storedSecrets.insert(key, value);
    m_unsureSecrets.remove(key);
    return true;
}

// ---------------------------------------------------------------- saving

bool LauncherDataStore::saveProfiles()
{
    // The secret store runs a local event loop, in which a sign-in answer may change a profile
    // and save again. That inner save is folded into this one: the list is written once more
    // when this pass ends, so the file never ends up older than memory.
    if (m_savingProfiles) {
        m_saveProfilesAgain = true;
        return true;
    }
    m_savingProfiles = true;
    bool ok = false;
    do {
        m_saveProfilesAgain = false;
        ok = saveProfilesOnce();
    } while (m_saveProfilesAgain);
    m_savingProfiles = false;
    return ok;
}

bool LauncherDataStore::saveProfilesOnce()
{
    // A copy: the list may change while the store is being answered.
    const QList<Profile> profiles = m_profiles;
    QJsonArray array;
    QSet<QString> liveKeys;
    bool secretsInFile = false;
    for (const Profile &p : profiles) {
        QJsonObject object = profileToJson(p);
        for (Secret secret : kSecrets) {
            const QString key = secretKey(p, secret);
            liveKeys.insert(key);
            if (placeSecret(key, secretValue(p, secret))) {
                object.insert(secretName(secret), QString());
            } else {
                secretsInFile = true; // the value stays in the file, which only the owner may read
            }
        }
        array.append(object);
    }

    const QString path = Paths::profilesFile();
    if (!writeJsonFileAs(path, QJsonDocument(array), secretsInFile))
        return false;
    // Entries of removed profiles (or of a changed client token) leave the store too, but only
    // once the file no longer names them: after a failed save the old file still needs them.
    const QList<QString> known = m_storedSecrets.keys() + m_unsureSecrets.values();
    for (const QString &key : known) {
        if (!liveKeys.contains(key) && m_secrets.remove(key) == SecretStore::Status::Ok) {
            m_storedSecrets.remove(key);
            m_unsureSecrets.remove(key);
        }
    }
    if (secretsInFile && !m_warnedSecretsInFile) {
        m_warnedSecretsInFile = true;
        warn(Localization::tr("storage.warning.secretsKeptInFile").arg(native(path)));
    }
    return true;
}

bool LauncherDataStore::saveCustomBuilds()
{
    QJsonArray array;
    for (const CustomBuild &b : m_builds)
        array.append(buildToJson(b));
    return writeJsonFile(Paths::customBuildsFile(), QJsonDocument(array));
}

bool LauncherDataStore::saveSettings()
{
    return writeJsonFile(Paths::settingsFile(), QJsonDocument(QJsonObject::fromVariantMap(m_settings)));
}

// ---------------------------------------------------------------- profiles

QString LauncherDataStore::normalizeAuthType(const QString &authType)
{
    if (authType == QLatin1String("elyby") || authType == QLatin1String("microsoft"))
        return authType;
    return QStringLiteral("offline");
}

QString LauncherDataStore::newClientToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

Profile *LauncherDataStore::profile(int index)
{
    return index >= 0 && index < m_profiles.size() ? &m_profiles[index] : nullptr;
}

QStringList LauncherDataStore::profileNames() const
{
    QStringList names;
    for (const Profile &p : m_profiles)
        names.append(p.name);
    return names;
}

QVariantMap LauncherDataStore::profileAt(int index) const
{
    if (index < 0 || index >= m_profiles.size())
        return QVariantMap();
    const Profile &p = m_profiles.at(index);
    return QVariantMap{
        {QStringLiteral("name"), p.name},
        {QStringLiteral("login"), p.login},
        {QStringLiteral("password"), p.password},
        {QStringLiteral("authType"), p.authType},
        {QStringLiteral("resolvedName"), p.resolvedName},
        {QStringLiteral("hasMicrosoftSession"), !p.refreshToken.isEmpty()},
    };
}

void LauncherDataStore::addProfile(const QString &name, const QString &login, const QString &password,
                                   const QString &authType)
{
    Profile p;
    p.id = takeNextProfileId();
    p.name = name;
    p.login = login;
    p.password = password;
    p.authType = normalizeAuthType(authType);
    p.clientToken = newClientToken();
    m_profiles.append(p);
    saveProfiles();
    emit profilesChanged();
}

void LauncherDataStore::updateProfile(int index, const QString &name, const QString &login,
                                      const QString &password, const QString &authType)
{
    Profile *p = profile(index);
    if (!p)
        return;
    const QString newType = normalizeAuthType(authType);
    // An Ely.by session belongs to the credentials that opened it.
    if (p->authType == QLatin1String("elyby") && (p->login != login || p->password != password)) {
        p->accessToken.clear();
        p->uuid.clear();
        p->resolvedName.clear();
    }
    // Another kind of account: nothing of the old session applies.
    if (newType != p->authType) {
        p->accessToken.clear();
        p->refreshToken.clear();
        p->uuid.clear();
        p->resolvedName.clear();
        p->xuid.clear();
        p->tokenExpiry.clear();
        p->userType.clear();
    }
    p->name = name;
    p->login = login;
    p->password = password;
    p->authType = newType;
    if (p->clientToken.isEmpty())
        p->clientToken = newClientToken();
    saveProfiles();
    emit profilesChanged();
}

void LauncherDataStore::removeProfile(int index)
{
    if (index < 0 || index >= m_profiles.size())
        return;
    m_profiles.removeAt(index);
    saveProfiles();
    emit profilesChanged();
}

int LauncherDataStore::takeNextProfileId() { return takeId(m_nextProfileId, m_profiles); }

int LauncherDataStore::takeNextBuildId() { return takeId(m_nextBuildId, m_builds, m_buildIdTaken); }

void LauncherDataStore::setBuildIdGuards(std::function<bool(int)> taken, std::function<bool(int)> reserved)
{
    m_buildIdTaken = std::move(taken);
    m_buildIdReserved = std::move(reserved);
}

// ---------------------------------------------------------------- settings

int LauncherDataStore::settingInt(const QString &key, int fallback) const
{
    const auto it = m_settings.constFind(key);
    if (it == m_settings.constEnd())
        return fallback;
    bool ok = false;
    const int value = it->toInt(&ok);
    return ok ? value : fallback;
}

QString LauncherDataStore::gameDirFor(const QString &setting)
{
    const QString configured = setting.trimmed();
    if (configured.isEmpty())
        return Paths::defaultGameDir();
    // Cleaned, so a trailing separator cannot make every path built on it look foreign.
    return QDir::cleanPath(QDir::fromNativeSeparators(configured));
}

QString LauncherDataStore::gameDir() const
{
    return gameDirFor(m_settings.value(QStringLiteral("gameDir")).toString());
}

QString LauncherDataStore::gameDirProblem() const
{
    QString error;
    return Paths::checkGameDir(gameDir(), &error) ? QString() : error;
}

QVariantMap LauncherDataStore::settings() const
{
    QVariantMap map = m_settings;
    map.insert(QStringLiteral("resolvedGameDir"), native(gameDir()));
    return map;
}

bool LauncherDataStore::updateSettings(const QVariantMap &values)
{
    const QString language = QStringLiteral("language");
    const QString gameDirKey = QStringLiteral("gameDir");
    const QString oldGameDir = gameDir();
    const QString oldLanguage = m_settings.value(language).toString();
    // A game directory that holds the launcher's own files (or lies among them) would have them
    // cleared by the next build switch. It is refused with the whole update: a Save stores all
    // of its values or none.
    QString refusal;
    if (values.contains(gameDirKey)
        && !Paths::checkGameDir(gameDirFor(values.value(gameDirKey).toString()), &refusal)) {
        warn(refusal);
        return false;
    }
    for (auto it = values.begin(); it != values.end(); ++it)
        m_settings.insert(it.key(), it.value());
    saveSettings();
    emit settingsChanged();
    const QString newLanguage = m_settings.value(language).toString();
    if (newLanguage != oldLanguage)
        Localization::instance()->setLanguage(newLanguage);
    return gameDir() != oldGameDir;
}
