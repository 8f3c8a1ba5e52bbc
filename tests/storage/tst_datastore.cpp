/*
 * Tests the launcher's data store: how it loads, repairs, migrates and saves the settings, profile
 * and build files under the launcher data root. Most slots open a TestHome scope, write input
 * files, build a LauncherDataStore, call load (often followed by saveMissingFiles), and then
 * compare file bytes, loaded lists and the texts that StoreMessages gathered. Data-driven slots
 * pair a _data slot, which declares columns and rows, with a slot that reads them back with QFETCH
 * in the same order. main either runs the suite or, when started with "--child save-loop", becomes
 * the helper process that killDuringSave launches from this same executable.
 */
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "storagetest.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cerrno>
#include <cstdio>

namespace {

// Exact bytes expected for a freshly written settings file: keys in alphabetical order, four-space
// indent and a trailing newline. The comparisons are byte for byte, so any change to the defaults
// or to the JSON formatting must be mirrored here.
const QByteArray kDefaultSettings =
    "{\n"
    "    \"activeBuildId\": 0,\n"
    "    \"fullscreen\": false,\n"
    "    \"gameDir\": \"\",\n"
    "    \"javaPath\": \"\",\n"
    "    \"javaRuntime\": \"\",\n"
    "    \"jvmArgs\": \"\",\n"
    "    \"language\": \"system\",\n"
    "    \"maxMemoryMb\": 4096,\n"
    "    \"minMemoryMb\": 512,\n"
    "    \"seasonalBaseUrl\": \"https://seasons.velmordyn.net\",\n"
    "    \"windowHeight\": 0,\n"
    "    \"windowWidth\": 0\n"
    "}\n";

// Bytes expected for an empty profile or build list written to disk.
const QByteArray kEmptyList = "[\n]\n";

// Joins a name onto the launcher root with '/'. It is used both for the known data files and for
// blocker paths that are not data files at all.
QString dataFile(const QString &name) { return Paths::launcherRootDir() + QLatin1Char('/') + name; }

// Renders builds as "id:name" in list order, so one QCOMPARE checks ids, names and sort order
// together. A build with an empty name renders as "8:".
QStringList ids(const QList<CustomBuild> &builds)
{
    QStringList list;
    for (const CustomBuild &b : builds)
        list << QStringLiteral("%1:%2").arg(b.id).arg(b.name);
    return list;
}

// Helper process for the crash test: saves two different build lists in turn, for ever.
int saveLoopChild()
{
    // Builds two lists up front, 3000 "alpha-N" builds and 2000 "beta-N" builds with ids 1 to
    // count. It then saves them alternately until the parent kills it, returning 2 only if a save
    // fails.
    LauncherDataStore store;
    QList<CustomBuild> lists[2];
    for (int which = 0; which < 2; ++which) {
        // The sizes differ so that the parent's check can tell which list a file holds from its
        // length alone, then confirm it by the name prefix.
        const int count = which == 0 ? 3000 : 2000;
        for (int i = 0; i < count; ++i) {
            CustomBuild b;
            b.id = i + 1;
            b.name = QStringLiteral("%1-%2").arg(which == 0 ? "alpha" : "beta").arg(i);
            b.minecraftVersion = QStringLiteral("1.20.1");
            b.serverUrl = QStringLiteral("play.example.org:25565");
            lists[which].append(b);
        }
    }
    for (int round = 0;; ++round) {
        store.customBuilds() = lists[round % 2];
        if (!store.saveCustomBuilds())
            return 2;
        // "ready" is printed only after round 1, when each list has been saved once. The parent's
        // waitForReadyRead therefore returns only once a complete file exists.
        if (round == 1) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

} // namespace

// The slots are run by QTest in declaration order. Each _data slot feeds rows to the slot of the
// same name without the suffix.
class TestDataStore : public QObject
{
    Q_OBJECT

private slots:
    // Every expected message below is built with Localization::tr, so the catalogue is loaded once
    // before any slot runs.
    void initTestCase() { QVERIFY(Localization::instance()->load()); }

    // With no files present, the store is expected to end with the three default files, no
    // messages, empty lists, and both id counters at 1.
    void freshDataRoot()
    {
        TestHome home;
        LauncherDataStore store;
        StoreMessages messages(store);
        store.load();
        store.saveMissingFiles();

        // The files are checked only after saveMissingFiles, the step in this test that writes
        // absent files.
        QCOMPARE(readFile(Paths::settingsFile()), kDefaultSettings);
        QCOMPARE(readFile(Paths::profilesFile()), kEmptyList);
        QCOMPARE(readFile(Paths::customBuildsFile()), kEmptyList);
        QCOMPARE(messages.all(), QStringList());
        QVERIFY(store.profiles().isEmpty());
        QVERIFY(store.customBuilds().isEmpty());
        QCOMPARE(store.nextProfileId(), 1);
        QCOMPARE(store.nextBuildId(), 1);
    }

    // Row columns: the damaged file, its bytes, the reason text the message must contain (empty
    // means it is not checked, since the JSON parser's own wording is used), the bytes of the
    // recreated file, and whether an older .bak already exists.
    void damagedFileSetAside_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // empty: the JSON parser's own text
        QTest::addColumn<QByteArray>("recreated");
        QTest::addColumn<bool>("olderBackup");

        QTest::newRow("profiles holding an object") << "profiles.json" << QByteArray("{}")
            << Localization::tr("storage.error.expectedArray") << kEmptyList << false;
        QTest::newRow("builds with a syntax error") << "customBuilds.json" << QByteArray("[{\"id\": 1,")
            << QString() << kEmptyList << false;
        QTest::newRow("settings holding an array") << "settings.json" << QByteArray("[]")
            << Localization::tr("storage.error.expectedObject") << kDefaultSettings << false;
        // Here an older .bak already exists; the check on the .bak content below expects it to now
        // hold the damaged bytes instead.
        QTest::newRow("settings broken, older backup replaced") << "settings.json" << QByteArray("{\"language\": ")
            << QString() << kDefaultSettings << true;
        // A zero-byte file counts as damaged too: it is set aside and replaced by an empty list.
        QTest::newRow("empty profiles file") << "profiles.json" << QByteArray()
            << QString() << kEmptyList << false;
    }
    // Expects the damaged bytes moved to path.bak, a default file written in their place, the
    // neighbouring valid file untouched, and exactly one message naming both native paths.
    void damagedFileSetAside()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QFETCH(QByteArray, recreated);
        QFETCH(bool, olderBackup);

        TestHome home;
        const QString path = dataFile(fileName);
        QVERIFY(writeFile(path, content));
        if (olderBackup)
            QVERIFY(writeFile(path + ".bak", "older backup"));
        // A sound file beside the damaged one stays exactly as it was.
        const QString other = fileName == QLatin1String("customBuilds.json") ? dataFile("settings.json")
                                                                            : dataFile("customBuilds.json");
        // The neighbour's content is chosen to be valid for whichever file it is: an object for
        // settings, an array for builds.
        const QByteArray otherContent = other.endsWith("settings.json")
            ? QByteArray("{\"maxMemoryMb\":2048}")
            : QByteArray("[{\"id\":7,\"name\":\"Keep\",\"minecraftVersion\":\"1.12.2\"}]");
        QVERIFY(writeFile(other, otherContent));

        LauncherDataStore store;
        StoreMessages messages(store);
        store.load();
        store.saveMissingFiles();

        QCOMPARE(readFile(path + ".bak"), content);
        QCOMPARE(readFile(path), recreated);
        QCOMPARE(readFile(other), otherContent);
        const QStringList all = messages.all();
        QCOMPARE(all.size(), 1);
        // Paths are searched in native form because the message shows them that way.
        QVERIFY2(all.first().contains(QDir::toNativeSeparators(path)), qPrintable(all.first()));
        QVERIFY2(all.first().contains(QDir::toNativeSeparators(path + ".bak")), qPrintable(all.first()));
        if (!reason.isEmpty())
            QVERIFY2(all.first().contains(reason), qPrintable(all.first()));
        // The profiles backup is expected to be readable and writable by the owner only, since
        // profiles carry fields such as password and tokens.
        if (fileName == QLatin1String("profiles.json"))
            QCOMPARE(fileMode(path + ".bak"), 0600);
    }

    // A damaged file that cannot be renamed is reported as such, and not recreated over.
    void damagedFileNotSetAside()
    {
        // Because writing a file inside profiles.json.bak makes that path a folder, the rename
        // cannot happen. The store must then leave the damaged file as it is and report
        // corruptNotSetAside with the path and reason.
        TestHome home;
        QVERIFY(writeFile(Paths::profilesFile(), "{}"));
        QVERIFY(writeFile(Paths::profilesFile() + ".bak/blocker", "x")); // a folder in the backup's place
        LauncherDataStore store;
        StoreMessages messages(store);
        store.load();
        store.saveMissingFiles();
        QCOMPARE(readFile(Paths::profilesFile()), QByteArray("{}"));
        QCOMPARE(messages.all(), (QStringList{Localization::tr("storage.error.corruptNotSetAside")
                                                  .arg(QDir::toNativeSeparators(Paths::profilesFile()),
                                                       Localization::tr("storage.error.expectedArray"))}));
    }

    // Expects the map to hold the defaults plus the unknown "extra" key, with extra's nested array
    // surviving a save. launcherName and launcherVersion, though also absent from the defaults,
    // are dropped.
    void settingsKeepUnknownKeys()
    {
        TestHome home;
        QVERIFY(writeFile(Paths::settingsFile(),
                          R"({"maxMemoryMb": 8192, "launcherName": "Old", "launcherVersion": "0.9",
                              "extra": {"nested": [1, "two"]}, "language": "en"})"));
        LauncherDataStore store;
        store.load();
        QVariantMap expected = LauncherDataStore::defaultSettings();
        expected["maxMemoryMb"] = 8192;
        expected["language"] = "en";
        const QVariantMap map = store.settingsMap();
        QCOMPARE(QSet<QString>(map.keyBegin(), map.keyEnd()),
                 QSet<QString>(expected.keyBegin(), expected.keyEnd()) | QSet<QString>{"extra"});
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(map.value(it.key()).toString(), it.value().toString());

        QVERIFY(store.saveSettings());
        const QJsonObject written = parseFile(Paths::settingsFile()).object();
        QCOMPARE(written.value("extra").toObject().value("nested").toArray(), (QJsonArray{1, "two"}));
        QCOMPARE(written.value("maxMemoryMb").toInt(), 8192);
        QVERIFY(!written.contains("launcherName"));
        QVERIFY(!written.contains("launcherVersion"));
    }

    // A legacy versions.json with a duplicate id and a missing id is converted into the builds
    // file. The legacy file is renamed to .migrated, replacing the stale one, and its versionId
    // becomes minecraftVersion.
    void legacyBuildsMovedOnce()
    {
        TestHome home;
        QVERIFY(writeFile(Paths::versionsFile(), R"([
            {"id": 3, "name": "Classic", "serverUrl": "", "versionId": "1.8.9"},
            {"id": 3, "name": "Copy", "serverUrl": "mc.example.org", "versionId": "1.12.2"},
            {"name": "No id", "versionId": "1.7.10"}
        ])"));
        QVERIFY(writeFile(Paths::versionsFile() + ".migrated", "stale"));
        {
            LauncherDataStore store;
            StoreMessages messages(store);
            // migrateLegacyBuilds returns true when it moved the file; loadProfilesAndBuilds then
            // reads the converted result.
            QVERIFY(store.migrateLegacyBuilds());
            store.loadProfilesAndBuilds();
            QVERIFY(!QFileInfo::exists(Paths::versionsFile()));
            QVERIFY(readFile(Paths::versionsFile() + ".migrated").contains("Classic"));
            // The second entry repeated id 3 and the third had none: both got fresh ids.
            QCOMPARE(ids(store.customBuilds()), (QStringList{"3:Classic", "4:Copy", "5:No id"}));
            // The highest id after renumbering is 5, so the next is 5 + 1 = 6.
            QCOMPARE(store.nextBuildId(), 6);
            const QStringList all = messages.all();
            QCOMPARE(all.size(), 1);
            // The count argument is 2: the repeated id 3 and the entry with no id.
            QCOMPARE(all.first(), Localization::tr("storage.warning.idsRenumbered")
                                      .arg(QDir::toNativeSeparators(Paths::customBuildsFile()))
                                      .arg(2));
            const CustomBuild &classic = store.customBuilds().first();
            QCOMPARE(classic.minecraftVersion, QStringLiteral("1.8.9"));
            QCOMPARE(classic.serverUrl, QString());
            QCOMPARE(classic.loader, QString());
        }
        // The fresh ids were saved, so the next start sees the same builds without a warning,
        // and a legacy file that shows up again is not moved a second time.
        QVERIFY(writeFile(Paths::versionsFile(), R"([{"id": 9, "name": "Late", "versionId": "1.0"}])"));
        // This store finds customBuilds.json already present, so the newly written legacy file is
        // left in place (checked by the last assertion).
        LauncherDataStore again;
        StoreMessages messages(again);
        again.load();
        QCOMPARE(ids(again.customBuilds()), (QStringList{"3:Classic", "4:Copy", "5:No id"}));
        QCOMPARE(messages.all(), QStringList());
        QVERIFY(QFileInfo::exists(Paths::versionsFile()));
    }

    // Rows: legacy bytes, whether a builds file exists beforehand, and the number of messages
    // expected.
    void legacyBuildsNotMoved_data()
    {
        QTest::addColumn<QByteArray>("legacy");
        QTest::addColumn<bool>("buildsFileExists");
        QTest::addColumn<int>("warnings");
        QTest::newRow("builds file already there") << QByteArray("[{\"id\":1,\"name\":\"A\"}]") << true << 0;
        QTest::newRow("damaged legacy file") << QByteArray("[{") << false << 1;
    }
    // In both rows migrateLegacyBuilds returns false and writes no .migrated file. A damaged
    // legacy file also does not leave an empty builds file behind.
    void legacyBuildsNotMoved()
    {
        QFETCH(QByteArray, legacy);
        QFETCH(bool, buildsFileExists);
        QFETCH(int, warnings);
        TestHome home;
        QVERIFY(writeFile(Paths::versionsFile(), legacy));
        if (buildsFileExists)
            QVERIFY(writeFile(Paths::customBuildsFile(), kEmptyList));
        LauncherDataStore store;
        StoreMessages messages(store);
        QVERIFY(!store.migrateLegacyBuilds());
        QCOMPARE(messages.all().size(), warnings);
        QVERIFY(!QFileInfo::exists(Paths::versionsFile() + ".migrated"));
        QCOMPARE(QFileInfo::exists(Paths::customBuildsFile()), buildsFileExists);
    }

    // Reads lists with mixed entries. On profiles: a non-string authType (7) becomes "offline", a
    // missing clientToken gets a generated 36-character one, and "ELYBY" is kept as written on
    // load. On builds: versionId fills minecraftVersion when that is absent, minecraftVersion wins
    // when both are present, and an entry with a blank name and empty version is skipped.
    void profilesAndBuildsRead()
    {
        TestHome home;
        QVERIFY(writeFile(Paths::profilesFile(), R"([
            {"id": 5, "name": "Five", "authType": "ELYBY", "clientToken": "ct-5"},
            {"id": 2, "name": "Two", "authType": 7, "clientToken": "ct-2"},
            {"name": "Nothing else", "id": 4},
            "not an object"
        ])"));
        QVERIFY(writeFile(Paths::customBuildsFile(), R"([
            {"id": 8, "versionId": "1.16.5"},
            {"id": 2, "name": "  ", "minecraftVersion": ""},
            {"id": 1, "name": "Named", "minecraftVersion": "1.20.1", "versionId": "ignored",
             "seasonalId": "s1", "seasonalRevision": 4, "loader": "fabric"}
        ])"));
        LauncherDataStore store;
        StoreMessages messages(store);
        store.load();

        // Sorted by id; a non-object entry is no profile: skipped with a warning, not loaded empty.
        QStringList profileIds;
        for (const Profile &p : store.profiles())
            profileIds << QStringLiteral("%1:%2:%3").arg(p.id).arg(p.name, p.authType);
        QCOMPARE(profileIds, (QStringList{"2:Two:offline", "4:Nothing else:offline", "5:Five:ELYBY"}));
        // Highest profile id 5, so the next is 6.
        QCOMPARE(store.nextProfileId(), 6);
        QCOMPARE(store.profiles().at(0).clientToken, QStringLiteral("ct-2"));
        // Profile 4 had no clientToken, so one was generated; 36 is the expected length. The next
        // line checks it differs from profile 5's.
        QCOMPARE(store.profiles().at(1).clientToken.size(), 36);
        QVERIFY(store.profiles().at(1).clientToken != store.profiles().at(2).clientToken);
        const QString profilesSkipped = Localization::tr("storage.warning.profilesSkipped")
                                            .arg(QDir::toNativeSeparators(Paths::profilesFile()))
                                            .arg(1);
        QVERIFY2(messages.all().contains(profilesSkipped), qPrintable(messages.all().join('\n')));

        QCOMPARE(ids(store.customBuilds()), (QStringList{"1:Named", "8:"}));
        QCOMPARE(store.customBuilds().at(0).minecraftVersion, QStringLiteral("1.20.1"));
        QCOMPARE(store.customBuilds().at(0).seasonalRevision, 4);
        QCOMPARE(store.customBuilds().at(1).minecraftVersion, QStringLiteral("1.16.5"));
        // The skipped entry's id 2 plays no part: the highest loaded id is 8, so the next is 9.
        QCOMPARE(store.nextBuildId(), 9);
        const QString skipped = Localization::tr("storage.warning.buildsSkipped")
                                    .arg(QDir::toNativeSeparators(Paths::customBuildsFile()))
                                    .arg(1);
        QVERIFY2(messages.all().contains(skipped), qPrintable(messages.all().join('\n')));

        // The next save writes the current key only, and drops the skipped entry.
        QVERIFY(store.saveCustomBuilds());
        const QJsonArray written = parseFile(Paths::customBuildsFile()).array();
        QCOMPARE(written.size(), 2);
        const QJsonObject second = written.at(1).toObject();
        QCOMPARE(second.value("minecraftVersion").toString(), QStringLiteral("1.16.5"));
        QVERIFY(!second.contains("versionId"));
        // Every current field is written even when empty, and keys appear in alphabetical order.
        QCOMPARE(second.keys(), (QStringList{"id", "loader", "loaderVersion", "minecraftVersion", "name",
                                             "resolvedVersionId", "seasonalId", "seasonalRevision", "serverUrl"}));
    }

    // Starts with one profile of id 5 and watches profilesChanged while adding, viewing, updating
    // and removing profiles.
    void profileOperations()
    {
        TestHome home;
        QVERIFY(writeFile(Paths::profilesFile(), R"([{"id": 5, "name": "Five", "clientToken": "ct"}])"));
        LauncherDataStore store;
        store.load();
        QSignalSpy changed(&store, &LauncherDataStore::profilesChanged);

        // Names and logins are kept untrimmed. "ELYBY" in capitals is not accepted and falls back
        // to "offline", while lower-case "elyby" is kept.
        store.addProfile(" Spaced ", " login ", "", "ELYBY");
        store.addProfile("Ely", "user@example.org", "", "elyby");
        QCOMPARE(changed.size(), 2);
        QCOMPARE(store.profileNames(), (QStringList{"Five", " Spaced ", "Ely"}));
        const Profile &added = store.profiles().at(1);
        QCOMPARE(added.id, 6);
        QCOMPARE(added.login, QStringLiteral(" login "));
        QCOMPARE(added.authType, QStringLiteral("offline"));
        QCOMPARE(store.profiles().at(2).id, 7);
        QCOMPARE(store.profiles().at(2).authType, QStringLiteral("elyby"));

        // Indexes out of range give an empty map rather than failing.
        QCOMPARE(store.profileAt(-1), QVariantMap());
        QCOMPARE(store.profileAt(3), QVariantMap());
        // profile() gives write access in place. The profileAt view exposes only six keys, none of
        // the tokens. With refreshToken set on this elyby profile, hasMicrosoftSession reads true,
        // while profile 0, with no refresh token, reads false.
        store.profile(2)->refreshToken = "r";
        store.profile(2)->resolvedName = "Steve";
        const QVariantMap view = store.profileAt(2);
        QCOMPARE(QSet<QString>(view.keyBegin(), view.keyEnd()),
                 (QSet<QString>{"name", "login", "password", "authType", "resolvedName", "hasMicrosoftSession"}));
        QCOMPARE(view.value("hasMicrosoftSession").toBool(), true);
        QCOMPARE(view.value("resolvedName").toString(), QStringLiteral("Steve"));
        QCOMPARE(store.profileAt(0).value("hasMicrosoftSession").toBool(), false);

        // Index 5 is past the three profiles and index -1 is below zero: neither call changes
        // anything or emits, so the count stays 2.
        store.removeProfile(5);
        store.updateProfile(-1, "x", "x", "x");
        QCOMPARE(changed.size(), 2);
        store.removeProfile(0);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(store.profileNames(), (QStringList{" Spaced ", "Ely"}));

        // Removed ids are not handed out again in this run.
        store.addProfile("Next", "", "");
        QCOMPARE(store.profiles().last().id, 8);
        // The file read back already holds the current names, so adding and removing profiles save
        // as they go.
        QStringList saved;
        for (const QJsonValue &v : parseFile(Paths::profilesFile()).array())
            saved << v.toObject().value("name").toString();
        QCOMPARE(saved, (QStringList{" Spaced ", "Ely", "Next"}));
    }

    // Rows: stored auth type, new login and password, requested type, resulting type, and which
    // session fields must end up empty. For elyby, a changed login or password clears accessToken,
    // uuid and resolvedName but keeps the rest. Switching microsoft to offline clears all seven
    // fields. A microsoft login change clears none.
    void updateProfileSessions_data()
    {
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("newType");
        QTest::addColumn<QString>("expectedType");
        QTest::addColumn<QStringList>("cleared");

        const QStringList none;
        const QStringList ely{"accessToken", "uuid", "resolvedName"};
        const QStringList all{"accessToken", "refreshToken", "uuid", "resolvedName", "xuid", "tokenExpiry", "userType"};
        QTest::newRow("elyby, same credentials") << "elyby" << "login" << "secret" << "elyby" << "elyby" << none;
        QTest::newRow("elyby, new password") << "elyby" << "login" << "other" << "elyby" << "elyby" << ely;
        QTest::newRow("elyby, new login") << "elyby" << "login2" << "secret" << "elyby" << "elyby" << ely;
        QTest::newRow("microsoft to offline") << "microsoft" << "login" << "secret" << "offline" << "offline" << all;
        QTest::newRow("microsoft, new login") << "microsoft" << "x" << "y" << "microsoft" << "microsoft" << none;
        // "Microsoft" in capitals is not a known type, so the profile stays offline with nothing
        // to clear.
        QTest::newRow("offline given an unknown type") << "offline" << "a" << "b" << "Microsoft" << "offline" << none;
        // The stored "ELYBY" loads as written, but updating with it yields "offline" and clears
        // every session field.
        QTest::newRow("stored in capitals") << "ELYBY" << "login" << "secret" << "ELYBY" << "offline" << all;
    }
    // The stored clientToken is empty, so load generates one; the update must keep it unchanged.
    void updateProfileSessions()
    {
        QFETCH(QString, storedType);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, newType);
        QFETCH(QString, expectedType);
        QFETCH(QStringList, cleared);

        TestHome home;
        QJsonObject stored{{"id", 1}, {"name", "P"}, {"login", "login"}, {"password", "secret"},
                           {"authType", storedType}, {"clientToken", ""}, {"accessToken", "at"},
                           {"refreshToken", "rt"}, {"uuid", "u"}, {"resolvedName", "rn"}, {"xuid", "x"},
                           {"tokenExpiry", "2030-01-01T00:00:00Z"}, {"userType", "msa"}};
        QVERIFY(writeFile(Paths::profilesFile(), QJsonDocument(QJsonArray{stored}).toJson()));
        LauncherDataStore store;
        store.load();
        const QString token = store.profiles().first().clientToken;
        QCOMPARE(token.size(), 36);

        store.updateProfile(0, "Renamed", login, password, newType);
        const Profile &p = store.profiles().first();
        const QJsonObject now{{"accessToken", p.accessToken}, {"refreshToken", p.refreshToken},
                              {"uuid", p.uuid}, {"resolvedName", p.resolvedName}, {"xuid", p.xuid},
                              {"tokenExpiry", p.tokenExpiry}, {"userType", p.userType}};
        for (auto it = now.begin(); it != now.end(); ++it)
            QCOMPARE(it.value().toString().isEmpty(), cleared.contains(it.key()));
        QCOMPARE(p.name, QStringLiteral("Renamed"));
        QCOMPARE(p.login, login);
        QCOMPARE(p.password, password);
        QCOMPARE(p.authType, expectedType);
        QCOMPARE(p.clientToken, token);
    }

    // Checks the default game folder, the native-form resolvedGameDir view, trimming of gameDir on
    // update, that unknown keys are saved, and that untouched defaults are saved too.
    void settingsOperations()
    {
        TestHome home;
        LauncherDataStore store;
        store.load();
        QSignalSpy changed(&store, &LauncherDataStore::settingsChanged);
        QCOMPARE(store.gameDir(), Paths::defaultGameDir());
        QCOMPARE(store.settings().value("resolvedGameDir").toString(),
                 QDir::toNativeSeparators(Paths::defaultGameDir()));

        const QString games = home.path() + "/games";
        // One update with three keys returns true and emits settingsChanged once.
        QVERIFY(store.updateSettings({{"gameDir", "  " + games + " "}, {"maxMemoryMb", 6144}, {"custom", "x"}}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(store.gameDir(), games);
        QCOMPARE(store.settings().value("resolvedGameDir").toString(), QDir::toNativeSeparators(games));
        QCOMPARE(store.settingInt("maxMemoryMb", 1), 6144);
        const QJsonObject written = parseFile(Paths::settingsFile()).object();
        QCOMPARE(written.value("maxMemoryMb").toInt(), 6144);
        QCOMPARE(written.value("custom").toString(), QStringLiteral("x"));
        QCOMPARE(written.value("language").toString(), QStringLiteral("system"));

        // The same directory again is no change; a new language is applied to the catalogue.
        QVERIFY(!store.updateSettings({{"gameDir", games}, {"language", "en"}}));
        QCOMPARE(Localization::instance()->language(), QStringLiteral("en"));
        QVERIFY(!store.updateSettings({{"language", "system"}}));
        QCOMPARE(Localization::instance()->language(), QStringLiteral("system"));
        QCOMPARE(changed.size(), 3);
    }

    // A game directory among the launcher's own files is never taken from the settings dialog,
    // nor any other value of the same update; a stored one is reported at start.
    void gameDirAmongLauncherFilesRefused_data()
    {
        QTest::addColumn<QString>("gameDir"); // relative to the test home
        QTest::newRow("the data root") << "AppData/Roaming/Quillmarsh";
        QTest::newRow("the folder holding it") << "AppData/Roaming";
        QTest::newRow("the home folder") << "";
        QTest::newRow("its builds folder") << "AppData/Roaming/Quillmarsh/builds";
        QTest::newRow("a link to it") << "link";
    }
    void gameDirAmongLauncherFilesRefused()
    {
        QFETCH(QString, gameDir);
        TestHome home;
        // The expected message shows the path as given, not a link's target.
        const QString path = gameDir.isEmpty() ? home.path() : home.path() + '/' + gameDir;
        const QString expected = Localization::tr("storage.error.gameDirOverlapsData")
                                     .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(Paths::launcherRootDir()));
        {
            LauncherDataStore store;
            StoreMessages messages(store);
            store.load();
            store.saveMissingFiles();
            store.takeStartupWarnings();
            // The link is created after load, so it exists before the refused update is attempted.
            QVERIFY(QFile::link(Paths::launcherRootDir(), home.path() + "/link"));
            const QByteArray before = readFile(Paths::settingsFile());
            // The whole update is refused: gameDir stays default, maxMemoryMb keeps 4096 rather
            // than 5000, one error is sent, and the settings bytes are unchanged.
            QVERIFY(!store.updateSettings({{"gameDir", QDir::toNativeSeparators(path)}, {"maxMemoryMb", 5000}}));
            QCOMPARE(store.gameDir(), Paths::defaultGameDir());
            QCOMPARE(store.settingInt("maxMemoryMb", 0), 4096);
            QCOMPARE(messages.errors.size(), 1);
            QCOMPARE(messages.errors.first().first().toString(), expected);
            QCOMPARE(readFile(Paths::settingsFile()), before);
            // A refused update stores nothing, so no game-folder problem is recorded.
            QCOMPARE(store.gameDirProblem(), QString());
        }
        // Stored by hand (or by an older version): reported among the start-up warnings.
        QJsonObject settings = parseFile(Paths::settingsFile()).object();
        // The path is stored in the form given to updateSettings, written straight into the file
        // to bypass that check.
        settings.insert("gameDir", path);
        QVERIFY(writeFile(Paths::settingsFile(), QJsonDocument(settings).toJson()));
        LauncherDataStore store;
        StoreMessages messages(store);
        store.load();
        QCOMPARE(store.gameDirProblem(), expected);
        QVERIFY2(store.takeStartupWarnings().contains(expected), qPrintable(expected));
    }

    // An id at the top of the int range leaves no next id: it is renumbered to the lowest free
    // id, and no id handed out afterwards is negative.
    void idsNearTheIntLimit()
    {
        TestHome home;
        QVERIFY(writeFile(Paths::profilesFile(), R"([{"id": 2147483647, "name": "Max", "clientToken": "ct"}])"));
        QVERIFY(writeFile(Paths::customBuildsFile(), R"([
            {"id": 2147483647, "name": "Max", "minecraftVersion": "1.20.1"},
            {"id": 2147483646, "name": "Below", "minecraftVersion": "1.20.1"},
            {"id": 1, "name": "One", "minecraftVersion": "1.20.1"}
        ])"));
        LauncherDataStore store;
        StoreMessages messages(store);
        store.load();
        QCOMPARE(store.profiles().size(), 1);
        QCOMPARE(store.profiles().first().id, 1);
        QCOMPARE(ids(store.customBuilds()), (QStringList{"1:One", "2:Max", "2147483646:Below"}));
        QVERIFY(messages.all().contains(Localization::tr("storage.warning.idsRenumbered")
                                            .arg(QDir::toNativeSeparators(Paths::customBuildsFile()))
                                            .arg(1)));
        QVERIFY(messages.all().contains(Localization::tr("storage.warning.idsRenumbered")
                                            .arg(QDir::toNativeSeparators(Paths::profilesFile()))
                                            .arg(1)));
        // Above the highest id there is no room: the next ids are the lowest free ones.
        for (const int expected : {3, 4}) {
            // INT_MAX leaves no room above, so ids come from the lowest free ones: 3, then 4 once
            // 3 is in the list.
            const int id = store.takeNextBuildId();
            QCOMPARE(id, expected);
            CustomBuild b;
            b.id = id;
            b.name = QStringLiteral("New");
            store.customBuilds().append(b);
        }
        // Profile ids take the same path: 1 is held, so the new profile gets 2.
        store.addProfile("Second", "", "");
        QCOMPARE(store.profiles().last().id, 2);
        // The renumbered ids were saved: the next start reads them without a warning.
        LauncherDataStore again;
        StoreMessages againMessages(again);
        again.load();
        // The two "New" builds appended above are absent. The builds file was therefore rewritten
        // during load, and takeNextBuildId saves nothing.
        QCOMPARE(ids(again.customBuilds()), (QStringList{"1:One", "2:Max", "2147483646:Below"}));
        QVERIFY(againMessages.all().isEmpty());
    }

    // At the end of the int range a fresh id is the lowest free one, and the guard of what the
    // build store holds applies there too: an id it reports is never handed out, so one ask
    // gives a usable id (a caller that asked again for the same refused id would loop for ever).
    void freshIdAtTheEndOfTheRange_data()
    {
        // Each row gives the builds file, the ids the taken and reserved guards report, the list
        // expected after load, and the next two ids handed out.
        QTest::addColumn<QByteArray>("builds");       // the builds file
        QTest::addColumn<QList<int>>("taken");        // held by the build store (folders, index)
        QTest::addColumn<QList<int>>("reserved");     // kept ids no build may have
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QList<int>>("fresh");        // the next two ids handed out
        const QByteArray below = R"([{"id": 2147483646, "name": "Below", "minecraftVersion": "1.20.1"}])";
        // The highest id is 2147483646, so INT_MAX is not handed out. The lowest free ids are then
        // used, skipping 1 and 2, which are taken: 3, then 4.
        QTest::newRow("last usable id, lowest folders taken")
            << below << QList<int>{1, 2} << QList<int>{} << QStringList{"2147483646:Below"} << QList<int>{3, 4};
        // The counter would give 2147483645 and 2147483646, both taken, and INT_MAX is not used.
        // The lowest free is then 2 (1 is taken), followed by 4 (3 is taken).
        QTest::newRow("counter runs into the limit over taken ids")
            << QByteArray(R"([{"id": 2147483644, "name": "Low", "minecraftVersion": "1.20.1"}])")
            << QList<int>{2147483645, 2147483646, 1, 3} << QList<int>{} << QStringList{"2147483644:Low"}
            << QList<int>{2, 4};
        // INT_MAX is renumbered to the lowest id the guard does not report, 2. Fresh ids continue
        // at 3 and 4.
        QTest::newRow("largest int renumbered past a taken id")
            << QByteArray(R"([{"id": 2147483647, "name": "Max", "minecraftVersion": "1.20.1"},
                              {"id": 2147483646, "name": "Below", "minecraftVersion": "1.20.1"}])")
            << QList<int>{1} << QList<int>{} << QStringList{"2:Max", "2147483646:Below"} << QList<int>{3, 4};
        // Id 2 is reserved, so the loaded "Kept" build is renumbered. 1 and 2 are taken, so it
        // gets 3, and fresh ids are 4 and 5.
        QTest::newRow("reserved id renumbered at the limit")
            << QByteArray(R"([{"id": 2147483646, "name": "Below", "minecraftVersion": "1.20.1"},
                              {"id": 2, "name": "Kept", "minecraftVersion": "1.20.1"}])")
            << QList<int>{1, 2} << QList<int>{2} << QStringList{"3:Kept", "2147483646:Below"} << QList<int>{4, 5};
    }
    void freshIdAtTheEndOfTheRange()
    {
        QFETCH(QByteArray, builds);
        QFETCH(QList<int>, taken);
        QFETCH(QList<int>, reserved);
        QFETCH(QStringList, loaded);
        QFETCH(QList<int>, fresh);
        TestHome home;
        QVERIFY(writeFile(Paths::customBuildsFile(), builds));
        LauncherDataStore store;
        StoreMessages messages(store);
        // The guards are installed before load so they also govern renumbering during load. The
        // lambdas capture the fetched lists by reference, and these live until the slot ends.
        store.setBuildIdGuards([&](int id) { return taken.contains(id); }, [&](int id) { return reserved.contains(id); });
        store.load();
        QCOMPARE(ids(store.customBuilds()), loaded);
        QList<int> handedOut;
        // Each id is appended before the next ask, so the following ask sees it as used.
        for (int i = 0; i < fresh.size(); ++i) {
            CustomBuild b;
            b.id = store.takeNextBuildId();
            b.name = QStringLiteral("New");
            handedOut.append(b.id);
            store.customBuilds().append(b);
        }
        QCOMPARE(handedOut, fresh);
    }

    // A missing key or non-numeric text gives the fallback -5, while numeric text and a whole
    // double convert to int.
    void settingInt_data()
    {
        QTest::addColumn<QVariant>("value"); // invalid: the key is missing
        QTest::addColumn<int>("expected");
        QTest::newRow("missing") << QVariant() << -5;
        QTest::newRow("int") << QVariant(640) << 640;
        QTest::newRow("number text") << QVariant("720") << 720;
        QTest::newRow("word") << QVariant("wide") << -5;
        QTest::newRow("whole double") << QVariant(1024.0) << 1024;
    }
    void settingInt()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        // No TestHome and no load: the store is used in memory only. The key is removed first so
        // the "missing" row really lacks it, whatever the defaults hold.
        LauncherDataStore store;
        store.removeSetting("windowWidth");
        if (value.isValid())
            store.setSetting("windowWidth", value);
        QCOMPARE(store.settingInt("windowWidth", -5), expected);
    }

    // In the first row the builds file is replaced by a folder of the same name. In the second,
    // the "cache" folder is replaced by a plain file, so creating the launcher folders fails. Only
    // the start of the message is compared, through textStem of the key.
    void saveFailureReported_data()
    {
        QTest::addColumn<QString>("blocker"); // a plain file created where a folder belongs
        QTest::addColumn<QString>("key");
        QTest::newRow("target is a folder") << QString() << "storage.error.saveFailedWhy";
        QTest::newRow("launcher folder blocked") << "cache" << "storage.error.launcherDirFailed";
    }
    void saveFailureReported()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, key);
        TestHome home;
        LauncherDataStore store;
        store.load();
        store.saveMissingFiles();
        // The files exist before the blocker is set up, so the failure comes from the blocker, not
        // from a missing file.
        if (blocker.isEmpty()) {
            QVERIFY(QFile::remove(Paths::customBuildsFile()));
            QVERIFY(QDir().mkpath(Paths::customBuildsFile()));
        } else {
            QVERIFY(QDir(dataFile(blocker)).removeRecursively());
            QVERIFY(writeFile(dataFile(blocker), "in the way"));
        }
        StoreMessages messages(store);
        CustomBuild b;
        b.id = store.takeNextBuildId();
        b.name = "Kept in memory";
        store.customBuilds().append(b);
        QVERIFY(!store.saveCustomBuilds());
        QCOMPARE(messages.errors.size(), 1);
        const QString message = messages.errors.first().first().toString();
        const QString prefix = textStem(key.toLatin1().constData());
        QVERIFY2(message.startsWith(prefix), qPrintable(message));
        // A failed save leaves the in-memory list as it was, still holding the new build.
        QCOMPARE(store.customBuilds().size(), 1);
    }

#if defined(Q_OS_UNIX)
    // A save whose bytes the system refuses at their last step (the flush before the rename, a
    // write cut short part-way) fails with the system's reason, and the file keeps its content.
    void saveCutShortSaysWhy_data()
    {
        // The limit of 0 refuses any bytes, 100 stops a small file part-way, and 4096 stops a
        // 400-build file after its first block.
        QTest::addColumn<int>("limit");  // bytes a written file may reach
        QTest::addColumn<int>("builds"); // builds in the list to save
        QTest::newRow("refused at once") << 0 << 3;
        QTest::newRow("cut short at the flush") << 100 << 3;
        QTest::newRow("a large file cut short") << 4096 << 400;
    }
    void saveCutShortSaysWhy()
    {
        QFETCH(int, limit);
        QFETCH(int, builds);
        TestHome home;
        LauncherDataStore store;
        store.load();
        store.saveMissingFiles();
        StoreMessages messages(store);
        const QString path = Paths::customBuildsFile();
        const QByteArray before = readFile(path);
        for (int i = 0; i < builds; ++i) {
            CustomBuild b;
            b.id = store.takeNextBuildId();
            b.name = QStringLiteral("Build %1").arg(i);
            b.minecraftVersion = QStringLiteral("1.20.1");
            store.customBuilds().append(b);
        }
        bool saved = true;
        {
            // The limit lasts only for this scope, so reading the file back afterwards is
            // unaffected.
            FileSizeLimit full(limit);
            saved = store.saveCustomBuilds();
        }
        QVERIFY(!saved);
        // The old file bytes survive the failed save unchanged.
        QCOMPARE(readFile(path), before);
        QCOMPARE(messages.errors.size(), 1);
        QCOMPARE(messages.errors.first().first().toString(),
                 Localization::tr("storage.error.saveFailedWhy").arg(QDir::toNativeSeparators(path), qt_error_string(EFBIG)));
    }
#endif

    // Each row names the file made unreadable and the file whose saves must then be refused. For
    // the legacy file, that is the builds file migration would otherwise create.
    void unreadableFileKept_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("refusedName"); // the file whose saves are refused in this run
        QTest::newRow("profiles") << "profiles.json" << "profiles.json";
        QTest::newRow("settings") << "settings.json" << "settings.json";
        // Not moved (no empty builds file takes its place), so the next start tries again.
        QTest::newRow("legacy builds") << "versions.json" << "customBuilds.json";
    }
    void unreadableFileKept()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, refusedName);
        TestHome home;
        const QString path = dataFile(fileName);
        const QString refused = dataFile(refusedName);
        const QByteArray content = fileName == QLatin1String("settings.json")
            ? QByteArray("{\"maxMemoryMb\": 3000}")
            : QByteArray("[{\"id\": 1, \"name\": \"Precious\", \"versionId\": \"1.5.2\", \"clientToken\": \"c\"}]");
        QVERIFY(writeFile(path, content));
        // Empty permissions remove read access for everyone, including the owner.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));

        LauncherDataStore store;
        StoreMessages messages(store);
        bool enforced = false;
        {
            // The scope enforces permissions during load. If the file opens anyway, the slot is
            // skipped, because the test depends on the read failing.
            FilePermissionsEnforced permissions;
            enforced = !QFile(path).open(QIODevice::ReadOnly);
            store.load();
        }
        if (!enforced)
            QSKIP("this process reads files without read permission");
        // Exactly one start-up warning is expected: a read failure naming the path.
        const QStringList warnings = store.takeStartupWarnings();
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(textStem("common.error.readFailed"))
                     && warnings.first().contains(QDir::toNativeSeparators(path)),
                 qPrintable(warnings.first()));

        // Saving now would replace content that merely could not be read: it is refused.
        store.saveMissingFiles();
        store.addProfile("New", "", "");
        store.updateSettings({{"maxMemoryMb", 1000}});
        store.saveCustomBuilds();
        // For profiles and settings the unreadable file still exists. For the legacy row, no
        // builds file may have been created.
        QCOMPARE(QFileInfo::exists(refused), refused == path);
        // Owner access is restored before the content is read back.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readFile(path), content);
        // An unreadable file is not treated as damaged, so there is no .bak, and the legacy file
        // is not migrated.
        QVERIFY(!QFileInfo::exists(path + ".bak"));
        QVERIFY(!QFileInfo::exists(Paths::versionsFile() + ".migrated"));
        const QString expected = Localization::tr("storage.error.saveFailedWhy")
                                     .arg(QDir::toNativeSeparators(refused), Localization::tr("storage.error.keptUnreadable"));
        QVERIFY2(messages.all().contains(expected), qPrintable(messages.all().join('\n')));
    }

    // A save interrupted by the process dying leaves the old or the new content, never a mix.
    void killDuringSave()
    {
        // Runs eight rounds. In each, a helper copy of this executable saves in a loop while the
        // file is read repeatedly, and then it is killed at a random moment.
        TestHome home;
        QVERIFY(Paths::ensureLauncherDirs());
        const QString path = Paths::customBuildsFile();
        // Accepts only a file that parses and holds the full 3000 alpha list or the full 2000 beta
        // list, with the first and last names matching that list.
        const auto check = [&](const char *when) -> bool {
            const QByteArray data = readFile(path);
            QJsonParseError error;
            const QJsonArray array = QJsonDocument::fromJson(data, &error).array();
            if (error.error != QJsonParseError::NoError) {
                qWarning("%s: unparsable file of %lld bytes: %s", when, qint64(data.size()),
                         qPrintable(error.errorString()));
                return false;
            }
            const QString prefix = array.size() == 3000 ? "alpha-" : "beta-";
            // Any other size fails here, before the prefix picked above is used.
            if (array.size() != 3000 && array.size() != 2000)
                return false;
            return array.first().toObject().value("name").toString().startsWith(prefix)
                   && array.last().toObject().value("name").toString().startsWith(prefix);
        };
        for (int round = 0; round < 8; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--child", "save-loop"});
            QVERIFY(child.waitForStarted());
            // The wait of up to 120000 ms ends when the helper prints "ready", that is, after it
            // has written both lists once.
            QVERIFY2(child.waitForReadyRead(120000), "the saving helper did not start");
            // Read the file while the helper keeps replacing it, then kill it at a random moment.
            QElapsedTimer timer;
            timer.start();
            // The reading window lasts from 20 up to but not including 120 milliseconds, so the
            // kill lands at a different point in the save loop each round.
            const int lifetime = QRandomGenerator::global()->bounded(20, 120);
            while (timer.elapsed() < lifetime)
                QVERIFY(check("while saving"));
            child.kill();
            QVERIFY(child.waitForFinished());
            // After the kill, whatever the file holds must still be one complete list.
            QVERIFY(check("after the kill"));
        }
    }
};

int main(int argc, char **argv)
{
    // QCoreApplication is built first because both the helper and the tests need it.
    QCoreApplication app(argc, argv);
    // When run as a helper, this loads the catalogue and enters the save loop. An unknown helper
    // name returns 3.
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        Localization::instance()->load();
        if (qstrcmp(argv[2], "save-loop") == 0)
            return saveLoopChild();
        return 3;
    }
    TestDataStore test;
    // QTEST_SET_MAIN_SOURCE_PATH records this source's location for QTest, after which qExec runs
    // all slots with the command-line arguments.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_datastore.moc"
