// Random sequences of what a user does, across builds, installs, seasonal builds and Play, run
// against the real backend, the local HTTPS server and the tiny game (which saves a world named
// by the test). A model follows which worlds belong to which build: after every step the game
// folder holds exactly the worlds of the build whose files it holds, every other build's archive
// holds its own, the build shown as active is the folder's holder, and the backend is idle
// within a bound once nothing runs.
//
// CI runs a fixed set of seeds. A longer run by hand:
//   tst_backend_sequences --seeds 1-200 --steps 60      (or QM_SEQ_SEEDS / QM_SEQ_STEPS)
#include "backendrig.h"

#include "builds/seasonalbuildservice.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>

using namespace BackendTest;
using namespace GameFixture;

namespace {

const QString kMc = QStringLiteral("1.20.1");
const QString kNewMc = QStringLiteral("1.20.2"); // served, not installed: downloads take a while
const QString kFabric = QStringLiteral("0.16.10");

// Seeds CI runs. Without the mends they found: 7, a seasonal build played without its pack after a
// cancelled install; 31, a world lost after a stop while the activation that follows the removal
// of the active build checked its target; 38 and 52, the world of a build added after the last
// removal dropped by the next (seasonal) switch.
const QList<quint32> kCiSeeds{1, 2, 7, 31, 38, 52};
const int kCiSteps = 24;

QString g_seeds;
int g_steps = 0;

QList<quint32> seedsToRun()
{
    const QString list = !g_seeds.isEmpty() ? g_seeds : qEnvironmentVariable("QM_SEQ_SEEDS");
    if (list.isEmpty())
        return kCiSeeds;
    QList<quint32> seeds;
    for (const QString &part : list.split(',', Qt::SkipEmptyParts)) {
        const QStringList range = part.split('-');
        const quint32 first = range.first().toUInt();
        const quint32 last = range.size() > 1 ? range.last().toUInt() : first;
        for (quint32 s = first; s <= last; ++s)
            seeds.append(s);
    }
    return seeds;
}

int stepsToRun()
{
    if (g_steps > 0)
        return g_steps;
    const int fromEnv = qEnvironmentVariableIntValue("QM_SEQ_STEPS");
    return fromEnv > 0 ? fromEnv : kCiSteps;
}

using Worlds = QMap<QString, QByteArray>; // world name -> its level.dat

// The worlds under "saves" of a tree (relative path -> bytes).
Worlds worldsOf(const TreeUtil::Tree &tree)
{
    Worlds worlds;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QStringList parts = it.key().split('/');
        if (parts.size() == 3 && parts.at(0) == "saves" && parts.at(2) == "level.dat")
            worlds.insert(parts.at(1), it.value());
    }
    return worlds;
}

// What the user's worlds should be: those in the game folder and its holder, and each build's
// saved worlds.
struct Model {
    Worlds folder;
    int holder = -1;                 // the build whose files the folder holds; -1: nobody's (a removed build's)
    QMap<int, Worlds> archived;      // per listed build

    void switched(int to, bool packApplied)
    {
        if (!packApplied) {
            if (archived.contains(holder))
                archived[holder] = folder;
            folder = archived.value(to);
        }
        holder = to;
    }
};

class Sequence
{
public:
    Sequence(BackendRig &rig, quint32 seed) : rig(rig), rng(seed), seed(seed) {}

    // Runs `steps` random steps; returns an empty text, or what went wrong and where.
    QString run(int steps)
    {
        start();
        rig.b().addProfile("Tester", "Tester", "", "offline");
        rig.b().addCustomBuild("B0", "", kMc);
        if (!waitIdle())
            return where("not idle after the first build");
        syncBuilds();
        model.holder = model.archived.firstKey();
        for (step = 0; step < steps; ++step) {
            const QString problem = oneStep();
            if (!problem.isEmpty())
                return where(problem);
            const QString broken = check();
            if (!broken.isEmpty())
                return where(broken);
        }
        return QString();
    }

    QStringList trail; // what was done, for the failure message

private:
    QString where(const QString &problem) const
    {
        return QStringLiteral("seed %1, step %2: %3\nsteps: %4\nerrors: %5")
            .arg(seed).arg(step).arg(problem, trail.join(" | "), rig.errors.join(" / "));
    }

    int pick(int n) { return n <= 0 ? 0 : int(rng.bounded(quint32(n))); }
    bool chance(int percent) { return pick(100) < percent; }

    void start()
    {
        LauncherBackend &b = rig.start();
        QObject::connect(rig.service<BuildSwitcher>(), &BuildSwitcher::finished, &b, [this](int to) {
            model.switched(to, !rig.service<BuildSwitcher>()->lastNote().isEmpty());
        });
        settle(100); // the start-up work (a resumed switch) runs in the first turns
    }

    bool waitIdle()
    {
        return QTest::qWaitFor([this] { return stopRequested || (!rig.b().busy() && !rig.b().seasonalInstalling()); }, 90000);
    }

    // Waits for the operation just started, with a cancel or a stop of the program at a random
    // moment now and then; false when the backend did not come back to idle.
    bool finishOperation(bool cancellable)
    {
        stopRequested = false;
        const int roll = pick(100);
        QObject guard;
        if (roll < 5) {
            stopRequested = true; // at once: the operation has only just begun (a check of the target, say)
        } else if (roll < 12) {
            QTimer::singleShot(pick(400), &guard, [this] { stopRequested = true; });
        } else if (cancellable && roll < 30) {
            QTimer::singleShot(pick(400), &guard, [this] {
                trail << "cancel";
                rig.b().cancelDownload();
                rig.b().cancelSeasonalInstall();
            });
        }
        if (!waitIdle())
            return false;
        if (stopRequested) {
            trail << "stop+restart";
            stopRequested = false;
            start();
            return waitIdle();
        }
        QTest::qWait(pick(30));
        return true;
    }

    void syncBuilds()
    {
        QSet<int> listed;
        for (const CustomBuild &build : rig.store().customBuilds()) {
            listed.insert(build.id);
            if (!model.archived.contains(build.id))
                model.archived.insert(build.id, Worlds());
        }
        for (const int id : model.archived.keys()) {
            if (!listed.contains(id))
                model.archived.remove(id);
        }
    }

    QString oneStep()
    {
        LauncherBackend &b = rig.b();
        const int count = b.customBuildNames().size();
        rig.clearLog();
        switch (pick(11)) {
        case 0: { // add
            if (count >= 4)
                break;
            const QString name = QStringLiteral("B%1").arg(++made);
            trail << "add " + name;
            b.addCustomBuild(name, "", chance(25) ? kNewMc : kMc);
            if (!finishOperation(true))
                return "not idle after add";
            break;
        }
        case 10: // more often than add, so that the list empties now and then
        case 1: { // remove
            if (count == 0)
                break;
            // The active build half of the time: its removal changes the game folder.
            const int index = chance(50) ? b.activeBuildIndex() : pick(count);
            const CustomBuild build = rig.store().customBuilds().at(index);
            const bool active = index == b.activeBuildIndex();
            trail << QStringLiteral("remove %1%2").arg(build.name, active ? " (active)" : "");
            b.removeCustomBuild(index);
            if (buildIndex(build.id) < 0) {
                model.archived.remove(build.id);
                if (model.holder == build.id)
                    model.holder = -1; // dropped by the activation that follows, or left until played
            }
            if (!finishOperation(false))
                return "not idle after remove";
            break;
        }
        case 2: { // rename
            if (count == 0)
                break;
            const int index = pick(count);
            trail << "rename " + QString::number(index);
            b.updateCustomBuild(index, {{"name", QStringLiteral("R%1").arg(++made)}});
            break;
        }
        case 3:
        case 4: { // switch
            if (count == 0)
                break;
            const int index = pick(count);
            trail << "switch to " + b.customBuildNames().at(index);
            b.setActiveBuildIndex(index);
            if (!finishOperation(false))
                return "not idle after a switch";
            break;
        }
        case 5:
        case 6: { // play
            if (count == 0)
                break;
            const QString problem = play();
            if (!problem.isEmpty())
                return problem;
            break;
        }
        case 7: { // install what a build needs: its version, or Fabric
            if (count == 0)
                break;
            const int index = pick(count);
            if (chance(40)) {
                trail << "fabric for " + b.customBuildNames().at(index);
                b.updateCustomBuild(index, {{"loader", "fabric"}, {"loaderVersion", kFabric}});
            } else {
                trail << "install " + b.customBuildNames().at(index);
            }
            b.installLoaderForBuild(index);
            if (!finishOperation(true))
                return "not idle after an install";
            break;
        }
        case 8:
        case 9: { // seasonal install
            const QString id = chance(70) ? "s1" : "s2";
            trail << "seasonal " + id;
            if (b.seasonalCatalog().isEmpty()) {
                b.refreshSeasonalCatalog(true);
                if (!QTest::qWaitFor([&] { return !b.seasonalCatalogLoading() && !b.seasonalCatalog().isEmpty(); }, 30000))
                    return "no seasonal catalogue";
            }
            b.installSeasonalBuild(id);
            if (!finishOperation(true))
                return "not idle after a seasonal install";
            break;
        }
        }
        syncBuilds();
        return QString();
    }

    int buildIndex(int id) const
    {
        const QList<CustomBuild> &builds = rig.store().customBuilds();
        for (int i = 0; i < builds.size(); ++i) {
            if (builds.at(i).id == id)
                return i;
        }
        return -1;
    }

    QString play()
    {
        LauncherBackend &b = rig.b();
        const int index = b.activeBuildIndex();
        const CustomBuild build = rig.store().customBuilds().at(index);
        const QString world = QStringLiteral("w%1_%2").arg(seed).arg(step);
        trail << "play " + build.name;
        b.updateSettings({{"jvmArgs", "-Dqm.world=" + world}});
        QSignalSpy finished(&b, &LauncherBackend::gameFinished);
        rig.clearLog();
        b.launchGame(0, index);
        if (!QTest::qWaitFor([&] { return finished.size() > 0 || (!b.busy() && !b.gameRunning()); }, 60000))
            return "the game did not end";
        if (finished.isEmpty()) {
            // Refused: only for a build that is not installed (a cancelled install, a seasonal
            // build without its pack), never for one whose files the folder holds.
            const QString text = rig.errors.join('\n');
            static const char *const accepted[] = {"build.error.loaderNotInstalled", "launch.error.seasonalNotInstalled",
                                                   "launch.error.versionNotInstalled", "launch.error.noVersionsInstalled",
                                                   "launch.error.gameFilesMissing", "common.error.versionReadFailed"};
            for (const char *key : accepted) {
                if (text.startsWith(textStem(key)))
                    return QString();
            }
            return "Play refused: " + text;
        }
        // A seasonal build runs only with its pack.
        if (!build.seasonalId.isEmpty() && build.seasonalRevision <= 0)
            return "a seasonal build was played without its pack";
        model.folder.insert(world, world.toUtf8());
        model.holder = build.id;
        return QString();
    }

    QString check()
    {
        LauncherBackend &b = rig.b();
        if (!waitIdle())
            return "not idle";
        const Worlds inFolder = worldsOf(TreeUtil::snapshot(rig.gameDir(), BuildStore::sharedEntries()));
        if (inFolder != model.folder)
            return QStringLiteral("the game folder holds %1, expected %2")
                .arg(QStringList(inFolder.keys()).join(','), QStringList(model.folder.keys()).join(','));
        for (auto it = model.archived.cbegin(); it != model.archived.cend(); ++it) {
            if (it.key() == model.holder)
                continue;
            const QString archive = BuildStore::archivePathFor(it.key());
            const Worlds saved = archive.isEmpty() ? Worlds() : worldsOf(TreeUtil::archiveTree(archive));
            if (saved != it.value())
                return QStringLiteral("build %1's archive holds %2, expected %3")
                    .arg(it.key())
                    .arg(QStringList(saved.keys()).join(','), QStringList(it.value().keys()).join(','));
        }
        // No build shown as active while the folder holds another build's files.
        const int active = b.activeBuildIndex();
        if (model.holder >= 0 && active >= 0 && rig.store().customBuilds().at(active).id != model.holder)
            return QStringLiteral("build %1 is shown as active, the folder holds build %2's files")
                .arg(rig.store().customBuilds().at(active).id)
                .arg(model.holder);
        return QString();
    }

    BackendRig &rig;
    QRandomGenerator rng;
    quint32 seed;
    Model model;
    int step = 0;
    int made = 0;
    bool stopRequested = false;
};

} // namespace

class TestBackendSequences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { loadEnglishTexts(); }

    void randomSequences_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : seedsToRun())
            QTest::addRow("seed %u", seed) << seed;
    }
    void randomSequences()
    {
        QFETCH(quint32, seed);
        BackendRig rig;
        QList<Version> versions = serveVersions(rig.server, {kNewMc, kMc});
        QVERIFY(installLocally(rig.gameDir(), versions.last()));
        rig.server.route("/client.jar").delayMs = 300; // a download long enough to be cancelled
        serveFabric(rig.server, kMc, {kFabric});
        const QByteArray pack1 = makeZip({{"mods/s1.jar", randomBytes(20000, 1)}, {"config/s1.txt", "one"}});
        const QByteArray pack2 = makeZip({{"mods/s2.jar", randomBytes(20000, 2)}});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", 1, pack1),
                                          seasonalEntry(rig.server, "s2", 1, pack2, {{"minecraftVersion", kNewMc}})});
        rig.server.route("/packs/s1-r1.zip").delayMs = 200;

        Sequence sequence(rig, seed);
        const QString problem = sequence.run(stepsToRun());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        stopRunningGame(rig.backend.get());
        rig.server.closeStalled();
    }
};

int main(int argc, char **argv)
{
    // --seeds and --steps are this program's own; the rest goes to Qt Test.
    QStringList kept;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if ((arg == "--seeds" || arg == "--steps") && i + 1 < argc) {
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (arg == "--seeds")
                g_seeds = value;
            else
                g_steps = value.toInt();
            continue;
        }
        kept << arg;
    }
    QList<QByteArray> bytes;
    for (const QString &arg : kept)
        bytes << arg.toLocal8Bit();
    QList<char *> args;
    for (QByteArray &arg : bytes)
        args << arg.data();
    int count = int(args.size());
    QCoreApplication app(count, args.data());
    TestBackendSequences test;
    return QTest::qExec(&test, count, args.data());
}

#include "tst_backend_sequences.moc"
