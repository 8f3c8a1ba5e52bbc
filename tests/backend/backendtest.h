// What the backend tests share: a private home with the local HTTPS server behind every
// endpoint, an installed test game, profiles and builds, and a way to reach the services.
#pragma once

#include "authtest.h"
#include "backend/launcherbackend.h"
#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "core/writefaults.h"
#include "core/datastore.h"
#include "core/endpoints.h"
#include "core/paths.h"
#include "httpsserver.h"
#include "java/javainstaller.h"
#include "java/javaruntimeservice.h"
#include "loaders/modloaderinstaller.h"
#include "testenv.h"
#include "versions/gamelauncher.h"
#include "versions/installedversions.h"
#include "versions/versioninstaller.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Reaches the services the backend owns (a friend of the backend).
class BackendProbe
{
public:
    explicit BackendProbe(LauncherBackend &backend) : b(backend) {}
    LauncherDataStore &store() { return *b.m_store; }
    VersionInstaller &versionInstaller() { return *b.m_versionInstaller; }
    ModLoaderInstaller &loaderInstaller() { return *b.m_loaderInstaller; }
    JavaInstaller &javaInstaller() { return *b.m_javaInstaller; }
    BuildSwitcher &switcher() { return *b.m_switcher; }
    GameLauncher &gameLauncher() { return *b.m_gameLauncher; }
    MsaAuthService &msa() { return *b.m_msa; }
    bool launching() const { return b.m_launching; }
    void setLaunching(bool on) { b.setLaunching(on); }
    int pendingProfileIndex() const { return b.m_pendingLaunchProfileIndex; }
    // What the seasonal install's current step waits for (a version id, "loader", a path...).
    QString seasonAwaited() const { return b.m_season.awaited; }

private:
    LauncherBackend &b;
};

namespace BackendTest {

inline QJsonArray strings(const QStringList &list)
{
    QJsonArray out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

// An installed version `id` whose client jar is the test game. It prints its arguments and the
// "qm." properties (the test agent sets "qm.agent"); `extraGameArgs` go to the game.
inline bool installGame(const QString &gameDir, const QString &id,
                        const QStringList &extraGameArgs = {})
{
    QStringList game{"--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                     "--accessToken", "${auth_access_token}", "--userType", "${user_type}"};
    game += extraGameArgs;
    const QJsonObject version{
        {"id", id}, {"mainClass", "FakeGame"}, {"type", "release"},
        {"assetIndex", QJsonObject{{"id", "7"}}},
        {"arguments", QJsonObject{{"jvm", strings({"-cp", "${classpath}"})}, {"game", strings(game)}}}};
    return writeFile(versionJsonPath(gameDir, id), QJsonDocument(version).toJson())
           && (QFile::exists(versionJarPath(gameDir, id))
               || QFile::copy(QStringLiteral(QM_TEST_JAR_DIR) + "/game.jar", versionJarPath(gameDir, id)))
           && writeFile(gameDir + "/assets/indexes/7.json", "{}")
           && QDir().mkpath(gameDir + "/assets/objects");
}

inline int addBuild(LauncherDataStore &store, const QString &name, const QString &version,
                    const QString &loader = QString(), const QString &resolved = QString())
{
    CustomBuild build;
    build.id = store.takeNextBuildId();
    build.name = name;
    build.minecraftVersion = version;
    build.loader = loader;
    build.resolvedVersionId = resolved;
    store.customBuilds().append(build);
    store.saveCustomBuilds();
    return build.id;
}

inline QStringList texts(const QSignalSpy &spy, int argument = 0)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(argument).toString());
    return out;
}

// Every file under `dir` whose bytes hold any of `secrets`.
inline QStringList filesHolding(const QString &dir, const QStringList &secrets)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = readFile(path);
        for (const QString &secret : secrets) {
            if (!secret.isEmpty() && bytes.contains(secret.toUtf8()))
                out.append(path);
        }
    }
    return out;
}

// Lets the deferred start-up work of a backend run.
inline void settle(int ms = 50)
{
    QTest::qWait(ms);
}

// The Xbox and Minecraft steps of a Microsoft sign-in, answered on the local server: the session
// ends with the Minecraft access token `minecraftToken` for the player "Notch".
inline void serveXboxToMinecraft(HttpsServer &server, const QString &minecraftToken)
{
    server.route("/user/authenticate") = HttpsServer::Response(
        200, R"({"Token":"xbl-user-token","DisplayClaims":{"xui":[{"uhs":"uhs-1"}]}})");
    server.route("/xsts/authorize") = HttpsServer::Response(
        200, R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"uhs-1","xid":"2535400000000001"}]}})");
    server.route("/authentication/login_with_xbox") = HttpsServer::Response(
        200, json({{"username", "b1"}, {"access_token", minecraftToken}, {"token_type", "Bearer"}, {"expires_in", 86400}}));
    server.route("/minecraft/profile") = HttpsServer::Response(
        200, R"({"id":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch","skins":[]})");
}

// Stops a game the backend still runs and waits for its end, so that the next test starts clean.
inline void stopRunningGame(LauncherBackend *backend)
{
    if (!backend || !backend->gameRunning())
        return;
    QSignalSpy finished(backend, &LauncherBackend::gameFinished);
    backend->stopGame();
    if (finished.isEmpty())
        finished.wait(60000);
}

// From the moment the switcher first enters `stage`, the next `times` writes of the build index
// fail (a full disk for a moment). Entered at `Restoring` or `ApplyingPack`, the first of them is
// the write that closes the operation's journal once its files are in place.
inline void failIndexWritesFrom(BuildSwitcher *switcher, BuildSwitcher::SwitchStage stage, int times = 1)
{
    auto armed = std::make_shared<bool>(false);
    QObject::connect(switcher, &BuildSwitcher::progressChanged, switcher, [switcher, stage, times, armed] {
        if (!*armed && switcher->stage() == stage) {
            *armed = true;
            WriteFaults::failWrite(QStringLiteral("index.json"), 1, times);
        }
    });
}

// The index as the file on disk has it (what a start would read).
inline QJsonObject indexOnDisk()
{
    return QJsonDocument::fromJson(readFile(BuildStore::indexPath())).object();
}

// The kept archive a "build.warning.filesKept" message among `messages` names; empty when none.
inline QString keptArchiveNamedIn(const QStringList &messages)
{
    const QString stem = textStem("build.warning.filesKept");
    for (const QString &message : messages) {
        const int at = message.indexOf(stem);
        if (at >= 0)
            return QDir::fromNativeSeparators(message.mid(at + stem.size()).section(QLatin1Char('\n'), 0, 0));
    }
    return QString();
}

} // namespace BackendTest
