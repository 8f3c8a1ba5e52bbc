/*
 * Checks that profile passwords and access and refresh tokens are kept in a Secret Service store
 * through SecretStore and LauncherDataStore, and not in the files under the data root. Most tests
 * run a LauncherDataStore inside a TestHome, read the profiles file back with parseFile and
 * filesContaining, and then load a fresh store to check that the values return. The tests that
 * need a live store first call requireStore, which tries a write, read and remove on the session
 * bus. The two cases without a working store run a child through runChild, and main's "--child"
 * branch turns that run into storeChild. The parent then checks the child's printed "kind text"
 * lines and the files it left behind.
 */
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/secretstore.h"
#include "storagetest.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace {

// Id128 adds 32 hex digits with no braces or dashes, so each secret is a plain ASCII token that no
// other run or test shares and that a byte search can find.
QString unique(const char *prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128);
}

// Files under `root` whose bytes contain any of `needles`.
QStringList filesContaining(const QString &root, const QStringList &needles)
{
    QStringList hits;
    // Hidden and system files are scanned and subfolders are walked, so backups and dot-files are
    // searched along with the profiles file.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray data = readFile(path);
        // Each needle that is found adds its own hit, so one file can be listed more than once.
        // Only the first three characters go into the message, so a failing comparison does not
        // print the whole secret.
        for (const QString &needle : needles) {
            if (data.contains(needle.toUtf8()))
                hits << path + " holds " + needle.left(3) + "…";
        }
    }
    return hits;
}

void printLine(const QString &kind, const QString &text)
{
    // The parent picks lines by their leading kind word. A line with empty text still ends in a
    // space, as in "done ", which is what the parent looks for.
    std::printf("%s %s\n", qPrintable(kind), qPrintable(text));
    // Flushing after every line keeps stdout from holding lines back when it is a pipe rather than
    // a terminal.
    std::fflush(stdout);
}

// Helper process for the roads without a working store: loads, then adds a signed-in Ely.by
// profile and saves twice. Prints every warning and error, and how long loading took.
int storeChild(const QString &mode, const QString &secret)
{
    LauncherDataStore store;
    // A 300 ms limit gives hungStoreDoesNotBlock a known wait to measure its 250 to 1500 ms window
    // against.
    if (mode == QLatin1String("hung-store"))
        store.secretStore().setTimeoutMs(300);
    // Errors are printed with the "error" kind, so the parent counts them together with the
    // warnings.
    QObject::connect(&store, &LauncherDataStore::launchError,
                     [](const QString &message) { printLine("error", message); });
    QElapsedTimer timer;
    timer.start();
    store.load();
    // The timer covers load() alone, so the reported time is the start-up wait and not the saves.
    printLine("load-ms", QString::number(timer.elapsed()));
    store.saveMissingFiles();
    for (const QString &warning : store.takeStartupWarnings())
        printLine("warning", warning);

    // addProfile appends, so the new profile sits at index profileCount() - 1.
    store.addProfile("Ely", "player@example.org", secret, "elyby");
    Profile *p = store.profile(store.profileCount() - 1);
    p->accessToken = secret + "-access";
    p->refreshToken = secret + "-refresh";
    store.saveProfiles();
    // Renaming through updateProfile passes the same secret into a second save after saveProfiles.
    store.updateProfile(store.profileCount() - 1, "Ely renamed", "player@example.org", secret, "elyby");
    printLine("done", QString());
    return 0;
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT

    // The tests of the store road need a running Secret Service (./test.sh starts one).
    bool requireStore()
    {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
            qWarning("No D-Bus session: run these tests through ./test.sh, which starts an unlocked "
                     "gnome-keyring inside dbus-run-session");
            return false;
        }
        // The probe key is unique, so an entry left over from another run cannot make the read
        // pass.
        SecretStore probe;
        const QString key = unique("probe/");
        QString value, error;
        // The checks stop at the first call that fails, so `error` holds that call's message.
        if (probe.write(key, "x", &error) != SecretStore::Status::Ok
            || probe.read(key, &value, &error) != SecretStore::Status::Ok || value != QLatin1String("x")
            || probe.remove(key, &error) != SecretStore::Status::Ok) {
            qWarning("The Secret Service did not work (%s): run these tests through ./test.sh",
                     qPrintable(error));
            return false;
        }
        return true;
    }

private slots:
    // Warnings are compared with Localization::tr texts, so the texts must be loaded before any
    // test runs.
    void initTestCase() { QVERIFY(Localization::instance()->load()); }

    void storeCalls()
    {
        QVERIFY2(requireStore(), "a Secret Service is required");
        SecretStore store;
        QCOMPARE(store.service(), QStringLiteral("Quillmarsh"));
        const QString key = unique("entry/");
        QString value;
        // A key that was never written reads as NotFound, not as an error.
        QCOMPARE(store.read(key, &value), SecretStore::Status::NotFound);
        QCOMPARE(store.write(key, "first"), SecretStore::Status::Ok);
        // The second write replaces the first one, and its non-ASCII character has to come back
        // unchanged.
        QCOMPARE(store.write(key, "second ✓"), SecretStore::Status::Ok);
        QCOMPARE(store.read(key, &value), SecretStore::Status::Ok);
        QCOMPARE(value, QStringLiteral("second ✓"));
        QCOMPARE(store.remove(key), SecretStore::Status::Ok);
        QCOMPARE(store.read(key, &value), SecretStore::Status::NotFound);
        // Removing a key that is already gone still reports Ok.
        QCOMPARE(store.remove(key), SecretStore::Status::Ok);
        QVERIFY(store.reachable());
    }

    // Passwords and tokens go to the store and come back; no file under the data root holds them.
    void secretsLeaveTheFiles()
    {
        QVERIFY2(requireStore(), "a Secret Service is required");
        TestHome home;
        const QString password = unique("pw-");
        const QString access = unique("at-");
        const QString refresh = unique("rt-");
        {
            LauncherDataStore store;
            StoreMessages messages(store);
            store.load();
            store.saveMissingFiles();
            store.addProfile("Ely", "player@example.org", password, "elyby");
            store.addProfile("MS", "", "", "microsoft");
            Profile *ms = store.profile(1);
            ms->accessToken = access;
            ms->refreshToken = refresh;
            ms->tokenExpiry = "2030-01-01T00:00:00Z";
            QVERIFY(store.saveProfiles());
            // A save that works raises no warning or error.
            QCOMPARE(messages.all(), QStringList());
        }
        // Each of the three values appears nowhere under the home directory.
        QCOMPARE(filesContaining(home.path(), {password, access, refresh}), QStringList());
        // The file keeps every member; the secret ones are empty.
        const QJsonArray written = parseFile(Paths::profilesFile()).array();
        QCOMPARE(written.size(), 2);
        for (const QJsonValue &v : written) {
            const QJsonObject o = v.toObject();
            for (const char *key : {"password", "accessToken", "refreshToken"}) {
                QVERIFY2(o.contains(key), key);
                QCOMPARE(o.value(key).toString(), QString());
            }
        }
        // The expiry is not secret, so it stays in the file.
        QCOMPARE(written.at(1).toObject().value("tokenExpiry").toString(), QStringLiteral("2030-01-01T00:00:00Z"));

        LauncherDataStore reloaded;
        reloaded.load();
        QCOMPARE(reloaded.profiles().at(0).password, password);
        // profileAt exposes the password too, not only the Profile struct.
        QCOMPARE(reloaded.profileAt(0).value("password").toString(), password);
        QCOMPARE(reloaded.profiles().at(1).accessToken, access);
        QCOMPARE(reloaded.profiles().at(1).refreshToken, refresh);
        // The flag is true only because the tokens came back from the store.
        QCOMPARE(reloaded.profileAt(1).value("hasMicrosoftSession").toBool(), true);
    }

    // An older file with values in the clear is read as it is, and moves them at the next save.
    void clearFileMovesToStore()
    {
        QVERIFY2(requireStore(), "a Secret Service is required");
        TestHome home;
        const QString password = unique("pw-");
        const QString access = unique("at-");
        // The entry is written by hand in the older form, with the password and access token in
        // the clear.
        QVERIFY(writeFile(Paths::profilesFile(),
                          QJsonDocument(QJsonArray{QJsonObject{{"id", 3}, {"name", "Old"}, {"login", "l"},
                                                               {"password", password}, {"authType", "elyby"},
                                                               {"clientToken", "client-3"}, {"accessToken", access}}})
                              .toJson()));
        {
            LauncherDataStore store;
            store.load();
            QCOMPARE(store.profiles().first().password, password);
            QCOMPARE(store.profiles().first().accessToken, access);
            // Loading alone leaves the clear value in exactly one file.
            QVERIFY(filesContaining(home.path(), {password}).size() == 1); // not rewritten at load
            // No explicit save follows. The file is clean afterwards only because adding a
            // profile, or ending the store, writes it again.
            store.addProfile("Another", "", "");
        }
        QCOMPARE(filesContaining(home.path(), {password, access}), QStringList());
        LauncherDataStore reloaded;
        reloaded.load();
        QCOMPARE(reloaded.profiles().first().password, password);
        QCOMPARE(reloaded.profiles().first().accessToken, access);
    }

    // A cleared session and a removed profile stay gone: the store does not bring them back.
    void clearedSecretsStayCleared()
    {
        QVERIFY2(requireStore(), "a Secret Service is required");
        TestHome home;
        const QString access = unique("at-");
        const QString password = unique("pw-");
        QByteArray removedEntry;
        {
            LauncherDataStore store;
            store.load();
            store.addProfile("MS", "", "", "microsoft");
            store.profile(0)->accessToken = access;
            store.profile(0)->refreshToken = access + "-r";
            store.addProfile("Gone", "g", password, "elyby");
            QVERIFY(store.saveProfiles());
            // This is the second entry as saved, with its password field already empty.
            removedEntry = QJsonDocument(parseFile(Paths::profilesFile()).array().at(1).toObject()).toJson();
            // Switching to offline with empty values clears the session tokens.
            store.updateProfile(0, "MS", "", "", "offline");
            store.removeProfile(1);
        }
        // Put the removed profile's entry back by hand: its password must not reappear.
        QJsonArray array = parseFile(Paths::profilesFile()).array();
        // The re-added entry carries the removed profile's id and name.
        array.append(QJsonDocument::fromJson(removedEntry).object());
        QVERIFY(writeFile(Paths::profilesFile(), QJsonDocument(array).toJson()));

        LauncherDataStore reloaded;
        reloaded.load();
        // The hand-made entry is loaded as a second profile.
        QCOMPARE(reloaded.profileCount(), 2);
        QCOMPARE(reloaded.profiles().at(0).accessToken, QString());
        QCOMPARE(reloaded.profiles().at(0).refreshToken, QString());
        QCOMPARE(reloaded.profiles().at(1).name, QStringLiteral("Gone"));
        // The file gives an empty password, and no value is filled in from the store for the
        // removed profile.
        QCOMPARE(reloaded.profiles().at(1).password, QString());
    }

    // A value typed while no store answered lands in the file; clearing it later must not bring
    // back the older value the store still held.
    void clearedOverOlderStoredValue()
    {
        QVERIFY2(requireStore(), "a Secret Service is required");
        TestHome home;
        const QString older = unique("pw-");
        const QString newer = unique("pw-");
        {
            LauncherDataStore store;
            store.load();
            store.addProfile("Ely", "login", older, "elyby");
        }
        QJsonArray array = parseFile(Paths::profilesFile()).array();
        QJsonObject entry = array.at(0).toObject();
        // This stands for a value saved in the file while the store did not answer. The store
        // still holds `older`.
        entry["password"] = newer;
        array[0] = entry;
        QVERIFY(writeFile(Paths::profilesFile(), QJsonDocument(array).toJson()));
        {
            LauncherDataStore store;
            store.load();
            // The value in the file wins over the one the store keeps.
            QCOMPARE(store.profiles().first().password, newer);
            // Setting an empty password has to remove the older stored value as well.
            store.updateProfile(0, "Ely", "login", "", "elyby");
        }
        LauncherDataStore reloaded;
        reloaded.load();
        QCOMPARE(reloaded.profiles().first().password, QString());
    }

    // A sign-in answer handled while the store is being written (its local event loop) changes
    // the list and saves again; the file must end with that newer state, not the older pass.
    void saveDuringStoreCall()
    {
        QVERIFY2(requireStore(), "a Secret Service is required");
        TestHome home;
        const QString refresh = unique("rt-");
        LauncherDataStore store;
        store.load();
        store.addProfile("Ely", "login", unique("pw-"), "elyby");
        store.profile(0)->accessToken = unique("at-"); // not in the store yet: the next save writes it
        bool handled = false;
        // A zero-delay timer fires only when an event loop runs. Here that is the local loop
        // inside saveProfiles' store call, so the handler runs between the outer save's steps.
        QTimer::singleShot(0, &store, [&] {
            handled = true;
            store.profile(0)->resolvedName = "Late";
            Profile added;
            // The first profile took id 1, so this one takes id 2, which the reload checks.
            added.id = store.takeNextProfileId();
            added.name = "MS";
            added.authType = "microsoft";
            added.clientToken = LauncherDataStore::newClientToken();
            added.refreshToken = refresh;
            store.profiles().append(added);
            // This nested save runs while the outer save is still in progress.
            store.saveProfiles();
        });
        QVERIFY(store.saveProfiles());
        // This shows that the handler really ran during the outer save and not after it.
        QVERIFY(handled);

        const QJsonArray written = parseFile(Paths::profilesFile()).array();
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.at(0).toObject().value("resolvedName").toString(), QStringLiteral("Late"));
        // The refresh token added during the nested save still went to the store.
        QCOMPARE(filesContaining(home.path(), {refresh}), QStringList());
        LauncherDataStore reloaded;
        reloaded.load();
        QCOMPARE(reloaded.profileCount(), 2);
        QCOMPARE(reloaded.profiles().at(1).id, 2);
        QCOMPARE(reloaded.profiles().at(1).refreshToken, refresh);
    }

    // Without a session bus (a headless machine) the values stay in an owner-only file.
    void noStoreKeepsOwnerOnlyFile()
    {
        TestHome home;
        const QString secret = unique("pw-");
        // A damaged file that still holds a secret in the clear.
        QVERIFY(writeFile(Paths::profilesFile(), "[{\"password\": \"" + secret.toUtf8() + "-old\""));
        int exitCode = -1;
        // Emptying the bus address, display variables and runtime dir leaves the child with no
        // session bus to reach.
        const QStringList lines = runChild({"no-store", secret},
                                           {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", ""}},
                                           &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(lines.contains("done "), qPrintable(lines.join('\n')));

        // Secrets kept in the file are limited to owner read and write, 0600.
        QCOMPARE(fileMode(Paths::profilesFile()), 0600);
        // The backup carries the same mode.
        QCOMPARE(fileMode(Paths::profilesFile() + ".bak"), 0600);
        const QJsonObject saved = parseFile(Paths::profilesFile()).array().first().toObject();
        QCOMPARE(saved.value("password").toString(), secret);
        QCOMPARE(saved.value("accessToken").toString(), secret + "-access");
        QCOMPARE(saved.value("refreshToken").toString(), secret + "-refresh");

        const QString warning = Localization::tr("storage.warning.secretsKeptInFile")
                                    .arg(QDir::toNativeSeparators(Paths::profilesFile()));
        QCOMPARE(lines.filter(warning).size(), 1);
        // The two lines are the kept-in-file warning and one about the damaged file.
        QCOMPARE(lines.filter(QRegularExpression("^(warning|error) ")).size(), 2); // + the damaged file
        // No printed line reveals the secret.
        QVERIFY(!lines.join('\n').contains(secret));
    }

    // A store that never answers costs one short wait at start-up, not one per secret.
    void hungStoreDoesNotBlock()
    {
        TestHome home;
        QTemporaryDir socketDir;
        // A bus address that accepts connections but never answers makes the store wait until its
        // time-out.
        QLocalServer silent; // accepts connections and never says a word
        // Any stale socket at that path is removed first, so listen can bind to it.
        QLocalServer::removeServer(socketDir.filePath("bus"));
        QVERIFY(silent.listen(socketDir.filePath("bus")));
        // Both profiles have their secrets missing from the file, so loading has two profiles to
        // look up in the store.
        QVERIFY(writeFile(Paths::profilesFile(), R"([
            {"id": 1, "name": "A", "authType": "elyby", "clientToken": "a"},
            {"id": 2, "name": "B", "authType": "microsoft", "clientToken": "b"}])"));
        const QString secret = unique("pw-");
        int exitCode = -1;
        const QStringList lines = runChild({"hung-store", secret},
                                           {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketDir.filePath("bus")}},
                                           &exitCode);
        QCOMPARE(exitCode, 0);
        const QStringList load = lines.filter(QRegularExpression("^load-ms "));
        QCOMPARE(load.size(), 1);
        const int ms = load.first().section(' ', 1).toInt();
        // At least 250 ms shows that the child's 300 ms wait took place. The upper bound keeps
        // that wait to a single short pause.
        QVERIFY2(ms >= 250 && ms < 1500, qPrintable(load.first()));
        QCOMPARE(fileMode(Paths::profilesFile()), 0600);
        // The child's new profile comes last, and its password falls back to the file.
        QCOMPARE(parseFile(Paths::profilesFile()).array().last().toObject().value("password").toString(), secret);
        // Exactly one warning or error line is printed for the whole run.
        QCOMPARE(lines.filter(QRegularExpression("^(warning|error) ")).size(), 1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A child run is called as "--child <mode> <secret>", so it needs at least four arguments.
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0) {
        // The child loads the texts so its warnings match what the parent builds with
        // Localization::tr.
        Localization::instance()->load();
        return storeChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    TestSecretStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secretstore.moc"
