#pragma once

#include "core/secretstore.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// One player profile, stored in "profiles.json".
struct Profile {
    int id = 0;
    QString name;
    QString login;                         // Ely.by login; the offline nickname
    QString password;                      // Ely.by password
    QString authType = QStringLiteral("offline"); // "offline", "elyby" or "microsoft"
    QString clientToken;                   // every stored profile has one
    QString accessToken;
    QString uuid;
    QString resolvedName;
    QString userType;
    QString refreshToken;                  // Microsoft only
    QString xuid;
    QString tokenExpiry;                   // UTC ISO 8601, empty when unknown
};

// One build, stored in "customBuilds.json".
struct CustomBuild {
    int id = 0;
    QString name;
    QString serverUrl;
    QString minecraftVersion;
    QString loader;                        // empty or "forge", "fabric", "neoforge", "quilt"
    QString loaderVersion;
    QString resolvedVersionId;
    QString seasonalId;
    int seasonalRevision = 0;
    // A pack application began on the build's files and did not finish: part of the old pack's
    // files may be gone and part of the new one's written. Stays until an installation succeeds.
    bool packIncomplete = false;
    // The application that set the mark (a random token, kept while the mark holds): the record
    // of a pack applied whole carries it, so a mark whose clearing was never written is known
    // for one that may go.
    QString packApplication;
};

// The launcher's own records: the profiles, the builds and the settings map, with their three
// JSON files under the data root. Reading repairs what it can (a damaged file is set aside as
// ".bak" and recreated), every change rewrites one whole file through an atomic save, and the
// passwords and tokens of the profiles live in the OS secret store whenever it answers.
//
// Problems found while loading are gathered as start-up warnings until `takeStartupWarnings`;
// save failures, and any warning raised after that, are emitted through `launchError` (so the
// owner connects it before `load`). The owner's start-up: `load`, then its own first-run work,
// then `saveMissingFiles`, then `takeStartupWarnings`.
class LauncherDataStore : public QObject
{
    Q_OBJECT

public:
    explicit LauncherDataStore(QObject *parent = nullptr);
    ~LauncherDataStore() override;

    // ---- start-up ----
    // `load` runs the three load steps in this order; each may also be run on its own, once.
    void load();
    void loadSettings();
    bool migrateLegacyBuilds();
    void loadProfilesAndBuilds();
    // Writes each data file that does not exist yet, in the order settings, profiles, builds.
    void saveMissingFiles();
    QStringList startupWarnings() const { return m_startupWarnings; }
    // Hands over the gathered warnings; from now on warnings go out through `launchError`.
    QStringList takeStartupWarnings();
    // Whether the file existed but could not be read in this run (saves to it are refused).
    bool isUnreadable(const QString &path) const { return m_unreadable.contains(path); }

    // ---- file helpers ----
    QJsonArray readJsonArray(const QString &path);
    QJsonObject readJsonObject(const QString &path);
    bool setCorruptFileAside(const QString &path, const QString &reason);
    bool writeJsonFile(const QString &path, const QJsonDocument &document);

    bool saveProfiles();
    bool saveCustomBuilds();
    bool saveSettings();

    static QString normalizeAuthType(const QString &authType);
    static QString newClientToken();
    static QVariantMap defaultSettings();

    // ---- profiles ----
    const QList<Profile> &profiles() const { return m_profiles; }
    // For a profile made by a sign-in: append it with `takeNextProfileId`, then `saveProfiles`.
    QList<Profile> &profiles() { return m_profiles; }
    int profileCount() const { return m_profiles.size(); }
    // For sign-in results: change the fields, then `saveProfiles`. Null when out of range.
    Profile *profile(int index);
    QStringList profileNames() const;
    QVariantMap profileAt(int index) const; // the ProfileView; empty when out of range
    void addProfile(const QString &name, const QString &login, const QString &password,
                    const QString &authType = QStringLiteral("offline"));
    void updateProfile(int index, const QString &name, const QString &login, const QString &password,
                       const QString &authType = QStringLiteral("offline"));
    void removeProfile(int index);
    int nextProfileId() const { return m_nextProfileId; }
    // Never past the int range: at its end the lowest id no profile holds (RecordIds::take).
    int takeNextProfileId();

    // ---- builds (edited by the build operations, which then call `saveCustomBuilds`) ----
    QList<CustomBuild> &customBuilds() { return m_builds; }
    const QList<CustomBuild> &customBuilds() const { return m_builds; }
    int nextBuildId() const { return m_nextBuildId; }
    // Never past the int range: at its end the lowest id no build holds. Never an id `taken`
    // (setBuildIdGuards) reports, so one call gives a usable id; -1 only when no id is free, and
    // the caller refuses what needed it.
    int takeNextBuildId();
    // What the build store holds besides the list, set before `load`: `taken` tells whether an id
    // already names something there (a folder, an index entry), so no id given to a build points
    // at it; `reserved` whether an id is one no build may have at all (files of no build kept
    // under it), so an entry of the builds file that names it gets a fresh id.
    void setBuildIdGuards(std::function<bool(int)> taken, std::function<bool(int)> reserved);

    // ---- settings ----
    const QVariantMap &settingsMap() const { return m_settings; }
    QVariant setting(const QString &key) const { return m_settings.value(key); }
    void setSetting(const QString &key, const QVariant &value) { m_settings.insert(key, value); }
    void removeSetting(const QString &key) { m_settings.remove(key); }
    int settingInt(const QString &key, int fallback) const;
    // The game directory: the "gameDir" setting trimmed, with forward slashes, or the default.
    QString gameDir() const;
    static QString gameDirFor(const QString &setting);
    // Empty when the game directory may be used; otherwise why not (it equals, contains or lies
    // inside the data root): the translated text to report instead of using it. Loading the
    // settings adds it to the start-up warnings.
    QString gameDirProblem() const;
    QVariantMap settings() const; // the SettingsMap, with "resolvedGameDir"
    // Merges `values`, saves, emits `settingsChanged` and applies a changed language. A "gameDir"
    // that `Paths::checkGameDir` refuses keeps the whole update out; its message goes out as
    // `launchError`. Returns whether the game directory changed (the caller refreshes what
    // depends on it).
    bool updateSettings(const QVariantMap &values);

    SecretStore &secretStore() { return m_secrets; }

signals:
    void launchError(const QString &message);
    void profilesChanged();
    void settingsChanged();

private:
    bool writeJsonFileAs(const QString &path, const QJsonDocument &document, bool ownerOnly);
    void warn(const QString &message);
    QByteArray readWholeFile(const QString &path, bool *ok);
    void loadProfiles();
    void loadBuilds();
    void readSecrets();
    bool placeSecret(const QString &key, const QString &value);
    bool saveProfilesOnce();

    QList<Profile> m_profiles;
    QList<CustomBuild> m_builds;
    QVariantMap m_settings;
    int m_nextProfileId = 1;
    int m_nextBuildId = 1;
    std::function<bool(int)> m_buildIdTaken;
    std::function<bool(int)> m_buildIdReserved;

    QStringList m_startupWarnings;
    bool m_gatheringWarnings = true;
    // Files that exist but could not be read in this run: never overwritten by a save.
    QSet<QString> m_unreadable;

    SecretStore m_secrets;
    // What the secret store is known to hold, by entry key (only non-empty values).
    QHash<QString, QString> m_storedSecrets;
    // Entries whose value the file held in the clear at load: the store may hold an older one.
    QSet<QString> m_unsureSecrets;
    bool m_warnedSecretsInFile = false;
    bool m_savingProfiles = false;
    bool m_saveProfilesAgain = false;
};
