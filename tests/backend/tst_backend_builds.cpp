// Builds through the backend against the local HTTPS server: creating builds, installing their
// version, Fabric and Forge (the fake installer jar), switching between builds with content and
// back byte for byte, removing builds, and the rules that keep the active build and the game
// directory in step.
#include "backendrig.h"
#include "storagetest.h"
#include "buildtest.h"
#include "builds/momentreader.h"
#include "builds/removalrecord.h"
#include "builds/switchjournal.h"
#include "clockshift.h"
#include "deletionlog.h"
#include "folderopenhook.h"
#include "loopvolume.h"
#include "core/platform.h"

#include <QDirIterator>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QFileInfo>

#include <sys/stat.h>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <functional>
#include <memory>

using namespace BackendTest;

using namespace GameFixture;

namespace {

const QString kMc = QStringLiteral("1.20.1");
const QString kForgeId = QStringLiteral("1.20.1-forge-47.1.0");

QJsonObject readObject(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

// Plays the build at `buildIndex` with the tiny game, which saves the world `world` in the game
// directory; true once the game has ended. A refused Play gives false at once.
bool playSavingWorld(BackendRig &rig, int buildIndex, const QString &world)
{
    LauncherBackend &b = rig.b();
    if (b.profileNames().isEmpty())
        b.addProfile("Tester", "Tester", "", "offline");
    b.updateSettings({{"jvmArgs", "-Dqm.world=" + world}});
    QSignalSpy finished(&b, &LauncherBackend::gameFinished);
    const int errors = rig.errors.size();
    b.launchGame(0, buildIndex);
    return QTest::qWaitFor([&] { return finished.size() > 0 || (rig.errors.size() > errors && !b.busy()); }, 60000)
           && finished.size() > 0;
}

// A started backend whose game folder holds the tiny game as version kMc.
LauncherBackend &startWithGame(BackendRig &rig)
{
    LauncherBackend &b = rig.start();
    settle();
    if (!installGame(rig.gameDir(), kMc))
        qFatal("cannot install the test game");
    return b;
}

// Builds "A" (id 1, the setting's active build) and "B" (id 2) on 1.20.1, written before the start.
bool writeBuildsAAndB(BackendRig &rig)
{
    return writeFile(rig.home.dataRoot() + "/customBuilds.json",
                     R"([{"id":1,"name":"A","minecraftVersion":"1.20.1"},)"
                     R"({"id":2,"name":"B","minecraftVersion":"1.20.1"}])")
           && writeFile(rig.home.dataRoot() + "/settings.json", R"({"activeBuildId":1})");
}

// Adds builds "A" and "B" on kMc to a started backend and makes B active; true once switched.
bool addBuildsAAndSwitchToB(BackendRig &rig)
{
    LauncherBackend &b = rig.b();
    b.addCustomBuild("A", "", kMc);
    b.addCustomBuild("B", "", kMc);
    b.setActiveBuildIndex(1);
    return rig.waitSwitched();
}

// A and B, each played once with a world of its own ("AWorld", "BWorld"); A is active.
bool addAAndBEachWithAWorld(BackendRig &rig)
{
    if (!addBuildsAAndSwitchToB(rig) || !playSavingWorld(rig, 1, "BWorld"))
        return false;
    rig.b().setActiveBuildIndex(0);
    return rig.waitSwitched() && playSavingWorld(rig, 0, "AWorld");
}

// Archives in numbered folders of the builds root whose id no listed build has (kept files of
// no build), and the numbered folders that hold no archive at all.
struct StoreScan {
    QStringList kept;
    QStringList empty;
};
StoreScan scanStore(const QList<int> &listed)
{
    StoreScan scan;
    for (const QFileInfo &dir : QDir(Paths::buildsDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numbered = false;
        const int id = dir.fileName().toInt(&numbered);
        if (!numbered || listed.contains(id))
            continue;
        const QString archive = BuildStore::archivePathFor(id);
        if (archive.isEmpty())
            scan.empty.append(dir.fileName());
        else
            scan.kept.append(archive);
    }
    return scan;
}

// The words for an archive of a whole folder of files of no build (recorded without a reason).
QString folderKeptText(const QString &archive)
{
    return Localization::tr("build.warning.filesKept").arg(QDir::toNativeSeparators(archive));
}

QByteArray worldIn(const QString &gameDir, const QString &world)
{
    return readFile(gameDir + "/saves/" + world + "/level.dat");
}

QByteArray worldInArchive(int buildId, const QString &world)
{
    return TreeUtil::archiveTree(BuildStore::archivePathFor(buildId)).value("saves/" + world + "/level.dat");
}

#if defined(Q_OS_LINUX)
// Builds "A" (active, holding the folder with the world "AWorld") and "B", whose archive holds a
// small world first and then a large file: a restore writes the world, then meets the large file.
bool writeAActiveAndALargeB(BackendRig &rig)
{
    return writeBuildsAAndB(rig) && installGame(rig.gameDir(), kMc)
           && BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 1}, {"gameDir", rig.gameDir()}})
           && writeFile(rig.gameDir() + "/saves/AWorld/level.dat", "AWorld")
           && BuildTest::zipOf(Paths::buildDir(2) + "/2024-01-01_B.zip",
                               {{"saves/BWorld/level.dat", "BWorld"}, {"saves/BWorld/big.dat", "R" + randomBytes(2 << 20, 11)}});
}

// Runs `act` once, on the archive worker's thread, right after B's restore has written its first
// file (a file-size limit of 1 MiB then makes its large file fail part-way).
void onceTheRestoreHasBegun(BackendRig &rig, QObject *context, std::function<void()> act)
{
    BuildSwitcher *switcher = rig.service<BuildSwitcher>();
    auto done = std::make_shared<QAtomicInt>(0);
    QObject::connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, context,
                     [switcher, done, act](int units, int, const QString &) {
        if (units >= 1 && switcher->stage() == BuildSwitcher::Restoring && done->testAndSetOrdered(0, 1))
            act();
    }, Qt::DirectConnection);
}
#endif

// Every archive in the builds folder that one of `messages` names, by its path as the window
// shows it.
QStringList archivesNamedIn(const QStringList &messages)
{
    const QString said = messages.join('\n');
    QStringList named;
    QDirIterator it(Paths::buildsDir(), {"*.zip"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (said.contains(QDir::toNativeSeparators(path)))
            named.append(path);
    }
    return named;
}

// Where the user finds the world again: "folder", or the archive a message names that holds it
// (read with the project's zip reader); empty when neither.
QString whereIsWorld(BackendRig &rig, const QString &world, const QByteArray &content, const QStringList &messages)
{
    if (worldIn(rig.gameDir(), world) == content)
        return QStringLiteral("folder");
    for (const QString &archive : archivesNamedIn(messages)) {
        if (TreeUtil::archiveTree(archive).value("saves/" + world + "/level.dat") == content)
            return archive;
    }
    return QString();
}

// The user puts a world in while the folder stands as the failed switch left it under a kept
// holder (whose archive `oldKept` holds "Copied"), and chooses B again with room: the world is
// kept in a new archive that a message names, no message says the folder's files went where
// they are not, the old kept archive is left as it was, and all of it is found again after
// switching away and back.
void retryKeepsWhatCameSince(BackendRig &rig, const QString &oldKept)
{
    const QByteArray oldKeptBytes = readFile(oldKept);
    QVERIFY(writeFile(rig.gameDir() + "/saves/Later/level.dat", "put in later"));
    rig.clearLog();
    rig.b().setActiveBuildIndex(1); // the retry
    QVERIFY(rig.waitSwitched());
    QStringList told = rig.errors;
    QCOMPARE(rig.b().activeBuildName(), QString("B"));
    QVERIFY(rig.b().activeBuildInPlace());
    QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
    const QString where = whereIsWorld(rig, "Later", "put in later", told);
    QVERIFY2(!where.isEmpty() && where != "folder", qPrintable("not kept where told: " + told.join(" | ")));
    QVERIFY(where != oldKept);
    // No message says the folder's files went where they are not.
    QStringList untrue;
    for (const QString &message : told) {
        if (!message.startsWith(textStem("build.warning.filesKept"))
            && !message.startsWith(textStem("build.warning.filesWrittenDuringSwitch")))
            continue;
        for (const QString &archive : archivesNamedIn({message})) {
            if (TreeUtil::archiveTree(archive).value("saves/Later/level.dat") != "put in later")
                untrue << message;
        }
    }
    QVERIFY2(untrue.isEmpty(), qPrintable(untrue.join(" | ") + " -- does not hold the world put in later"));
    QCOMPARE(readFile(oldKept), oldKeptBytes);

    // Away and back.
    rig.b().setActiveBuildIndex(0);
    QVERIFY(rig.waitSwitched());
    rig.b().setActiveBuildIndex(1);
    QVERIFY(rig.waitSwitched());
    told += rig.errors;
    QCOMPARE(whereIsWorld(rig, "Later", "put in later", told), where);
    QCOMPARE(TreeUtil::archiveTree(oldKept).value("saves/Copied/level.dat"), QByteArray("copied in"));
}

} // namespace

class TestBackendBuilds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { loadEnglishTexts(); }
    void cleanup() { WriteFaults::clear(); Platform::resetForcedBytesAvailable(); }

    // The whole road: builds with a version, Fabric and Forge installed for them, switches with
    // content there and back (every file byte-identical), then removal of an inactive build and
    // of the active one.
    void installSwitchAndRemove()
    {
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        serveFabric(rig.server, kMc, {"0.16.10"});
        serveForge(rig.server, kMc, "47.1.0");
        LauncherBackend &b = rig.start();
        settle();

        b.addCustomBuild("Alpha", "", kMc);
        QVERIFY(rig.waitIdle());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QVERIFY(b.isVersionInstalled(kMc));
        QCOMPARE(b.activeBuildName(), QString("Alpha"));

        b.addCustomBuild("Beta", "play.example.net", kMc);
        QVERIFY(!b.busy()); // the version is complete: nothing to download
        b.updateCustomBuild(1, {{"loader", "fabric"}, {"loaderVersion", "0.16.10"}});
        b.installLoaderForBuild(1);
        QVERIFY(b.busy());
        QVERIFY(rig.waitIdle());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.customBuildAt(1).value("resolvedVersionId").toString(), fabricVersionId("0.16.10", kMc));
        QCOMPARE(b.checkInstallation(1), QStringList());

        b.addCustomBuild("Gamma", "", kMc);
        b.updateCustomBuild(2, {{"loader", "forge"}, {"loaderVersion", "47.1.0"}});
        QVERIFY(controlLoaderInstaller("versions=" + kForgeId.toUtf8() + "\ninheritsFrom=1.20.1\n"));
        b.installCustomBuild(2);
        QVERIFY(rig.waitIdle(120000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.customBuildAt(2).value("launchVersionId").toString(), kForgeId);
        QVERIFY(rig.progress.contains(Localization::tr("loader.status.done").arg(kForgeId, kMc)));

        // Alpha is active and gets content.
        QVERIFY(writeFile(rig.gameDir() + "/saves/World/level.dat", randomBytes(70000, 1)));
        QVERIFY(writeFile(rig.gameDir() + "/mods/alpha.jar", randomBytes(5000, 2)));
        QVERIFY(writeFile(rig.gameDir() + "/options.txt", "lang:en_us\n"));
        const TreeUtil::Tree alpha = rig.content();

        b.setActiveBuildIndex(1);
        QVERIFY(b.switching());
        QVERIFY(rig.waitSwitched());
        QCOMPARE(b.activeBuildIndex(), 1);
        QCOMPARE(readObject(rig.home.dataRoot() + "/settings.json").value("activeBuildId").toInt(),
                 rig.build("Beta").id);
        QVERIFY(rig.content().isEmpty());
        QVERIFY(b.isVersionInstalled(kMc)); // shared folders stay
        QVERIFY(writeFile(rig.gameDir() + "/mods/fabric-api.jar", randomBytes(9000, 3)));
        QVERIFY(writeFile(rig.gameDir() + "/options.txt", "lang:ru_ru\n"));
        QVERIFY(writeFile(rig.gameDir() + "/saves/Other/region/r.0.0.mca", randomBytes(30000, 4)));
        const TreeUtil::Tree beta = rig.content();

        for (int round = 0; round < 2; ++round) {
            b.setActiveBuildIndex(0);
            QVERIFY(rig.waitSwitched());
            QCOMPARE(rig.content(), alpha);
            b.setActiveBuildIndex(1);
            QVERIFY(rig.waitSwitched());
            QCOMPARE(rig.content(), beta);
        }
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));

        // Removing an inactive build starts no switch and takes its archive along.
        const int alphaId = rig.build("Alpha").id;
        QVERIFY(!BuildStore::archivePathFor(alphaId).isEmpty());
        QVERIFY(b.customBuildRemovalInfo(0).value("hasArchive").toBool());
        QVERIFY(!b.customBuildRemovalInfo(0).value("active").toBool());
        rig.removeBuild(0);
        QVERIFY(!b.switching());
        QVERIFY(!QFileInfo::exists(Paths::buildDir(alphaId)));
        QCOMPARE(b.customBuildNames(), (QStringList{"Beta", "Gamma"}));
        QCOMPARE(b.activeBuildName(), QString("Beta"));
        QCOMPARE(rig.content(), beta);

        // Removing the active build clears its files without saving them and activates the first.
        QVERIFY(b.customBuildRemovalInfo(0).value("active").toBool());
        rig.removeBuild(0);
        QVERIFY(b.switching());
        QVERIFY(rig.waitSwitched());
        QCOMPARE(b.customBuildNames(), QStringList{"Gamma"});
        QCOMPARE(b.activeBuildName(), QString("Gamma"));
        QVERIFY(rig.content().isEmpty());
        QCOMPARE(readObject(rig.home.dataRoot() + "/settings.json").value("activeBuildId").toInt(),
                 rig.build("Gamma").id);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
    }

    // A crash between the switcher's index and the settings leaves the setting naming the build
    // that was switched away from. At start the index wins; otherwise the next switch would file
    // build B's files as build A's archive.
    void indexActiveBuildWinsAtStart()
    {
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        // A's archive holds A's world; the game directory holds B's (the index says so).
        {
            QTemporaryDir a;
            QVERIFY(writeFile(a.path() + "/saves/A/level.dat", "world of A"));
            Zip::Writer zip;
            QVERIFY(QDir().mkpath(Paths::buildDir(1)));
            QVERIFY(zip.open(Paths::buildDir(1) + "/2024-01-01_A.zip"));
            QVERIFY(zip.addFile("saves/A/level.dat", a.path() + "/saves/A/level.dat"));
            QVERIFY(zip.close());
        }
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 2}}));
        QVERIFY(writeFile(rig.gameDir() + "/saves/B/level.dat", "world of B"));

        LauncherBackend &b = rig.start();
        settle();
        QCOMPARE(b.activeBuildName(), QString("B"));
        QCOMPARE(readObject(rig.home.dataRoot() + "/settings.json").value("activeBuildId").toInt(), 2);
        QCOMPARE(b.customBuildRemovalInfo(0).value("active").toBool(), false);

        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(b.activeBuildName(), QString("A"));
        QCOMPARE(readFile(rig.gameDir() + "/saves/A/level.dat"), QByteArray("world of A"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/B"));
        // B's world went into B's archive, A's archive still holds A's world.
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(2)).value("saves/B/level.dat"),
                 QByteArray("world of B"));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)).value("saves/A/level.dat"),
                 QByteArray("world of A"));
    }

    // The index names as the folder's holder a build the list lacks, with no removal recorded:
    // what the previous version left when a stop cut the activation after a removal short, or
    // what a builds file that failed to save leaves. Those files are no listed build's: the user
    // is told at start, Play is refused, and choosing the active build saves them first as an
    // archive that no build takes as its own before its own archive comes back. The build's own
    // world is never replaced by them.
    // Rows: whether the active build has an archive of its own.
    void unknownHolderIsNeverFiledUnderABuild_data()
    {
        QTest::addColumn<bool>("withArchive");
        QTest::newRow("active build with an archive") << true;
        QTest::newRow("active build without an archive") << false;
    }
    void unknownHolderIsNeverFiledUnderABuild()
    {
        QFETCH(bool, withArchive);
        BackendRig rig;
        QVERIFY(writeFile(rig.home.dataRoot() + "/customBuilds.json",
                          R"([{"id":1,"name":"A","minecraftVersion":"1.20.1"},)"
                          R"({"id":2,"name":"B","minecraftVersion":"1.20.1"}])"));
        QVERIFY(writeFile(rig.home.dataRoot() + "/settings.json", R"({"activeBuildId":2})"));
        QVERIFY(installGame(rig.gameDir(), kMc));
        if (withArchive)
            QVERIFY(BuildTest::storeArchive(2, "B", {{"saves/BWorld/level.dat", "BWorld"}}));
        // The previous version's shape: a removed build 7 as the holder, no journal.
        QVERIFY(BuildStore::saveIndex(QJsonObject{
            {"state", "idle"}, {"active", 7},
            {"builds", QJsonObject{{"7", QJsonObject{{"archive", "x.zip"}, {"name", "R"}}}}}}));
        QVERIFY(writeFile(rig.gameDir() + "/saves/RWorld/level.dat", "RWorld"));
        const QByteArray bArchive = withArchive ? readFile(BuildStore::archivePathFor(2)) : QByteArray();

        LauncherBackend &b = rig.start();
        settle();
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY2(rig.errors.first().startsWith(textStem("build.warning.folderOfNoBuild")), qPrintable(rig.errors.first()));
        QCOMPARE(b.activeBuildName(), QString("B"));
        QVERIFY(!b.activeBuildInPlace());

        rig.clearLog();
        b.addProfile("Tester", "Tester", "", "offline");
        b.launchGame(0, 1);
        QCOMPARE(rig.errors, QStringList{Localization::tr("build.status.notInPlace").arg("B")});
        QVERIFY(!b.gameRunning());

        rig.clearLog();
        b.setActiveBuildIndex(1); // the build already shown as active
        QVERIFY(rig.waitSwitched());
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY2(rig.errors.first().startsWith(textStem("build.warning.filesKept")), qPrintable(rig.errors.first()));
        QVERIFY(b.activeBuildInPlace());
        if (withArchive)
            QCOMPARE(rig.content(), TreeUtil::hashed({{"saves/BWorld/level.dat", "BWorld"}}));
        else
            QVERIFY(rig.content().isEmpty());
        // The kept archive holds the files and belongs to no listed build.
        QString kept;
        for (const QFileInfo &dir : QDir(Paths::buildsDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const int id = dir.fileName().toInt();
            if (id != 1 && id != 2 && !BuildStore::archivePathFor(id).isEmpty())
                kept = BuildStore::archivePathFor(id);
        }
        QVERIFY(!kept.isEmpty());
        QVERIFY(rig.errors.first().contains(QDir::toNativeSeparators(kept)));
        QCOMPARE(TreeUtil::archiveTree(kept).value("saves/RWorld/level.dat"), QByteArray("RWorld"));

        // B's own archive is untouched; a build added later never gets the kept id.
        if (withArchive)
            QCOMPARE(readFile(BuildStore::archivePathFor(2)), bArchive);
        b.addCustomBuild("C", "", kMc);
        QVERIFY(BuildStore::archivePathFor(rig.build("C").id).isEmpty());
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        if (withArchive)
            QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/RWorld"));
        QCOMPARE(TreeUtil::archiveTree(kept).value("saves/RWorld/level.dat"), QByteArray("RWorld"));
    }

    // An index that cannot be read, found beside the marker of a switch that had not finished:
    // the folder holds half of one build and half of another. The start says so, naming the
    // index; the folder is no build's (Play waits), and the next switch keeps its files as an
    // archive of their own, never over the active build's good archive. Without the marker no
    // switch was under way: the start says so too, and the folder counts as the active build's.
    void unreadableIndexIsToldAndNeverReplacesAnArchive_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::newRow("a switch was under way") << true;
        QTest::newRow("no switch was under way") << false;
    }
    void unreadableIndexIsToldAndNeverReplacesAnArchive()
    {
        QFETCH(bool, marker);
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(installGame(rig.gameDir(), kMc));
        QVERIFY(BuildTest::storeArchive(1, "A", {{"saves/AWorld/level.dat", "AWorld"}}));
        QVERIFY(BuildTest::storeArchive(2, "B", {{"saves/BWorld/level.dat", "BWorld"}, {"mods/b.jar", "b"}}));
        const QByteArray aArchive = readFile(BuildStore::archivePathFor(1));
        // Half of B's restore is in the folder; the index was cut short while it was written.
        QVERIFY(writeFile(rig.gameDir() + "/saves/BWorld/level.dat", "BWorld"));
        QVERIFY(writeFile(BuildStore::indexPath(), "{\n  \"active\": 1,\n  \"state\": \"switch"));
        if (marker)
            QVERIFY(writeFile(Paths::buildsDir() + "/.switch-pending", ""));

        LauncherBackend &b = rig.start();
        settle();
        const char *key = marker ? "build.warning.indexUnreadableDuringSwitch" : "build.warning.indexUnreadable";
        const QString said = rig.errors.join('\n');
        QVERIFY2(said.contains(textStem(key)) && said.contains(QDir::toNativeSeparators(BuildStore::indexPath())),
                 qPrintable(said));
        QVERIFY(said.contains(QDir::toNativeSeparators(BuildStore::indexPath() + ".bak")));
        QCOMPARE(readFile(BuildStore::indexPath() + ".bak").left(12), QByteArray("{\n  \"active\""));
        QCOMPARE(b.activeBuildName(), QString("A"));
        QCOMPARE(b.activeBuildInPlace(), !marker);
        if (!marker)
            return;

        rig.clearLog();
        b.setActiveBuildIndex(0); // the build shown as active: its files come back
        QVERIFY(rig.waitSwitched());
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/BWorld"));
        QCOMPARE(readFile(BuildStore::archivePathFor(1)), aArchive);
        const StoreScan scan = scanStore({1, 2});
        QCOMPARE(scan.kept.size(), 1);
        QCOMPARE(TreeUtil::archiveTree(scan.kept.first()).value("saves/BWorld/level.dat"), QByteArray("BWorld"));
        QVERIFY2(rig.errors.join('\n').contains(QDir::toNativeSeparators(scan.kept.first())), qPrintable(rig.errors.join('\n')));
    }

    // A world copied into the game folder while a switch saves it (the folder buttons stay
    // enabled): the saved archive does not hold it, so it is not deleted; it is kept as an
    // archive of its own before the target comes back, and the window says where.
    void worldCopiedInDuringTheSaveIsKept()
    {
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        b.addCustomBuild("A", "", kMc);
        b.addCustomBuild("B", "", kMc);
        QVERIFY(writeFile(rig.gameDir() + "/saves/AWorld/level.dat", "AWorld"));
        QVERIFY(writeFile(rig.gameDir() + "/options.txt", "A options"));
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        QAtomicInt copied{0};
        connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int, const QString &) {
            if (done == 1 && switcher->stage() == BuildSwitcher::Saving && copied.testAndSetOrdered(0, 1))
                writeFile(rig.gameDir() + "/saves/Copied/level.dat", "copied in");
        }, Qt::DirectConnection);
        rig.clearLog();
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(copied.loadAcquire(), 1);
        QVERIFY(rig.content().isEmpty()); // B has no archive yet
        QCOMPARE(worldInArchive(rig.build("A").id, "AWorld"), QByteArray("AWorld"));
        QVERIFY(worldInArchive(rig.build("A").id, "Copied").isEmpty());
        const StoreScan scan = scanStore({rig.build("A").id, rig.build("B").id});
        QCOMPARE(scan.kept.size(), 1);
        QCOMPARE(TreeUtil::archiveTree(scan.kept.first()), TreeUtil::Tree({{"saves/Copied/level.dat", "copied in"}}));
        const QString told = Localization::tr("build.warning.filesWrittenDuringSwitch").arg(QDir::toNativeSeparators(scan.kept.first()));
        QVERIFY2(rig.errors.contains(told), qPrintable(rig.errors.join('\n')));
    }

    // Files of no build are kept at id 2 (recorded as kept). No id a build gets may point at them:
    // not the load's new id for a repeated or unusable one, not an id the builds file names by
    // hand, not a new build's. The build never shows them as its own archive, removing it leaves
    // them, and every start lists where they are.
    // An older version recorded its kept archives like a build's, under the kept title of the
    // language of the time, with no "kept" list: they are recognised as kept at start.
    void noBuildIdPointsAtAKeptArchive_data()
    {
        QTest::addColumn<QByteArray>("buildsFile");
        QTest::addColumn<bool>("olderIndex");
        const QByteArray byHand = R"([{"id":1,"name":"A"},{"id":2,"name":"B"}])";
        QTest::newRow("a repeated id") << QByteArray(R"([{"id":1,"name":"A"},{"id":1,"name":"B"}])") << false;
        QTest::newRow("an unusable id") << QByteArray(R"([{"id":1,"name":"A"},{"id":0,"name":"B"}])") << false;
        QTest::newRow("the kept id by hand") << byHand << false;
        QTest::newRow("a new build") << QByteArray(R"([{"id":1,"name":"A"}])") << false;
        QTest::newRow("an older index, the kept id by hand") << byHand << true;
        QTest::newRow("an older index, a new build") << QByteArray(R"([{"id":1,"name":"A"}])") << true;
    }
    void noBuildIdPointsAtAKeptArchive()
    {
        QFETCH(QByteArray, buildsFile);
        QFETCH(bool, olderIndex);
        BackendRig rig;
        QVERIFY(writeFile(rig.home.dataRoot() + "/customBuilds.json", buildsFile));
        QVERIFY(writeFile(rig.home.dataRoot() + "/settings.json", R"({"activeBuildId":1})"));
        QVERIFY(BuildTest::storeArchive(2, Localization::tr("build.title.keptFiles"), {{"saves/Lost/level.dat", "lost"}}));
        const QString kept = BuildStore::archivePathFor(2);
        const QJsonObject record{{"archive", QFileInfo(kept).fileName()},
                                 {"name", olderIndex ? QString::fromUtf8("Файлы без сборки") : QString("kept")}};
        QJsonObject index{{"state", "idle"}, {"active", 1}, {"builds", QJsonObject{{"2", record}}}};
        if (!olderIndex)
            index.insert("kept", QJsonArray{2});
        QVERIFY(BuildStore::saveIndex(index));

        rig.start();
        settle();
        QVERIFY2(rig.errors.join('\n').contains(Localization::tr("build.notice.keptArchives").arg(folderKeptText(kept))),
                 qPrintable(rig.errors.join('\n')));
        QVERIFY(BuildStore::isKeptId(2));
        if (rig.buildIndexByName("B") < 0)
            rig.b().addCustomBuild("B", "", QString());
        const CustomBuild built = rig.build("B");
        QVERIFY(built.id > 0);
        QVERIFY(built.id != 2);
        // The id B got is the one it keeps at the next start.
        LauncherBackend &b = rig.start();
        settle();
        QCOMPARE(rig.build("B").id, built.id);
        QVERIFY(BuildStore::archivePathFor(built.id).isEmpty());
        QVERIFY(!b.customBuildRemovalInfo(rig.buildIndexByName("B")).value("hasArchive").toBool());
        rig.removeBuild(rig.buildIndexByName("B"));
        QVERIFY(rig.waitIdle());
        QCOMPARE(TreeUtil::archiveTree(kept).value("saves/Lost/level.dat"), QByteArray("lost"));
    }

    // A stop cut the switch short right after files of no build were kept (id 5): the next start
    // names the kept archive while it finishes the switch, and so does every start after it.
    void keptArchiveIsNamedAfterAStopDuringItsSwitch()
    {
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(installGame(rig.gameDir(), kMc));
        QVERIFY(BuildTest::storeArchive(2, "B", {{"saves/BWorld/level.dat", "BWorld"}}));
        QVERIFY(BuildTest::storeArchive(5, Localization::tr("build.title.keptFiles"), {{"saves/RWorld/level.dat", "RWorld"}}));
        const QString kept = BuildStore::archivePathFor(5);
        QVERIFY(BuildStore::saveIndex(QJsonObject{
            {"state", "switching"}, {"from", 5}, {"to", 2}, {"restorePending", true}, {"gameDir", rig.gameDir()},
            {"kept", QJsonArray{5}},
            {"builds", QJsonObject{{"2", QJsonObject{{"archive", QFileInfo(BuildStore::archivePathFor(2)).fileName()}, {"name", "B"}}},
                                   {"5", QJsonObject{{"archive", QFileInfo(kept).fileName()}, {"name", "kept"}}}}}}));
        QVERIFY(writeFile(Paths::buildsDir() + "/.switch-pending", ""));
        QVERIFY(writeFile(rig.gameDir() + "/saves/RWorld/level.dat", "RWorld"));

        for (int start = 0; start < 2; ++start) {
            rig.clearLog();
            LauncherBackend &b = rig.start();
            settle(100); // the resumed switch starts in the first turns
            QVERIFY(rig.waitSwitched());
            settle();
            const QString said = rig.errors.join('\n');
            QVERIFY2(said.contains(Localization::tr("build.notice.keptArchives").arg(folderKeptText(kept))),
                     qPrintable(said));
            QCOMPARE(b.activeBuildName(), QString("B"));
            QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
            QCOMPARE(TreeUtil::archiveTree(kept).value("saves/RWorld/level.dat"), QByteArray("RWorld"));
        }
    }

#if defined(Q_OS_LINUX)
    // The folder holds files of no build; each switch to B fails after they were kept (B's
    // restore meets a full disk, so they are put back), or before (B's archive is damaged). Three
    // tries leave one kept archive at most, and no empty numbered folder; a kept archive is named
    // again at the next start.
    void keptFilesAreKeptOnceAcrossFailedTries_data()
    {
        QTest::addColumn<bool>("failsAfterKeeping");
        QTest::newRow("the restore fails after the files were kept") << true;
        QTest::newRow("the target fails its check before") << false;
    }
    void keptFilesAreKeptOnceAcrossFailedTries()
    {
        QFETCH(bool, failsAfterKeeping);
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(installGame(rig.gameDir(), kMc));
        if (failsAfterKeeping)
            QVERIFY(BuildTest::storeArchive(2, "B", {{"saves/BWorld/level.dat", "BWorld"}, {"saves/big.dat", randomBytes(2 << 20, 5)}}));
        else
            QVERIFY(writeFile(Paths::buildDir(2) + "/2024-01-01_B.zip", "damaged"));
        // A removed build 7 holds the folder, with no removal recorded: its files are no build's.
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 7}}));
        QVERIFY(writeFile(rig.gameDir() + "/saves/RWorld/level.dat", "RWorld"));

        LauncherBackend &b = rig.start();
        settle();
        {
            TreeUtil::FileSizeLimit limit(1 << 20);
            for (int attempt = 0; attempt < 3; ++attempt) {
                rig.clearLog();
                b.setActiveBuildIndex(1);
                QVERIFY(rig.waitSwitched());
                QVERIFY(!rig.errors.isEmpty());
                QCOMPARE(worldIn(rig.gameDir(), "RWorld"), QByteArray("RWorld"));
            }
        }
        const StoreScan scan = scanStore({1, 2});
        QCOMPARE(scan.empty, QStringList());
        QCOMPARE(scan.kept.size(), failsAfterKeeping ? 1 : 0);
        if (!failsAfterKeeping)
            return;
        QCOMPARE(TreeUtil::archiveTree(scan.kept.first()).value("saves/RWorld/level.dat"), QByteArray("RWorld"));
        rig.clearLog();
        rig.start();
        settle();
        QVERIFY2(rig.errors.join('\n').contains(QDir::toNativeSeparators(scan.kept.first())), qPrintable(rig.errors.join('\n')));
    }
#endif

    // A switch of thousands of files reports each one; the window hears of every new stage and
    // status at once, of the counts within a stage at most every 100 ms, and of the end.
    void switchProgressReachesTheWindowBatched()
    {
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 1}}));
        const int files = 3000;
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(rig.gameDir() + QString("/saves/A/region/r.%1.mca").arg(i), QByteArray::number(i)));
        LauncherBackend &b = rig.start();
        settle();
        QCOMPARE(b.activeBuildName(), QString("A"));

        const BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        int reports = 0, notices = 0;
        QStringList reportedStatus, shownStatus;
        connect(switcher, &BuildSwitcher::progressChanged, this, [&] {
            ++reports;
            if (reportedStatus.isEmpty() || reportedStatus.last() != switcher->status())
                reportedStatus.append(switcher->status());
        });
        connect(&b, &LauncherBackend::switchChanged, this, [&] {
            ++notices;
            if (shownStatus.isEmpty() || shownStatus.last() != b.switchStage())
                shownStatus.append(b.switchStage());
        });
        QElapsedTimer clock;
        clock.start();
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.activeBuildName(), QString("A"));
        QVERIFY(reports > 2 * files); // saved and restored file by file
        // A notice per stage change (well under 20 in two switches), plus one per 100 ms.
        QVERIFY2(notices <= elapsed / 100 + 20, qPrintable(QString("%1 notices in %2 ms").arg(notices).arg(elapsed)));
        QCOMPARE(shownStatus, reportedStatus);
        QVERIFY(!b.switching());
        QCOMPARE(b.switchStage(), QString());
    }

    // The progress line of a switch comes while the switch runs: the window keeps a line that
    // comes with work running for as long as the work, and one that comes while nothing runs
    // for a few seconds only (it went half-way through a long switch).
    void switchProgressLineComesWhileItRuns_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::newRow("choosing a build") << false;
        QTest::newRow("removing the active build") << true;
    }
    void switchProgressLineComesWhileItRuns()
    {
        QFETCH(bool, removal);
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 1}}));
        QVERIFY(writeFile(rig.gameDir() + "/saves/A/level.dat", "A"));
        LauncherBackend &b = rig.start();
        settle();
        QStringList lines;
        connect(&b, &LauncherBackend::launchProgress, this, [&](const QString &line) {
            lines << QString("%1 busy=%2 switching=%3").arg(line).arg(b.busy()).arg(b.switching());
        });
        if (removal)
            rig.removeBuild(0);
        else
            b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        const QString line = removal ? Localization::tr("build.progress.activating").arg("B")
                                     : Localization::tr("build.progress.switchingTo").arg("B");
        QCOMPARE(lines.value(0), line + " busy=1 switching=1");
        QCOMPARE(lines.value(1), Localization::tr("build.status.active").arg("B") + " busy=0 switching=0");
    }

    // Every pass of a switch's steps (the save and its read-back, the check of the target's
    // archive, the clear, the restore) reports its work: at its start, after every file, with the
    // bytes it moves from none to all, and at its end; the window's bar and counts say the same at
    // each report: megabytes through one large file, files through many small ones.
    void longStepsReportTheirWork_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("fileMiB"); // 0: a few bytes each
        QTest::newRow("one large file") << 1 << 256;
        QTest::newRow("many small files") << 20000 << 0;
    }
    void longStepsReportTheirWork()
    {
        QFETCH(int, files);
        QFETCH(int, fileMiB);
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 1}}));
        if (fileMiB > 0) {
            // Data that does not compress under a name the save deflates.
            QVERIFY(QDir().mkpath(rig.gameDir() + "/saves/A"));
            QFile big(rig.gameDir() + "/saves/A/world.dat");
            QVERIFY(big.open(QIODevice::WriteOnly));
            for (int i = 0; i < fileMiB; ++i)
                QVERIFY(big.write(randomBytes(1048576, quint32(i + 1))) == 1048576);
            big.close();
        } else {
            for (int i = 0; i < files; ++i)
                QVERIFY(writeFile(rig.gameDir() + QString("/saves/A/region/r.%1.mca").arg(i), QByteArray::number(i)));
        }
        const int total = int(BuildArchiveWorker::listEntries(rig.gameDir(), BuildStore::sharedEntries()).size());
        QCOMPARE(total, files);
        LauncherBackend &b = rig.start();
        settle();
        QCOMPARE(b.activeBuildName(), QString("A"));

        // Every report of the switcher, with what the window shows at that moment.
        struct Report {
            QString status;
            int done;
            int total;
            qint64 bytesDone;
            qint64 bytesTotal;
            double bar;
            QString counts;
        };
        QList<Report> reports;
        const BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        connect(switcher, &BuildSwitcher::progressChanged, this, [&] {
            if (switcher->isBusy())
                reports.append({switcher->status(), switcher->done(), switcher->total(), switcher->bytesDone(),
                                switcher->bytesTotal(), b.switchProgress(), b.switchStatus()});
        });
        b.setActiveBuildIndex(1); // saves A, clears
        QVERIFY(rig.waitSwitched(120000));
        b.setActiveBuildIndex(0); // checks A's archive, clears, restores A
        QVERIFY(rig.waitSwitched(120000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));

        // Passes: a new one begins where the count starts again from nothing.
        QList<QList<Report>> passes;
        for (const Report &r : std::as_const(reports)) {
            const bool begins = passes.isEmpty()
                                || (r.done == 0 && (passes.last().last().done != 0 || passes.last().last().total != r.total));
            if (begins)
                passes.append(QList<Report>());
            passes.last().append(r);
        }
        const QString filesText = Localization::tr("switch.progress.files");
        const QString mbText = Localization::tr("switch.progress.bytes");
        QStringList seen;
        for (const QList<Report> &pass : std::as_const(passes)) {
            const Report &first = pass.first();
            const Report &last = pass.last();
            if (last.total == 0)
                continue; // nothing to move (an empty folder saved or cleared)
            const QString where = QString("%1 (%2 reports, last %3 of %4, %5 of %6 bytes)")
                                      .arg(last.status).arg(pass.size()).arg(last.done).arg(last.total)
                                      .arg(last.bytesDone).arg(last.bytesTotal);
            seen << last.status;
            QVERIFY2(first.done == 0 && first.bytesDone == 0, qPrintable("no start: " + where));
            QVERIFY2(last.done == last.total, qPrintable("no end: " + where));
            QVERIFY2(last.bytesDone == last.bytesTotal, qPrintable("bytes not through: " + where));
            for (int i = 1; i < pass.size(); ++i) {
                const Report &before = pass.at(i - 1);
                const Report &r = pass.at(i);
                // At least one report per file, and the bytes never go back.
                QVERIFY2(r.total == first.total && r.done - before.done <= 1 && r.done >= before.done,
                         qPrintable(QString("%1 -> %2 files: ").arg(before.done).arg(r.done) + where));
                QVERIFY2(r.bytesDone >= before.bytesDone, qPrintable("bytes went back: " + where));
            }
            // The window shows the same numbers at each report.
            for (const Report &r : pass) {
                if (r.bytesTotal >= 1048576) {
                    const QString mb = mbText.arg(QString::number(double(r.bytesDone) / 1048576.0, 'f', 1),
                                                  QString::number(double(r.bytesTotal) / 1048576.0, 'f', 1));
                    QVERIFY2(r.counts.endsWith(mb), qPrintable(r.counts + " -- " + where));
                    QCOMPARE(r.bar, double(r.bytesDone) / double(r.bytesTotal));
                } else {
                    QVERIFY2(r.counts.endsWith(filesText.arg(r.done).arg(r.total)), qPrintable(r.counts + " -- " + where));
                    QCOMPARE(r.bar, double(r.done) / double(r.total));
                }
            }
        }
        // The steps that move A's files all reported.
        for (const QString &status : {Localization::tr("switch.progress.saving").arg("A"),
                                      Localization::tr("switch.progress.verifying").arg("A"),
                                      Localization::tr("switch.progress.preparing").arg("B"),
                                      Localization::tr("switch.progress.restoring").arg("A")})
            QVERIFY2(seen.contains(status), qPrintable(status + " never reported; passes: " + seen.join(" | ")));

        // A is back whole.
        QCOMPARE(int(BuildArchiveWorker::listEntries(rig.gameDir(), BuildStore::sharedEntries()).size()), total);
        if (fileMiB > 0) {
            QFile big(rig.gameDir() + "/saves/A/world.dat");
            QCOMPARE(big.size(), qint64(fileMiB) * 1048576);
            QVERIFY(big.open(QIODevice::ReadOnly) && big.seek(big.size() - 1048576));
            QCOMPARE(big.read(1048576), randomBytes(1048576, quint32(fileMiB)));
        }
    }

    // A build folder that a failed removal left behind is never handed to a new build.
    // Numbered folders left behind (by a failed removal) are never handed to a new build, at the
    // end of the int range too, where the next id is the lowest free one: one ask gives it.
    void leftoverBuildFolderIsSkipped_data()
    {
        QTest::addColumn<QByteArray>("buildsFile");
        QTest::newRow("no builds") << QByteArray();
        QTest::newRow("the last usable id") << QByteArray(R"([{"id":2147483646,"name":"Top","minecraftVersion":"1.20.1"}])");
    }
    void leftoverBuildFolderIsSkipped()
    {
        QFETCH(QByteArray, buildsFile);
        BackendRig rig;
        if (!buildsFile.isEmpty())
            QVERIFY(writeFile(rig.home.dataRoot() + "/customBuilds.json", buildsFile));
        QVERIFY(writeFile(Paths::buildDir(1) + "/2024-01-01_Old.zip", "old archive"));
        QVERIFY(writeFile(Paths::buildDir(2) + "/season.json", R"({"entries":["mods/old.jar"]})"));
        LauncherBackend &b = rig.start();
        settle();
        const int before = rig.store().customBuilds().size();
        {
            HangGuard guard("adding a build", 20);
            b.addCustomBuild("New", "", "");
        }
        QCOMPARE(rig.store().customBuilds().size(), before + 1);
        QCOMPARE(rig.build("New").id, 3);
        QCOMPARE(b.customBuildRemovalInfo(rig.buildIndexByName("New")).value("hasArchive").toBool(), false);
    }

    // Editing a build: a new game version without a loader version clears the loader version
    // and the resolved id; with one among the fields both come from the fields. A blank name is
    // ignored (such a build would be dropped at the next start).
    void updateRules()
    {
        BackendRig rig;
        LauncherBackend &b = rig.start();
        settle();
        b.addCustomBuild("   ", "", "");
        QCOMPARE(b.customBuildNames(), QStringList());
        addBuild(rig.store(), "F", kMc, "fabric", "fabric-loader-0.16.10-1.20.1");
        rig.store().customBuilds()[0].loaderVersion = "0.16.10";
        QSignalSpy builds(&b, &LauncherBackend::customBuildsChanged);
        QSignalSpy active(&b, &LauncherBackend::activeBuildChanged);
        b.updateCustomBuild(0, {{"minecraftVersion", "1.20.4"}, {"name", " "}});
        CustomBuild f = rig.store().customBuilds().at(0);
        QCOMPARE(f.name, QString("F"));
        QCOMPARE(f.loader, QString("fabric"));
        QVERIFY(f.loaderVersion.isEmpty());
        QVERIFY(f.resolvedVersionId.isEmpty());
        QCOMPARE(builds.size(), 1);
        QCOMPARE(active.size(), 1);
        b.updateCustomBuild(0, {{"minecraftVersion", kMc}, {"loaderVersion", "0.16.9"}, {"seasonalRevision", "4"}});
        f = rig.store().customBuilds().at(0);
        QCOMPARE(f.loaderVersion, QString("0.16.9"));
        QCOMPARE(f.seasonalRevision, 4);
        b.updateCustomBuild(5, {{"name", "X"}});
        QCOMPARE(builds.size(), 2);
    }

    void activeBuildRules()
    {
        BackendRig rig;
        LauncherBackend &b = rig.start();
        settle();
        QCOMPARE(b.activeBuildIndex(), -1);
        QCOMPARE(b.activeBuildName(), QString());
        addBuild(rig.store(), "One", kMc);
        addBuild(rig.store(), "Two", kMc);
        rig.store().setSetting("activeBuildId", 77);
        QCOMPARE(b.activeBuildIndex(), 0);
        QCOMPARE(b.activeBuildName(), QString("One"));
        // The first build counts as active everywhere, removal included.
        QVERIFY(b.customBuildRemovalInfo(0).value("active").toBool());
        QSignalSpy progress(&b, &LauncherBackend::launchProgress);
        b.setActiveBuildIndex(0);
        QCOMPARE(progress.size(), 0);
        QVERIFY(!b.switching());

        // The only build is active and last whatever the setting says; removing it starts no switch.
        rig.store().customBuilds().removeLast();
        const QVariantMap info = b.customBuildRemovalInfo(0);
        QVERIFY(info.value("active").toBool());
        QVERIFY(info.value("lastOne").toBool());
        QSignalSpy active(&b, &LauncherBackend::activeBuildChanged);
        rig.removeBuild(0);
        QVERIFY(!b.switching());
        QCOMPARE(active.size(), 2);
        QVERIFY(!rig.store().settingsMap().contains("activeBuildId"));
    }

    // The first build added becomes the active one, and the window is told so: its active-build
    // texts would otherwise go on showing none. Later builds leave the active build alone.
    void firstBuildBecomesActive()
    {
        BackendRig rig;
        LauncherBackend &b = rig.start();
        settle();
        QStringList names;
        connect(&b, &LauncherBackend::activeBuildChanged, this, [&] { names << b.activeBuildName(); });
        b.addCustomBuild("First", "", "");
        QCOMPARE(names, QStringList{"First"});
        QCOMPARE(b.activeBuildIndex(), 0);
        b.addCustomBuild("Second", "", "");
        QCOMPARE(names, QStringList{"First"});
        QCOMPARE(b.activeBuildName(), QString("First"));
    }

    // Refusals of a switch, in their order, and of installs while a switch runs.
    void refusals_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("switch running") << "switching" << Localization::tr("common.error.switchInProgress");
        QTest::newRow("launch flag") << "launching" << Localization::tr("common.error.busyOperation");
        QTest::newRow("settings unreadable") << "unreadable" << QString("unreadable");
    }
    void refusals()
    {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        if (state == "unreadable") {
            QVERIFY(writeFile(rig.home.dataRoot() + "/settings.json", "{}"));
            QVERIFY(QFile::setPermissions(rig.home.dataRoot() + "/settings.json", QFileDevice::Permissions()));
        }
        std::unique_ptr<FilePermissionsEnforced> enforced;
        if (state == "unreadable")
            enforced = std::make_unique<FilePermissionsEnforced>();
        LauncherBackend &b = rig.start();
        settle();
        enforced.reset();
        if (state == "unreadable")
            expected = Localization::tr("common.error.readFailed")
                           .arg(QDir::toNativeSeparators(Paths::settingsFile()), Localization::tr("storage.error.keptUnreadable"));
        addBuild(rig.store(), "One", kMc);
        addBuild(rig.store(), "Two", kMc);
        addBuild(rig.store(), "Three", kMc);
        QVERIFY(writeFile(rig.gameDir() + "/saves/W/level.dat", randomBytes(200000, 5)));
        BackendProbe probe = rig.probe();
        if (state == "switching") {
            b.setActiveBuildIndex(1);
            QVERIFY(b.switching());
        } else if (state == "launching") {
            probe.setLaunching(true);
        }
        rig.clearLog();
        const int target = state == "switching" ? 2 : 1;
        b.setActiveBuildIndex(target);
        QCOMPARE(rig.errors, QStringList{expected});
        if (state != "launching") {
            // Nothing may be written into the game directory meanwhile.
            rig.clearLog();
            b.installVersion(kMc);
            QCOMPARE(rig.errors, QStringList{expected});
            QVERIFY(!probe.versionInstaller().isBusy());
            rig.clearLog();
            b.installCustomBuild(0);
            QCOMPARE(rig.errors, QStringList{expected});
            rig.clearLog();
            b.installSeasonalBuild("any");
            QCOMPARE(rig.errors, QStringList{expected});
            QVERIFY(!b.seasonalInstalling());
        }
        if (state == "unreadable") {
            // Nothing is deleted in a folder that may not be the user's.
            QVERIFY(installGame(rig.gameDir(), "old"));
            rig.clearLog();
            b.removeVersion("old");
            rig.removeBuild(0);
            QCOMPARE(rig.errors, (QStringList{expected, expected}));
            QVERIFY(b.isVersionInstalled("old"));
            QCOMPARE(b.customBuildNames(), (QStringList{"One", "Two", "Three"}));
            QVERIFY(QFileInfo::exists(rig.gameDir() + "/saves/W/level.dat"));
        }
        QVERIFY(rig.waitSwitched());
        if (state == "launching")
            probe.setLaunching(false);
    }

    // The texts of the refusals of Install, removal and the game-folder setting, each with its
    // arguments; a refusal changes nothing.
    void refusalTexts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("install without a game version")
            << "install blank" << Localization::tr("build.error.pickMinecraftVersion").arg("Blank");
        QTest::newRow("install a loader without its version")
            << "install quilt" << Localization::tr("build.error.pickLoaderVersion").arg("Quilt Loader", "Quilt");
        QTest::newRow("install while busy") << "install busy" << Localization::tr("common.error.busyDownload");
        QTest::newRow("remove while busy") << "remove busy" << Localization::tr("common.error.busyOperation");
        QTest::newRow("loader install during a switch")
            << "install loader switching" << Localization::tr("common.error.switchInProgress");
        QTest::newRow("game folder change during a switch")
            << "game folder switching" << Localization::tr("common.error.switchInProgress");
    }
    void refusalTexts()
    {
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        BackendRig rig;
        serveVersions(rig.server, {kMc});
        serveFabric(rig.server, kMc, {"0.16.10"});
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "Vanilla", kMc);
        addBuild(rig.store(), "Blank", "");
        addBuild(rig.store(), "Quilt", kMc, "quilt");
        addBuild(rig.store(), "Fabric", kMc, "fabric");
        rig.store().customBuilds()[3].loaderVersion = "0.16.10";
        rig.store().saveCustomBuilds();
        QVERIFY(writeFile(rig.gameDir() + "/saves/W/level.dat", randomBytes(300000, 6)));
        BackendProbe probe = rig.probe();
        if (operation.endsWith("busy"))
            probe.setLaunching(true);
        if (operation.endsWith("switching")) {
            b.setActiveBuildIndex(1);
            QVERIFY(b.switching());
        }
        const QByteArray buildsBefore = readFile(Paths::customBuildsFile());
        const QVariantMap settingsBefore = b.settings();
        rig.clearLog();

        if (operation == "install blank")
            b.installLoaderForBuild(1);
        else if (operation == "install quilt")
            b.installCustomBuild(2);
        else if (operation == "install busy")
            b.installLoaderForBuild(3);
        else if (operation == "remove busy")
            rig.removeBuild(2);
        else if (operation == "install loader switching")
            b.installLoaderForBuild(3);
        else if (operation == "game folder switching")
            b.updateSettings({{"gameDir", rig.home.path() + "/elsewhere"}});

        QCOMPARE(rig.errors, QStringList{expected});
        QVERIFY(!probe.loaderInstaller().isBusy());
        QVERIFY(!probe.versionInstaller().isBusy());
        QCOMPARE(readFile(Paths::customBuildsFile()), buildsBefore);
        QCOMPARE(b.settings(), settingsBefore);
        if (operation == "game folder switching") {
            // The folder the switch works on, written the same way, is no change.
            rig.clearLog();
            b.updateSettings({{"gameDir", QDir::toNativeSeparators(rig.gameDir() + "/")}});
            QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        }
        QVERIFY(rig.waitSwitched());
        probe.setLaunching(false);
    }

    // While the game runs, its files may not be moved: no switch, no removal, no seasonal pack.
    void refusalsWhileTheGameRuns()
    {
        BackendRig rig;
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(installGame(rig.gameDir(), "sleepy", {"--qm-sleep-ms", "20000"}));
        addBuild(rig.store(), "Sleepy", "sleepy");
        addBuild(rig.store(), "Other", "sleepy");
        b.addProfile("Tester", "Tester", "", "offline");
        b.launchGame(0, 0);
        QVERIFY2(QTest::qWaitFor([&] { return b.gameRunning(); }, 30000), qPrintable(rig.errors.join('\n')));
        rig.clearLog();
        b.setActiveBuildIndex(1);
        rig.removeBuild(1);
        b.installSeasonalBuild("anything");
        QCOMPARE(rig.errors, (QStringList{Localization::tr("build.error.closeGameFilesMoving"),
                                          Localization::tr("common.error.closeGameFirst"),
                                          Localization::tr("build.error.closeGameFilesMoving")}));
        QVERIFY(!b.switching());
        QCOMPARE(b.customBuildNames(), (QStringList{"Sleepy", "Other"}));
        QSignalSpy ended(&b, &LauncherBackend::gameFinished);
        b.stopGame();
        QVERIFY(ended.wait(30000));
    }

    // A version whose description exists while files are missing (a download cut short) is
    // installed again by Install; a complete one is left alone.
    void installRepairsAnInterruptedVersion()
    {
        BackendRig rig;
        QVERIFY(serveAndInstallLocally(rig.server, rig.gameDir(), kMc));
        QVERIFY(QFile::remove(versionJarPath(rig.gameDir(), kMc)));
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "V", kMc);
        // Its description alone: not installed, for the picker as for the check.
        QVERIFY(!b.isVersionInstalled(kMc));
        QVERIFY(!b.checkInstallation(0).isEmpty());
        b.installCustomBuild(0);
        QVERIFY(b.busy());
        QVERIFY(rig.waitIdle());
        QCOMPARE(b.checkInstallation(0), QStringList());
        QVERIFY(b.isVersionInstalled(kMc));
        rig.server.clearLog();
        b.installCustomBuild(0);
        QVERIFY(!b.busy());
        QCOMPARE(rig.server.requestCount(), 0);
    }

    // Install of a vanilla build forgets a loader version it launched before, and leaves a build
    // that already launches its own version untouched (the builds file is not rewritten).
    void vanillaInstallForgetsAnOldLoaderVersion()
    {
        BackendRig rig;
        const QList<Version> versions = serveVersions(rig.server, {kMc});
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(installLocally(rig.gameDir(), versions.first()));
        addBuild(rig.store(), "Plain", kMc, "", kMc);
        addBuild(rig.store(), "Was Fabric", kMc, "", fabricVersionId("0.16.10", kMc));
        const QByteArray before = readFile(Paths::customBuildsFile());
        QSignalSpy changed(&b, &LauncherBackend::customBuildsChanged);
        b.installCustomBuild(0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(readFile(Paths::customBuildsFile()), before);
        b.installCustomBuild(1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(b.customBuildAt(1).value("resolvedVersionId").toString(), QString());
        QCOMPARE(b.customBuildAt(1).value("launchVersionId").toString(), kMc);
        QVERIFY(!b.busy()); // the version is complete: nothing to download
        QVERIFY(rig.errors.isEmpty());
    }

    // The loader installation writes its version into the build only while the build still asks
    // for what was installed: an edit made meanwhile wins.
    void loaderFinishKeepsEditsMadeMeanwhile()
    {
        BackendRig rig;
        serveVersions(rig.server, {kMc, "1.20.4"});
        serveFabric(rig.server, kMc, {"0.16.10"});
        rig.server.route("/v2/versions/loader/1.20.1/0.16.10/profile/json").delayMs = 600;
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "F", kMc, "fabric");
        b.updateCustomBuild(0, {{"loaderVersion", "0.16.10"}});
        b.installLoaderForBuild(0);
        QVERIFY(b.busy());
        b.updateCustomBuild(0, {{"minecraftVersion", "1.20.4"}});
        QVERIFY(rig.waitIdle());
        const CustomBuild f = rig.store().customBuilds().at(0);
        QCOMPARE(f.minecraftVersion, QString("1.20.4"));
        QVERIFY2(f.resolvedVersionId.isEmpty(), qPrintable(f.resolvedVersionId));
        QVERIFY(rig.progress.contains(Localization::tr("loader.status.done").arg(fabricVersionId("0.16.10", kMc), kMc)));
    }

    // Removing a build whose folder an unfinished operation still needs keeps the folder and
    // says why.
    void removalKeepsAFolderTheJournalNeeds()
    {
        BackendRig rig;
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "One", kMc);
        const int two = addBuild(rig.store(), "Two", kMc);
        QVERIFY(writeFile(Paths::buildDir(two) + "/.pack-r1.zip", "zip"));
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "applying"}, {"to", two}, {"pack", ".pack-r1.zip"}}));
        rig.removeBuild(1);
        QCOMPARE(b.customBuildNames(), QStringList{"One"});
        QVERIFY(QFileInfo::exists(Paths::buildDir(two)));
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(rig.errors.first().startsWith(textStem("build.warning.archiveKeptForRecovery")));
    }

    // The active build is removed but its switch fails with the folder intact: the game directory
    // still holds the removed build's files. The next switch keeps them aside; it must not file
    // them as the archive of the build the list now shows first.
    void removedBuildsFilesAreNeverFiledUnderAnother()
    {
        BackendRig rig;
        LauncherBackend &b = rig.start();
        settle();
        addBuild(rig.store(), "One", kMc);
        const int two = addBuild(rig.store(), "Two", kMc);
        addBuild(rig.store(), "Three", kMc);
        QVERIFY(writeFile(rig.gameDir() + "/saves/Two/level.dat", randomBytes(4000, 5)));
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY(writeFile(rig.gameDir() + "/saves/One/level.dat", randomBytes(4000, 6)));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));

        // Two's archive is damaged, so the switch that follows the removal is refused untouched.
        const QString twoArchive = BuildStore::archivePathFor(two);
        QVERIFY(!twoArchive.isEmpty());
        QVERIFY(writeFile(twoArchive, "damaged"));
        rig.removeBuild(0);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(QFileInfo::exists(rig.gameDir() + "/saves/One/level.dat"));

        rig.errors.clear();
        b.setActiveBuildIndex(b.customBuildNames().indexOf("Three"));
        QVERIFY(rig.waitSwitched());
        // The folder may have changed since the failure: it is kept aside (and told), not dropped.
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(TreeUtil::archiveTree(keptArchiveNamedIn(rig.errors)).value("saves/One/level.dat"),
                 randomBytes(4000, 6));
        QCOMPARE(b.activeBuildName(), QString("Three"));
        QVERIFY(rig.content().isEmpty());
        QCOMPARE(BuildStore::archivePathFor(two), twoArchive);
        QCOMPARE(readFile(twoArchive), QByteArray("damaged"));
    }

    // After the last build is removed its files stay in the game directory (no build is left to
    // switch to). The build added then becomes the active one on them and has no archive: it owns
    // them at once, played or not, and whatever the user puts into the folder while it is active
    // (a world copied in through the folder button) is its own too. All of it is saved as its
    // archive when it is left, and comes back with it.
    // Rows: whether the removed builds were ever switched (the index then names the last one),
    // whether the new build is played.
    void newBuildAfterTheLastRemoval_data()
    {
        QTest::addColumn<bool>("switched");
        QTest::addColumn<bool>("played");
        QTest::newRow("switched before, played") << true << true;
        QTest::newRow("switched before, not played") << true << false;
        QTest::newRow("never switched, played") << false << true;
        QTest::newRow("never switched, not played") << false << false;
    }
    void newBuildAfterTheLastRemoval()
    {
        QFETCH(bool, switched);
        QFETCH(bool, played);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        b.addCustomBuild("R", "", kMc);
        if (switched) {
            b.addCustomBuild("R2", "", kMc);
            b.setActiveBuildIndex(1);
            QVERIFY(rig.waitSwitched());
            rig.removeBuild(0);
        }
        QVERIFY(writeFile(rig.gameDir() + "/saves/RWorld/level.dat", "RWorld"));
        rig.removeBuild(0);
        QVERIFY(!b.switching());
        QCOMPARE(b.customBuildNames(), QStringList());

        b.addCustomBuild("B", "", kMc);
        QCOMPARE(b.activeBuildName(), QString("B"));
        QVERIFY(b.activeBuildInPlace());
        QVERIFY(writeFile(rig.gameDir() + "/saves/BUserWorld/level.dat", "BUserWorld"));
        QVERIFY(writeFile(rig.gameDir() + "/mods/user.jar", "user mod"));
        if (played)
            QVERIFY2(playSavingWorld(rig, 0, "BWorld"), qPrintable(rig.errors.join('\n')));
        const TreeUtil::Tree bTree = rig.content();
        b.addCustomBuild("C", "", kMc);
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.activeBuildName(), QString("C"));
        QVERIFY(rig.content().isEmpty());
        const int bId = rig.build("B").id;
        QCOMPARE(worldInArchive(bId, "RWorld"), QByteArray("RWorld"));
        QCOMPARE(worldInArchive(bId, "BUserWorld"), QByteArray("BUserWorld"));
        if (played)
            QCOMPARE(worldInArchive(bId, "BWorld"), QByteArray("BWorld"));
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(rig.content(), bTree);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
    }

    // The active build is removed and the next build's archive is damaged: the activation fails
    // with the folder intact, still holding the removed build's files. Play of the build shown as
    // active is refused; choosing it again retries the switch, which succeeds once its archive is
    // readable, and then Play works and what is played is kept.
    void failedActivationIsRetriedAndPlayWaits()
    {
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));

        const int bId = rig.build("B").id;
        const QString bArchive = BuildStore::archivePathFor(bId);
        const QByteArray good = readFile(bArchive);
        QVERIFY(writeFile(bArchive, "damaged"));
        rig.removeBuild(0);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(b.activeBuildName(), QString("B"));
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));

        rig.clearLog();
        b.addProfile("Tester", "Tester", "", "offline");
        b.launchGame(0, 0);
        QCOMPARE(rig.errors, QStringList{Localization::tr("build.hint.archiveUnusable")
                                             .arg("B", QDir::toNativeSeparators(bArchive))});
        QVERIFY(!b.gameRunning());

        rig.clearLog();
        QVERIFY(writeFile(bArchive, good));
        b.setActiveBuildIndex(0); // the build already shown as active
        QVERIFY(b.switching());
        QVERIFY(rig.waitSwitched());
        // What the folder held since the failure (the removed build's files) is kept, and told.
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(TreeUtil::archiveTree(keptArchiveNamedIn(rig.errors)).value("saves/AWorld/level.dat"), QByteArray("AWorld"));
        rig.clearLog();
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/AWorld"));
        QVERIFY(playSavingWorld(rig, 0, "BWorld2"));
        b.addCustomBuild("C", "", kMc);
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(worldInArchive(bId, "BWorld"), QByteArray("BWorld"));
        QCOMPARE(worldInArchive(bId, "BWorld2"), QByteArray("BWorld2"));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
    }

    // The activation that follows the removal of the active build fails on the next build's
    // damaged archive. The window is told which archive and what can be done, and that the
    // folder does not hold the active build's files; a restart does not claim to restore them
    // again (nor tries), and choosing the build then retries the switch, which works once the
    // archive is readable.
    void failedActivationIsToldAndRetriedAfterARestart()
    {
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const QString bArchive = BuildStore::archivePathFor(rig.build("B").id);
        const QByteArray good = readFile(bArchive);
        QVERIFY(writeFile(bArchive, "damaged"));
        rig.clearLog();
        QSignalSpy activeChanged(&b, &LauncherBackend::activeBuildChanged);
        rig.removeBuild(0);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(rig.errors.size(), 1);
        const QString hint = Localization::tr("build.hint.archiveUnusable").arg("B", QDir::toNativeSeparators(bArchive));
        QVERIFY2(rig.errors.first().endsWith("\n" + hint), qPrintable(rig.errors.first()));
        QCOMPARE(b.activeBuildName(), QString("B"));
        QVERIFY(!b.activeBuildInPlace());
        QVERIFY(!activeChanged.isEmpty());

        rig.clearLog();
        LauncherBackend &again = rig.start();
        settle(300);
        QVERIFY(!again.switching());
        // The failed switch's notice (a message of the switch) with the build's one instruction
        // as its last line: one error, which no other start-up notice shares.
        QCOMPARE(rig.errors.size(), 1);
        const QString told = rig.errors.first();
        QVERIFY2(!told.contains(textStem("switch.status.switchInterrupted")), qPrintable(told));
        QCOMPARE(told, Localization::tr("switch.status.switchFailedBefore")
                               .arg(Localization::tr("switch.status.targetSuffix").arg("B"))
                           + "\n" + hint);
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        QCOMPARE(again.activeBuildName(), QString("B"));
        QVERIFY(!again.activeBuildInPlace());

        QVERIFY(writeFile(bArchive, good));
        rig.clearLog();
        again.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        // The folder may have changed since the failure: it is kept before the clear, and told.
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(TreeUtil::archiveTree(keptArchiveNamedIn(rig.errors)).value("saves/AWorld/level.dat"), QByteArray("AWorld"));
        QVERIFY(again.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/AWorld"));
    }

    // A switch to B is refused on B's archive: a damaged one (trying again cannot help: choose
    // another build or remove this one) or an intact one the game folder has no room for (free up
    // space and choose it again; removal is never suggested). The error's last line, the builds
    // dialog's status of B and, while B is shown active without its files, Play's refusal and a
    // restart's notice give that one instruction; once it is followed, B comes back whole.
    void refusedArchiveHasOneInstruction_data()
    {
        QTest::addColumn<bool>("noRoom");
        QTest::addColumn<bool>("viaRemoval");
        QTest::newRow("damaged, activated by a removal") << false << true;
        QTest::newRow("no room, activated by a removal") << true << true;
        QTest::newRow("damaged, chosen") << false << false;
        QTest::newRow("no room, chosen") << true << false;
    }
    void refusedArchiveHasOneInstruction()
    {
        QFETCH(bool, noRoom);
        QFETCH(bool, viaRemoval);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addBuildsAAndSwitchToB(rig));
        QVERIFY(playSavingWorld(rig, 1, "BWorld"));
        // More of B than the clear of A's files gives back.
        const QByteArray big = randomBytes(400000, 3);
        QVERIFY(writeFile(rig.gameDir() + "/saves/BWorld/big.bin", big));
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY(playSavingWorld(rig, 0, "AWorld"));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));

        const QString bArchive = BuildStore::archivePathFor(rig.build("B").id);
        const QByteArray good = readFile(bArchive);
        qint64 bBytes = 0;
        for (const QByteArray &bytes : TreeUtil::archiveTree(bArchive))
            bBytes += bytes.size();
        const QString expected = noRoom
            ? Localization::tr("build.hint.archiveNoRoom").arg("B", QString::number((bBytes + 1048575) / 1048576))
            : Localization::tr("build.hint.archiveUnusable").arg("B", QDir::toNativeSeparators(bArchive));
        if (noRoom)
            Platform::forceBytesAvailable(rig.gameDir(), 1000);
        else
            QVERIFY(writeFile(bArchive, "damaged"));
        const QByteArray refused = readFile(bArchive);
        rig.clearLog();
        if (viaRemoval)
            rig.removeBuild(0);
        else
            b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(rig.errors.first().section('\n', -1), expected);
        const int bIndex = rig.buildIndexByName("B");
        QCOMPARE(b.buildNotice(bIndex), expected);
        QCOMPARE(readFile(bArchive), refused); // never touched
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));

        LauncherBackend *now = &b;
        if (viaRemoval) {
            QCOMPARE(b.activeBuildName(), QString("B"));
            rig.clearLog();
            b.addProfile("Tester", "Tester", "", "offline");
            b.launchGame(0, bIndex);
            QCOMPARE(rig.errors, QStringList{expected});
            // A restart gives the same instruction, not a promise to restore.
            rig.clearLog();
            now = &rig.start();
            settle(300);
            QVERIFY(!now->switching());
            QVERIFY2(rig.errors.join('\n').split('\n').contains(expected), qPrintable(rig.errors.join('\n')));
            QCOMPARE(now->buildNotice(bIndex), expected);
        } else {
            QCOMPARE(b.activeBuildName(), QString("A"));
            QCOMPARE(b.buildNotice(0), QString());
        }

        // Followed: space freed, or the archive mended.
        Platform::resetForcedBytesAvailable();
        QVERIFY(writeFile(bArchive, good));
        rig.clearLog();
        now->setActiveBuildIndex(bIndex);
        QVERIFY(rig.waitSwitched());
        if (viaRemoval) {
            // The folder kept A's files since the failure, and the user may have written there:
            // all of it is kept before the clear, and told.
            QCOMPARE(rig.errors.size(), 1);
            QCOMPARE(TreeUtil::archiveTree(keptArchiveNamedIn(rig.errors)).value("saves/AWorld/level.dat"),
                     QByteArray("AWorld"));
        } else {
            QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        }
        QCOMPARE(now->activeBuildName(), QString("B"));
        QCOMPARE(now->buildNotice(bIndex), QString());
        QCOMPARE(readFile(rig.gameDir() + "/saves/BWorld/big.bin"), big);
    }

    // The window is closed ("Close anyway") while the activation that follows the removal of the
    // active build still checks the next build's archive: the removal and the activation were
    // journalled together before anything changed, so the next start finishes both. The same
    // journal found with the removal not yet saved in the builds file completes the removal.
    void stopDuringTheActivationCheck_data()
    {
        QTest::addColumn<bool>("listSaved");
        QTest::newRow("closed while checking") << true;
        QTest::newRow("stopped before the list was saved") << false;
    }
    void stopDuringTheActivationCheck()
    {
        QFETCH(bool, listSaved);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addBuildsAAndSwitchToB(rig));
        // Enough for the check to take a while.
        for (int i = 0; i < 200; ++i)
            QVERIFY(writeFile(rig.gameDir() + QString("/saves/BWorld/region/r.%1.mca").arg(i), randomBytes(30000, quint32(i))));
        QVERIFY(playSavingWorld(rig, 1, "BWorld"));
        const TreeUtil::Tree bTree = rig.content();
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY(playSavingWorld(rig, 0, "AWorld"));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        const int aId = rig.build("A").id;
        const int bId = rig.build("B").id;

        if (listSaved) {
            rig.removeBuild(0);
            QCOMPARE(rig.probe().switcher().stage(), BuildSwitcher::Verifying);
        } else {
            // What a stop right after the journal was written leaves: the list still holds A.
            QVERIFY(writeFile(Paths::buildsDir() + "/.switch-pending", ""));
            QJsonObject index = BuildStore::loadIndex();
            index.insert("state", "switching");
            index.insert("to", bId);
            index.insert("dropping", aId);
            // The record of the folder made when the question opened, and the confirmation's
            // moment by the game volume's clock, both named by the journal.
            QVERIFY(BuildTest::waitSettled(rig.gameDir()));
            const QString recordId = RemovalRecord::newId();
            QString recordError;
            QVERIFY2(RemovalRecord::write(RemovalRecord::path(), recordId, rig.gameDir(), BuildStore::sharedEntries(), {},
                                          &recordError), qPrintable(recordError));
            qint64 grain = 0;
            const qint64 confirmed = Platform::volumeNow(rig.gameDir(), &grain);
            index.insert("removalRecord", recordId);
            index.insert("removalBefore", QString::number(confirmed - grain));
            index.insert("restorePending", true);
            index.insert("gameDir", rig.gameDir());
            QVERIFY(BuildStore::saveIndex(index));
        }
        rig.backend.reset(); // the window closes
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));

        rig.clearLog();
        LauncherBackend &again = rig.start();
        QSignalSpy switched(rig.service<BuildSwitcher>(), &BuildSwitcher::finished);
        QVERIFY(switched.wait(60000));
        QVERIFY(rig.waitSwitched());
        settle();
        QCOMPARE(again.customBuildNames(), QStringList{"B"});
        QCOMPARE(again.activeBuildName(), QString("B"));
        QCOMPARE(rig.content(), bTree);
        QVERIFY(!QFileInfo::exists(Paths::buildDir(aId)));
        QCOMPARE(BuildStore::loadIndex().value("state").toString(), QString("idle"));
        QCOMPARE(readObject(rig.home.dataRoot() + "/settings.json").value("activeBuildId").toInt(), bId);
        QCOMPARE(rig.errors.size(), 1); // the start-up text of the resumed switch
        QVERIFY(playSavingWorld(rig, 0, "BWorld3"));
    }

    // The write of the index that closes a switch fails once its files are in place (a full disk
    // for a moment, or on Windows a file another program holds). The switch has happened: the
    // window shows the new build in place, Play works, and switching away saves the folder as that
    // build's archive. A start after a session that never got the index written says nothing of an
    // unfinished switch and finds the build in place.
    // Rows: the index refuses one write, or every write until the restart.
    void failedJournalCloseKeepsTheSwitch_data()
    {
        QTest::addColumn<bool>("untilRestart");
        QTest::newRow("one failed write") << false;
        QTest::newRow("failing until a restart") << true;
    }
    void failedJournalCloseKeepsTheSwitch()
    {
        QFETCH(bool, untilRestart);
        BackendRig rig;
        LauncherBackend *b = &startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const int bId = rig.build("B").id;
        failIndexWritesFrom(rig.service<BuildSwitcher>(), BuildSwitcher::Restoring, untilRestart ? 1000 : 1);
        rig.clearLog();
        b->setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(indexOnDisk().value("state").toString(), QString("switching")); // the close failed
        QCOMPARE(b->activeBuildName(), QString("B"));
        QVERIFY(b->activeBuildInPlace());
        QVERIFY2(playSavingWorld(rig, 1, "BWorld2"), qPrintable(rig.errors.join('\n')));
        b->setActiveBuildIndex(1); // "Make active" on the build in place changes nothing
        QVERIFY(!b->switching());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld2"), QByteArray("BWorld2"));

        if (untilRestart) {
            b = &rig.restartWritable();
            QVERIFY(!b->switching());
            QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
            QCOMPARE(indexOnDisk().value("state").toString(), QString("idle"));
            QCOMPARE(b->activeBuildName(), QString("B"));
            QVERIFY(b->activeBuildInPlace());
        }
        b->setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(worldInArchive(bId, "BWorld"), QByteArray("BWorld"));
        QCOMPARE(worldInArchive(bId, "BWorld2"), QByteArray("BWorld2"));
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        b->setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld2"), QByteArray("BWorld2"));
    }

    // A switch whose close is held in memory (the index refuses writes), then a step that opens a
    // journal of its own and is refused (here the removal of the active build): the switch stays
    // complete. The refused step leaves no marker that would make the next start take the older
    // journal on disk for an unfinished switch, resume it and file the world played since as
    // files of no build.
    void refusedJournalLeavesTheHeldSwitchComplete()
    {
        BackendRig rig;
        LauncherBackend *b = &startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const int bId = rig.build("B").id;
        failIndexWritesFrom(rig.service<BuildSwitcher>(), BuildSwitcher::Restoring, 1000);
        b->setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(indexOnDisk().value("state").toString(), QString("switching")); // the close is held
        rig.clearLog();
        rig.removeBuild(1);
        QCOMPARE(rig.errors.size(), 1); // the removal is refused, and said so
        QCOMPARE(b->customBuildNames(), (QStringList{"A", "B"}));
        QCOMPARE(b->activeBuildName(), QString("B"));
        QVERIFY(b->activeBuildInPlace());
        QVERIFY2(playSavingWorld(rig, 1, "BWorld2"), qPrintable(rig.errors.join('\n')));

        b = &rig.restartWritable();
        QVERIFY(!b->switching());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b->activeBuildName(), QString("B"));
        QVERIFY(b->activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld2"), QByteArray("BWorld2"));
        // The world goes with its build: switched away and back, it is found again.
        b->setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(worldInArchive(bId, "BWorld2"), QByteArray("BWorld2"));
        b->setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld2"), QByteArray("BWorld2"));
    }

    // Removing the active build on a full disk: the journal of the removal is written, then the
    // builds file and the index both refuse their writes. The user is told the builds file could
    // not be saved and the list is unchanged; so the removal never completes later: the build stays
    // in place in this session and after a restart, with its files and its archive.
    void refusedRemovalIsNeverCompletedLater()
    {
        BackendRig rig;
        LauncherBackend *b = &startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const int aId = rig.build("A").id;
        QVERIFY(QFileInfo::exists(Paths::buildDir(aId)));
        rig.clearLog();
        WriteFaults::failWrite("customBuilds.json", 1);
        WriteFaults::failWrite("index.json", 2); // the first one is the removal's journal
        rig.removeBuild(0);
        QCOMPARE(WriteFaults::writesSeen("index.json"), 2);
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY2(rig.errors.first().contains("customBuilds.json"), qPrintable(rig.errors.first()));
        QVERIFY(!b->switching());
        QCOMPARE(b->customBuildNames(), (QStringList{"A", "B"}));
        QCOMPARE(b->activeBuildName(), QString("A"));
        QVERIFY(b->activeBuildInPlace());

        b = &rig.restartWritable();
        QVERIFY(!b->switching());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b->customBuildNames(), (QStringList{"A", "B"}));
        QCOMPARE(b->activeBuildName(), QString("A"));
        QVERIFY(b->activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        QVERIFY(QFileInfo::exists(Paths::buildDir(aId)));
        b->setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(worldInArchive(aId, "AWorld"), QByteArray("AWorld"));
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
    }

    // The builds file refuses the removal of the active build while the index takes its writes:
    // the removal's journal closes the one way a journal closes, its markers with it, so that an
    // index damaged later reads as one of a folder the active build holds, not as one cut short
    // during a switch (which would leave the build shown active out of its own folder).
    void refusedRemovalLeavesNoSwitchBehind()
    {
        BackendRig rig;
        LauncherBackend *b = &startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        rig.clearLog();
        WriteFaults::failWrite("customBuilds.json", 1);
        rig.removeBuild(0);
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(!b->switching());
        QCOMPARE(b->customBuildNames(), (QStringList{"A", "B"}));
        QVERIFY(b->activeBuildInPlace());
        QCOMPARE(indexOnDisk().value("state").toString(), QString("idle"));
        QVERIFY(!QFileInfo::exists(BuildStore::switchMarkerPath()));

        QVERIFY(writeFile(BuildStore::indexPath(), "{\n  \"active\": 1,\n  \"sta"));
        b = &rig.restartWritable();
        const QString said = rig.errors.join('\n');
        const QString native = QDir::toNativeSeparators(BuildStore::indexPath());
        const QString unreadable = Localization::tr("build.warning.indexUnreadable")
                                       .arg(native, native + ".bak", QDir::toNativeSeparators(Paths::buildsDir()));
        QVERIFY2(said.contains(unreadable), qPrintable(said));
        QCOMPARE(b->activeBuildName(), QString("A"));
        QVERIFY(b->activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
    }

    // The removal of the active build covers only what the folder held when the user confirmed
    // it, whatever the clocks say. A world that came in later (while the next build's archive is
    // checked, or while the launcher is closed before the next start resumes the removal) is kept
    // as files of no build in an archive a message names, and the next build comes back in place.
    // The removed build's world beside the new one is kept with it, in the same archive: the saves
    // folder changed after the confirmation, so nothing below it can be shown to have stood there
    // then. Copied in, or moved in from elsewhere on the volume (its files keep their old times);
    // the launcher's clock ahead of the volume's at the confirmation, then set back.
    void worldCopiedInAfterARemovalIsKept_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<int>("clockAheadMs");
        QTest::newRow("while the next build is checked, clock 3 s ahead") << false << false << 3000;
        QTest::newRow("while the launcher is closed, clock a minute ahead") << true << false << 60000;
        QTest::newRow("moved in while the next build is checked, clock 3 s ahead") << false << true << 3000;
        QTest::newRow("moved in while the launcher is closed, clock a minute ahead") << true << true << 60000;
    }
    void worldCopiedInAfterARemovalIsKept()
    {
        QFETCH(bool, restart);
        QFETCH(bool, moved);
        QFETCH(int, clockAheadMs);
        BackendRig rig;
        LauncherBackend *b = &startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const QString world = moved ? "Moved" : "Copied";
        const QByteArray content = moved ? "made elsewhere" : "copied in";
        // Made on the same volume outside the game folder, before the confirmation.
        const QString elsewhere = rig.home.path() + "/elsewhere";
        if (moved)
            QVERIFY(writeFile(elsewhere + "/level.dat", content));
        DeletionLog deletions(rig.gameDir());
        const auto bringIn = [&] {
            if (moved)
                return QDir().rename(elsewhere, rig.gameDir() + "/saves/" + world);
            return writeFile(rig.gameDir() + "/saves/" + world + "/level.dat", content);
        };
        bool put = false;
        if (!restart) {
            BuildSwitcher *switcher = rig.service<BuildSwitcher>();
            connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, this, [&, switcher](int, int, const QString &) {
                if (!put && switcher->stage() == BuildSwitcher::Verifying)
                    put = bringIn();
            }, Qt::DirectConnection);
        }
        rig.clearLog();
        {
            ClockShift ahead(clockAheadMs);
            rig.removeBuild(0);
        }
        if (restart) {
            QCOMPARE(rig.probe().switcher().stage(), BuildSwitcher::Verifying);
            rig.backend.reset(); // the window closes while the removal's switch runs
            put = bringIn();
            b = &rig.start();
        }
        QVERIFY(QTest::qWaitFor([&] { return !b->switching() && rig.errors.size() >= (restart ? 2 : 1); }, 60000));
        QVERIFY(rig.waitSwitched());
        QVERIFY(put);
        settle();
        const QStringList told = rig.errors;
        QCOMPARE(b->customBuildNames(), QStringList{"B"});
        QCOMPARE(b->activeBuildName(), QString("B"));
        QVERIFY(b->activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/AWorld"));
        const QString where = whereIsWorld(rig, world, content, told);
        QVERIFY2(!where.isEmpty() && where != "folder", qPrintable("not kept where told: " + told.join(" | ")));
        // A's world shared the saves folder the world came into: it is kept beside it.
        QCOMPARE(TreeUtil::archiveTree(where),
                 (TreeUtil::Tree{{"saves/" + world + "/level.dat", content}, {"saves/AWorld/level.dat", "AWorld"}}));
        QVERIFY(!deletions.relative(rig.gameDir()).contains("saves/AWorld/level.dat:removal"));
        QCOMPARE(deletions.falsities(), QStringList());

        // Away and back: the kept archive stays, B's world comes back.
        b->addCustomBuild("C", "", kMc);
        b->setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        b->setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QCOMPARE(TreeUtil::archiveTree(where).value("saves/" + world + "/level.dat"), content);
    }

    // The removal question opens while a switch still moves files (to B, the build asked about):
    // its record is made once the switch is through, while the question is open, and the answer
    // then drops B's files under it. Nothing of B is kept as files of no build, and A comes back.
    void questionAskedDuringASwitchIsRecordedAfterIt()
    {
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const int aId = rig.build("A").id;
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        DeletionLog deletions(rig.gameDir());
        QSignalSpy walked(switcher->archiveWorker(), &BuildArchiveWorker::folderRecorded);
        b.setActiveBuildIndex(1);
        QVERIFY(b.switching());
        b.prepareBuildRemoval(1);
        QVERIFY(rig.waitSwitched());
        // The question's record, started once the switch is through, is made before the answer.
        QVERIFY(!walked.isEmpty() || walked.wait(60000));
        QVERIFY(BuildTest::waitSettled(rig.gameDir()));
        rig.clearLog();
        QSignalSpy recorded(switcher, &BuildSwitcher::removalRecorded);
        b.removeCustomBuild(1);
        if (switcher->isBusy() && switcher->stage() == BuildSwitcher::Idle)
            QVERIFY(recorded.wait(60000));
        QVERIFY(rig.waitSwitched());
        settle();
        QCOMPARE(b.customBuildNames(), QStringList{"A"});
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        QCOMPARE(scanStore({aId}).kept, QStringList());
        QStringList removed;
        for (const DeletionLog::Item &item : deletions.items()) {
            if (item.proof == DeletionWatch::Proof::Removal)
                removed.append(item.path);
        }
        QVERIFY2(removed.join('\n').contains("/saves/BWorld/"), qPrintable(rig.errors.join(" | ")));
        QCOMPARE(deletions.falsities(), QStringList());
    }

    // The user confirms the removal of the active build while the record its question started is
    // still walked (held as it is about to open saves/); then, once the moment of the click is
    // read, a world is saved into saves/ and a world made long before is moved in. Both are kept,
    // whole, in the archive the user is told of; A's world went with A or is kept with them; B
    // comes back in place.
    void worldPutInWhileTheRemovalsRecordIsWalkedIsKept()
    {
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const QString elsewhere = rig.home.path() + "/elsewhere";
        QVERIFY(writeFile(elsewhere + "/level.dat", "made long before"));
        QVERIFY(BuildTest::waitSettled(rig.gameDir()) && BuildTest::waitSettled(elsewhere));
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        DeletionLog deletions(rig.gameDir());
        rig.clearLog();
        bool momentRead = false;
        connect(switcher->momentReader(), &MomentReader::read, this, [&] { momentRead = true; });
        {
            FolderOpenHold hold("saves");
            b.prepareBuildRemoval(0);
            QVERIFY(hold.reached(60000));
            QVERIFY(!b.busy());
            b.removeCustomBuild(0);
            QVERIFY(switcher->isBusy()); // the confirmation waits for the record
            QVERIFY(QTest::qWaitFor([&] { return momentRead; }, 60000)); // the moment of the click
            QVERIFY(QDir().rename(elsewhere, rig.gameDir() + "/saves/Moved"));
            QVERIFY(writeFile(rig.gameDir() + "/saves/Saved/level.dat", "saved after the confirmation"));
            hold.release();
            QVERIFY(QTest::qWaitFor([&] { return !switcher->isBusy() && !b.switching(); }, 60000));
        }
        QVERIFY(rig.waitSwitched());
        settle();
        const QStringList told = rig.errors;
        QCOMPARE(b.customBuildNames(), QStringList{"B"});
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/AWorld"));
        for (const auto &[world, content] : {std::pair<QString, QByteArray>{"Moved", "made long before"},
                                             std::pair<QString, QByteArray>{"Saved", "saved after the confirmation"}}) {
            const QString where = whereIsWorld(rig, world, content, told);
            QVERIFY2(!where.isEmpty() && where != "folder", qPrintable(world + " not kept where told: " + told.join(" | ")));
        }
        for (const DeletionLog::Item &item : deletions.items()) {
            if (item.proof == DeletionWatch::Proof::Removal)
                QVERIFY2(item.path.contains("/saves/AWorld/") || !item.path.contains("/saves/"), qPrintable(item.path));
        }
        QCOMPARE(deletions.falsities(), QStringList());
    }

    // The user confirms the removal of the active build before the record its question started
    // is through (held as it is about to open saves/), or at once as the question opens: the
    // window shows the removal preparing, its amount not known, and once the record is through
    // the whole of A goes under the removal's proof, nothing is kept as files of no build, and B
    // comes back in place.
    void clickBeforeTheRecordIsThroughRemovesTheWholeBuild_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("the question's walk held") << true;
        QTest::newRow("at once as the question opens") << false;
    }
    void clickBeforeTheRecordIsThroughRemovesTheWholeBuild()
    {
        QFETCH(bool, held);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        for (int i = 0; i < 2000; ++i)
            QVERIFY(writeFile(rig.gameDir() + QString("/config/many/%1/%2.txt").arg(i / 100).arg(i), QByteArray::number(i)));
        const TreeUtil::Tree a = rig.content();
        QVERIFY(BuildTest::waitSettled(rig.gameDir()));
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        DeletionLog deletions(rig.gameDir());
        rig.clearLog();
        {
            FolderOpenHold hold(held ? "saves" : "no folder has this name");
            b.prepareBuildRemoval(0);
            if (held)
                QVERIFY(hold.reached(60000));
            b.removeCustomBuild(0);
            QVERIFY(b.switching());
            QCOMPARE(b.switchStage(), Localization::tr("switch.progress.preparing").arg("B"));
            QCOMPARE(b.switchProgress(), -1.0);
            QCOMPARE(b.customBuildNames(), (QStringList{"A", "B"})); // nothing changes before the journal
            hold.release();
            QVERIFY(QTest::qWaitFor([&] { return !switcher->isBusy() && !b.switching(); }, 120000));
        }
        QVERIFY(rig.waitSwitched());
        settle();
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.customBuildNames(), QStringList{"B"});
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QCOMPARE(scanStore({rig.build("B").id}).kept, QStringList());
        QStringList removed;
        for (const DeletionLog::Item &item : deletions.items()) {
            QCOMPARE(item.proof, DeletionWatch::Proof::Removal);
            removed.append(item.path.mid(rig.gameDir().size() + 1));
        }
        removed.sort();
        QStringList all = a.keys();
        all.sort();
        QCOMPARE(removed, all);
        QCOMPARE(deletions.falsities(), QStringList());
        QVERIFY(!QFileInfo::exists(RemovalRecord::path()));
    }

    // The question whether to remove the active build is answered No, or closed without Yes: the
    // record made for it goes at once (not at the next start), and the answer of a walk still
    // running no longer counts: a later Yes records the folder again, and the removal still takes
    // the whole build. A question asked while files move, closed before they stop, is never
    // recorded.
    void closedRemovalQuestionLeavesNoRecord_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("after its record") << "recorded";
        QTest::newRow("while its record is walked") << "walked";
        QTest::newRow("asked during a switch") << "switch";
    }
    void closedRemovalQuestionLeavesNoRecord()
    {
        QFETCH(QString, when);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        int walks = 0;
        connect(switcher->archiveWorker(), &BuildArchiveWorker::folderRecorded, this,
                [&](bool, const QString &, int) { ++walks; }, Qt::QueuedConnection);
        // Once the worker has done all it was given before.
        const auto workerThrough = [&] {
            const auto through = std::make_shared<QAtomicInt>(0);
            QMetaObject::invokeMethod(const_cast<BuildArchiveWorker *>(switcher->archiveWorker()),
                                      [through] { through->storeRelease(1); }, Qt::QueuedConnection);
            return QTest::qWaitFor([&] { return through->loadAcquire() == 1; }, 60000);
        };
        if (when == "switch") {
            b.setActiveBuildIndex(1);
            QVERIFY(b.switching());
            b.prepareBuildRemoval(1);
            b.closeBuildRemovalQuestion();
            QVERIFY(rig.waitSwitched());
            settle(); // the turns that would record the question once files stopped moving
            QVERIFY(workerThrough());
            QCOMPARE(walks, 0);
            QVERIFY(!QFileInfo::exists(RemovalRecord::path()));
            return;
        }
        QVERIFY(BuildTest::waitSettled(rig.gameDir()));
        {
            FolderOpenHold hold(when == "walked" ? "saves" : "no folder has this name");
            b.prepareBuildRemoval(0);
            if (when == "walked") {
                QVERIFY(hold.reached(60000));
            } else {
                QVERIFY(workerThrough());
                QVERIFY(QTest::qWaitFor([&] { return walks == 1; }, 60000));
                QVERIFY(QFileInfo::exists(RemovalRecord::path()));
            }
            b.closeBuildRemovalQuestion();
            hold.release();
            QVERIFY(workerThrough());
        }
        QVERIFY(!QFileInfo::exists(RemovalRecord::path()));
        QVERIFY(!b.busy());
        QCOMPARE(b.customBuildNames(), (QStringList{"A", "B"}));
        // Yes after all: the folder is recorded again, and the whole of A goes.
        QVERIFY(QTest::qWaitFor([&] { return walks == 1; }, 60000));
        DeletionLog deletions(rig.gameDir());
        rig.clearLog();
        QSignalSpy recorded(switcher, &BuildSwitcher::removalRecorded);
        b.removeCustomBuild(0);
        QVERIFY(recorded.wait(60000));
        QVERIFY(rig.waitSwitched());
        QCOMPARE(walks, 2);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.customBuildNames(), QStringList{"B"});
        QCOMPARE(scanStore({rig.build("B").id}).kept, QStringList());
        QVERIFY(deletions.relative(rig.gameDir()).contains("saves/AWorld/level.dat:removal"));
        QCOMPARE(deletions.falsities(), QStringList());
    }

#if defined(Q_OS_LINUX)
    // The game folder is a volume on which nothing can be made when the user confirms the removal
    // of the active build (no inode free, or mounted read-only): where its clock cannot be read
    // there, the removal is refused in words naming the folder and the system's reason. Nothing is
    // journalled, nothing copied, the build stays listed and active with its files in place; once
    // the volume takes entries again, the removal goes. (A volume whose clock is still read there,
    // by touching the folder itself, is no case of this test.)
    void removalRefusedWhereTheMomentCannotBeRead_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("no free inode") << false;
        QTest::newRow("read-only volume") << true;
    }
    void removalRefusedWhereTheMomentCannotBeRead()
    {
        QFETCH(bool, readOnly);
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        BackendRig rig;
        const QByteArray game = QFile::encodeName(rig.gameDir());
        QVERIFY(QDir().mkpath(rig.gameDir()));
        if (::mount("quillmarsh-test", game.constData(), "tmpfs", 0, "size=64m,nr_inodes=4000") != 0)
            QSKIP("tmpfs cannot be mounted here");
        struct Unmount {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount{game};
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        QVERIFY(BuildTest::waitSettled(rig.gameDir()));
        // Another program takes every inode left (in a shared folder, which no build holds), or
        // the volume is mounted read-only.
        const QString filler = rig.gameDir() + "/libraries/filler";
        int reason = EROFS;
        if (readOnly) {
            QVERIFY(::mount(nullptr, game.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        } else {
            QVERIFY(QDir().mkpath(filler));
            for (int n = 0;; ++n) {
                const int fd = ::open(QFile::encodeName(filler + "/f" + QString::number(n)).constData(),
                                      O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0)
                    break;
                ::close(fd);
            }
            reason = errno;
            QCOMPARE(reason, ENOSPC);
        }
        qint64 grain = 0;
        if (Platform::volumeNow(rig.gameDir(), &grain) >= 0)
            QSKIP("the volume's clock is still read here, by touching the folder itself");
        const TreeUtil::Tree before = rig.content();
        const QByteArray indexBefore = readFile(Paths::buildsDir() + "/index.json");
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        QSignalSpy recorded(switcher, &BuildSwitcher::removalRecorded);
        rig.clearLog();
        rig.removeBuild(0);
        QVERIFY(QTest::qWaitFor([&] { return !b.switching() && !recorded.isEmpty(); }, 60000));
        settle();
        const QString refusal = Localization::tr("switch.error.removalMomentUnreadable")
                                    .arg(QDir::toNativeSeparators(rig.gameDir()), qt_error_string(reason));
        QCOMPARE(rig.errors, QStringList{refusal});
        QCOMPARE(b.customBuildNames(), (QStringList{"A", "B"}));
        QCOMPARE(b.activeBuildName(), QString("A"));
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(rig.content(), before);
        QCOMPARE(readFile(Paths::buildsDir() + "/index.json"), indexBefore);
        QVERIFY(!QFileInfo::exists(SwitchJournal::removalMarkerPath()));
        QVERIFY(!QFileInfo::exists(RemovalRecord::path()));
        QCOMPARE(scanStore({rig.build("A").id, rig.build("B").id}).kept, QStringList());

        // Entries can be made again: the same removal goes through.
        if (readOnly)
            QVERIFY(::mount(nullptr, game.constData(), nullptr, MS_REMOUNT, nullptr) == 0);
        else
            QVERIFY(QDir(filler).removeRecursively());
        QVERIFY(BuildTest::waitSettled(rig.gameDir()));
        rig.clearLog();
        rig.removeBuild(0);
        QVERIFY(rig.waitSwitched());
        settle();
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.customBuildNames(), QStringList{"B"});
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/AWorld"));
        QCOMPARE(scanStore({rig.build("B").id}).kept, QStringList());
    }
#endif

#if defined(Q_OS_LINUX)
    // The game folder is a volume of its own (ext2, 1 KiB blocks) on which the launcher started
    // and switched while it had room; A's world grows to 300 files, and another program then
    // fills the volume to the last block and the last inode. Switching to B, or removing A (the
    // active build: how a user frees a full disk), goes through: A's world is saved whole (the
    // switch) or dropped (the removal), B's world is in the folder, the journal is closed, and a
    // start finds nothing to finish.
    void fullVolumeWithAWorldStillSwitches_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::newRow("switch") << false;
        QTest::newRow("removal of the active build") << true;
    }
    void fullVolumeWithAWorldStillSwitches()
    {
        QFETCH(bool, removal);
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        BackendRig rig;
        QVERIFY(QDir().mkpath(rig.gameDir()));
        LoopVolume volume(rig.home.path() + "/game.img");
        if (!volume.make(16 << 20) || !volume.mountAt(rig.gameDir()))
            QSKIP("no ext2 image can be mounted here");
        QVERIFY(QDir(rig.gameDir()).rmdir("lost+found"));
        startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        for (int i = 0; i < 300; ++i)
            QVERIFY(writeFile(rig.gameDir() + QString("/saves/AWorld/region/c%1.dat").arg(i, 5, 10, QLatin1Char('0')),
                              QByteArray(700, char('a' + i % 26)) + QByteArray::number(i)));
        const TreeUtil::Tree a = TreeUtil::snapshot(rig.gameDir(), BuildStore::sharedEntries());
        QVERIFY(BuildTest::waitSettled(rig.gameDir()));
        rig.start(); // a start while the volume has room
        settle();
        // In a shared folder, which no build holds.
        QVERIFY(QDir().mkpath(rig.gameDir() + "/libraries"));
        QVERIFY(fillLeaving(QFile::encodeName(rig.gameDir() + "/libraries"), 0, 0)); // the last block and the last inode
        rig.clearLog();
        if (removal)
            rig.removeBuild(0);
        else
            rig.b().setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        settle();
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(rig.b().customBuildNames(), removal ? QStringList{"B"} : (QStringList{"A", "B"}));
        QCOMPARE(rig.b().activeBuildName(), QString("B"));
        QVERIFY(rig.b().activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/AWorld"));
        if (!removal)
            QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(rig.build("A").id)), a);
        QCOMPARE(scanStore({rig.build("A").id, rig.build("B").id}).kept, QStringList());
        QCOMPARE(BuildStore::loadIndex().value("state").toString(), QString("idle"));
        QCOMPARE(TreeUtil::setAsideFolders(rig.gameDir()), QStringList());
        rig.start();
        settle();
        QCOMPARE(rig.service<BuildSwitcher>()->interruptedOperationText(), QString());
    }
#endif

#if defined(Q_OS_LINUX)
    // The removal of the active build stops on a deletion the volume refuses: A's world lies on a
    // mount below the game folder that is read-only (another program's doing), so its files
    // cannot be moved aside. The user is told in the system's words; the start that follows
    // (the mount writable again) goes on with the removal instead of asking which build the folder
    // holds: A's files go, B is in place and active, nothing is kept, the journal is closed.
    void removalStoppedPartWayGoesOnAtTheNextStart()
    {
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        BackendRig rig;
        startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        BindMount world(rig.gameDir() + "/saves/AWorld");
        if (!world.mounted())
            QSKIP("no bind mounts here");
        QVERIFY(world.setReadOnly(true));
        rig.clearLog();
        rig.removeBuild(0);
        QVERIFY(rig.waitSwitched());
        settle();
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY2(rig.errors.constFirst().contains(QString::fromLocal8Bit(std::strerror(EROFS))), qPrintable(rig.errors.constFirst()));
        QCOMPARE(rig.b().customBuildNames(), QStringList{"B"});
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));

        QVERIFY(world.setReadOnly(false));
        rig.clearLog();
        LauncherBackend &b = rig.start();
        QVERIFY(QTest::qWaitFor([&] { return !rig.errors.isEmpty(); }, 60000));
        QVERIFY(rig.waitSwitched());
        settle();
        const QString resumed = Localization::tr("switch.status.removalInterrupted")
                                    .arg(Localization::tr("switch.status.targetSuffix").arg("B"));
        QCOMPARE(rig.errors, QStringList{resumed});
        QCOMPARE(b.customBuildNames(), QStringList{"B"});
        QCOMPARE(b.activeBuildName(), QString("B"));
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/AWorld/level.dat"));
        QCOMPARE(scanStore({rig.build("B").id}).kept, QStringList());
        QCOMPARE(BuildStore::loadIndex().value("state").toString(), QString("idle"));
    }
#endif

    // The question whether to remove the active build records the game folder (here 20,000 files)
    // on the switcher's worker: the call returns at once, before the record is made (the worker is
    // held until then), and the window shows nothing at work and the list unchanged. The
    // confirmation then names that record, and the removal drops every recorded file.
    void removalRecordsTheFolderOffTheWindowsThread()
    {
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        for (int i = 0; i < 20000; ++i)
            QVERIFY(writeFile(rig.gameDir() + QString("/config/many/%1/%2.txt").arg(i / 500).arg(i), QByteArray::number(i)));
        settle();
        QVERIFY(BuildTest::waitSettled(rig.gameDir()));
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        QSemaphore gate;
        QSemaphore held;
        QMetaObject::invokeMethod(const_cast<BuildArchiveWorker *>(switcher->archiveWorker()), [&] {
            held.release();
            gate.acquire();
        }, Qt::QueuedConnection);
        QVERIFY(held.tryAcquire(1, 60000));
        bool walked = false;
        connect(switcher->archiveWorker(), &BuildArchiveWorker::folderRecorded, this,
                [&](bool ok, const QString &, int) { walked = ok; }, Qt::QueuedConnection);
        DeletionLog deletions(rig.gameDir());
        rig.clearLog();
        b.prepareBuildRemoval(0);
        const bool recordBefore = QFileInfo::exists(RemovalRecord::path());
        const QStringList listBefore = b.customBuildNames();
        const bool switchingBefore = b.switching() || b.busy();
        gate.release();
        QVERIFY(!recordBefore);
        QCOMPARE(listBefore, (QStringList{"A", "B"}));
        QVERIFY(!switchingBefore);
        QVERIFY(QTest::qWaitFor([&] { return walked; }, 120000));
        QSignalSpy recorded(switcher, &BuildSwitcher::removalRecorded);
        b.removeCustomBuild(0);
        QVERIFY(recorded.wait(60000));
        QVERIFY(recorded.first().first().toBool());
        QVERIFY(rig.waitSwitched(120000));
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(b.customBuildNames(), QStringList{"B"});
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/config/many"));
        QVERIFY(!QFileInfo::exists(RemovalRecord::path()));
        QVERIFY(deletions.items().size() >= 20000);
        for (const DeletionLog::Item &item : deletions.items())
            QCOMPARE(item.proof, DeletionWatch::Proof::Removal);
    }

    // Another program puts a world into the game folder at a step of a switch; the world is kept
    // in an archive of no build, and the message naming that archive says what it holds and why,
    // in the backend's words: written during the save; put in after the removal of the active
    // build was confirmed; found by a removal that stopped and was completed at the next start
    // (whose start says it completes a removal); saved while the next build was restored; with
    // the whole removed build, by a removal that a stop cut short after the builds file no longer
    // listed the build but before the removal was marked as done. Every later start lists the
    // archive in the same words. The restore's one is then removed with the build the folder
    // held: the world stays in its archive.
    void keptArchiveSaysWhatItHolds_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("key");
        QTest::newRow("written during the save") << "save" << "build.warning.filesWrittenDuringSwitch";
        QTest::newRow("put in after a removal's confirmation") << "removal" << "build.warning.filesNotCoveredByRemoval";
        QTest::newRow("found by a removal that stopped") << "stopped removal" << "build.warning.filesLeftByStoppedRemoval";
        QTest::newRow("saved during the restore") << "restore" << "build.warning.filesSavedDuringRestore";
        QTest::newRow("a removal stopped before it was marked done") << "unconfirmed removal"
                                                                     << "build.warning.filesOfUnconfirmedRemoval";
    }
    void keptArchiveSaysWhatItHolds()
    {
        QFETCH(QString, when);
        QFETCH(QString, key);
        BackendRig rig;
        LauncherBackend *b = &startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig)); // A active
        settle();
        const QByteArray content = "put in by another program";
        const auto putIn = [&] { return writeFile(rig.gameDir() + "/saves/Other/level.dat", content); };
        const bool removal = when.endsWith("removal");
        const bool stopped = when == "stopped removal" || when == "unconfirmed removal";
        const BuildSwitcher::SwitchStage stage = when == "save"      ? BuildSwitcher::Saving
                                                 : when == "removal" ? BuildSwitcher::Verifying
                                                                     : BuildSwitcher::Restoring;
        bool put = false;
        if (!stopped) {
            BuildSwitcher *switcher = rig.service<BuildSwitcher>();
            connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, this, [&, switcher](int done, int, const QString &) {
                if (!put && switcher->stage() == stage && done >= 1)
                    put = putIn();
            }, Qt::DirectConnection);
        }
        rig.clearLog();
        if (removal)
            rig.removeBuild(0);
        else
            b->setActiveBuildIndex(1);
        if (stopped) {
            QCOMPARE(rig.probe().switcher().stage(), BuildSwitcher::Verifying);
            rig.backend.reset(); // the window closes while the removal's switch runs
            put = putIn();
            // The stop came after the builds file was saved without the build, before the
            // removal's marker went.
            QString markerError;
            if (when == "unconfirmed removal")
                QVERIFY2(SwitchJournal::writeRemovalMarker(&markerError), qPrintable(markerError));
            b = &rig.start();
        }
        QVERIFY(QTest::qWaitFor([&] { return !b->switching() && !rig.errors.isEmpty(); }, 60000));
        QVERIFY(rig.waitSwitched());
        QVERIFY(put);
        const QStringList told = rig.errors;
        QCOMPARE(b->activeBuildName(), QString("B"));
        QVERIFY(b->activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        const QString where = whereIsWorld(rig, "Other", content, told);
        QVERIFY2(!where.isEmpty() && where != "folder", qPrintable("not kept where told: " + told.join(" | ")));
        QVERIFY2(told.contains(Localization::tr(qPrintable(key)).arg(QDir::toNativeSeparators(where))),
                 qPrintable(told.join(" | ")));
        if (when == "unconfirmed removal") // the whole removed build went there, with the world
            QVERIFY(!TreeUtil::archiveTree(where).value("saves/AWorld/level.dat").isEmpty());
        if (when == "stopped removal") {
            const QString resumed = Localization::tr("switch.status.removalInterrupted")
                                        .arg(Localization::tr("switch.status.targetSuffix").arg("B"));
            QVERIFY2(told.join('\n').contains(resumed), qPrintable(told.join(" | ")));
        }
        rig.clearLog();
        b = &rig.start();
        settle();
        // A start that completed nothing says when the stopped removal was completed.
        const QString said = when == "stopped removal"
                                 ? Localization::tr("build.warning.filesLeftByEarlierStoppedRemoval")
                                       .arg(QDir::toNativeSeparators(where),
                                            QFileInfo(where).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                                 : Localization::tr(qPrintable(key)).arg(QDir::toNativeSeparators(where));
        const QString listed = Localization::tr("build.notice.keptArchives").arg(said);
        QVERIFY2(rig.errors.contains(listed), qPrintable(rig.errors.join(" | ")));
        if (when != "restore")
            return;
        // B, which the folder held when the world came in, is removed: A comes back, and the
        // world is still where the message said.
        rig.clearLog();
        rig.removeBuild(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(b->customBuildNames(), QStringList{"A"});
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        QCOMPARE(TreeUtil::archiveTree(where).value("saves/Other/level.dat"), content);
    }

    // While a switch runs, the builds dialog's line for a build (buildNotice) never tells the user
    // to choose a build again to bring its files back: the build whose files the switch puts in
    // place is told so, the others get no such instruction. Once the switch is done, nothing
    // stands between the new active build and Play. A switch chosen by the user, and the one that
    // follows the removal of the active build.
    void switchGivesNoInstructionWhileItRuns_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::newRow("a switch to B") << false;
        QTest::newRow("the removal of the active build A") << true;
    }
    void switchGivesNoInstructionWhileItRuns()
    {
        QFETCH(bool, removal);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig)); // A active
        settle();
        QStringList seen;
        int samples = 0;
        // The line names the step the switch is at: its files go into the folder only at the
        // last one.
        const auto incoming = [](BuildSwitcher::SwitchStage stage) {
            const char *key = stage == BuildSwitcher::Verifying ? "build.status.incomingChecked"
                              : stage == BuildSwitcher::Saving  ? "build.status.incomingAfterSave"
                              : stage == BuildSwitcher::Clearing ? "build.status.incomingAfterClear"
                                                                 : "build.status.beingPutInPlace";
            return Localization::tr(key).arg("B");
        };
        QSet<int> stages;
        // After every change the window hears of, as the window draws it: once the change's turn
        // is over (one turn goes from the removal's record to its switch, or from a switch's end to
        // its outcome); and at once when the switch moves to its next step.
        const auto sample = [&] {
            for (int i = 0; i < b.customBuildNames().size(); ++i) {
                const QString name = b.customBuildNames().at(i);
                const QString notice = b.buildNotice(i);
                const BuildSwitcher::SwitchStage stage = rig.probe().switcher().stage();
                if (name == "B" && stage != BuildSwitcher::Idle) {
                    ++samples;
                    stages.insert(int(stage));
                    if (notice != incoming(stage))
                        seen << name + " at step " + QString::number(int(stage)) + ": " + notice;
                } else if (notice.startsWith(textStem("build.status.notInPlace"))) {
                    seen << name + ": " + notice;
                }
            }
        };
        // The step as it begins, so that every step is seen, however short (B's line only: the
        // others may read a state the same turn moves on from).
        const auto sampleStep = [&] {
            const int index = b.customBuildNames().indexOf("B");
            const BuildSwitcher::SwitchStage stage = rig.probe().switcher().stage();
            if (index < 0 || stage == BuildSwitcher::Idle)
                return;
            stages.insert(int(stage));
            if (b.buildNotice(index) != incoming(stage))
                seen << "B as step " + QString::number(int(stage)) + " begins: " + b.buildNotice(index);
        };
        connect(&b, &LauncherBackend::switchChanged, this, sample, Qt::QueuedConnection);
        connect(&b, &LauncherBackend::switchChanged, this, sampleStep, Qt::DirectConnection);
        connect(&b, &LauncherBackend::customBuildsChanged, this, sample, Qt::QueuedConnection);
        connect(&b, &LauncherBackend::activeBuildChanged, this, sample, Qt::QueuedConnection);
        if (removal)
            rig.removeBuild(0);
        else
            b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        settle(); // the last samples
        QVERIFY(samples > 0);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(" | ")));
        // The switch chosen by the user saves A's files first; the removal drops them.
        QVERIFY(stages.contains(BuildSwitcher::Clearing));
        QVERIFY(stages.contains(BuildSwitcher::Restoring));
        QCOMPARE(stages.contains(BuildSwitcher::Saving), !removal);
        QCOMPARE(b.activeBuildName(), QString("B"));
        QCOMPARE(b.buildNotice(b.activeBuildIndex()), QString());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
    }

    // A removal of the active build stopped while its switch ran; the build it activates was never
    // active, so the journal has no name for it. The start that completes the removal names that
    // build in its notice and in every stage of the switch panel, from the first.
    void resumedRemovalNamesTheBuildItActivates()
    {
        BackendRig rig;
        LauncherBackend *b = &startWithGame(rig);
        b->addCustomBuild("A", "", kMc); // active: the folder is its own
        b->addCustomBuild("B", "", kMc);
        QVERIFY(writeFile(rig.gameDir() + "/saves/AWorld/level.dat", "AWorld"));
        rig.removeBuild(0);
        QVERIFY(rig.probe().switcher().stage() != BuildSwitcher::Idle);
        rig.backend.reset(); // the window closes while the removal's switch runs
        rig.clearLog();
        b = &rig.start();
        QStringList stages;
        connect(b, &LauncherBackend::switchChanged, this, [&] {
            if (b->switching() && !b->switchStage().isEmpty() && !stages.contains(b->switchStage()))
                stages << b->switchStage();
        });
        QVERIFY(QTest::qWaitFor([&] { return !stages.isEmpty() && !b->switching(); }, 60000));
        settle();
        QCOMPARE(b->customBuildNames(), QStringList{"B"});
        QCOMPARE(b->activeBuildName(), QString("B"));
        QVERIFY(b->activeBuildInPlace());
        QVERIFY(worldIn(rig.gameDir(), "AWorld").isEmpty());
        QVERIFY2(stages.contains(Localization::tr("switch.progress.preparing").arg("B")), qPrintable(stages.join(" | ")));
        for (const QString &stage : stages)
            QVERIFY2(!stage.contains("\"\""), qPrintable(stages.join(" | ")));
        const QString resumed = Localization::tr("switch.status.removalInterrupted")
                                    .arg(Localization::tr("switch.status.targetSuffix").arg("B"));
        QVERIFY2(rig.errors.join('\n').contains(resumed), qPrintable(rig.errors.join(" | ")));
    }

    // The activation that follows the removal of the active build failed on the next build's
    // damaged archive, and the user then puts a world into the folder. Once the archive is mended,
    // choosing the build again saves the folder first as a kept archive, says where, and only
    // then restores the build; the world is in that archive.
    void worldWrittenWhileAnActivationStandsFailedIsKept()
    {
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const QString bArchive = BuildStore::archivePathFor(rig.build("B").id);
        const QByteArray good = readFile(bArchive);
        QVERIFY(writeFile(bArchive, "damaged"));
        rig.removeBuild(0);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(!b.activeBuildInPlace());
        QVERIFY(writeFile(rig.gameDir() + "/saves/UserWorld/level.dat", "UserWorld"));

        QVERIFY(writeFile(bArchive, good));
        rig.clearLog();
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/UserWorld"));
        QCOMPARE(rig.errors.size(), 1);
        const QString kept = keptArchiveNamedIn(rig.errors);
        QVERIFY2(!kept.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(TreeUtil::archiveTree(kept).value("saves/UserWorld/level.dat"), QByteArray("UserWorld"));
        QCOMPARE(TreeUtil::archiveTree(kept).value("saves/AWorld/level.dat"), QByteArray("AWorld"));
    }

    // A folder that holds nothing but the shared folders and the deletions' private folder (a
    // stop left it there) has no files of anyone: choosing it as the game folder says only that
    // the active build's files stay in the folder left, never that this one holds files of no build.
    // A user's file or folder merely named like a private folder (an older version's name, or the
    // very form of one the launcher never recorded) is the user's content. Rows: what stands beside
    // the shared folders; whether the launcher recorded a folder of that name; whether it is content.
    void privateFolderIsNoContent_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("content");
        QTest::newRow("the private folder a stop left") << Platform::setAsideFolderName(0x5eed) << true << true << false;
        QTest::newRow("a user's file of an older name") << ".quillmarsh-removing" << false << false << true;
        QTest::newRow("a user's folder of an older name") << ".quillmarsh-removing" << true << false << true;
        QTest::newRow("a user's file of a private folder's name") << Platform::setAsideFolderName(0x5eed) << false << true << true;
        QTest::newRow("a user's folder of a private folder's very name")
            << Platform::setAsideFolderName(0x0123456789abcdefULL) << true << false << true;
    }
    void privateFolderIsNoContent()
    {
        QFETCH(QString, entry);
        QFETCH(bool, folder);
        QFETCH(bool, recorded);
        QFETCH(bool, content);
        if (recorded)
            Platform::adoptSetAsideToken(0x5eed); // as a run that made it and was stopped recorded it
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const QString other = QDir::cleanPath(rig.home.dataRoot() + "/../OtherGame");
        QVERIFY(installGame(other, kMc));
        QVERIFY(folder ? QDir().mkpath(other + "/" + entry) : writeFile(other + "/" + entry, "the user's"));
        rig.clearLog();
        b.updateSettings({{"gameDir", other}});
        const QString leftBehind = Localization::tr("build.warning.buildFilesLeftBehind")
                                       .arg("A", QDir::toNativeSeparators(rig.gameDir()));
        if (!content) {
            QCOMPARE(rig.errors, QStringList{leftBehind});
        } else {
            QCOMPARE(rig.errors.size(), 1);
            QVERIFY2(rig.errors.first().startsWith(textStem("build.warning.otherGameFolder")), qPrintable(rig.errors.first()));
        }
    }

    // The settings point the game folder at another folder, with no switch since, and the launcher
    // starts again: the folder left is as the user left it (the deletions' private folder kept at
    // its top is not made there again once the user deleted it), and nothing is made in the new
    // one before a switch runs there. Rows: the kept folder deleted by the user, or left standing.
    void privateFolderIsKeptOnlyInTheGameFolder_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted by the user") << true;
        QTest::newRow("left standing") << false;
    }
    void privateFolderIsKeptOnlyInTheGameFolder()
    {
        QFETCH(bool, deleted);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const QString left = rig.gameDir();
        const QString kept = Platform::keptSetAside(left);
        QCOMPARE(TreeUtil::privateFolders(left), QStringList{kept});
        const QString other = QDir::cleanPath(rig.home.dataRoot() + "/../OtherGame");
        QVERIFY(installGame(other, kMc));
        b.updateSettings({{"gameDir", other}});
        QCOMPARE(QDir::cleanPath(b.gameDir()), other);
        if (deleted)
            QVERIFY(QDir(left).rmdir(kept));
        const TreeUtil::Tree asLeft = TreeUtil::snapshot(left, {}, true);
        const QStringList standing = TreeUtil::privateFolders(left);

        rig.start();
        QCOMPARE(TreeUtil::snapshot(left, {}, true), asLeft);
        QCOMPARE(TreeUtil::privateFolders(left), standing);
        QCOMPARE(TreeUtil::privateFolders(other), QStringList());
    }

    // The settings point the game folder at another folder that holds a world of the user's own.
    // The index knows which folder its holder's files are in: the new folder is no build's (the
    // active build is not in place there, Play is refused), the user is told that the active
    // build's files stay in the old folder, and choosing a build keeps the new folder's files as a
    // kept archive; the active build's archive is never replaced by them.
    // Rows: an index that records its folder, and one of an older version that does not.
    void otherGameFolderIsNoBuilds_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("index records its folder") << true;
        QTest::newRow("index of an older version") << false;
    }
    void otherGameFolderIsNoBuilds()
    {
        QFETCH(bool, recorded);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const int aId = rig.build("A").id;
        const QByteArray aArchive = readFile(BuildStore::archivePathFor(aId));
        QVERIFY(!aArchive.isEmpty());
        if (!recorded) {
            QJsonObject index = BuildStore::loadIndex();
            index.remove("gameDir");
            QVERIFY(BuildStore::saveIndex(index));
        }
        const QString other = QDir::cleanPath(rig.home.dataRoot() + "/../OtherGame");
        QVERIFY(installGame(other, kMc));
        QVERIFY(writeFile(other + "/saves/Mine/level.dat", "Mine"));

        rig.clearLog();
        b.updateSettings({{"gameDir", other}});
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY2(rig.errors.first().startsWith(textStem("build.warning.otherGameFolder")), qPrintable(rig.errors.first()));
        QVERIFY2(rig.errors.first().contains(Localization::tr("build.warning.buildFilesLeftBehind")
                                                 .arg("A", QDir::toNativeSeparators(rig.gameDir()))),
                 qPrintable(rig.errors.first()));
        QCOMPARE(b.activeBuildName(), QString("A"));
        QVERIFY(!b.activeBuildInPlace());
        // Play, the builds dialog and choosing A again give the one instruction that works: A's
        // files are in the folder the index records; a switch here would bring back none of them.
        const QString instruction = Localization::tr("build.status.filesInOtherFolder")
                                        .arg("A", QDir::toNativeSeparators(rig.gameDir()), QDir::toNativeSeparators(other));
        rig.clearLog();
        b.launchGame(0, 0);
        QCOMPARE(rig.errors, QStringList{instruction});
        QCOMPARE(b.buildNotice(0), instruction);
        rig.clearLog();
        b.setActiveBuildIndex(0);
        QVERIFY(!b.switching());
        QCOMPARE(rig.errors, QStringList{instruction});
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        QCOMPARE(readFile(other + "/saves/Mine/level.dat"), QByteArray("Mine"));

        rig.clearLog();
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(b.activeBuildName(), QString("B"));
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(readFile(other + "/saves/BWorld/level.dat"), QByteArray("BWorld"));
        const QString kept = keptArchiveNamedIn(rig.errors);
        QVERIFY2(!kept.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(TreeUtil::archiveTree(kept).value("saves/Mine/level.dat"), QByteArray("Mine"));
        QCOMPARE(readFile(BuildStore::archivePathFor(aId)), aArchive);
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld")); // left, as the user was told
    }

    // The warning that the game folder is not the one builds were last switched in is withdrawn
    // the moment that stops being true: the folder set back (typed, or cleared to the default),
    // moved on to a third folder (whose own warning takes its place), or builds switched in it.
    void gameFolderWarningGoesWithItsState_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("set back typed") << "typed";
        QTest::newRow("cleared to the default") << "cleared";
        QTest::newRow("moved on to a third folder") << "third";
        QTest::newRow("a build switched in the new folder") << "switched";
        QTest::newRow("started again in the new folder, then set back") << "restarted";
    }
    void gameFolderWarningGoesWithItsState()
    {
        QFETCH(QString, step);
        BackendRig rig;
        LauncherBackend &b = startWithGame(rig);
        QVERIFY(addAAndBEachWithAWorld(rig));
        const QString other = QDir::cleanPath(rig.home.dataRoot() + "/../OtherGame");
        const QString third = QDir::cleanPath(rig.home.dataRoot() + "/../ThirdGame");
        QVERIFY(writeFile(other + "/saves/Mine/level.dat", "Mine"));
        QVERIFY(writeFile(third + "/saves/Third/level.dat", "Third"));
        QSignalSpy told(&b, &LauncherBackend::operationMessage);
        QSignalSpy withdrawn(&b, &LauncherBackend::messageWithdrawn);

        rig.clearLog();
        b.updateSettings({{"gameDir", other}});
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(rig.errors.first().startsWith(textStem("build.warning.otherGameFolder")));
        // Sent as a message of the game folder, so that it can be withdrawn.
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().at(0).toString(), QString("game-folder"));
        QCOMPARE(told.first().at(1).toString(), rig.errors.first());
        QCOMPARE(withdrawn.size(), 0);
        // Nothing else withdraws it while it holds.
        b.updateSettings({{"jvmArgs", "-Dqm.unchanged=1"}});
        b.setActiveBuildIndex(0); // refused: A's files are in the folder left
        QVERIFY(!b.switching());
        QCOMPARE(withdrawn.size(), 0);

        rig.clearLog();
        told.clear();
        if (step == "restarted") {
            // Told at start as a message of its own, withdrawn the same way.
            LauncherBackend &again = rig.start();
            QSignalSpy toldAtStart(&again, &LauncherBackend::operationMessage);
            QSignalSpy withdrawnAgain(&again, &LauncherBackend::messageWithdrawn);
            settle();
            QCOMPARE(rig.errors.size(), 1);
            QVERIFY(rig.errors.first().startsWith(textStem("build.warning.otherGameFolder")));
            QCOMPARE(toldAtStart.size(), 1);
            QCOMPARE(toldAtStart.first().at(0).toString(), QString("game-folder"));
            QCOMPARE(toldAtStart.first().at(1).toString(), rig.errors.first());
            again.updateSettings({{"gameDir", QString()}});
            QCOMPARE(again.gameDir(), rig.gameDir());
            QCOMPARE(withdrawnAgain.size(), 1);
            QCOMPARE(withdrawnAgain.first().at(0).toString(), QString("game-folder"));
            return;
        }
        if (step == "typed" || step == "cleared") {
            b.updateSettings({{"gameDir", step == "typed" ? rig.gameDir() : QString()}});
            QCOMPARE(b.gameDir(), rig.gameDir());
            QVERIFY(rig.errors.isEmpty());
        } else if (step == "third") {
            b.updateSettings({{"gameDir", third}});
            QCOMPARE(rig.errors.size(), 1);
            QVERIFY(rig.errors.first().contains(QDir::toNativeSeparators(third)));
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first().at(0).toString(), QString("game-folder"));
        } else {
            b.setActiveBuildIndex(1);
            QVERIFY(rig.waitSwitched());
            QCOMPARE(BuildStore::gameDirRecord().gameDir, other);
        }
        QCOMPARE(withdrawn.size(), 1);
        QCOMPARE(withdrawn.first().at(0).toString(), QString("game-folder"));
        // The next change withdraws only what is shown.
        b.updateSettings({{"gameDir", rig.gameDir()}});
        QCOMPARE(withdrawn.size(), step == "third" ? 2 : 1);
    }

    // The index names a holder the list lacks, but the folder holds nothing besides the shared
    // folders: the active build (without an archive) takes it and is recorded as its holder, so a
    // world the user puts in afterwards is that build's: it stays in place, Play works, and the
    // world goes into that build's archive when it is left.
    void emptyFolderOfAnUnknownHolderIsTakenForGood()
    {
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(installGame(rig.gameDir(), kMc));
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 7}}));
        LauncherBackend &b = rig.start();
        // Taken by the start itself, before anything reads the holder.
        QCOMPARE(BuildStore::loadIndex().value("active").toInt(), 1);
        settle();
        QCOMPARE(b.activeBuildName(), QString("A"));
        QVERIFY(b.activeBuildInPlace());

        QVERIFY(writeFile(rig.gameDir() + "/saves/UserWorld/level.dat", "UserWorld"));
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(BuildStore::loadIndex().value("active").toInt(), 1);
        QVERIFY2(playSavingWorld(rig, 0, "AWorld"), qPrintable(rig.errors.join('\n')));
        rig.clearLog();
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        QCOMPARE(worldInArchive(1, "UserWorld"), QByteArray("UserWorld"));
        QCOMPARE(worldInArchive(1, "AWorld"), QByteArray("AWorld"));
    }

    // Reading the holder never writes: every property the window reads, and the per-build views,
    // leave the index's bytes, its file and its time as they were, and queue no signal. The
    // folder of an unknown holder that the user emptied while the launcher ran is the case a read
    // used to record.
    void readingTheHolderWritesNothing()
    {
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(installGame(rig.gameDir(), kMc));
        QVERIFY(writeFile(rig.gameDir() + "/saves/Stray/level.dat", "Stray"));
        QVERIFY(BuildStore::saveIndex(QJsonObject{{"state", "idle"}, {"active", 7}}));
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(!b.activeBuildInPlace()); // files of an unknown holder
        QVERIFY(QDir(rig.gameDir() + "/saves").removeRecursively());

        const auto stamp = [] {
            struct stat info;
            if (::stat(QFile::encodeName(BuildStore::indexPath()).constData(), &info) != 0)
                return QByteArray();
            return readFile(BuildStore::indexPath()) + '|' + QByteArray::number(qulonglong(info.st_ino)) + '|'
                   + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.'
                   + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
        };
        const QByteArray before = stamp();
        QVERIFY(!before.isEmpty());
        QTest::qWait(20); // a write now would show in the time as well
        QSignalSpy activeChanged(&b, &LauncherBackend::activeBuildChanged);
        const QMetaObject *meta = b.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            meta->property(i).read(&b);
        for (int i = 0; i < b.customBuildNames().size(); ++i) {
            b.buildNotice(i);
            b.customBuildAt(i);
            b.customBuildRemovalInfo(i);
        }
        QVERIFY(b.activeBuildInPlace()); // the empty folder is the active build's to take
        QCoreApplication::processEvents();
        QCOMPARE(stamp(), before);
        QVERIFY(activeChanged.isEmpty());
    }

#if defined(Q_OS_LINUX)
    // A full disk refuses B's restore part-way (no room) and, from then on, every index write:
    // a rollback's journal (A is not put back) and the "failed" mark. The window shows the
    // folder as no build's; the user puts a world in; the program starts again on the same data
    // with room. The world is still in the folder or in a kept archive the start names, and it is
    // found there again after switching away and back.
    // Rows: B chosen in the builds dialog, or activated by the removal of the active build A.
    void refusedFailedMarkKeepsAWorldPutInAcrossARestart_data()
    {
        QTest::addColumn<bool>("viaRemoval");
        QTest::newRow("B chosen") << false;
        QTest::newRow("B activated by the removal of A") << true;
    }
    void refusedFailedMarkKeepsAWorldPutInAcrossARestart()
    {
        QFETCH(bool, viaRemoval);
        BackendRig rig;
        QVERIFY(writeAActiveAndALargeB(rig));
        LauncherBackend *b = &rig.start();
        settle();
        QVERIFY(b->activeBuildInPlace());
        DeletionLog deletions(rig.gameDir());
        std::unique_ptr<TreeUtil::FileSizeLimit> full;
        onceTheRestoreHasBegun(rig, this, [&] {
            full.reset(new TreeUtil::FileSizeLimit(1 << 20));
            Platform::forceBytesAvailable(rig.gameDir(), 1000);
            WriteFaults::failWrite("index.json", 1, 1000);
        });
        rig.clearLog();
        if (viaRemoval)
            rig.removeBuild(0);
        else
            b->setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QVERIFY(full);
        QVERIFY(!rig.errors.isEmpty());
        QVERIFY2(!rig.errors.join('\n').startsWith(textStem("switch.error.rolledBack")), qPrintable(rig.errors.join('\n')));
        // The mark was refused: the file still names the unfinished switch.
        QCOMPARE(indexOnDisk().value("state").toString(), QString("switching"));
        QVERIFY(!indexOnDisk().value("failed").toBool());
        QVERIFY(!b->activeBuildInPlace()); // no build's, in the window
        QVERIFY(writeFile(rig.gameDir() + "/saves/UserWorld/level.dat", "UserWorld"));

        full.reset();
        Platform::resetForcedBytesAvailable();
        b = &rig.restartWritable();
        QVERIFY(rig.waitSwitched());
        settle();
        QStringList told = rig.errors;
        const QString where = whereIsWorld(rig, "UserWorld", "UserWorld", told);
        QVERIFY2(!where.isEmpty(), qPrintable("the world is lost; the start said: " + told.join(" | ")));
        QCOMPARE(deletions.falsities(), QStringList());

        // Away and back.
        if (viaRemoval)
            b->addCustomBuild("C", "", kMc);
        const int shown = b->activeBuildIndex();
        QVERIFY(shown >= 0);
        b->setActiveBuildIndex(shown == 0 ? 1 : 0);
        QVERIFY(rig.waitSwitched());
        b->setActiveBuildIndex(shown);
        QVERIFY(rig.waitSwitched());
        told += rig.errors;
        QVERIFY2(!whereIsWorld(rig, "UserWorld", "UserWorld", told).isEmpty(), qPrintable(told.join(" | ")));
        QCOMPARE(deletions.falsities(), QStringList());
    }

    // A switch to B saves A while the user copies a world in (kept under a kept id, which then
    // holds the folder); B's restore fails part-way for want of room and the rollback's journal
    // is refused, so the switch fails with the kept id as the holder of an unfinished switch.
    // The user copies another world in and chooses B again, with room now: that world is kept in
    // a new kept archive that the message names, every archive a message says the folder's files
    // went to holds it, and the old kept archive is left as it was.
    void retryUnderAKeptHolderKeepsWhatCameSince()
    {
        BackendRig rig;
        QVERIFY(writeAActiveAndALargeB(rig));
        LauncherBackend &b = rig.start();
        settle();
        DeletionLog deletions(rig.gameDir());
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        QAtomicInt copied{0};
        connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int, const QString &) {
            if (done == 1 && switcher->stage() == BuildSwitcher::Saving && copied.testAndSetOrdered(0, 1))
                writeFile(rig.gameDir() + "/saves/Copied/level.dat", "copied in");
        }, Qt::DirectConnection);
        std::unique_ptr<TreeUtil::FileSizeLimit> full;
        onceTheRestoreHasBegun(rig, this, [&] {
            full.reset(new TreeUtil::FileSizeLimit(1 << 20));
            Platform::forceBytesAvailable(rig.gameDir(), 1000);
            WriteFaults::failWrite("index.json", 1); // the rollback's journal
        });
        rig.clearLog();
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        full.reset();
        Platform::resetForcedBytesAvailable();
        WriteFaults::clear();
        QCOMPARE(copied.loadAcquire(), 1);
        QVERIFY(!rig.errors.isEmpty());
        const QJsonObject failed = indexOnDisk();
        const int keptId = failed.value("active").toInt(-1);
        QVERIFY2(BuildStore::isKeptId(keptId) && failed.value("failed").toBool()
                     && failed.value("state").toString() == "switching",
                 qPrintable(QJsonDocument(failed).toJson()));
        const QString oldKept = BuildStore::archivePathFor(keptId);
        QCOMPARE(TreeUtil::archiveTree(oldKept).value("saves/Copied/level.dat"), QByteArray("copied in"));
        QVERIFY(!b.activeBuildInPlace());

        retryKeepsWhatCameSince(rig, oldKept);
        QCOMPARE(deletions.falsities(), QStringList());
    }

    // The same retry after a restart: the start finds the failed, unfinished switch to B held
    // by a kept id that has an archive, the folder holding those kept files and a world put in
    // since.
    void retryAfterAStartUnderAKeptHolderKeepsWhatCameSince()
    {
        BackendRig rig;
        QVERIFY(writeBuildsAAndB(rig));
        QVERIFY(installGame(rig.gameDir(), kMc));
        QVERIFY(BuildTest::storeArchive(2, "B", {{"saves/BWorld/level.dat", "BWorld"}}));
        const int keptId = 7;
        QVERIFY(BuildStore::reserveKeptId(keptId));
        QVERIFY(BuildTest::storeArchive(keptId, Localization::tr("build.title.keptFiles"),
                                        {{"saves/Copied/level.dat", "copied in"}}));
        const QString oldKept = BuildStore::archivePathFor(keptId);
        QJsonObject index = BuildStore::loadIndex();
        index.insert("state", "switching");
        index.insert("to", 2);
        index.insert("failed", true);
        index.insert("active", keptId);
        index.insert("gameDir", rig.gameDir());
        index.insert("restorePending", true);
        QVERIFY(BuildStore::saveIndex(index));
        QVERIFY(writeFile(BuildStore::switchMarkerPath(), ""));
        QVERIFY(writeFile(rig.gameDir() + "/saves/Copied/level.dat", "copied in"));
        LauncherBackend &b = rig.start();
        settle();
        QVERIFY(!b.activeBuildInPlace());
        DeletionLog deletions(rig.gameDir());
        retryKeepsWhatCameSince(rig, oldKept);
        QCOMPARE(deletions.falsities(), QStringList());
    }

    // A world copied into the folder while B's restore runs; the restore then fails part-way (no
    // room, or an I/O error of the write itself) and A is put back. The world is kept, the
    // message names the archive that holds it, and it is found there after switching away and
    // back.
    // The activation that follows the removal of the active build runs out of room while it
    // restores the next build's large file, and has nothing to put back. The file it was writing
    // goes (its archive holds it whole), so nothing cut short is kept later as the user's own;
    // the room the window names is what the retry asks for: with a byte less the retry is refused
    // before anything changes, with that room it brings the build back. The files of B the failed
    // restore wrote whole are B's own: the retry keeps none of them as files of no build.
    void restoreWithoutRoomAfterARemovalNamesTheRoomTheRetryNeeds()
    {
        BackendRig rig;
        QVERIFY(writeAActiveAndALargeB(rig));
        LauncherBackend &b = rig.start();
        settle();
        DeletionLog deletions(rig.gameDir());
        std::unique_ptr<TreeUtil::FileSizeLimit> full;
        onceTheRestoreHasBegun(rig, this, [&] {
            full.reset(new TreeUtil::FileSizeLimit(1 << 20));
            Platform::forceBytesAvailable(rig.gameDir(), 1000);
        });
        rig.clearLog();
        rig.removeBuild(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY(full);
        full.reset();
        Platform::resetForcedBytesAvailable();
        QCOMPARE(b.customBuildNames(), QStringList{"B"});
        QVERIFY(!b.activeBuildInPlace());
        QVERIFY(!QFileInfo::exists(rig.gameDir() + "/saves/BWorld/big.dat"));
        QVERIFY(deletions.relative(rig.gameDir()).contains("saves/BWorld/big.dat:own"));
        const qint64 needed = rig.probe().switcher().failedNoRoomBytes();
        QVERIFY(needed > 0);
        const QString shown = Localization::tr("build.hint.archiveNoRoom").arg("B", QString::number((needed + 1048575) / 1048576));
        QVERIFY2(rig.errors.join('\n').contains(shown), qPrintable(rig.errors.join(" | ") + " -- wanted: " + shown));
        QCOMPARE(b.buildNotice(0), shown);

        // A byte less than that: refused before anything changes.
        const TreeUtil::Tree before = rig.content();
        Platform::forceBytesAvailable(rig.home.path(), needed - 1);
        rig.clearLog();
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        QVERIFY(!b.activeBuildInPlace());
        QCOMPARE(rig.content(), before);
        // That room: B comes back whole.
        Platform::forceBytesAvailable(rig.home.path(), needed);
        rig.clearLog();
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        Platform::resetForcedBytesAvailable();
        QVERIFY2(b.activeBuildInPlace(), qPrintable(rig.errors.join(" | ")));
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        QCOMPARE(QFileInfo(rig.gameDir() + "/saves/BWorld/big.dat").size(), qint64((2 << 20) + 1));
        QCOMPARE(scanStore({rig.build("B").id}).kept, QStringList());
        QVERIFY2(!rig.errors.join('\n').contains(textStem("build.warning.filesKept")), qPrintable(rig.errors.join(" | ")));
        QCOMPARE(deletions.falsities(), QStringList());
    }

    void worldWrittenDuringAFailingRestoreIsKept_data()
    {
        QTest::addColumn<bool>("noRoom");
        QTest::newRow("no room") << true;
        QTest::newRow("an I/O error") << false;
    }
    void worldWrittenDuringAFailingRestoreIsKept()
    {
        QFETCH(bool, noRoom);
        BackendRig rig;
        QVERIFY(writeAActiveAndALargeB(rig));
        LauncherBackend &b = rig.start();
        settle();
        DeletionLog deletions(rig.gameDir());
        std::unique_ptr<TreeUtil::FileSizeLimit> full;
        onceTheRestoreHasBegun(rig, this, [&] {
            full.reset(new TreeUtil::FileSizeLimit(1 << 20));
            if (noRoom)
                Platform::forceBytesAvailable(rig.gameDir(), 1000);
            writeFile(rig.gameDir() + "/saves/Copied/level.dat", "copied in");
        });
        rig.clearLog();
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QVERIFY(full);
        full.reset();
        Platform::resetForcedBytesAvailable();
        QStringList told = rig.errors;
        QVERIFY2(told.join('\n').contains(textStem("switch.error.rolledBack")), qPrintable(told.join(" | ")));
        QCOMPARE(b.activeBuildName(), QString("A"));
        QVERIFY(b.activeBuildInPlace());
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        const QString where = whereIsWorld(rig, "Copied", "copied in", told);
        QVERIFY2(!where.isEmpty(), qPrintable("the world is lost; told: " + told.join(" | ")));
        QCOMPARE(deletions.falsities(), QStringList());

        // Away and back, with room.
        b.setActiveBuildIndex(1);
        QVERIFY(rig.waitSwitched());
        QCOMPARE(worldIn(rig.gameDir(), "BWorld"), QByteArray("BWorld"));
        b.setActiveBuildIndex(0);
        QVERIFY(rig.waitSwitched());
        told += rig.errors;
        QCOMPARE(worldIn(rig.gameDir(), "AWorld"), QByteArray("AWorld"));
        QVERIFY2(!whereIsWorld(rig, "Copied", "copied in", told).isEmpty(), qPrintable(told.join(" | ")));
        QCOMPARE(deletions.falsities(), QStringList());
    }
#endif
};

QTEST_MAIN(TestBackendBuilds)

#include "tst_backend_builds.moc"
