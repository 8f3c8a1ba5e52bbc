// Random sequences of what a user does, across builds, installs, seasonal builds and Play, run
// against the real backend, the local HTTPS server and the tiny game (which saves a world named
// by the test). Between the steps the user also puts worlds and mods into the game folder by
// hand, the builds file refuses a save now and then (a folder where the save must rename to),
// a file of an applied pack cannot be deleted (a folder in its place, as a file held open by
// another program on Windows), new revisions of a seasonal pack are published, the archive of
// a build is damaged (its files may then be lost, never shown as in place), one write of the
// build index fails once in a run (a full disk for a moment), the user writes a world while a
// switch saves the folder, while it restores one, and while the window says the active build is
// not in place, the user rewrites a world the save has read with other bytes of the same size and
// puts its time back (a copy that keeps times), the disk fills up from one step on (at once, or
// part-way through a restore) and takes writes again some steps later, the program restarts
// while this session holds an index write the file refused (a failed mark, say), and the user
// copies a world in after confirming the removal of the active build (while its switch runs, or
// while the launcher is closed during that switch), the launcher's clock runs ahead of the
// volume's when the user confirms that removal (by 3 s or a minute) and is set back after it, and
// another program saves a world while a build is restored (as the restore reaches a given entry,
// or into a folder the clear has already passed), and while the record of the folder that the
// question of the removal of the active build started is still walked after the user confirmed.
// The user confirms the removal of the active build at once as its question opens in some steps,
// after the question's record is through in others; confirmed at once with nothing put in after
// the click, it keeps nothing of the folder as files it did not cover.
// Every deletion in the game folder is heard with its proof; one that names an archive must be
// true (the archive holds the file as it was).
//
// A model follows what the user put in while each build was active. After every step:
// - nothing is lost: each listed build's worlds and mods are in the game folder or in its
//   archive (the user removed a build: its files may go);
// - nothing is filed under another build: no archive holds what the user put in under another;
// - the build shown active and ready (switched, and its files in place by the window's word)
//   finds all its own files in the folder, and the folder holds no other build's files; a build
//   without an archive that becomes active on files no listed build owns takes them for its own;
// - a build the user did not remove never disappears with files of its own;
// - what the user wrote while no build held the folder (during a switch's save, or while the
//   active build is not in place) is never lost: it is in the folder or in an archive, a kept
//   archive included (unless it went into the archive of a build the user removed since);
// - a world saved while a build is restored (during the restore's closing sync of the volume
//   too) joins no build: it is in the folder or in an archive of no build, never in a build's
//   archive, and removing a build never takes it;
// - a world saved while a removal's record is walked after the confirmation never goes with the
//   removed build (it is one of the worlds no build held);
// - the backend is idle within a bound once nothing runs.
//
// CI runs a fixed set of seeds. A longer run by hand:
//   tst_backend_sequences --seeds 1-200 --steps 60      (or QM_SEQ_SEEDS / QM_SEQ_STEPS)
// runs them with the user's own files and the failures; add --plain (QM_SEQ_PLAIN=1) for the
// user's steps alone.
#include "backendrig.h"
#include "clockshift.h"
#include "deletionlog.h"
#include "folderopenhook.h"

#include "builds/buildarchiveworker.h"
#include "builds/momentreader.h"
#include "builds/seasonalbuildservice.h"
#include "core/paths.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <functional>

namespace {
// Runs once, on the thread of the next whole-volume sync while it is under way: another program
// saving while the restore makes its files durable.
std::function<void()> g_duringNextSync;
std::atomic<bool> g_duringNextSyncArmed{false};
} // namespace

extern "C" int syncfs(int fd)
{
    if (g_duringNextSyncArmed.exchange(false) && g_duringNextSync)
        g_duringNextSync();
    using Real = int (*)(int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syncfs"));
    return real(fd);
}
#endif

using namespace BackendTest;
using namespace GameFixture;

namespace {

const QString kMc = QStringLiteral("1.20.1");
const QString kNewMc = QStringLiteral("1.20.2"); // served, not installed: downloads take a while
const QString kFabric = QStringLiteral("0.16.10");

struct Run {
    quint32 seed;
    bool extras; // the user's own files and the failures between the steps
};

// Seeds CI runs. The user's steps alone, without the mends they found: 7, a seasonal build played without its pack
// after a cancelled install; 31, a world lost after a stop while the activation that follows the
// removal of the active build checked its target; 38 and 52, the world of a build added after the
// last removal dropped by the next (seasonal) switch.
// With the user's files and the failures, without the mends they found: 78, a seasonal install
// whose builds file refused its save, then a restart: the old build shown active and ready on the
// seasonal pack, its own world in its archive only; 99, a pack file held during the application:
// a world put in afterwards cleared unsaved by the switch away; 105, a mod put into a build added
// after the last build's removal, dropped by the next (seasonal) switch; 150, a seasonal build
// whose builds file refused its save, used (a mod put in), gone after a restart. 49: the
// activation after the removal of the active build fails on the next build's damaged archive;
// a window that showed that build ready anyway fails here.
// With one refused index write, worlds written while no build held the folder, and worlds written
// during a switch's save, without the mends they found: 8, the write that closes a pack
// application's journal refused: the build shown not in place, and a world put in then cleared by
// choosing it again; 14, a world put in while an activation stood failed on a damaged archive,
// cleared by the next switch. Seeds 78, 99, 105 and 49 also write into a switch's save.
// With a world copied in after the confirmation of a removal of the active build, without the
// mend it found (the removal dropped it): 11, while the removal's switch runs; 15, while the
// launcher is closed during that switch. With the launcher's clock ahead at that confirmation, a
// removal that went by the clock dropped such a world: 15 (a minute, the launcher closed) and 68
// (3 s, while the switch runs).
// With a world another program saves while a build is restored, without the mend it found (the
// world joined the build restored): 2, saved as the restore wrote an entry, then in that build's
// archive; 28, saved into the saves folder the clear had passed, then dropped with that build
// when the user removed it. With a world saved while the removal's record is walked after the
// confirmation, with the record walked after the confirmation and no moment of it: 28 (step 23),
// the world dropped with the removed build.
const QList<Run> kCiRuns{{7, false}, {31, false}, {38, false}, {52, false}, {78, true}, {99, true}, {105, true},
                         {150, true}, {49, true}, {8, true}, {14, true}, {11, true}, {15, true}, {68, true},
                         {2, true}, {28, true}};
const int kCiSteps = 24;

QString g_seeds;
int g_steps = 0;
bool g_plain = false;

QList<Run> runsToDo()
{
    const QString list = !g_seeds.isEmpty() ? g_seeds : qEnvironmentVariable("QM_SEQ_SEEDS");
    if (list.isEmpty())
        return kCiRuns;
    const bool extras = !g_plain && qEnvironmentVariableIntValue("QM_SEQ_PLAIN") == 0;
    QList<Run> runs;
    for (const QString &part : list.split(',', Qt::SkipEmptyParts)) {
        const QStringList range = part.split('-');
        const quint32 first = range.first().toUInt();
        const quint32 last = range.size() > 1 ? range.last().toUInt() : first;
        for (quint32 s = first; s <= last; ++s)
            runs.append({s, extras});
    }
    return runs;
}

int stepsToRun()
{
    if (g_steps > 0)
        return g_steps;
    const int fromEnv = qEnvironmentVariableIntValue("QM_SEQ_STEPS");
    return fromEnv > 0 ? fromEnv : kCiSteps;
}

// What the user put into the game folder: "saves/<world>" (its level.dat) and "mods/<file>" for
// the mods put in by hand (their names start with "u"; the packs' mods are not the user's).
using Items = QMap<QString, QByteArray>;

Items itemsOf(const TreeUtil::Tree &tree)
{
    Items items;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QStringList parts = it.key().split('/');
        if (parts.size() == 3 && parts.at(0) == "saves" && parts.at(2) == "level.dat")
            items.insert("saves/" + parts.at(1), it.value());
        else if (parts.size() == 2 && parts.at(0) == "mods" && parts.at(1).startsWith('u'))
            items.insert(it.key(), it.value());
    }
    return items;
}

QString names(const Items &items) { return QStringList(items.keys()).join(','); }

class Sequence
{
public:
    // With `extras` the user's own files, the refused saves, the held pack files and new pack
    // revisions come between the steps. They draw from a generator of their own, so that
    // without them a seed plays the same steps as it always did.
    Sequence(BackendRig &rig, quint32 seed, bool extras)
        : rig(rig), rng(seed), extraRng(seed * 7919u + 17u), damageRng(seed * 104729u + 3u),
          faultRng(seed * 15485863u + 5u), diskRng(seed * 2246822519u + 7u), removalRng(seed * 3266489917u + 11u),
          clockRng(seed * 2654435761u + 13u),
          restoreRng(seed * 668265263u + 13u), syncRng(seed * 1597334677u + 19u),
          walkRng(seed * 2971215073u + 23u), clickRng(seed * 433494437u + 29u),
          seed(seed), extras(extras),
          deletions(rig.gameDir())
    {
    }

    // Runs `steps` random steps; returns an empty text, or what went wrong and where.
    QString run(int steps)
    {
        // The one step whose index write fails, and which write of that step: the n-th, or the
        // first once a switch's clear or a pack application has begun (mostly the write that
        // closes its journal, its files in place).
        indexFaultStep = int(faultRng.bounded(quint32(qMax(steps, 1))));
        indexFaultWrite = 1 + int(faultRng.bounded(3u));
        indexFaultAt = QList<BuildSwitcher::SwitchStage>{BuildSwitcher::Idle, BuildSwitcher::Clearing,
                                                         BuildSwitcher::ApplyingPack}.at(int(faultRng.bounded(3u)));
        publish();
        start();
        rig.b().addProfile("Tester", "Tester", "", "offline");
        rig.b().addCustomBuild("B0", "", kMc);
        if (!waitIdle())
            return where("not idle after the first build");
        QString problem = syncBuilds();
        for (step = 0; step < steps && problem.isEmpty(); ++step) {
            QElapsedTimer took;
            took.start();
            problem = oneStep();
            if (problem.isEmpty())
                problem = checkWithRoom();
            // A step that waited long on the backend is worth seeing in the trail.
            if (took.elapsed() > 20000 && !trail.isEmpty())
                trail.last() += QStringLiteral(" (took %1 s)").arg(took.elapsed() / 1000);
        }
        return problem.isEmpty() ? QString() : where(problem);
    }

    QStringList trail; // what was done, for the failure message

private:
    QString where(const QString &problem) const
    {
        return QStringLiteral("seed %1%2, step %3: %4\nsteps: %5\nerrors: %6")
            .arg(seed).arg(extras ? " with the user's files and failures" : "").arg(step)
            .arg(problem, trail.join(" | "), rig.errors.join(" / "));
    }

    int pick(int n) { return n <= 0 ? 0 : int(rng.bounded(quint32(n))); }
    bool chance(int percent) { return pick(100) < percent; }
    bool extraChance(int percent) { return extras && int(extraRng.bounded(100u)) < percent; }

    // The seasonal server's list: "s1" at its current revision, "s2" on a version to download.
    // Each revision of s1 writes a configuration file of its own name, so that the application of
    // a newer one deletes the older one's.
    void publish()
    {
        const QByteArray pack1 = makeZip({{"mods/s1.jar", randomBytes(20000, quint32(s1Revision))},
                                          {QStringLiteral("config/s1-r%1.txt").arg(s1Revision), "one"}});
        const QByteArray pack2 = makeZip({{"mods/s2.jar", randomBytes(20000, 2)}});
        serveSeasonalCatalog(rig.server, {seasonalEntry(rig.server, "s1", s1Revision, pack1),
                                          seasonalEntry(rig.server, "s2", 1, pack2, {{"minecraftVersion", kNewMc}})});
        rig.server.route(QStringLiteral("/packs/s1-r%1.zip").arg(s1Revision)).delayMs = 200;
        catalogueStale = true;
    }

    void start()
    {
        rig.start();
        watchSaves();
        settle(100); // the start-up work (a resumed switch) runs in the first turns
    }

    // Now and then the user writes a world into the folder while a switch saves it, after the
    // save has taken its first files: it belongs to no build, and must not be lost. The failed
    // index write that waits for a stage is armed here too.
    void watchSaves()
    {
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        // Another program saves a world at the very moment the restore has written a given entry,
        // or the clear has gone on from the first folder it deleted in (on the worker's thread,
        // so the save comes before the restore's end).
        QObject::connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, switcher,
                         [this, switcher](int done, int total, const QString &path) {
            QMutexLocker lock(&restoreSaveMutex);
            if (restoreSaveAt == 0 || done < 1)
                return;
            if (restoreSaveAt > 0) {
                if (switcher->stage() != BuildSwitcher::Restoring || done != qMin(restoreSaveAt, total - 1))
                    return;
                restoreSaveWhen = QStringLiteral("as the restore wrote %1").arg(path);
            } else {
                // Depth first: once the clear deletes outside the saves folder after deleting in
                // it, it is through with it.
                if (switcher->stage() != BuildSwitcher::Clearing)
                    return;
                const bool inSaves = path.startsWith(QLatin1String("saves/"));
                restoreSavePassed = restoreSavePassed || inSaves;
                if (!restoreSavePassed || inSaves)
                    return;
                restoreSaveWhen = QStringLiteral("into the saves folder, which the clear had passed");
            }
            const QString name = QStringLiteral("y%1_%2").arg(seed).arg(step);
            restoreSaveKey = QStringLiteral("saves/") + name;
            restoreSaveAt = 0;
            TreeUtil::put(rig.gameDir(), restoreSaveKey + "/level.dat", name.toUtf8());
        }, Qt::DirectConnection);
#if defined(Q_OS_LINUX)
        // Another program saves a world the usual way (a temporary file renamed to its name) while
        // the restore syncs the volume, once its last entry is written.
        QObject::connect(switcher->archiveWorker(), &BuildArchiveWorker::progress, switcher,
                         [this, switcher](int done, int total, const QString &) {
            QMutexLocker lock(&restoreSaveMutex);
            if (!syncSaveArmed || total < 1 || done != total || switcher->stage() != BuildSwitcher::Restoring)
                return;
            syncSaveArmed = false;
            g_duringNextSync = [this] {
                QMutexLocker lock(&restoreSaveMutex);
                const QString name = QStringLiteral("z%1_%2").arg(seed).arg(step);
                const QString key = QStringLiteral("saves/") + name;
                const QString file = rig.gameDir() + QLatin1Char('/') + key + QStringLiteral("/level.dat");
                if (!TreeUtil::put(rig.gameDir(), key + QStringLiteral("/level.dat.tmp"), name.toUtf8())
                    || ::rename(QFile::encodeName(file + QStringLiteral(".tmp")).constData(), QFile::encodeName(file).constData()) != 0)
                    return;
                syncSaveKey = key;
            };
            g_duringNextSyncArmed = true;
        }, Qt::DirectConnection);
#endif
        QObject::connect(switcher, &BuildSwitcher::progressChanged, switcher, [this, switcher] {
            if (indexFaultWaiting && switcher->stage() == indexFaultAt) {
                indexFaultWaiting = false;
                indexFaultArmed = true;
                trail << QStringLiteral("index write fails (%1)").arg(switcher->stage() == BuildSwitcher::Clearing ? "clear" : "pack");
                WriteFaults::failWrite(QStringLiteral("index.json"), 1);
            }
            if (switcher->stage() == BuildSwitcher::Restoring && switcher->done() >= 1) {
                if (diskFullAtRestore) {
                    diskFullAtRestore = false;
                    fillDisk(QStringLiteral("during the restore"));
                }
                if (writeDuringRestore) {
                    writeDuringRestore = false;
                    putStray(QStringLiteral("during the restore"));
                }
            }
            if (writeAfterRemoval && (switcher->stage() == BuildSwitcher::Verifying || switcher->stage() == BuildSwitcher::Clearing)) {
                writeAfterRemoval = false;
                putStray(QStringLiteral("after the removal's confirmation"));
            }
            if (rewriteDuringSave && switcher->stage() == BuildSwitcher::Saving)
                rewriteRead(switcher->currentPath());
            if (!writeDuringSave || switcher->stage() != BuildSwitcher::Saving || switcher->done() < 1)
                return;
            writeDuringSave = false;
            putStray(QStringLiteral("during the save"));
        });
    }

    // The save has just read this world of a build: the user writes it anew with other bytes of
    // the same size and puts its modification time back. The new bytes are no build's (the old
    // ones are in the build's archive): they must not be lost.
    void rewriteRead(const QString &path)
    {
#if defined(Q_OS_UNIX)
        const QStringList parts = path.split('/');
        if (parts.size() != 3 || parts.at(0) != "saves" || parts.at(2) != "level.dat")
            return;
        const QString key = "saves/" + parts.at(1);
        const QString file = rig.gameDir() + '/' + path;
        for (auto it = owned.begin(); it != owned.end(); ++it) {
            if (!it.value().contains(key) || TreeUtil::snapshot(rig.gameDir()).value(path) != it.value().value(key))
                continue;
            struct stat before;
            if (::lstat(QFile::encodeName(file).constData(), &before) != 0)
                return;
            const QByteArray rewritten = it.value().value(key).toUpper().replace('_', '-');
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(rewritten) != rewritten.size())
                return;
            out.close();
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
            rewriteDuringSave = false;
            trail << QStringLiteral("rewrite %1 (same size, time put back, during the save)").arg(key);
            it.value().remove(key);
            strays.insert(key, rewritten);
            return;
        }
#else
        Q_UNUSED(path);
#endif
    }

    // From now on no file of this process grows past a few hundred bytes: archives, index and
    // builds file writes fail as on a full disk, a restore fails part-way.
    void fillDisk(const QString &when)
    {
#if defined(Q_OS_LINUX)
        trail << QStringLiteral("the disk is full (%1)").arg(when);
        diskFull.reset(new TreeUtil::FileSizeLimit(kFullDiskBytes));
#else
        Q_UNUSED(when);
#endif
    }
    void emptyDiskQuietly()
    {
#if defined(Q_OS_LINUX)
        diskFull.reset();
#endif
    }
    void fillDiskQuietly()
    {
#if defined(Q_OS_LINUX)
        diskFull.reset(new TreeUtil::FileSizeLimit(kFullDiskBytes));
#endif
    }
    void emptyDisk()
    {
#if defined(Q_OS_LINUX)
        if (!diskFull)
            return;
        trail << "the disk takes writes again";
        diskFull.reset();
#endif
    }

    // What the other program saved during a restore joins what the model follows.
    void takeRestoreSave()
    {
        QMutexLocker lock(&restoreSaveMutex);
        restoreSaveAt = 0;
        syncSaveArmed = false;
        if (!syncSaveKey.isEmpty()) {
            trail << QStringLiteral("%1 saved (during the restore's sync)").arg(syncSaveKey);
            restoreStrays.insert(syncSaveKey, syncSaveKey.section('/', -1).toUtf8());
            syncSaveKey.clear();
        }
        if (restoreSaveKey.isEmpty())
            return;
        trail << QStringLiteral("%1 saved (%2)").arg(restoreSaveKey, restoreSaveWhen);
        restoreStrays.insert(restoreSaveKey, restoreSaveKey.section('/', -1).toUtf8());
        restoreSaveKey.clear();
    }

    // Removes the build at `index` as rig.removeBuild does, but with the confirmation given while
    // the question's record walk is held as it is about to open saves/, and a world saved into
    // the folder right after it (once the moment of the confirmation is read). A removal that
    // records nothing (the folder not the build's, or no saves folder) goes on as usual.
    void removeWhileWalked(int index)
    {
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        BuildTest::waitSettled(rig.gameDir());
        // Shared with the worker, which may run the marker after this returns.
        const auto through = std::make_shared<QAtomicInt>(0);
        FolderOpenHold hold("saves");
        rig.b().prepareBuildRemoval(index);
        QMetaObject::invokeMethod(const_cast<BuildArchiveWorker *>(switcher->archiveWorker()),
                                  [through] { through->storeRelease(1); }, Qt::QueuedConnection);
        QTest::qWaitFor([&] { return hold.reached() || through->loadAcquire() == 1; }, 60000);
        hold.disarm(); // only the question's walk is held, never a later one (the click's, the clear's)
        QSignalSpy recorded(switcher, &BuildSwitcher::removalRecorded);
        QSignalSpy momentRead(switcher->momentReader(), &MomentReader::read);
        rig.b().removeCustomBuild(index);
        if (hold.reached() && (!momentRead.isEmpty() || momentRead.wait(60000)))
            putStray(QStringLiteral("while the removal's record was walked, after the confirmation"));
        hold.release();
        if (switcher->isBusy() && switcher->stage() == BuildSwitcher::Idle)
            recorded.wait(60000);
    }

    // Removes the build at `index` with the confirmation given as soon as the question opens,
    // before its record can be through: the removal waits for the record, which it takes whole.
    void removeAtOnce(int index)
    {
        BuildSwitcher *switcher = rig.service<BuildSwitcher>();
        BuildTest::waitSettled(rig.gameDir());
        QSignalSpy recorded(switcher, &BuildSwitcher::removalRecorded);
        rig.b().prepareBuildRemoval(index);
        rig.b().removeCustomBuild(index);
        if (switcher->isBusy() && switcher->stage() == BuildSwitcher::Idle)
            recorded.wait(60000);
    }

    // The archives of files of no build that a removal kept as not covered by it.
    static QStringList keptAsNotCovered()
    {
        QStringList found;
        for (const int id : BuildStore::keptIds()) {
            const QString archive = BuildStore::archivePathFor(id);
            if (!archive.isEmpty() && BuildSwitcher::keptFor(archive) == BuildSwitcher::KeptFor::NotCoveredByRemoval)
                found << archive;
        }
        return found;
    }

    void putStray(const QString &when)
    {
        const QString name = QStringLiteral("x%1_%2").arg(seed).arg(step);
        const QString key = "saves/" + name;
        trail << QStringLiteral("put %1 (%2)").arg(key, when);
        TreeUtil::put(rig.gameDir(), key + "/level.dat", name.toUtf8());
        strays.insert(key, name.toUtf8());
    }

    bool waitIdle()
    {
        return QTest::qWaitFor([this] { return stopRequested || (!rig.b().busy() && !rig.b().seasonalInstalling()); }, 90000);
    }

    // Whether the window shows the active build as holding the game folder ("Ready to launch").
    bool shownInPlace()
    {
        LauncherBackend &b = rig.b();
        return b.activeBuildIndex() >= 0 && !b.switching() && b.activeBuildInPlace();
    }

    // Waits for the operation just started, with a cancel or a stop of the program at a random
    // moment now and then; false when the backend did not come back to idle.
    bool finishOperation(bool cancellable)
    {
        stopRequested = false;
        const int roll = pick(100);
        QObject guard;
        if (roll < 5 && mayStop) {
            stopRequested = true; // at once: the operation has only just begun (a check of the target, say)
        } else if (roll < 12 && mayStop) {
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

    // Follows the builds list. A build gone without the user removing it must not take files of
    // the user's with it.
    QString syncBuilds()
    {
        QSet<int> listed;
        for (const CustomBuild &build : rig.store().customBuilds()) {
            listed.insert(build.id);
            if (!owned.contains(build.id))
                owned.insert(build.id, Items());
        }
        for (const int id : owned.keys()) {
            if (listed.contains(id))
                continue;
            const Items items = owned.take(id);
            damaged.remove(id);
            if (!removedByUser.contains(id) && !items.isEmpty())
                return QStringLiteral("build %1 is gone from the list, the user did not remove it; it had %2")
                    .arg(id).arg(names(items));
        }
        return QString();
    }

    // ---------------------------------------------------------------- the builds file refuses

    QString buildsFile() const { return Paths::customBuildsFile(); }

    // A folder where the atomic save renames its file to: every save fails, whoever runs it.
    void refuseBuildsSaves()
    {
        trail << "builds file refuses";
        QFile::remove(buildsFile() + ".kept");
        QFile::rename(buildsFile(), buildsFile() + ".kept");
        QDir().mkpath(buildsFile());
    }
    void acceptBuildsSaves()
    {
        QDir(buildsFile()).removeRecursively();
        QFile::rename(buildsFile() + ".kept", buildsFile());
    }

    // ---------------------------------------------------------------- a pack file held

    // A file of the applied pack of the active seasonal build turned into a folder (with a file in
    // it): the next application cannot delete it.
    bool holdPackFile(const CustomBuild &build)
    {
        QFile record(Paths::buildDir(build.id) + "/season.json");
        if (!record.open(QIODevice::ReadOnly))
            return false;
        const QJsonArray entries = QJsonDocument::fromJson(record.readAll()).object().value("entries").toArray();
        for (const QJsonValue &entry : entries) {
            const QString rel = entry.toString();
            const QString path = rig.gameDir() + '/' + rel;
            if (!rel.startsWith("config/") || !QFileInfo(path).isFile())
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            held.insert(rel, file.readAll());
            file.close();
            file.remove();
            TreeUtil::put(rig.gameDir(), rel + "/held", "open elsewhere");
            trail << "hold " + rel;
            return true;
        }
        return false;
    }
    // The other program lets the files go: wherever a held file is in the game folder again, it
    // is a file once more.
    void releasePackFiles()
    {
        for (auto it = held.begin(); it != held.end();) {
            const QString path = rig.gameDir() + '/' + it.key();
            if (QFileInfo(path).isDir()) {
                QDir(path).removeRecursively();
                TreeUtil::put(rig.gameDir(), it.key(), it.value());
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }

    // ---------------------------------------------------------------- a damaged archive

    // The archive of a build that is not active cut short (a disk error): switching to it fails
    // after the folder is cleared. Its files may be lost, but the window never shows it in place
    // without them, and what it shows in its place can be chosen again.
    void damageArchive(quint32 which)
    {
        const int index = rig.b().activeBuildIndex();
        const int active = index < 0 ? -1 : rig.store().customBuilds().at(index).id;
        QList<int> candidates;
        for (auto it = owned.cbegin(); it != owned.cend(); ++it) {
            if (it.key() != active && !BuildStore::archivePathFor(it.key()).isEmpty())
                candidates.append(it.key());
        }
        if (candidates.isEmpty())
            return;
        const int id = candidates.at(int(which % quint32(candidates.size())));
        QFile archive(BuildStore::archivePathFor(id));
        // What no build held may have become this build's since (written into its folder while a
        // switch away from it was saving, then stopped before the folder changed): the fault
        // takes it with the build's own files.
        const Items holds = itemsIn(archive.fileName());
        if (!archive.resize(archive.size() / 2))
            return;
        trail << QStringLiteral("damage the archive of %1").arg(rig.b().customBuildNames().at(buildIndex(id)));
        damaged[id].insert(owned.value(id));
        owned[id].clear();
        strays.removeIf([&holds](const auto &item) { return holds.value(item.key()) == item.value(); });
    }

    // ---------------------------------------------------------------- steps

    QString oneStep()
    {
        releasePackFiles();
        // The window says the active build's files are not in place: the user chooses it again.
        const int active = rig.b().activeBuildIndex();
        if (active >= 0 && !shownInPlace() && extraChance(50)) {
            trail << "choose " + rig.b().customBuildNames().at(active) + " again";
            rig.clearLog();
            rig.b().setActiveBuildIndex(active);
            if (!finishOperation(false))
                return "not idle after choosing the active build again";
        }
        if (extraChance(30))
            putUserFile();
        // The window says the active build is not in place (a failed activation): a world put in now
        // is no build's.
        const int shown = rig.b().activeBuildIndex();
        if (shown >= 0 && !shownInPlace() && int(faultRng.bounded(100u)) < 40 && extras)
            putStray(QStringLiteral("%1 not in place").arg(rig.b().customBuildNames().at(shown)));
        writeDuringSave = extras && int(faultRng.bounded(100u)) < 15;
        // The disk fills up from one step on (at once, or when a restore has begun) and takes
        // writes again some steps later; worlds are written during a restore and rewritten
        // during a save. Drawn from a generator of their own.
        const int diskRoll = int(diskRng.bounded(100u));
        writeDuringRestore = extras && diskRoll < 15;
        rewriteDuringSave = extras && int(diskRng.bounded(100u)) < 15;
        if (isDiskFull() && step >= diskFullUntil)
            emptyDisk();
        if (extras && !isDiskFull() && !diskFullAtRestore && int(diskRng.bounded(100u)) < 6) {
            diskFullUntil = step + 1 + int(diskRng.bounded(3u));
            if (diskRng.bounded(2u) == 0)
                fillDisk(QStringLiteral("from this step on"));
            else
                diskFullAtRestore = true;
        }
        // From its step on, the stage's failed write waits until a switch or pack gets there.
        if (extras && step == indexFaultStep) {
            if (indexFaultAt == BuildSwitcher::Idle) {
                trail << QStringLiteral("index write %1 fails").arg(indexFaultWrite);
                WriteFaults::failWrite(QStringLiteral("index.json"), indexFaultWrite);
                indexFaultArmed = true;
            } else {
                indexFaultWaiting = true;
            }
        }
        // Drawn at every step from a generator of its own, so that the other events of a seed
        // stay where they were before archives were damaged.
        const bool damage = int(damageRng.bounded(100u)) < 4;
        const quint32 which = damageRng.generate();
        if (extras && damage)
            damageArchive(which);
        if (extraChance(5)) {
            ++s1Revision;
            trail << QStringLiteral("publish s1 r%1").arg(s1Revision);
            publish();
        }
        const bool refusing = extraChance(8);
        if (refusing)
            refuseBuildsSaves();
        mayStop = !refusing; // a start would read the folder in the builds file's place
        // Another program saves a world while a build is restored: as the restore has written its
        // n-th entry, or into a folder the clear has passed. Drawn from a generator of its own.
        const int restoreRoll = int(restoreRng.bounded(100u));
        const int restoreEntry = 1 + int(restoreRng.bounded(4u));
        // A world saved while the restore syncs the volume. Drawn from a generator of its own.
        const bool duringSync = extras && int(syncRng.bounded(100u)) < 15;
        {
            QMutexLocker lock(&restoreSaveMutex);
            restoreSaveAt = !extras || restoreRoll >= 15 ? 0 : restoreRoll < 10 ? restoreEntry : -1;
            restoreSavePassed = false;
            syncSaveArmed = duringSync;
        }
        QString problem = userStep();
#if defined(Q_OS_LINUX)
        g_duringNextSyncArmed = false;
#endif
        takeRestoreSave();
        writeDuringSave = false;
        writeDuringRestore = false;
        rewriteDuringSave = false;
        if (indexFaultArmed) {
            WriteFaults::clear(); // writable again
            indexFaultArmed = false;
        }
        // An index write the file refused is held by this session (a failed mark, say): the
        // program stops now and then before it reaches the disk.
        if (problem.isEmpty() && !refusing && BuildStore::holdsUnsavedIndex() && diskRng.bounded(2u) == 0) {
            trail << "restart (an index write held)";
            start();
            if (!waitIdle())
                problem = "not idle after a restart";
        }
        if (refusing) {
            acceptBuildsSaves();
            // What was not saved is not there after a restart.
            if (problem.isEmpty() && extraChance(50)) {
                trail << "restart";
                start();
                if (!waitIdle())
                    problem = "not idle after a restart";
            }
        }
        mayStop = true;
        const QString lost = syncBuilds();
        return problem.isEmpty() ? lost : problem;
    }

    QString userStep()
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
            // What no build held may have gone into this build's archive (or lie in its folder)
            // since: the user removes it with the build.
            const QString archive = BuildStore::archivePathFor(build.id);
            Items withIt = archive.isEmpty() ? Items() : itemsIn(archive);
            if (active)
                withIt.insert(itemsOf(TreeUtil::snapshot(rig.gameDir(), BuildStore::sharedEntries())));
            // After the user confirmed the removal of the active build, a world is copied into the
            // folder while its switch runs, or while the launcher is closed during that switch:
            // the removal covers only what was there before. Drawn from a generator of its own.
            const int afterRemoval = active && extras ? int(removalRng.bounded(100u)) : 100;
            writeAfterRemoval = afterRemoval < 15;
            // The launcher's clock ahead of the volume's at the confirmation, set back after it:
            // the removal must not take the world copied in later for one it covers.
            const int clockRoll = active && extras ? int(clockRng.bounded(100u)) : 100;
            const int clockAheadMs = clockRoll < 15 ? 3000 : clockRoll < 30 ? 60000 : 0;
            if (clockAheadMs > 0)
                trail << QStringLiteral("the clock %1 s ahead at the confirmation").arg(clockAheadMs / 1000);
            // Another program saves a world while the record the question started is walked, after
            // the user confirmed: the removal must not take it. Drawn from a generator of its own.
            const bool duringWalk = active && extras && int(walkRng.bounded(100u)) < 20;
            // The user confirms at once as the question opens, or after its record is through.
            // Drawn from a generator of its own.
            const bool atOnce = active && !duringWalk && int(clickRng.bounded(100u)) < 40;
            if (atOnce)
                trail << "confirmed at once";
            const QStringList notCoveredBefore = keptAsNotCovered();
            const qsizetype trailAtClick = trail.size();
            {
                ClockShift ahead(clockAheadMs);
                if (duringWalk)
                    removeWhileWalked(index);
                else if (atOnce)
                    removeAtOnce(index);
                else
                    rig.removeBuild(index);
            }
            if (buildIndex(build.id) < 0) {
                removedByUser.insert(build.id);
                strays.removeIf([&withIt](const auto &item) { return withIt.value(item.key()) == item.value(); });
            }
            if (afterRemoval >= 15 && afterRemoval < 30 && b.switching() && mayStop) {
                trail << "stop during the removal's switch";
                writeAfterRemoval = false;
                rig.backend.reset();
                putStray(QStringLiteral("after the removal, the launcher closed"));
                start();
            }
            writeAfterRemoval = false;
            if (!finishOperation(false))
                return "not idle after remove";
            // Confirmed at once, nothing put in after the click: the removal covers all that stood
            // in the folder, and keeps none of it as files it did not cover.
            // (A world another program saved meanwhile, or a stray the user put in, comes after it.)
            // A world saved during the removal's own restore is kept for the removal too; the
            // trail names it only once the step is over.
            bool savedDuringItsRestore = false;
            {
                QMutexLocker lock(&restoreSaveMutex);
                savedDuringItsRestore = !restoreSaveKey.isEmpty() || !syncSaveKey.isEmpty();
            }
            const bool putInSince = savedDuringItsRestore
                                    || std::any_of(trail.cbegin() + trailAtClick, trail.cend(), [](const QString &entry) {
                                           return entry.startsWith(QLatin1String("put ")) || entry.contains(QLatin1String(" saved ("));
                                       });
            if (atOnce && afterRemoval >= 30 && !putInSince && buildIndex(build.id) < 0) {
                QStringList added = keptAsNotCovered();
                added.removeIf([&](const QString &kept) { return notCoveredBefore.contains(kept); });
                if (!added.isEmpty())
                    return QStringLiteral("the removal of %1, confirmed at once, did not cover %2")
                        .arg(build.name, names(itemsIn(added.first())));
            }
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
            if (count == 0 || isDiskFull()) // the game itself needs room to start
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
        case 9:
            return seasonalInstall();
        }
        return QString();
    }

    QString seasonalInstall()
    {
        LauncherBackend &b = rig.b();
        const QString id = chance(70) ? "s1" : "s2";
        trail << "seasonal " + id;
        if (catalogueStale || b.seasonalCatalog().isEmpty()) {
            b.refreshSeasonalCatalog(true);
            if (!QTest::qWaitFor([&] { return !b.seasonalCatalogLoading() && !b.seasonalCatalog().isEmpty(); }, 30000))
                return "no seasonal catalogue";
            catalogueStale = false;
        }
        // Its pack applied and its files in the folder: now and then one of them is held.
        const int active = b.activeBuildIndex();
        if (active >= 0 && shownInPlace() && extraChance(40)) {
            const CustomBuild build = rig.store().customBuilds().at(active);
            if (build.seasonalId == id && build.seasonalRevision > 0)
                holdPackFile(build);
        }
        b.installSeasonalBuild(id);
        if (!finishOperation(true))
            return "not idle after a seasonal install";
        return QString();
    }

    void putUserFile()
    {
        const int index = rig.b().activeBuildIndex();
        if (index < 0 || !shownInPlace())
            return;
        const CustomBuild build = rig.store().customBuilds().at(index);
        const QString name = QStringLiteral("u%1_%2").arg(seed).arg(step);
        const bool world = extraChance(60);
        const QString key = world ? "saves/" + name : "mods/" + name + ".jar";
        trail << QStringLiteral("put %1 (%2 active)").arg(key, build.name);
        TreeUtil::put(rig.gameDir(), world ? key + "/level.dat" : key, name.toUtf8());
        owned[build.id].insert(key, name.toUtf8());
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
        const bool inPlace = shownInPlace();
        const QString world = QStringLiteral("w%1_%2").arg(seed).arg(step);
        trail << "play " + build.name;
        b.updateSettings({{"jvmArgs", "-Dqm.world=" + world}});
        QSignalSpy finished(&b, &LauncherBackend::gameFinished);
        rig.clearLog();
        b.launchGame(0, index);
        if (!QTest::qWaitFor([&] { return finished.size() > 0 || (!b.busy() && !b.gameRunning()); }, 60000))
            return "the game did not end";
        if (finished.isEmpty()) {
            // Refused: for a build the window shows as not in place, or that is not installed (a
            // cancelled install, a seasonal build without its pack or with a pack applied only
            // partway), never for one whose files the folder holds.
            if (!inPlace)
                return QString();
            const QString text = rig.errors.join('\n');
            static const char *const accepted[] = {"build.error.loaderNotInstalled", "launch.error.seasonalNotInstalled",
                                                   "build.status.notFullyInstalled",
                                                   "launch.error.versionNotInstalled", "launch.error.noVersionsInstalled",
                                                   "launch.error.gameFilesMissing", "common.error.versionReadFailed"};
            for (const char *key : accepted) {
                if (text.startsWith(textStem(key)))
                    return QString();
            }
            return "Play refused: " + text;
        }
        if (!inPlace)
            return QStringLiteral("%1 was played while the window said its files are not in place").arg(build.name);
        // A seasonal build runs only with its pack.
        if (!build.seasonalId.isEmpty() && build.seasonalRevision <= 0)
            return "a seasonal build was played without its pack";
        owned[build.id].insert("saves/" + world, world.toUtf8());
        return QString();
    }

    // ---------------------------------------------------------------- the rules

    // What an archive holds, read by unpacking it: with room for that even when the disk is full.
    Items itemsIn(const QString &archive)
    {
        const bool full = isDiskFull();
        if (full)
            emptyDiskQuietly();
        const Items items = itemsOf(TreeUtil::archiveTree(archive));
        if (full)
            fillDiskQuietly();
        return items;
    }

    // The rules read archives by unpacking them: a full disk is no reason for them to fail.
    QString checkWithRoom()
    {
        const bool full = isDiskFull();
        if (full)
            emptyDiskQuietly();
        const QString problem = check();
        if (full)
            fillDiskQuietly();
        return problem;
    }

    QString check()
    {
        LauncherBackend &b = rig.b();
        if (!waitIdle())
            return "not idle";
        // Every deletion in the game folder carried a proof, and one that names an archive is true.
        if (const QStringList falsities = deletions.falsities(); !falsities.isEmpty())
            return falsities.join("; ");
        const Items folder = itemsOf(TreeUtil::snapshot(rig.gameDir(), BuildStore::sharedEntries()));
        QMap<QString, int> ownerOf;
        for (const QMap<int, Items> *of : {&owned, &damaged}) {
            for (auto it = of->cbegin(); it != of->cend(); ++it) {
                for (const QString &key : it.value().keys())
                    ownerOf.insert(key, it.key());
            }
        }
        // Nothing lost, nothing filed under another build.
        for (auto it = owned.cbegin(); it != owned.cend(); ++it) {
            const QString archive = BuildStore::archivePathFor(it.key());
            const Items saved = archive.isEmpty() ? Items() : itemsOf(TreeUtil::archiveTree(archive));
            for (auto item = it.value().cbegin(); item != it.value().cend(); ++item) {
                if (folder.value(item.key()) != item.value() && saved.value(item.key()) != item.value())
                    return QStringLiteral("build %1's %2 is lost: neither in the game folder (%3) nor in its archive (%4)")
                        .arg(it.key()).arg(item.key(), names(folder), names(saved));
            }
            for (const QString &key : saved.keys()) {
                if (ownerOf.value(key, it.key()) != it.key())
                    return QStringLiteral("build %1's archive holds %2 of build %3").arg(it.key()).arg(key).arg(ownerOf.value(key));
            }
        }
        // A world saved during a restore is in no listed build's archive.
        for (auto it = owned.cbegin(); it != owned.cend(); ++it) {
            const QString archive = BuildStore::archivePathFor(it.key());
            const Items saved = archive.isEmpty() ? Items() : itemsOf(TreeUtil::archiveTree(archive));
            for (auto item = restoreStrays.cbegin(); item != restoreStrays.cend(); ++item) {
                if (saved.value(item.key()) == item.value())
                    return QStringLiteral("%1, saved during a restore, joined build %2's archive").arg(item.key()).arg(it.key());
            }
        }
        // What no build held is in the folder or in some archive (a kept one included).
        Items noBuilds = strays;
        noBuilds.insert(restoreStrays);
        if (!noBuilds.isEmpty()) {
            // Each (name, bytes) any archive holds: archives may hold one name with other bytes.
            QSet<QPair<QString, QByteArray>> archived;
            QStringList seen; // for the message: each archive and what it holds
            for (const QFileInfo &dir : QDir(Paths::buildsDir()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                bool number = false;
                const int id = dir.fileName().toInt(&number);
                const QString archive = number ? BuildStore::archivePathFor(id) : QString();
                if (archive.isEmpty())
                    continue;
                const Items holds = itemsOf(TreeUtil::archiveTree(archive));
                for (auto item = holds.cbegin(); item != holds.cend(); ++item)
                    archived.insert({item.key(), item.value()});
                seen << QStringLiteral("%1: %2").arg(id).arg(names(holds));
            }
            for (auto item = noBuilds.cbegin(); item != noBuilds.cend(); ++item) {
                if (folder.value(item.key()) != item.value() && !archived.contains({item.key(), item.value()}))
                    return QStringLiteral("%1, written while no build held the folder, is lost (folder: %2; archives: %3)")
                        .arg(item.key(), names(folder), seen.join("; "));
            }
        }
        // The build shown active and ready holds the folder: its own files, and no other build's.
        const int index = b.activeBuildIndex();
        if (index < 0 || !shownInPlace())
            return QString();
        const int active = rig.store().customBuilds().at(index).id;
        Items mine = owned.value(active);
        mine.insert(damaged.value(active));
        for (auto item = mine.cbegin(); item != mine.cend(); ++item) {
            if (folder.value(item.key()) != item.value())
                return QStringLiteral("build %1 is shown active and ready, the game folder lacks its %2 (it holds %3)")
                    .arg(active).arg(item.key(), names(folder));
        }
        const bool noArchive = BuildStore::archivePathFor(active).isEmpty();
        for (auto item = folder.cbegin(); item != folder.cend(); ++item) {
            const int owner = ownerOf.value(item.key(), -1);
            if (owner == active || strays.contains(item.key()) || restoreStrays.contains(item.key()))
                continue;
            if (owner >= 0)
                return QStringLiteral("build %1 is shown active and ready, the game folder holds build %2's %3")
                    .arg(active).arg(owner).arg(item.key());
            // Files no listed build owns (a removed build's): a build without an archive of its
            // own that is active on them owns them from now on.
            if (noArchive)
                owned[active].insert(item.key(), item.value());
            else
                return QStringLiteral("build %1 (it has an archive) is shown active and ready on files no build owns: %2")
                    .arg(active).arg(item.key());
        }
        return QString();
    }

    BackendRig &rig;
    QRandomGenerator rng;
    QRandomGenerator extraRng;
    QRandomGenerator damageRng;
    QRandomGenerator faultRng; // the index write that fails, and the worlds no build holds
    QRandomGenerator diskRng;  // the full disk, and the worlds written during a restore or rewritten
    QRandomGenerator removalRng; // the worlds copied in after a removal's confirmation
    QRandomGenerator clockRng;   // the launcher's clock ahead at a removal's confirmation
    QRandomGenerator restoreRng; // the worlds another program saves during a restore
    QRandomGenerator syncRng;    // the worlds another program saves during a restore's sync
    QRandomGenerator walkRng;    // the worlds saved while a removal's record is walked
    QRandomGenerator clickRng;   // a removal confirmed at once as its question opens
    quint32 seed;
    bool extras;
    QMap<int, Items> owned;   // per listed build: what was put in while it was active
    QMap<int, Items> damaged; // what was in a build's archive when it was damaged
    QSet<int> removedByUser;
    QMap<QString, QByteArray> held; // pack files held open: path -> content
    Items strays;                    // written while no build held the folder
    Items restoreStrays;             // saved during a restore: no removal may take them
    // The save during a restore, armed for this step: at the restore's n-th entry (> 0), into a
    // folder the clear passed (< 0), or not at all; what it saved, until the step takes it up.
    // Written on the worker's thread.
    QMutex restoreSaveMutex;
    int restoreSaveAt = 0;
    bool restoreSavePassed = false;
    QString restoreSaveKey;
    QString restoreSaveWhen;
    // The save during the restore's sync: armed for this step, then what it saved.
    bool syncSaveArmed = false;
    QString syncSaveKey;
    bool writeDuringSave = false;
    bool writeAfterRemoval = false;
    int indexFaultStep = -1;
    int indexFaultWrite = 1;
    BuildSwitcher::SwitchStage indexFaultAt = BuildSwitcher::Idle; // Idle: the n-th write of the step
    bool indexFaultWaiting = false;
    bool indexFaultArmed = false;
    int s1Revision = 1;
    bool catalogueStale = true;
    int step = 0;
    int made = 0;
    bool stopRequested = false;
    bool mayStop = true;
    bool writeDuringRestore = false;
    bool rewriteDuringSave = false;
    bool diskFullAtRestore = false;
    int diskFullUntil = -1;
#if defined(Q_OS_LINUX)
    std::unique_ptr<TreeUtil::FileSizeLimit> diskFull;
    bool isDiskFull() const { return bool(diskFull); }
#else
    bool isDiskFull() const { return false; }
#endif
    static constexpr int kFullDiskBytes = 600;
    DeletionLog deletions; // every deletion in the game folder, with its proof
};

} // namespace

class TestBackendSequences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { loadEnglishTexts(); }
    void cleanup() { WriteFaults::clear(); }

    void randomSequences_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("extras");
        for (const Run &run : runsToDo())
            QTest::addRow("seed %u%s", run.seed, run.extras ? " with the user's files and failures" : "") << run.seed << run.extras;
    }
    void randomSequences()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, extras);
        BackendRig rig;
        QList<Version> versions = serveVersions(rig.server, {kNewMc, kMc});
        QVERIFY(installLocally(rig.gameDir(), versions.last()));
        rig.server.route("/client.jar").delayMs = 300; // a download long enough to be cancelled
        serveFabric(rig.server, kMc, {kFabric});

        Sequence sequence(rig, seed, extras);
        const QString problem = sequence.run(stepsToRun());
        if (!problem.isEmpty())
            qWarning().noquote() << problem; // whole: the failure message below is cut short
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        stopRunningGame(rig.backend.get());
        rig.server.closeStalled();
    }
};

int main(int argc, char **argv)
{
    // --seeds, --steps and --plain are this program's own; the rest goes to Qt Test.
    QStringList kept;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--plain") {
            g_plain = true;
            continue;
        }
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
    // A long search by hand: one sequence may take longer than Qt Test's usual bound for a test
    // function (each wait on the backend has a bound of its own), and a stop there would end
    // the search.
    if (!g_seeds.isEmpty() && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "1800000");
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
