#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "builds/momentreader.h"
#include "builds/removalrecord.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/writefaults.h"
#include "deletionlog.h"
#include "testenv.h"
#include "buildtest.h"
#include "clockshift.h"
#include "folderopenhook.h"
#include "loopvolume.h"
#include "treeutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>

#include <QThread>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#endif

using TreeUtil::Tree;
using BuildTest::Outcome;
using BuildTest::ThreadHold;
using BuildTest::storeArchive;
using BuildTest::waitFor;

#if defined(Q_OS_LINUX)
namespace {
// Bytes a zip cannot shrink: too big for a "disk" of 1 MiB in the archive as on the volume.
QByteArray incompressible(int size)
{
    QByteArray noise(size, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((quint32(i) * 2654435761u) >> 13);
    return noise;
}

// The game folder on a small volume of its own (tmpfs at `<home>/games`), the builds folder on
// another: a removal's record and the journal need room, and the game volume is to be full.
struct GameVolume {
    QByteArray at;
    QString game;
    bool mounted = false;
    explicit GameVolume(const TestHome &home)
        : at(QFile::encodeName(home.path() + QStringLiteral("/games"))), game(home.path() + QStringLiteral("/games/.minecraft"))
    {
        mounted = QDir().mkpath(QFile::decodeName(at))
                  && ::mount("quillmarsh-test", at.constData(), "tmpfs", 0, "size=2m,nr_inodes=300") == 0;
    }
    ~GameVolume()
    {
        if (mounted)
            ::umount2(at.constData(), MNT_DETACH);
    }
};

// The game folder on an ext2 image of its own (1 KiB blocks: a folder's listing grows a block at
// a time, as on the volumes users fill), the builds folder on another volume.
struct ImageGameVolume {
    LoopVolume loop;
    QByteArray at;
    QString game;
    bool mounted = false;
    ImageGameVolume(const TestHome &home, qint64 bytes)
        : loop(home.path() + QStringLiteral("/games.img")), at(QFile::encodeName(home.path() + QStringLiteral("/games"))),
          game(home.path() + QStringLiteral("/games/.minecraft"))
    {
        mounted = QDir().mkpath(QFile::decodeName(at)) && loop.make(bytes) && loop.mountAt(QFile::decodeName(at));
    }
};

// A world of `files` region files of a block each (as a few hours' play leaves), in the folder of
// `world` (Alpha's by default): the first folder a walk meets, with no file before it whose
// deletion would give a block back.
Tree worldOf(int files, const QString &world = QStringLiteral("Мир А"))
{
    Tree tree;
    for (int i = 0; i < files; ++i)
        tree.insert(QStringLiteral("saves/%1/region/c%2.dat").arg(world).arg(i, 5, 10, QLatin1Char('0')),
                    QByteArray(700, char('a' + i % 26)) + QByteArray::number(i));
    return tree;
}

// Switches Alpha (build 1, in the folder) out for Beta (build 2), or removes Alpha, the active
// build, confirmed at once, with Beta next.
Outcome switchOrRemoveAlpha(BuildSwitcher &s, bool removal, const QString &game)
{
    if (!removal)
        return waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
    QString error;
    if (!BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error))
        return Outcome{true, false, -1, QStringLiteral("not recorded: ") + error, true};
    s.confirmRemoval();
    return waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
}

// The removal of Alpha confirmed in `s` (Beta next) goes on: at once, or, with `restart`, the
// launcher stops before its switch (`s` goes) and the next start's switcher resumes it. `kept`:
// the archives of kept files the switcher that finished it tells of.
Outcome finishConfirmedRemoval(std::unique_ptr<BuildSwitcher> s, bool restart, const QString &game, QStringList *kept)
{
    if (!restart) {
        const Outcome o = waitFor(*s, [&] { s->switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        *kept = s->keptArchives();
        return o;
    }
    s.reset();
    BuildSwitcher next;
    if (next.interruptedOperationText().isEmpty())
        return Outcome{true, false, -1, QStringLiteral("the next start found nothing to resume"), true};
    const Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
    *kept = next.keptArchives();
    return o;
}

// The index names the game folder, as any switch (or the first active build) leaves it.
bool recordGameDir(const QString &game)
{
    QJsonObject index = BuildStore::loadIndex();
    index.insert(QStringLiteral("gameDir"), QDir(game).absolutePath());
    return BuildStore::saveIndex(index);
}

// Puts an unfinished switch's journal on disk as a stop would leave it: the folder it acts on,
// the restore marker beside it.
bool putOpenJournal(QJsonObject index, const QString &game)
{
    index.insert(QStringLiteral("gameDir"), QDir(game).absolutePath());
    index.insert(QStringLiteral("restorePending"), true);
    QFile marker(BuildStore::switchMarkerPath());
    if (!BuildStore::saveIndex(index) || !marker.open(QIODevice::WriteOnly))
        return false;
    marker.close();
    return true;
}
} // namespace

// Every whole-volume sync of this process passes here on its way to the C library, counted by
// the thread that asked for it: one on the GUI thread holds the window for as long as the disk
// takes to write out everything pending.
namespace {
std::atomic<int> g_syncsOnMainThread{0};
std::atomic<int> g_syncsElsewhere{0};
// Runs (once, then unset) on the thread of the next sync, while it is under way: another program
// saving a file during the sync of a restore. Armed only while nothing else syncs.
std::function<void()> g_duringNextSync;
std::atomic<bool> g_duringNextSyncArmed{false};
} // namespace

extern "C" int syncfs(int fd)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        ++g_syncsOnMainThread;
    else
        ++g_syncsElsewhere;
    if (g_duringNextSyncArmed.exchange(false))
        g_duringNextSync();
    using Real = int (*)(int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syncfs"));
    return real(fd);
}

// Deleting a build's archive frees hundreds of megabytes at once, which can hold the caller for
// tens of milliseconds: the deletions of zip files in the builds folder are counted the same way.
namespace {
std::atomic<int> g_zipUnlinksOnMainThread{0};
std::atomic<int> g_zipUnlinksElsewhere{0};
} // namespace

extern "C" int unlink(const char *path)
{
    using Real = int (*)(const char *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unlink"));
    const int result = real(path);
    const size_t length = result == 0 && path ? std::strlen(path) : 0;
    if (length > 4 && std::strcmp(path + length - 4, ".zip") == 0 && std::strstr(path, "/builds/")) {
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            ++g_zipUnlinksOnMainThread;
        else
            ++g_zipUnlinksElsewhere;
    }
    return result;
}
#endif

namespace {

const QStringList kShared = BuildStore::sharedEntries();

// Build 1 "Alpha" is live in the game directory; build 2 "Beta" is stored as an archive.
Tree treeA()
{
    return {
        {QStringLiteral("options.txt"), "A options"},
        {QStringLiteral(".hidden/.a"), "dot A"},
        {QStringLiteral("saves/Мир А/level.dat"), QByteArray(30000, 'a')},
        {QStringLiteral("saves/Мир А/region/r.0.0.mca"), QByteArray(9000, 'r')},
        {QStringLiteral("mods/alpha.jar"), "alpha jar"},
        {QStringLiteral("config/alpha.cfg"), QByteArray()},
        {QStringLiteral("screenshots/s.png"), "png"},
        {QStringLiteral("config/link"), "->alpha.cfg"},
    };
}

Tree treeB()
{
    return {
        {QStringLiteral("options.txt"), "B options"},
        {QStringLiteral("servers.dat"), "B servers"},
        {QStringLiteral("saves/World B/level.dat"), QByteArray(25000, 'b')},
        {QStringLiteral("mods/beta-1.jar"), "beta 1"},
        {QStringLiteral("mods/beta-2.jar"), "beta 2"},
        {QStringLiteral("config/beta/пакет.cfg"), "cfg"},
        {QStringLiteral("resourcepacks/rp.zip"), QByteArray(4000, 'z')},
    };
}

// Build 2 with one file too big for a "disk" limited to 1 MiB: its restore fails half-way.
QByteArray bigNoise() { return randomBytes(2 << 20, 7); }
Tree treeBWithBig()
{
    Tree t = treeB();
    t.insert(QStringLiteral("saves/big.png"), bigNoise());
    return t;
}

Tree treeShared()
{
    return {
        {QStringLiteral("versions/1.20.1/1.20.1.json"), "{\"id\":\"1.20.1\"}"},
        {QStringLiteral("libraries/lib.jar"), "lib"},
        {QStringLiteral("assets/indexes/5.json"), "{}"},
        {QStringLiteral("launcher_profiles.json"), "{\"profiles\":{}}"},
    };
}

// The pack applied over build 2: the previous pack's files are removed first.
const QStringList kPackRemove{QStringLiteral("mods/beta-1.jar"), QStringLiteral("config/beta/пакет.cfg"),
                              QStringLiteral("mods/never-there.jar")};

QList<QPair<QString, QByteArray>> packItems()
{
    return {{QStringLiteral("mods/pack-1.jar"), "pack 1"},
            {QStringLiteral("mods/pack-2.jar"), QByteArray(12000, 'p')},
            {QStringLiteral("config/pack/a.cfg"), "pack cfg"},
            {QStringLiteral("options.txt"), "pack options"}};
}

Tree treeAfterPack()
{
    Tree t = treeB();
    for (const QString &r : kPackRemove)
        t.remove(r);
    for (const auto &item : packItems())
        t.insert(item.first, item.second);
    return t;
}

QJsonObject packNote() { return PackNote{QStringLiteral("season-7"), 3, QStringLiteral("cafe")}.toJson(); }
QString packPath() { return Paths::buildDir(2) + QStringLiteral("/.pack-r3.zip"); }

bool writeZip(const QString &zipPath, const QList<QPair<QString, QByteArray>> &items)
{
    QTemporaryDir src;
    Zip::Writer writer;
    if (!QDir().mkpath(QFileInfo(zipPath).path()) || !writer.open(zipPath))
        return false;
    for (const auto &item : items) {
        if (!TreeUtil::put(src.path(), item.first, item.second) || !writer.addFile(item.first, src.filePath(item.first)))
            return false;
    }
    return writer.close();
}

bool setUpBuilds(const QString &game, const Tree &alpha = treeA(), const Tree &beta = treeB())
{
    QJsonObject builds{{QStringLiteral("2"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Beta")}}}};
    return TreeUtil::make(game, alpha) && TreeUtil::make(game, treeShared()) && storeArchive(2, QStringLiteral("Beta"), beta)
           && BuildStore::saveIndex({{QStringLiteral("builds"), builds}, {QStringLiteral("active"), 1}});
}

bool setUpPack(const QString &game)
{
    return TreeUtil::make(game, treeB()) && TreeUtil::make(game, treeShared()) && writeZip(packPath(), packItems())
           && BuildStore::saveIndex({{QStringLiteral("active"), 2}});
}

// What the game directory holds under the shared top-level names.
Tree sharedPart(const QString &game)
{
    Tree out;
    for (const QString &name : kShared) {
        const QFileInfo info(game + QLatin1Char('/') + name);
        if (info.isDir())
            TreeUtil::walk(info.filePath(), name + QLatin1Char('/'), false, &out);
        else if (info.isFile())
            out.insert(name, readFile(info.filePath()));
    }
    return out;
}

QString journalState() { return BuildStore::loadIndex().value(QStringLiteral("state")).toString(); }

// The files of the game folder under a private name of the deletions' form, wherever they lie.
QStringList underPrivateNames(const QString &game)
{
    QStringList found;
    for (const QString &path : TreeUtil::snapshot(game).keys()) {
        if (QFileInfo(path).fileName().startsWith(QLatin1String(".quillmarsh-removing-")))
            found.append(path);
    }
    return found;
}

// The record of what the launcher set aside, damaged: "lost" removes it, other bytes replace it,
// none leave it as it is.
bool damageSetAsideRecord(const QByteArray &record)
{
    if (record == "lost")
        return QFile::remove(Paths::privateFoldersFile());
    return record.isEmpty() || writeFile(Paths::privateFoldersFile(), record);
}

// After a removal of Alpha (with `extra` files beside it): what lies below `keptPrefix` is kept
// whole, in the one archive `kept` for `reason`, and every other file went under the removal's
// proof; nothing else went but what that archive holds.
void expectRemovalKept(const DeletionLog &log, const QString &game, const QStringList &kept, const QString &keptPrefix,
                       BuildSwitcher::KeptFor reason, const Tree &extra = {})
{
    Tree all = treeA();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        all.insert(it.key(), it.value());
    Tree keptTree;
    QStringList rest;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it.key().startsWith(keptPrefix))
            keptTree.insert(it.key(), it.value());
        else
            rest.append(it.key());
    }
    QVERIFY(!keptTree.isEmpty() && !rest.isEmpty());
    QCOMPARE(kept.size(), 1);
    QCOMPARE(TreeUtil::archiveTree(kept.first()), keptTree);
    QCOMPARE(BuildSwitcher::keptFor(kept.first()), reason);
    QStringList removed;
    for (const DeletionLog::Item &item : log.items()) {
        const QString rel = item.path.mid(game.size() + 1);
        if (item.proof == DeletionWatch::Proof::Removal)
            removed.append(rel);
        else
            QVERIFY2(item.archive == kept.first() && keptTree.contains(rel), qPrintable(rel));
    }
    removed.sort();
    rest.sort();
    QCOMPARE(removed, rest);
    QCOMPARE(log.falsities(), QStringList());
}

// The removal of Alpha, which activates Beta, confirmed while its question's walk waits behind
// other work on the worker and the click's moment waits on its reader: `afterClick` runs then
// (another program at work right after the click); the walk then records the folder as it left
// it, and the moment is read only once all of it has settled, well over a grain later. True once
// the removal is journalled; otherwise false with `error` set.
bool confirmWithTheMomentLate(BuildSwitcher &s, const QString &game, const std::function<bool()> &afterClick,
                              QString *error)
{
    bool walked = false;
    bool answered = false;
    bool recorded = false;
    QObject context;
    QObject::connect(s.archiveWorker(), &BuildArchiveWorker::folderRecorded, &context, [&] { walked = true; });
    QObject::connect(&s, &BuildSwitcher::removalRecorded, &context, [&](bool ok, const QString &why) {
        answered = true;
        recorded = ok;
        *error = why;
    });
    const auto failed = [&](const char *why) {
        *error = QString::fromLatin1(why) + QStringLiteral(": ") + *error;
        return false;
    };
    ThreadHold walk(s.archiveWorker());
    if (!walk.reached())
        return failed("the worker was not held");
    s.prepareRemoval(1, game); // the question: its walk waits behind the hold
    ThreadHold probe(s.momentReader());
    if (!s.recordRemoval(1, 2, QStringLiteral("Beta"), game, error) || !probe.reached())
        return failed("the click was refused, or its moment not held");
    if (!afterClick())
        return failed("nothing could be done after the click");
    walk.release();
    if (!QTest::qWaitFor([&] { return walked; }, 60000) || !BuildTest::waitSettled(game))
        return failed("the question's walk did not end");
    if (answered)
        return failed("journalled before its moment was read");
    probe.release();
    if (!QTest::qWaitFor([&] { return answered; }, 60000))
        return failed("no answer");
    return recorded;
}

QStringList tempArchives()
{
    QStringList out;
    QDirIterator it(Paths::buildsDir(), {QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

// ------------------------------------------------------------------------------------------
// The child process of the crash tests: runs one operation and kills itself with SIGKILL at the
// point named by QM_KILL_AT: "journal" (journal written, nothing touched yet), "done" (after
// the switcher's finished), "<op>:finished" (the worker's op-th operation just ended) or
// "<op>:progress:<n>" (the op-th operation has just completed its n-th unit).

[[noreturn]] void die()
{
    std::raise(SIGKILL);
    std::abort();
}

} // namespace

#if defined(Q_OS_LINUX)
// A stop between a file's move into a private folder and its deletion there: the child dies as
// it is about to delete, in a private folder, the entry QM_KILL_BEFORE_DELETING names; with
// "aside", as it is about to delete the first entry it moved aside within its own folder.
extern "C" int unlinkat(int dirFd, const char *name, int flags)
{
    using Real = int (*)(int, const char *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unlinkat"));
    static const QByteArray watched = qgetenv("QM_KILL_BEFORE_DELETING");
    if (watched == "aside" && flags == 0 && name && std::strncmp(name, ".quillmarsh-removing-", 21) == 0)
        die();
    if (!watched.isEmpty() && flags == 0 && name && watched == name) {
        char folder[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(dirFd);
        const ssize_t got = ::readlink(link.constData(), folder, sizeof folder - 1);
        if (got > 0 && QByteArray(folder, int(got)).contains("/.quillmarsh-removing"))
            die();
    }
    return real(dirFd, name, flags);
}

// A full volume: once the size limit says so, the deletions find no room for a new folder either
// (a folder takes a block of its own), while what stands is still found standing. The folders
// the restore makes for its files (by path) are left alone, so it still reaches the file it
// fails to write.
namespace {
std::atomic<bool> g_noRoomForFolders{false};

bool refuseNewFolder(int dirFd, const char *name)
{
    struct stat st;
    if (!g_noRoomForFolders || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    errno = ENOSPC;
    return true;
}
} // namespace

// A stop right as the first private folder is made (QM_KILL_AT "aside"): the child dies once the
// folder stands, its token recorded before it.
extern "C" int mkdirat(int dirFd, const char *name, mode_t mode)
{
    using Real = int (*)(int, const char *, mode_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkdirat"));
    static const bool killAtAside = qgetenv("QM_KILL_AT") == "aside";
    if (refuseNewFolder(dirFd, name))
        return -1;
    const int result = real(dirFd, name, mode);
    if (killAtAside && result == 0 && name && Platform::isSetAsideFolderName(name))
        die();
    return result;
}

// A full volume whose folders take no longer name either (an ext4 folder without room left in its
// blocks): a rename to a private name within a folder is refused for want of room.
namespace {
std::atomic<bool> g_noRoomInPlace{false};

bool refuseInPlace(const char *to)
{
    if (!g_noRoomInPlace || !to || std::strncmp(to, ".quillmarsh-removing-", 21) != 0)
        return false;
    errno = ENOSPC;
    return true;
}
} // namespace

extern "C" int renameat2(int fromFd, const char *from, int toFd, const char *to, unsigned int flags)
{
    using Real = int (*)(int, const char *, int, const char *, unsigned int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
    return refuseInPlace(to) ? -1 : real(fromFd, from, toFd, to, flags);
}

extern "C" int renameat(int fromFd, const char *from, int toFd, const char *to)
{
    using Real = int (*)(int, const char *, int, const char *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat"));
    return refuseInPlace(to) ? -1 : real(fromFd, from, toFd, to);
}
#endif

namespace {

int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!Localization::instance()->load())
        return 2;
    const QString mode = qEnvironmentVariable("QM_BUILDS_CHILD");
    const QString game = qEnvironmentVariable("QM_GAME_DIR");
    const QStringList point = qEnvironmentVariable("QM_KILL_AT").split(QLatin1Char(':'));
    const int killOp = point.size() >= 2 ? point.at(0).toInt() : -1;
    const QString event = point.size() >= 2 ? point.at(1) : point.value(0);
    const int unit = point.size() >= 3 ? point.at(2).toInt() : -1;
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsSet("QM_NO_ROOM_FOR_FOLDERS"))
        g_noRoomForFolders = true; // a full volume: no folder can be made at all
#endif

    BuildSwitcher switcher;
    const BuildArchiveWorker *worker = switcher.archiveWorker();
    QAtomicInt op{0};
    QObject::connect(worker, &BuildArchiveWorker::progress, &app,
                     [&](int done, int, const QString &) {
                         if (op.loadAcquire() == killOp && event == QLatin1String("progress") && done == unit)
                             die();
                     },
                     Qt::DirectConnection);
    QObject::connect(worker, &BuildArchiveWorker::finished, &app,
                     [&](bool, const QString &) {
                         if (op.loadAcquire() == killOp && event == QLatin1String("finished"))
                             die();
                         op.fetchAndAddOrdered(1);
                     },
                     Qt::DirectConnection);
    // The switcher's own answer to the worker's `finished` is queued to this thread before the
    // kill above runs on the worker's, so this thread could take it up (and write the rollback
    // journal, say) before the kill lands. Once the switcher has handed the worker the operation
    // to be killed at end, this thread therefore waits: the kill comes before any reaction.
    // Connected after the switcher, this runs right after its answer to the same operation.
    int handed = 0;
    QSemaphore never;
    QObject::connect(worker, &BuildArchiveWorker::finished, &app,
                     [&] {
                         if (event == QLatin1String("finished") && ++handed == killOp)
                             never.tryAcquire(1, 50000);
                     },
                     Qt::QueuedConnection);
    QObject::connect(&switcher, &BuildSwitcher::progressChanged, &app, [&] {
        const bool journalled = switcher.stage() == BuildSwitcher::Clearing || switcher.stage() == BuildSwitcher::ApplyingPack;
        if (event == QLatin1String("journal") && journalled)
            die();
    });
    QObject::connect(&switcher, &BuildSwitcher::finished, &app, [&] {
        if (event == QLatin1String("done"))
            die();
        app.exit(3); // the point was never reached
    });
    QObject::connect(&switcher, &BuildSwitcher::failed, &app, [&](int, const QString &message) {
        fprintf(stderr, "child failed: %s\n", qPrintable(message));
        app.exit(4);
    });
#if defined(Q_OS_LINUX)
    // "rollback": build 2's restore meets a full disk, so the saved build 1 is put back.
    std::unique_ptr<TreeUtil::FileSizeLimit> limit;
    if (mode == QLatin1String("rollback"))
        limit.reset(new TreeUtil::FileSizeLimit(1 << 20));
#endif
    QTimer::singleShot(0, &app, [&] {
        if (mode == QLatin1String("switch") || mode == QLatin1String("rollback"))
            switcher.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
        else if (mode == QLatin1String("pack")) {
            switcher.installPack(2, QStringLiteral("Beta"), packPath(), kPackRemove, packNote(), game);
            // The pack's application is the first operation, handed over by the call above: to be
            // killed at its end, this thread must not take up the switcher's answer first (it
            // removes the pack and closes the journal in a moment).
            if (event == QLatin1String("finished") && killOp == 0)
                never.tryAcquire(1, 50000);
        } else if (mode == QLatin1String("removal")) {
            // The removal of the active build Alpha, confirmed, that activates Beta.
            QString error;
            if (!BuildTest::recordRemoval(switcher, 1, 2, QStringLiteral("Beta"), game, &error)) {
                fprintf(stderr, "child could not record the removal: %s\n", qPrintable(error));
                app.exit(6);
                return;
            }
            switcher.confirmRemoval();
            switcher.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game);
        } else
            switcher.resumeInterrupted(game);
    });
    QTimer::singleShot(60000, &app, [&] { app.exit(5); });
    return app.exec();
}

} // namespace

class TestBuildSwitcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Localization::instance()->load()); }
    void cleanup() { Platform::resetForcedBytesAvailable(); }

    void switchSavesClearsAndRestores()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        BuildSwitcher s;
        QSignalSpy progress(&s, &BuildSwitcher::progressChanged);
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(o.to, 2);
        QVERIFY(progress.size() > 3);
        QCOMPARE(s.stage(), BuildSwitcher::Idle);
        QCOMPARE(s.status(), QString());
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());

        const QJsonObject index = BuildStore::loadIndex();
        QCOMPARE(index.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(index.value(QStringLiteral("active")).toInt(), 2);
        QVERIFY(!index.contains(QStringLiteral("from")) && !index.contains(QStringLiteral("to")));
        const QJsonObject record = index.value(QStringLiteral("builds")).toObject().value(QStringLiteral("1")).toObject();
        QCOMPARE(record.value(QStringLiteral("archive")).toString(), QFileInfo(s.archivePathFor(1)).fileName());
        QCOMPARE(record.value(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
        QVERIFY(QDateTime::fromString(record.value(QStringLiteral("savedAt")).toString(), Qt::ISODate).isValid());
        QVERIFY(record.value(QStringLiteral("savedAt")).toString().endsWith(QLatin1Char('Z')));
        QVERIFY(tempArchives().isEmpty());

        // And back: the second save of build 2 replaces its archive.
        const Outcome back = waitFor(s, [&] { s.switchBuild(2, QStringLiteral("Beta"), 1, QStringLiteral("Alpha"), game); });
        QVERIFY2(back.ok, qPrintable(back.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(2)), treeB());
        QCOMPARE(QDir(Paths::buildDir(2)).entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden).size(), 1);
    }

    void switchVariants_data()
    {
        QTest::addColumn<int>("fromId");
        QTest::addColumn<int>("toId");
        QTest::addColumn<QString>("expected"); // the tree the game directory then holds
        QTest::newRow("no source: the live files are discarded") << -1 << 2 << QStringLiteral("B");
        QTest::newRow("target without an archive") << 1 << 3 << QStringLiteral("empty");
        QTest::newRow("target equals source") << 1 << 1 << QStringLiteral("A");
    }
    void switchVariants()
    {
        QFETCH(int, fromId);
        QFETCH(int, toId);
        QFETCH(QString, expected);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        BuildSwitcher s;
        const Outcome o = waitFor(s, [&] {
            s.switchBuild(fromId, fromId < 0 ? QString() : QStringLiteral("Alpha"), toId, QStringLiteral("Target"), game);
        });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(o.to, toId);
        const Tree want = expected == QLatin1String("A") ? treeA() : expected == QLatin1String("B") ? treeB() : Tree();
        QCOMPARE(TreeUtil::snapshot(game, kShared), want);
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), toId);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(s.archivePathFor(1).isEmpty(), fromId < 0);
    }

    void busyRefusalsComeAtOnce()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(writeZip(packPath(), packItems()));
        BuildSwitcher s;
        QSignalSpy failed(&s, &BuildSwitcher::failed);
        QSignalSpy finished(&s, &BuildSwitcher::finished);
        s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
        QVERIFY(s.isBusy());
        s.switchBuild(1, QStringLiteral("Alpha"), 3, QStringLiteral("Gamma"), game);
        s.installPack(2, QStringLiteral("Beta"), packPath(), {}, packNote(), game);
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(0), QVariantList({3, Localization::tr("common.error.switchInProgress"), true}));
        QCOMPARE(failed.at(1), QVariantList({2, Localization::tr("switch.error.busy"), true}));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
    }

    // The game directory is walked for its size on the worker, not inside the call: a large
    // folder takes long to walk. The refusal for lack of room comes later, as a signal, and
    // nothing was written.
    void gameDirIsMeasuredOnTheWorker()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QStorageInfo volume(Paths::buildsDir());
        if (!volume.isValid())
            QSKIP("no volume information here");
        // A sparse file as large as the free space: the save would not fit.
        QFile big(game + QStringLiteral("/saves/world.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(volume.bytesAvailable()));
        big.close();
        const QStringList before = BuildArchiveWorker::listEntries(game, kShared);
        BuildSwitcher s;
        QSignalSpy failed(&s, &BuildSwitcher::failed);
        s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
        QCOMPARE(failed.size(), 0);
        QVERIFY(s.isBusy());
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(0).toInt(), 2);
        QVERIFY2(failed.at(0).at(1).toString().startsWith(textStem("switch.error.notEnoughSpace")),
                 qPrintable(failed.at(0).at(1).toString()));
        QCOMPARE(failed.at(0).at(2).toBool(), true);
        QVERIFY(!s.isBusy());
        QCOMPARE(BuildArchiveWorker::listEntries(game, kShared), before);
        QVERIFY(journalState() != QStringLiteral("switching"));
    }

    // The target's archive is refused before anything changes, and the switcher says why: an
    // archive that is unusable (trying again cannot help), or a game volume without room for what
    // an intact archive holds (freeing space helps). Journalled with the removal of the active
    // build, the cause stays in the journal for a later start.
    void refusedArchiveSaysWhy_data()
    {
        QTest::addColumn<bool>("noRoom");
        QTest::addColumn<bool>("journalled");
        QTest::newRow("damaged archive") << false << false;
        QTest::newRow("no room") << true << false;
        QTest::newRow("damaged archive, removal journalled") << false << true;
        QTest::newRow("no room, removal journalled") << true << true;
    }
    void refusedArchiveSaysWhy()
    {
        QFETCH(bool, noRoom);
        QFETCH(bool, journalled);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        // Beta larger than what the clear of Alpha's files gives back.
        Tree beta = treeB();
        beta.insert(QStringLiteral("saves/World B/big.bin"), QByteArray(200000, 'x'));
        QVERIFY(QFile::remove(BuildStore::archivePathFor(2)));
        QVERIFY(storeArchive(2, QStringLiteral("Beta"), beta));
        const QString archive = BuildStore::archivePathFor(2);
        qint64 declared = 0;
        for (const QByteArray &bytes : beta)
            declared += bytes.size();
        if (noRoom)
            Platform::forceBytesAvailable(game, 1000);
        else
            QVERIFY(writeFile(archive, "damaged"));
        const QByteArray archiveBytes = readFile(archive);
        BuildSwitcher s;
        QString error;
        if (journalled)
            QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
        const Outcome o = waitFor(s, [&] {
            s.switchBuild(journalled ? -1 : 1, journalled ? QString() : QStringLiteral("Alpha"), 2,
                          QStringLiteral("Beta"), game);
        });
        QVERIFY(o.done && !o.ok);
        QVERIFY(o.intact);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
        QCOMPARE(readFile(archive), archiveBytes);
        if (noRoom) {
            QVERIFY2(o.message.startsWith(textStem("switch.error.notEnoughSpaceToExtract")), qPrintable(o.message));
            QCOMPARE(s.failedArchive(), QString());
            QCOMPARE(s.failedNoRoomBytes(), declared);
        } else {
            QCOMPARE(s.failedArchive(), archive);
            QCOMPARE(s.failedNoRoomBytes(), qint64(0));
        }
        const BuildSwitcher::RecordedFailure recorded = BuildSwitcher().recordedFailure();
        QCOMPARE(recorded.toId, journalled ? 2 : -1);
        QCOMPARE(recorded.unusableArchive, journalled && !noRoom ? archive : QString());
        QCOMPARE(recorded.noRoomBytes, journalled && noRoom ? declared : qint64(0));
    }

    void packIsApplied()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpPack(game));
        BuildSwitcher s;
        const Outcome o = waitFor(s, [&] {
            s.installPack(2, QStringLiteral("Beta"), packPath(), kPackRemove,
                          PackNote{QStringLiteral("season-7"), 3, QStringLiteral("cafe")}.toJson(), game);
        });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeAfterPack());
        QCOMPARE(s.lastNote(), packNote());
        QStringList written;
        for (const auto &item : packItems())
            written.append(item.first);
        QCOMPARE(s.packEntries(), written);
        QVERIFY(!QFileInfo::exists(packPath()));
        const QJsonObject index = BuildStore::loadIndex();
        QCOMPARE(index.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(index.value(QStringLiteral("active")).toInt(), 2);
        for (const char *key : {"to", "pack", "packName", "packRemove", "packNote"})
            QVERIFY2(!index.contains(QLatin1String(key)), key);

        // A later switch forgets the last note and entries.
        const Outcome sw = waitFor(s, [&] { s.switchBuild(2, QStringLiteral("Beta"), 1, QStringLiteral("Alpha"), game); });
        QVERIFY(sw.ok);
        QVERIFY(s.lastNote().isEmpty() && s.packEntries().isEmpty());
    }

    void packFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("intact");
        QTest::addColumn<QString>("stateAfter");
        QTest::newRow("pack missing") << QStringLiteral("missing") << true << QString();
        // A pack that fails once begun leaves the folder to its build: the journal closes on it.
        QTest::newRow("pack fails validation") << QStringLiteral("hostile") << true << QStringLiteral("idle");
        QTest::newRow("index cannot be written") << QStringLiteral("index") << true << QString();
#if defined(Q_OS_LINUX)
        QTest::newRow("disk full while extracting") << QStringLiteral("full") << false << QStringLiteral("idle");
#endif
    }
    void packFailures()
    {
        QFETCH(QString, fault);
        QFETCH(bool, intact);
        QFETCH(QString, stateAfter);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpPack(game));
        if (fault == QLatin1String("missing"))
            QVERIFY(QFile::remove(packPath()));
        if (fault == QLatin1String("hostile"))
            QVERIFY(writeZip(packPath(), {{QStringLiteral("mods/ok.jar"), "ok"}, {QStringLiteral("versions/x/x.json"), "bad"}}));
        if (fault == QLatin1String("full"))
            QVERIFY(writeZip(packPath(), {{QStringLiteral("mods/a.jar"), "a"}, {QStringLiteral("mods/big.jar"), QByteArray(3 << 20, 'x')}}));
        if (fault == QLatin1String("index")) {
            QVERIFY(QFile::remove(BuildStore::indexPath()));
            QVERIFY(QDir().mkpath(BuildStore::indexPath() + QStringLiteral("/blocked")));
        }
        const Tree before = TreeUtil::snapshot(game);
        Outcome o;
        {
            BuildSwitcher s;
#if defined(Q_OS_LINUX)
            std::unique_ptr<TreeUtil::FileSizeLimit> limit;
            if (fault == QLatin1String("full"))
                limit.reset(new TreeUtil::FileSizeLimit(1 << 20));
#endif
            o = waitFor(s, [&] { s.installPack(2, QStringLiteral("Beta"), packPath(), kPackRemove, packNote(), game); });
        }
        QVERIFY(o.done && !o.ok);
        QCOMPARE(o.intact, intact);
        if (intact)
            QCOMPARE(TreeUtil::snapshot(game), before);
        if (fault != QLatin1String("index"))
            QCOMPARE(journalState(), stateAfter);

        if (stateAfter == QLatin1String("idle")) {
            // The folder is the build's own, as the pack left it: the next start resumes nothing,
            // and the pack that failed is gone.
            QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
            QVERIFY(!BuildStore::loadIndex().contains(QStringLiteral("pack")));
            QVERIFY(QTest::qWaitFor([] { return !QFileInfo::exists(packPath()); }, 5000));
            BuildSwitcher next;
            QCOMPARE(next.interruptedOperationText(), QString());
        }
    }

    void journalPackNameMustBeAPackFile()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(TreeUtil::make(game, treeB()));
        // A journal whose pack entry points at another file of the store is never applied.
        QVERIFY(storeArchive(2, QStringLiteral("Beta"), treeA()));
        const QString archiveName = QFileInfo(BuildStore::archivePathFor(2)).fileName();
        QVERIFY(BuildStore::saveIndex({{QStringLiteral("state"), QStringLiteral("applying")}, {QStringLiteral("to"), 2},
                                       {QStringLiteral("pack"), archiveName}, {QStringLiteral("packName"), QStringLiteral("Beta")}}));
        BuildSwitcher s;
        s.resumeInterrupted(game);
        QCOMPARE(s.stage(), BuildSwitcher::Idle);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(TreeUtil::snapshot(game), treeB());
        QVERIFY(QFileInfo::exists(BuildStore::archivePathFor(2)));
    }

    void interruptedTexts_data()
    {
        QTest::addColumn<QJsonObject>("index");
        QTest::addColumn<QString>("expected");
        const QJsonObject builds{{QStringLiteral("2"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Beta")}}}};
        QTest::newRow("idle") << QJsonObject{{QStringLiteral("state"), QStringLiteral("idle")}, {QStringLiteral("to"), 2}}
                              << QString();
        QTest::newRow("no index") << QJsonObject() << QString();
        QTest::newRow("switching, named target")
            << QJsonObject{{QStringLiteral("state"), QStringLiteral("switching")}, {QStringLiteral("to"), 2},
                           {QStringLiteral("builds"), builds}}
            << Localization::tr("switch.status.switchInterrupted")
                   .arg(Localization::tr("switch.status.targetSuffix").arg(QStringLiteral("Beta")));
        QTest::newRow("switching, unknown target")
            << QJsonObject{{QStringLiteral("state"), QStringLiteral("switching")}, {QStringLiteral("to"), 5}}
            << Localization::tr("switch.status.switchInterrupted").arg(QString());
        // Only a pack still on disk is rolled forward; the text says which.
        QTest::newRow("applying without a name or pack")
            << QJsonObject{{QStringLiteral("state"), QStringLiteral("applying")}, {QStringLiteral("to"), 2}}
            << Localization::tr("switch.status.applyNotResumable").arg(QString());
        QTest::newRow("applying, pack on disk")
            << QJsonObject{{QStringLiteral("state"), QStringLiteral("applying")}, {QStringLiteral("to"), 2},
                           {QStringLiteral("pack"), QStringLiteral(".pack-r1.zip")}}
            << Localization::tr("switch.status.applyInterrupted").arg(QString());
        // The removal of the active build, confirmed, is completed by the start: it says so.
        QTest::newRow("removal")
            << QJsonObject{{QStringLiteral("state"), QStringLiteral("switching")}, {QStringLiteral("to"), 2},
                           {QStringLiteral("builds"), builds}, {QStringLiteral("dropping"), 1}}
            << Localization::tr("switch.status.removalInterrupted")
                   .arg(Localization::tr("switch.status.targetSuffix").arg(QStringLiteral("Beta")));
        QTest::newRow("switching that failed before")
            << QJsonObject{{QStringLiteral("state"), QStringLiteral("switching")}, {QStringLiteral("to"), 2},
                           {QStringLiteral("builds"), builds}, {QStringLiteral("failed"), true}}
            << Localization::tr("switch.status.switchFailedBefore")
                   .arg(Localization::tr("switch.status.targetSuffix").arg(QStringLiteral("Beta")));
    }
    void interruptedTexts()
    {
        QFETCH(QJsonObject, index);
        QFETCH(QString, expected);
        TestHome home;
        if (!index.isEmpty())
            QVERIFY(BuildStore::saveIndex(index));
        if (index.contains(QStringLiteral("pack")))
            QVERIFY(writeFile(Paths::buildDir(2) + QStringLiteral("/.pack-r1.zip"), "zip"));
        BuildSwitcher s;
        QCOMPARE(s.interruptedOperationText(), expected);
    }

    void journalWriteFailureStopsBeforeClear()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(QFile::remove(BuildStore::indexPath()));
        QVERIFY(QDir().mkpath(BuildStore::indexPath() + QStringLiteral("/blocked")));
        const Tree before = TreeUtil::snapshot(game);
        for (const int from : {1, -1}) {
            BuildSwitcher s;
            const Outcome o = waitFor(s, [&] {
                s.switchBuild(from, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
            });
            QVERIFY(o.done && !o.ok);
            QVERIFY(o.intact);
            QVERIFY2(o.message.contains(QStringLiteral("index.json")), qPrintable(o.message));
            QCOMPARE(TreeUtil::snapshot(game), before);
            QVERIFY(tempArchives().isEmpty());
        }
    }

    void failedFinalJournalWriteNeverClearsAgain()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QByteArray journal;
        {
            BuildSwitcher s;
            // When the restore (the third worker operation: archive, clear, restore) has ended,
            // the index becomes unwritable (and unreadable).
            QAtomicInt operations{0};
            connect(s.archiveWorker(), &BuildArchiveWorker::finished, this, [&](bool) {
                if (operations.fetchAndAddOrdered(1) == 2) {
                    journal = readFile(BuildStore::indexPath());
                    QFile::remove(BuildStore::indexPath());
                    QDir().mkpath(BuildStore::indexPath() + QStringLiteral("/blocked"));
                }
            }, Qt::DirectConnection);
            const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
            QVERIFY2(o.ok, qPrintable(o.message)); // the files are in place: the switch happened
        }
        QVERIFY(journal.contains("switching"));
        QVERIFY(QDir(BuildStore::indexPath()).removeRecursively());
        QVERIFY(writeFile(BuildStore::indexPath(), journal));
        // The player uses build 2 before the launcher starts again.
        QVERIFY(TreeUtil::put(game, QStringLiteral("saves/World B/new-progress.dat"), "played"));

        BuildSwitcher next;
        QCOMPARE(next.interruptedOperationText(), QString());
        next.resumeInterrupted(game);
        QCOMPARE(next.stage(), BuildSwitcher::Idle);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
        Tree expected = treeB();
        expected.insert(QStringLiteral("saves/World B/new-progress.dat"), "played");
        QCOMPARE(TreeUtil::snapshot(game, kShared), expected);
    }

    void partialDirectoryIsNeverSavedOverAGoodArchive()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(storeArchive(1, QStringLiteral("Alpha"), treeA()));
        // A switch to build 2 stopped half-way (a journal without its end): the game directory
        // holds a mix that belongs to no build.
        QVERIFY(QDir(game).removeRecursively());
        QVERIFY(TreeUtil::make(game, treeShared()));
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("options.txt"), "B options"}}));
        QJsonObject index = BuildStore::loadIndex();
        index.insert(QStringLiteral("state"), QStringLiteral("switching"));
        index.insert(QStringLiteral("from"), 1);
        index.insert(QStringLiteral("to"), 2);
        QVERIFY(BuildStore::saveIndex(index));
        BuildSwitcher s;
        QVERIFY(!s.interruptedOperationText().isEmpty());
        QVERIFY(!s.removeBuild(2)); // the unfinished switch still needs it

        // The launcher still takes build 1 as active; switching again must not save the partial
        // directory as build 1.
        const Outcome again = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 3, QStringLiteral("Gamma"), game); });
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QCOMPARE(TreeUtil::snapshot(game, kShared), Tree());
        QCOMPARE(journalState(), QStringLiteral("idle"));
    }

#if defined(Q_OS_LINUX)
    void fullDiskLosesNothing_data()
    {
        QTest::addColumn<bool>("duringSave");
        QTest::addColumn<bool>("volumeFull"); // the restore's write fails because the volume is full
        QTest::newRow("while saving") << true << false;
        QTest::newRow("while restoring") << false << false;
        QTest::newRow("while restoring, the volume full") << false << true;
    }
    void fullDiskLosesNothing()
    {
        QFETCH(bool, duringSave);
        QFETCH(bool, volumeFull);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        // One file too big for the "disk": in the live build, or in the stored one.
        const QByteArray noise = incompressible(2 << 20);
        Tree a = treeA(), b = treeB();
        if (duringSave) {
            a.insert(QStringLiteral("saves/big.png"), noise);
            QVERIFY(TreeUtil::put(game, QStringLiteral("saves/big.png"), noise));
        } else {
            b.insert(QStringLiteral("saves/big.png"), noise);
            QVERIFY(storeArchive(2, QStringLiteral("Beta"), b));
        }
        Outcome o;
        QString failedArchive;
        qint64 failedNoRoom = -1;
        {
            BuildSwitcher s;
            TreeUtil::FileSizeLimit limit(1 << 20);
            // The check before the clear found room; the volume is full once the restore writes.
            if (volumeFull) {
                connect(&s, &BuildSwitcher::progressChanged, &s, [&] {
                    if (s.stage() == BuildSwitcher::Restoring)
                        Platform::forceBytesAvailable(game, 1000);
                });
            }
            o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
            failedArchive = s.failedArchive();
            failedNoRoom = s.failedNoRoomBytes();
        }
        QVERIFY(o.done && !o.ok);
        // The archive that could not be written out is intact: never called unusable. When the
        // volume is what was full, the failure says how much room a retry needs: the save of the
        // build put back (with its margin) before the archive's own bytes.
        QCOMPARE(failedArchive, QString());
        qint64 bBytes = 0;
        for (const QByteArray &bytes : b)
            bBytes += bytes.size();
        const qint64 retry = qMax(bBytes, BuildStore::roomForArchiveOf(BuildStore::directorySize(game, kShared)));
        QCOMPARE(failedNoRoom, volumeFull ? retry : qint64(0));
        // Either way the game directory is build 1 again: nothing was cleared while saving, and
        // a restore that meets a full disk puts the build just saved back.
        QVERIFY(o.intact);
        QVERIFY(tempArchives().isEmpty());
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(2)), b);
        QCOMPARE(TreeUtil::snapshot(game, kShared), a);
        QCOMPARE(sharedPart(game), treeShared());
        if (duringSave) {
            QCOMPARE(journalState(), QString());
            return;
        }
        const QString rolledBack = textStem("switch.error.rolledBack");
        QVERIFY2(o.message.startsWith(rolledBack) && o.message.contains(QStringLiteral("Alpha")), qPrintable(o.message));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)), a);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
        BuildSwitcher next;
        QCOMPARE(next.interruptedOperationText(), QString());
    }
#endif

#if defined(Q_OS_LINUX)
    // Build 2's restore meets a full disk part-way. A world copied in while it runs is kept
    // before the rollback clears (and told), never cleared unsaved. When the index refuses the
    // rollback's journal, the rollback does not run: the folder stays as it is and counts as no
    // build's; a world put in then, and a restart, resume the switch, which keeps that world.
    // Every deletion carries a proof that holds.
    void failedRestoreKeepsEveryFile_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("volumeFull"); // no room, or an I/O error of the write itself
        QTest::newRow("a world written during the restore, no room") << "write" << true;
        QTest::newRow("a world written during the restore, an I/O error") << "write" << false;
        QTest::newRow("the rollback's journal refused, a world put in, a restart") << "refused" << false;
    }
    void failedRestoreKeepsEveryFile()
    {
        QFETCH(QString, event);
        QFETCH(bool, volumeFull);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QByteArray noise = incompressible(2 << 20);
        Tree b = treeB();
        b.insert(QStringLiteral("saves/big.png"), noise);
        QVERIFY(storeArchive(2, QStringLiteral("Beta"), b));
        const QString world = QStringLiteral("saves/Copied in/level.dat");
        const QByteArray content = "copied in";
        DeletionLog log(game);
        Outcome o;
        QStringList kept;
        int recordedTo = -1;
        {
            BuildSwitcher s;
            TreeUtil::FileSizeLimit limit(1 << 20);
            bool done = false;
            connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int units, int, const QString &) {
                if (s.stage() != BuildSwitcher::Restoring || units < 1 || done)
                    return;
                done = true;
                if (volumeFull)
                    Platform::forceBytesAvailable(game, 1000);
                if (event == QLatin1String("write"))
                    TreeUtil::put(game, world, content);
                else
                    WriteFaults::failWrite(QStringLiteral("index.json"), 1, 1000); // from the restore on
            }, Qt::DirectConnection);
            o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
            kept = s.keptArchives();
            recordedTo = s.recordedFailure().toId;
            QVERIFY(done);
        }
        WriteFaults::clear();
        Platform::resetForcedBytesAvailable();
        QVERIFY(o.done && !o.ok);
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)), treeA());
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(2)), b);
        QCOMPARE(log.falsities(), QStringList());
        if (event == QLatin1String("write")) {
            // Kept first, then build 1 put back, and the kept archive named.
            QVERIFY2(o.message.startsWith(textStem("switch.error.rolledBack")), qPrintable(o.message));
            QVERIFY(o.intact);
            QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
            QCOMPARE(kept.size(), 1);
            QCOMPARE(TreeUtil::archiveTree(kept.first()).value(world), content);
            QCOMPARE(journalState(), QStringLiteral("idle"));
            QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
            return;
        }
        // No rollback without its journal: the switch failed with the folder as it was, held as
        // failed in this session; the file still names the unfinished switch to 2.
        QVERIFY2(!o.message.startsWith(textStem("switch.error.rolledBack")), qPrintable(o.message));
        QVERIFY(!o.intact);
        QCOMPARE(recordedTo, 2);
        QFile file(BuildStore::indexPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject onDisk = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(onDisk.value(QStringLiteral("state")).toString(), QStringLiteral("switching"));
        QCOMPARE(onDisk.value(QStringLiteral("to")).toInt(), 2);
        QVERIFY(!onDisk.contains(QStringLiteral("failed")));
        QVERIFY(TreeUtil::put(game, world, content));

        BuildSwitcher next; // a restart: the disk takes writes again
        QVERIFY(!next.interruptedOperationText().isEmpty());
        const Outcome resumed = waitFor(next, [&] { next.resumeInterrupted(game); });
        QVERIFY2(resumed.ok, qPrintable(resumed.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), b);
        QCOMPARE(next.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(next.keptArchives().first()).value(world), content);
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

    // A switch whose resume could not start at start (the index refused its journal) is marked
    // failed, and the next switch in the same session keeps the world written during the
    // interrupted save and one put in since; it never clears the folder whole.
    void resumeThatCouldNotStartKeepsTheWorld()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(storeArchive(1, QStringLiteral("Alpha"), treeA()));
        QJsonObject index = BuildStore::loadIndex();
        QJsonObject builds = index.value(QStringLiteral("builds")).toObject();
        builds.insert(QStringLiteral("1"), QJsonObject{{QStringLiteral("archive"), QFileInfo(BuildStore::archivePathFor(1)).fileName()},
                                                       {QStringLiteral("name"), QStringLiteral("Alpha")}});
        index.insert(QStringLiteral("builds"), builds);
        index.insert(QStringLiteral("state"), QStringLiteral("switching"));
        index.insert(QStringLiteral("from"), 1);
        index.insert(QStringLiteral("to"), 2);
        QVERIFY(putOpenJournal(index, game));
        QVERIFY(QFile::remove(game + QStringLiteral("/mods/alpha.jar")));
        QVERIFY(TreeUtil::put(game, QStringLiteral("saves/During/level.dat"), "written during the save"));

        DeletionLog log(game);
        BuildSwitcher s;
        WriteFaults::failWrite(QStringLiteral("index.json"), 1);
        const Outcome refused = waitFor(s, [&] { s.resumeInterrupted(game); });
        WriteFaults::clear();
        QVERIFY(refused.done && !refused.ok);
        QCOMPARE(s.recordedFailure().toId, 2); // told as failed, not left to look resumable
        QVERIFY(TreeUtil::put(game, QStringLiteral("saves/Since/level.dat"), "put in since"));

        const Outcome o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(s.keptArchives().size(), 1);
        const Tree keptTree = TreeUtil::archiveTree(s.keptArchives().first());
        QCOMPARE(keptTree.value(QStringLiteral("saves/During/level.dat")), QByteArray("written during the save"));
        QCOMPARE(keptTree.value(QStringLiteral("saves/Since/level.dat")), QByteArray("put in since"));
        QCOMPARE(log.falsities(), QStringList());
        QVERIFY(!log.items().isEmpty());
    }

    // The retry of a failed switch whose folder is held by a kept id that already has an archive:
    // the folder is not saved over that archive, and what the user put in since is kept in an
    // archive of its own (and named), not cleared as if the old one held it.
    void retryUnderAKeptHolderKeepsNewFiles()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const int keptId = 7;
        const Tree old{{QStringLiteral("saves/Old/level.dat"), "kept before"}};
        QVERIFY(BuildStore::reserveKeptId(keptId));
        QVERIFY(storeArchive(keptId, Localization::tr("build.title.keptFiles"), old));
        const QString keptArchive = BuildStore::archivePathFor(keptId);
        // The failed switch to 2, its journal unfinished; the folder holds the old kept files and
        // a world put in since.
        QDir(game + QStringLiteral("/saves")).removeRecursively();
        for (const QString &name : treeA().keys())
            QFile::remove(game + QLatin1Char('/') + name);
        QVERIFY(TreeUtil::make(game, old));
        QVERIFY(TreeUtil::put(game, QStringLiteral("saves/New/level.dat"), "put in since"));
        QJsonObject index = BuildStore::loadIndex();
        index.insert(QStringLiteral("state"), QStringLiteral("switching"));
        index.insert(QStringLiteral("to"), 2);
        index.insert(QStringLiteral("failed"), true);
        index.insert(QStringLiteral("active"), keptId);
        QVERIFY(putOpenJournal(index, game));

        DeletionLog log(game);
        BuildSwitcher s;
        const Outcome o = waitFor(s, [&] {
            s.switchBuild(keptId, Localization::tr("build.title.keptFiles"), 2, QStringLiteral("Beta"), game);
        });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(TreeUtil::archiveTree(keptArchive), old);
        QCOMPARE(s.keptArchives().size(), 1);
        QVERIFY(s.keptArchives().first() != keptArchive);
        QCOMPARE(TreeUtil::archiveTree(s.keptArchives().first()),
                 Tree({{QStringLiteral("saves/New/level.dat"), "put in since"}}));
        QCOMPARE(log.falsities(), QStringList());
    }

    // The index refuses one of the two writes that keep files written during the save, after the
    // clear: the reservation of the kept id, or the record of its holder. The saved build is put
    // back (its archive is fresh), the written files kept first and named, instead of a failure
    // with the folder cleared.
    void refusedLeftoverHolderRollsBack_data()
    {
        QTest::addColumn<int>("refusedWrite");
        QTest::newRow("the kept id's reservation refused") << 1;
        QTest::newRow("the holder's record refused") << 2;
    }
    void refusedLeftoverHolderRollsBack()
    {
        QFETCH(int, refusedWrite);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString written = QStringLiteral("saves/Copied in/level.dat");
        DeletionLog log(game);
        BuildSwitcher s;
        bool armed = false;
        connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int, const QString &) {
            if (s.stage() == BuildSwitcher::Saving && done == 1 && !QFileInfo::exists(game + QLatin1Char('/') + written))
                TreeUtil::put(game, written, "written during the save");
        }, Qt::DirectConnection);
        connect(&s, &BuildSwitcher::progressChanged, this, [&] {
            // The clear after the save: the kept id's reservation, then the holder's record.
            if (s.stage() == BuildSwitcher::Clearing && !armed) {
                armed = true;
                WriteFaults::failWrite(QStringLiteral("index.json"), refusedWrite);
            }
        });
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        WriteFaults::clear();
        QVERIFY(armed);
        QVERIFY(o.done && !o.ok);
        QVERIFY(o.intact);
        QVERIFY2(o.message.startsWith(textStem("switch.error.rolledBack")), qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
        QCOMPARE(s.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(s.keptArchives().first()), Tree({{written, "written during the save"}}));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(log.falsities(), QStringList());
    }

    // The removal of the active build covers exactly what its record holds: the entries the
    // folder held when the user confirmed it, still the very same. A world that came in later is
    // kept as files of no build (and named) before the next build is restored, whatever the clocks
    // say, while the removed build's own files go. Its worlds beside the new one are kept with it:
    // the folder the world came into changed after the confirmation, so nothing below it can be
    // shown to have stood there then. Rows:
    // copied in, or moved in from elsewhere on the volume (its files keep their old times), while
    // the removal's switch checks the next build's archive, or while the launcher is stopped after
    // the confirmation (the next start resumes the removal); the launcher's clock runs ahead of
    // the volume's at the confirmation and is set back after it.
    void removalCoversOnlyFilesBeforeItsConfirmation_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<int>("clockAheadMs");
        QTest::newRow("copied in during the check, clock 3 s ahead") << false << false << 3000;
        QTest::newRow("copied in before the next start, clock a minute ahead") << true << false << 60000;
        QTest::newRow("moved in during the check, clock 3 s ahead") << false << true << 3000;
        QTest::newRow("moved in before the next start, clock a minute ahead") << true << true << 60000;
        QTest::newRow("copied in during the check, clocks agree") << false << false << 0;
    }
    void removalCoversOnlyFilesBeforeItsConfirmation()
    {
        QFETCH(bool, restart);
        QFETCH(bool, moved);
        QFETCH(int, clockAheadMs);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString name = moved ? QStringLiteral("Moved in") : QStringLiteral("Copied in");
        const QString world = QStringLiteral("saves/") + name + QStringLiteral("/level.dat");
        const QString region = QStringLiteral("saves/") + name + QStringLiteral("/region/r.0.0.mca");
        const QByteArray content = moved ? "made elsewhere before the confirmation" : "copied in after the confirmation";
        // Made on the same volume outside the game folder, before the confirmation.
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        if (moved)
            QVERIFY(TreeUtil::put(elsewhere, QStringLiteral("level.dat"), content)
                    && TreeUtil::put(elsewhere, QStringLiteral("region/r.0.0.mca"), content));
        QVERIFY(BuildTest::waitSettled(game)); // by the clocks alone, Alpha's files clearly older than the confirmation
        const auto bringIn = [&] {
            if (moved)
                return QDir().rename(elsewhere, game + QStringLiteral("/saves/") + name);
            return TreeUtil::put(game, world, content) && TreeUtil::put(game, region, content);
        };
        DeletionLog log(game);
        QString error;
        Outcome o;
        QStringList kept;
        {
            BuildSwitcher s;
            {
                const qint64 before = QDateTime::currentMSecsSinceEpoch();
                ClockShift ahead(clockAheadMs);
                QVERIFY(QDateTime::currentMSecsSinceEpoch() >= before + clockAheadMs);
                QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
                s.confirmRemoval();
            }
            if (!restart) {
                bool brought = false;
                connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int, int, const QString &) {
                    if (s.stage() == BuildSwitcher::Verifying && !brought) {
                        brought = true;
                        QVERIFY(bringIn());
                    }
                }, Qt::DirectConnection);
                o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
                QVERIFY(brought);
                kept = s.keptArchives();
            }
        }
        if (restart) {
            // Stopped before the clear; the world comes in, then the launcher starts.
            QVERIFY(bringIn());
            BuildSwitcher next;
            QVERIFY(!next.interruptedOperationText().isEmpty());
            o = waitFor(next, [&] { next.resumeInterrupted(game); });
            kept = next.keptArchives();
        }
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        // The world kept whole with Alpha's worlds beside it; every other file of Alpha gone under
        // the removal's proof.
        Tree keptTree{{world, content}, {region, content}};
        QStringList alpha;
        const Tree a = treeA();
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("saves/")))
                keptTree.insert(it.key(), it.value());
            else
                alpha.append(it.key());
        }
        QCOMPARE(kept.size(), 1);
        QCOMPARE(TreeUtil::archiveTree(kept.first()), keptTree);
        QCOMPARE(BuildSwitcher::keptFor(kept.first()), restart ? BuildSwitcher::KeptFor::LeftByStoppedRemoval
                                                               : BuildSwitcher::KeptFor::NotCoveredByRemoval);
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            if (item.proof == DeletionWatch::Proof::Removal)
                removed.append(item.path.mid(game.size() + 1));
        }
        removed.sort();
        alpha.sort();
        QVERIFY(!alpha.isEmpty());
        QCOMPARE(removed, alpha);
        QCOMPARE(log.falsities(), QStringList());
        QVERIFY(!QFileInfo::exists(RemovalRecord::path())); // gone with the journal's close
    }

    // The confirmation comes while the record the question started is still being walked (or,
    // without a question, while the walk the confirmation started is): the walk is held as it is
    // about to open saves/, the user confirms, and once the moment of the confirmation is read a
    // world is saved into saves/ and a world made long before (its files' times old) is moved in.
    // Both worlds came in after the confirmation: they are kept whole, and of Alpha only what the
    // removal covers goes (the rest kept whole with them); every file of Alpha outside saves/,
    // whose folders nothing came into, goes under the removal's proof.
    void removalLeavesOutWhatCameInAfterTheConfirmation_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("confirmed while the question's walk reaches saves") << true;
        QTest::newRow("no walk before the confirmation") << false;
    }
    void removalLeavesOutWhatCameInAfterTheConfirmation()
    {
        QFETCH(bool, prepared);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        QVERIFY(TreeUtil::put(elsewhere, QStringLiteral("level.dat"), "an old world")
                && TreeUtil::put(elsewhere, QStringLiteral("region/r.0.0.mca"), "an old region"));
        QVERIFY(BuildTest::waitSettled(game) && BuildTest::waitSettled(elsewhere));
        const Tree broughtIn{{QStringLiteral("saves/Old world/level.dat"), "an old world"},
                             {QStringLiteral("saves/Old world/region/r.0.0.mca"), "an old region"},
                             {QStringLiteral("saves/New world/level.dat"), "saved after the confirmation"}};
        const auto bringIn = [&] {
            return QDir().rename(elsewhere, game + QStringLiteral("/saves/Old world"))
                   && TreeUtil::put(game, QStringLiteral("saves/New world/level.dat"), "saved after the confirmation");
        };
        DeletionLog log(game);
        BuildSwitcher s;
        bool answered = false;
        bool recorded = false;
        QString error;
        connect(&s, &BuildSwitcher::removalRecorded, this, [&](bool ok, const QString &why) {
            answered = true;
            recorded = ok;
            error = why;
        });
        bool momentRead = false;
        connect(s.momentReader(), &MomentReader::read, this, [&] { momentRead = true; });
        {
            FolderOpenHold hold("saves");
            if (prepared) {
                s.prepareRemoval(1, game);
                QVERIFY(hold.reached(60000));
                QVERIFY(!s.isBusy()); // the question's walk shows nothing at work
            }
            QVERIFY(s.recordRemoval(1, 2, QStringLiteral("Beta"), game, &error));
            QVERIFY(hold.reached(60000));
            QVERIFY(QTest::qWaitFor([&] { return momentRead; }, 60000));
            QVERIFY(bringIn());
            hold.release();
            QVERIFY(QTest::qWaitFor([&] { return answered; }, 60000));
        }
        QVERIFY2(recorded, qPrintable(error));
        s.confirmRemoval();
        const Outcome o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        const QStringList kept = s.keptArchives();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(BuildSwitcher::keptFor(kept.first()), BuildSwitcher::KeptFor::NotCoveredByRemoval);
        const Tree held = TreeUtil::archiveTree(kept.first());
        for (auto it = broughtIn.cbegin(); it != broughtIn.cend(); ++it)
            QCOMPARE(held.value(it.key()), it.value());
        // Of Alpha, each file went under the removal's proof or is kept whole; nothing else went
        // but what the kept archive holds.
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            const QString rel = item.path.mid(game.size() + 1);
            if (item.proof == DeletionWatch::Proof::Removal)
                removed.append(rel);
            else
                QVERIFY2(kept.contains(item.archive) && held.contains(rel), qPrintable(rel));
        }
        const Tree alpha = treeA();
        for (const QString &rel : std::as_const(removed))
            QVERIFY2(alpha.contains(rel), qPrintable(rel));
        for (auto it = alpha.cbegin(); it != alpha.cend(); ++it) {
            QVERIFY2(removed.contains(it.key()) != held.contains(it.key()), qPrintable(it.key()));
            if (held.contains(it.key()))
                QCOMPARE(held.value(it.key()), it.value());
        }
        QCOMPARE(held.size(), broughtIn.size() + alpha.size() - removed.size());
        for (auto it = alpha.cbegin(); it != alpha.cend(); ++it) {
            if (!it.key().startsWith(QLatin1String("saves/")))
                QVERIFY2(removed.contains(it.key()), qPrintable(it.key()));
        }
        QCOMPARE(log.falsities(), QStringList());
    }

    // A world another program puts into the folder while the removal's own switch clears it (into
    // a folder the clear has passed) or restores the next build: it came in after the user
    // confirmed the removal, and is kept whole for that reason, never as saved while a build was
    // being restored. Rows: the stage and the entry whose progress the save follows.
    void worldPutInDuringARemovalIsKeptForTheRemoval_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("at"); // "": the clear, once it is through its first folder
        QTest::newRow("while the removal clears") << int(BuildSwitcher::Clearing) << QString();
        QTest::newRow("while the next build is restored") << int(BuildSwitcher::Restoring) << QStringLiteral("mods/beta-1.jar");
    }
    void worldPutInDuringARemovalIsKeptForTheRemoval()
    {
        QFETCH(int, stage);
        QFETCH(QString, at);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(BuildTest::waitSettled(game));
        DeletionLog log(game);
        BuildSwitcher s;
        QString error;
        QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
        s.confirmRemoval();
        Tree world;
        QString firstFolder;
        connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int, const QString &path) {
            if (!world.isEmpty() || done < 1 || s.stage() != BuildSwitcher::SwitchStage(stage))
                return;
            QString into = QStringLiteral("saves/Put in");
            if (stage == BuildSwitcher::Restoring && path != at)
                return;
            if (stage == BuildSwitcher::Clearing) {
                // Depth first: once the clear deletes in another top folder, it is through the first.
                const QString top = path.section(QLatin1Char('/'), 0, 0);
                if (firstFolder.isEmpty() && path.contains(QLatin1Char('/')))
                    firstFolder = top;
                if (firstFolder.isEmpty() || top == firstFolder)
                    return;
                into = firstFolder + QStringLiteral("/Put in");
            }
            const Tree made{{into + QStringLiteral("/level.dat"), "a world put in"},
                            {into + QStringLiteral("/region/r.0.0.mca"), "its region"}};
            if (TreeUtil::make(game, made))
                world = made;
        }, Qt::DirectConnection);
        const Outcome o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(!world.isEmpty());
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(s.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(s.keptArchives().first()), world);
        QCOMPARE(BuildSwitcher::keptFor(s.keptArchives().first()), BuildSwitcher::KeptFor::NotCoveredByRemoval);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(log.falsities(), QStringList());
    }

    // The user confirms the removal of the active build before the record of the folder is
    // through: the question's walk (or, without a question, the walk the confirmation starts) is
    // held as it is about to open saves/, or the confirmation comes at once. The switcher waits for
    // the walk, busy ("preparing", with the count of entries recorded so far), and the removal
    // then covers every file of Alpha: all of them go under its proof, nothing is kept as files of
    // no build, and Beta comes back.
    void clickBeforeTheRecordIsThroughRemovesTheWholeBuild_data()
    {
        QTest::addColumn<bool>("question");
        QTest::addColumn<bool>("held");
        QTest::newRow("the question's walk held") << true << true;
        QTest::newRow("the click's own walk held") << false << true;
        QTest::newRow("at once after the question") << true << false;
        QTest::newRow("at once, no question") << false << false;
    }
    void clickBeforeTheRecordIsThroughRemovesTheWholeBuild()
    {
        QFETCH(bool, question);
        QFETCH(bool, held);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(BuildTest::waitSettled(game));
        DeletionLog log(game);
        BuildSwitcher s;
        bool answered = false;
        bool recorded = false;
        QString error;
        connect(&s, &BuildSwitcher::removalRecorded, this, [&](bool ok, const QString &why) {
            answered = true;
            recorded = ok;
            error = why;
        });
        // What the switcher shows while the click waits: busy, no stage, preparing Beta, a count.
        const QString preparing = Localization::tr("switch.progress.preparing").arg(QStringLiteral("Beta"));
        int counted = 0;
        bool shownOtherwise = false;
        connect(&s, &BuildSwitcher::progressChanged, this, [&] {
            if (!s.isBusy() || s.stage() != BuildSwitcher::Idle)
                return;
            shownOtherwise = shownOtherwise || s.status() != preparing || s.done() != s.total();
            counted = qMax(counted, s.done());
        });
        {
            FolderOpenHold hold(held ? "saves" : "no folder has this name");
            if (question) {
                s.prepareRemoval(1, game);
                if (held)
                    QVERIFY(hold.reached(60000));
                QVERIFY(!s.isBusy());
            }
            QVERIFY(s.recordRemoval(1, 2, QStringLiteral("Beta"), game, &error));
            QVERIFY(s.isBusy());
            QCOMPARE(s.stage(), BuildSwitcher::Idle);
            QCOMPARE(s.status(), preparing);
            if (held) {
                QVERIFY(hold.reached(60000));
                QVERIFY(!answered); // the journal waits for the walk
            }
            hold.release();
            QVERIFY(QTest::qWaitFor([&] { return answered; }, 60000));
        }
        QVERIFY2(recorded, qPrintable(error));
        QVERIFY(!s.isBusy());
        QVERIFY(!shownOtherwise);
        // The click's own walk tells its count while the click waits for it.
        if (!question && !held)
            QVERIFY(counted >= 1);
        QVERIFY(counted <= treeA().size());
        s.confirmRemoval();
        const Outcome o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(s.keptArchives(), QStringList());
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            QCOMPARE(item.proof, DeletionWatch::Proof::Removal);
            removed.append(item.path.mid(game.size() + 1));
        }
        removed.sort();
        QStringList alpha = treeA().keys();
        alpha.sort();
        QCOMPARE(removed, alpha);
        QCOMPARE(log.falsities(), QStringList());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QVERIFY(!QFileInfo::exists(RemovalRecord::path()));
    }

    // The moment of the confirmation is read off the caller's thread (the window's), on a thread
    // of its own and not behind the worker: while that thread is held, the caller's loop goes on,
    // the worker takes other work, the switcher is busy, and nothing is journalled though the
    // record is through; once it goes on, the removal is journalled with its moment and mounts.
    void clickMomentIsReadOffTheCallersThread()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        BuildSwitcher s;
        QVERIFY(BuildTest::prepareRemoval(s, 1, game));
        bool answered = false;
        bool recorded = false;
        QString error;
        connect(&s, &BuildSwitcher::removalRecorded, this, [&](bool ok, const QString &why) {
            answered = true;
            recorded = ok;
            error = why;
        });
        // Let go however the test ends: the switcher waits for the thread when it goes.
        ThreadHold probe(s.momentReader());
        // The confirmation starts the reader's thread; the hold, queued first, runs before the read.
        QVERIFY(s.recordRemoval(1, 2, QStringLiteral("Beta"), game, &error));
        QVERIFY(probe.reached());
        bool workerTurn = false;
        QMetaObject::invokeMethod(const_cast<BuildArchiveWorker *>(s.archiveWorker()), [&, this] {
            QMetaObject::invokeMethod(this, [&] { workerTurn = true; }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return workerTurn; }, 60000));
        QVERIFY(s.isBusy());
        QVERIFY(!answered);
        QVERIFY(!BuildStore::loadIndex().contains(QStringLiteral("dropping")));
        probe.release();
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 60000));
        QVERIFY2(recorded, qPrintable(error));
        const QJsonObject index = BuildStore::loadIndex();
        QCOMPARE(index.value(QStringLiteral("dropping")).toInt(), 1);
        bool number = false;
        QVERIFY(index.value(QStringLiteral("removalBefore")).toString().toLongLong(&number) > 0 && number);
        QVERIFY(index.value(QStringLiteral("removalMounts")).isArray());
    }

    // The click comes while the question's walk waits behind other work on the worker, and
    // another program saves a world into saves/ right after it, which that walk then records; the
    // moment's read is held until well over a grain after the save. The journalled moment is
    // still the click's: the world did not stand in the folder then, so it is kept whole with the
    // folder it changed (saves/), in one archive named as not covered by the removal, while the
    // rest of Alpha goes.
    void removalKeepsAWorldSavedAfterTheClick()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files clearly older than the click
        const Tree saved{{QStringLiteral("saves/Later/level.dat"), "saved right after the click"},
                         {QStringLiteral("saves/Later/region/r.0.0.mca"), "its region"}};
        DeletionLog log(game);
        BuildSwitcher s;
        QString error;
        QVERIFY2(confirmWithTheMomentLate(s, game, [&] { return TreeUtil::make(game, saved); }, &error), qPrintable(error));
        s.confirmRemoval();
        const Outcome o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        expectRemovalKept(log, game, s.keptArchives(), QStringLiteral("saves/"), BuildSwitcher::KeptFor::NotCoveredByRemoval,
                          saved);
    }

    // A world moved out of the folder while the removal's question was open (its record had taken
    // the world in) and back right after the confirmation did not stand in the folder then: it is
    // kept whole, in one archive the user is told about, while the rest of Alpha goes. Rows: moved
    // back before the removal's switch, or while the launcher is stopped after the confirmation
    // (the next start resumes the removal).
    void removalKeepsAWorldMovedOutAndBack_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("back right after the confirmation") << false;
        QTest::newRow("back before the next start") << true;
    }
    void removalKeepsAWorldMovedOutAndBack()
    {
        QFETCH(bool, restart);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString world = game + QStringLiteral("/saves/Мир А");
        const QString away = home.path() + QStringLiteral("/away");
        DeletionLog log(game);
        auto s = std::make_unique<BuildSwitcher>();
        QVERIFY(BuildTest::prepareRemoval(*s, 1, game)); // the question: the world is recorded
        QVERIFY(QDir().rename(world, away));
        QString error;
        QVERIFY2(BuildTest::recordRemoval(*s, 1, 2, QStringLiteral("Beta"), game, &error, 60000, false),
                 qPrintable(error));
        QVERIFY(QDir().rename(away, world));
        s->confirmRemoval();
        QStringList kept;
        const Outcome o = finishConfirmedRemoval(std::move(s), restart, game, &kept);
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        expectRemovalKept(log, game, kept, QStringLiteral("saves/"),
                          restart ? BuildSwitcher::KeptFor::LeftByStoppedRemoval : BuildSwitcher::KeptFor::NotCoveredByRemoval);
    }

#if defined(Q_OS_UNIX)
    // A build whose files and folders are all dated three hours ahead (as unzip leaves a world
    // zipped in a time zone east of the user's), there since long before the question, goes whole
    // with its removal: its change times show it stood at the confirmation, and nothing is kept as
    // put in or changed after it. Rows: removed at once, or resumed at the next start after a stop
    // before the clear.
    void removalTakesABuildDatedAhead_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("removed at once") << false;
        QTest::newRow("resumed at the next start") << true;
    }
    void removalTakesABuildDatedAhead()
    {
        QFETCH(bool, restart);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const Tree a = treeA();
        QSet<QString> tops;
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            tops.insert(it.key().section(QLatin1Char('/'), 0, 0));
        for (const QString &top : std::as_const(tops))
            QVERIFY(TreeUtil::redate(game + QLatin1Char('/') + top, 3 * 3600));
        DeletionLog log(game);
        auto s = std::make_unique<BuildSwitcher>();
        QString error;
        QVERIFY2(BuildTest::recordRemoval(*s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
        s->confirmRemoval();
        QStringList kept;
        const Outcome o = finishConfirmedRemoval(std::move(s), restart, game, &kept);
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(kept, QStringList());
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            QVERIFY2(item.proof == DeletionWatch::Proof::Removal, qPrintable(item.path));
            removed.append(item.path.mid(game.size() + 1));
        }
        removed.sort();
        QCOMPARE(removed, a.keys());
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

    // The process dies in the middle of a removal's clear; the next start resumes the removal
    // under the same record: what is left of Alpha is still as recorded and goes, though the
    // folders the stopped clear deleted in have changed since; nothing is kept, and the next build
    // comes back in place. Rows: killed after a few deletions, or before the last one.
    void removalStoppedMidClearEndsOnResume_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::newRow("after two deletions") << 2;
        QTest::newRow("before the last deletion") << int(treeA().size()) - 1;
    }
    void removalStoppedMidClearEndsOnResume()
    {
        QFETCH(int, deleted);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        // The checks of Beta's archive, then the clear: killed as it is about to delete one more.
        QVERIFY(runChild(QStringLiteral("removal"), QStringLiteral("1:progress:%1").arg(deleted + 1), game));
        // The clear deletes a folder's files once it has moved them all aside: some of Alpha is
        // gone, some still there.
        const int left = int(TreeUtil::snapshot(game, kShared).size());
        QVERIFY2(left > 0 && left < treeA().size(), qPrintable(QString::number(left)));
        // The next start: its switcher knows the private folders the launcher recorded.
        DeletionLog log(game);
        BuildSwitcher next;
        QVERIFY(!next.interruptedOperationText().isEmpty());
        // What still stands at its own name, untouched by the stop, in folders the stopped clear
        // may have changed.
        QStringList standing;
        const Tree stopped = TreeUtil::snapshot(game, kShared);
        for (auto it = stopped.cbegin(); it != stopped.cend(); ++it) {
            if (!Platform::isSetAsideFolderName(it.key().section(QLatin1Char('/'), 0, 0)))
                standing.append(it.key());
        }
        QVERIFY(!standing.isEmpty());
        const Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        // What the stop had set aside comes back with a new change time (the move gave it one):
        // the record no longer vouches for it, so it is kept, whole, and never anything else.
        const QStringList kept = next.keptArchives();
        QVERIFY(kept.size() <= 1);
        const Tree a = treeA();
        for (const QString &archive : kept) {
            const Tree held = TreeUtil::archiveTree(archive);
            QVERIFY(!held.isEmpty());
            QCOMPARE(BuildSwitcher::keptFor(archive), BuildSwitcher::KeptFor::LeftByStoppedRemoval);
            for (auto it = held.cbegin(); it != held.cend(); ++it)
                QVERIFY2(a.value(it.key(), "not Alpha's") == it.value(), qPrintable(it.key()));
        }
        // Kept just after the put-back gave it a new change time, a file may be too fresh for the
        // save's identity proof (its times lie within the volume's grain of the read): the kept
        // archive then proves it by its bytes.
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            QVERIFY2(item.proof == DeletionWatch::Proof::Removal
                         || ((item.proof == DeletionWatch::Proof::Identity || item.proof == DeletionWatch::Proof::Content)
                             && kept.contains(item.archive)),
                     qPrintable(item.path));
            if (item.proof == DeletionWatch::Proof::Removal)
                removed.append(item.path.mid(game.size() + 1));
        }
        // The stopped clear had found the folders standing since the confirmation: what still
        // stood in them goes under the removal, never kept.
        for (const QString &rel : std::as_const(standing))
            QVERIFY2(removed.contains(rel), qPrintable(rel));
        QCOMPARE(log.falsities(), QStringList());
        QVERIFY(!QFileInfo::exists(RemovalRecord::path()));
        QVERIFY(!QFileInfo::exists(RemovalRecord::foldersPath(RemovalRecord::path())));
    }

    // A journal that names a removal proves nothing by it without its record, whole and made for
    // it: the start that resumes the removal keeps every file of the folder, whole and named in
    // one archive, and restores the next build. Rows: the record gone, damaged in its middle, cut
    // short, one of another removal in its place, and a journal of an older version (the time of
    // the confirmation, no record).
    void removalWithoutItsRecordKeepsEverything_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("missing") << "missing";
        QTest::newRow("damaged") << "damaged";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("another removal's") << "other";
        QTest::newRow("older journal with a time") << "time";
    }
    void removalWithoutItsRecordKeepsEverything()
    {
        QFETCH(QString, record);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        {
            // Confirmed, then stopped before the switch began.
            BuildSwitcher s;
            QString error;
            QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
            s.confirmRemoval();
        }
        const QString path = RemovalRecord::path();
        QByteArray bytes = readFile(path);
        QVERIFY(bytes.size() > 200);
        QJsonObject index = BuildStore::loadIndex();
        QVERIFY(!index.value(QStringLiteral("removalRecord")).toString().isEmpty());
        if (record == QLatin1String("missing")) {
            QVERIFY(QFile::remove(path));
        } else if (record == QLatin1String("damaged")) {
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
            QVERIFY(writeFile(path, bytes));
        } else if (record == QLatin1String("cut")) {
            QVERIFY(writeFile(path, bytes.left(bytes.size() - 40)));
        } else if (record == QLatin1String("other")) {
            index.insert(QStringLiteral("removalRecord"), RemovalRecord::newId());
            QVERIFY(BuildStore::saveIndex(index));
        } else {
            index.remove(QStringLiteral("removalRecord"));
            index.insert(QStringLiteral("removalConfirmedAt"), double(QDateTime::currentMSecsSinceEpoch() + 60000));
            QVERIFY(BuildStore::saveIndex(index) && QFile::remove(path));
        }
        DeletionLog log(game);
        BuildSwitcher next;
        QVERIFY(!next.interruptedOperationText().isEmpty());
        const Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(next.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(next.keptArchives().first()), treeA());
        for (const DeletionLog::Item &item : log.items())
            QVERIFY2(item.proof != DeletionWatch::Proof::Removal, qPrintable(item.path));
        QCOMPARE(log.falsities(), QStringList());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QVERIFY(!BuildStore::loadIndex().contains(QStringLiteral("removalConfirmedAt")));
        QVERIFY(!QFileInfo::exists(path));
    }

#if defined(Q_OS_LINUX)
    // A removal stopped after its journal; its volume comes back under another device number (a
    // disk plugged in again, a network volume after a restart; here an ext2 image attached to
    // another loop device). The game folder's own volume: the resumed removal still covers its
    // recorded files, Alpha goes under the removal's proof, nothing is kept as files of no build,
    // and Beta comes back. A volume mounted below it at the same mount point: a mount made after
    // the confirmation is no mount that stood there then, whatever it holds, so its files are kept
    // whole, in one archive the user is told about, while the rest of Alpha goes.
    void removalResumedOnAVolumeAttachedAgain_data()
    {
        QTest::addColumn<QString>("mountedAt");
        QTest::newRow("the game folder's own volume") << QString();
        QTest::newRow("a volume mounted below it") << QStringLiteral("saves");
    }
    void removalResumedOnAVolumeAttachedAgain()
    {
        QFETCH(QString, mountedAt);
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        TestHome home;
        const QString game = home.gameDir();
        const QString at = mountedAt.isEmpty() ? game : game + QLatin1Char('/') + mountedAt;
        QVERIFY(QDir().mkpath(at));
        LoopVolume volume(home.path() + QStringLiteral("/volume.img"));
        if (!volume.make() || !volume.mountAt(at))
            QSKIP("no ext2 image can be mounted here");
        QVERIFY(setUpBuilds(game));
        const QString onVolume = mountedAt.isEmpty() ? QStringLiteral("options.txt") : QStringLiteral("saves/Мир А/level.dat");
        const quint64 deviceBefore = Platform::fileStatus(game + QLatin1Char('/') + onVolume).device;
        {
            BuildSwitcher s;
            QString error;
            QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
            s.confirmRemoval();
        }
        volume.unmount();
        QVERIFY(volume.mountAt(at));
        QVERIFY(Platform::fileStatus(game + QLatin1Char('/') + onVolume).device != deviceBefore);
        DeletionLog log(game);
        BuildSwitcher next;
        QVERIFY(!next.interruptedOperationText().isEmpty());
        const Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
        const Tree after = TreeUtil::snapshot(game, kShared);
        const QStringList kept = next.keptArchives();
        volume.unmount();
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(after, treeB());
        Tree onIt; // Alpha's files on a volume mounted below the game folder
        QStringList alpha;
        const Tree a = treeA();
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            if (!mountedAt.isEmpty() && it.key().startsWith(mountedAt + QLatin1Char('/')))
                onIt.insert(it.key(), it.value());
            else
                alpha.append(it.key());
        }
        QCOMPARE(kept.size(), onIt.isEmpty() ? 0 : 1);
        if (!onIt.isEmpty()) {
            QCOMPARE(TreeUtil::archiveTree(kept.first()), onIt);
            QCOMPARE(BuildSwitcher::keptFor(kept.first()), BuildSwitcher::KeptFor::LeftByStoppedRemoval);
        }
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            if (item.proof == DeletionWatch::Proof::Removal)
                removed.append(item.path.mid(game.size() + 1));
            else
                QVERIFY2(kept.contains(item.archive) && onIt.contains(item.path.mid(game.size() + 1)), qPrintable(item.path));
        }
        removed.sort();
        alpha.sort();
        QCOMPARE(removed, alpha);
    }

    // A drive mounted at saves/Drive (an ext2 image on a loop device) holds a world. Rows: mounted
    // through the removal's question and its confirmation: the removal covers the world like any
    // other file of Alpha's; unmounted before the confirmation and mounted again after it, or
    // unmounted before the question and mounted right after the click, before its moment and
    // mounts are read (while the question's walk, held behind other work, has yet to record the
    // drive's world): that mount did not stand there at the confirmation, so the world is kept
    // whole, in one archive the user is told about, while the rest of Alpha goes.
    void removalCoversADriveOnlyAsMountedAtTheConfirmation_data()
    {
        QTest::addColumn<QString>("mounted");
        QTest::newRow("mounted throughout") << "throughout";
        QTest::newRow("unmounted before the confirmation, mounted again after") << "again";
        QTest::newRow("mounted between the click and its moment") << "click";
    }
    void removalCoversADriveOnlyAsMountedAtTheConfirmation()
    {
        QFETCH(QString, mounted);
        const bool remounted = mounted == QLatin1String("again");
        const bool afterClick = mounted == QLatin1String("click");
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString drive = game + QStringLiteral("/saves/Drive");
        QVERIFY(QDir().mkpath(drive));
        LoopVolume volume(home.path() + QStringLiteral("/drive.img"));
        if (!volume.make() || !volume.mountAt(drive))
            QSKIP("no ext2 image can be mounted here");
        const Tree onDrive{{QStringLiteral("saves/Drive/level.dat"), "a world on the drive"},
                           {QStringLiteral("saves/Drive/region/r.0.0.mca"), "its region"}};
        QVERIFY(TreeUtil::make(game, onDrive));
        DeletionLog log(game);
        Outcome o;
        QStringList kept;
        Tree after;
        if (afterClick) {
            QVERIFY(BuildTest::waitSettled(game)); // the drive's world clearly older than the click
            volume.unmount();
        }
        {
            BuildSwitcher s;
            QString error;
            if (afterClick) {
                QVERIFY2(confirmWithTheMomentLate(s, game, [&] { return volume.mountAt(drive); }, &error), qPrintable(error));
            } else {
                QVERIFY(BuildTest::prepareRemoval(s, 1, game)); // the question: the drive's world is recorded
                if (remounted)
                    volume.unmount();
                QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error, 60000, false),
                         qPrintable(error));
            }
            // The confirmation journalled the volumes mounted below the folder as they stood then.
            QVERIFY(BuildStore::loadIndex().value(QStringLiteral("removalMounts")).isArray());
            if (remounted)
                QVERIFY(volume.mountAt(drive));
            QCOMPARE(TreeUtil::snapshot(drive).size(), 2);
            s.confirmRemoval();
            o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
            kept = s.keptArchives();
            after = TreeUtil::snapshot(game, kShared);
        }
        volume.unmount();
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(after, treeB());
        if (remounted || afterClick) {
            expectRemovalKept(log, game, kept, QStringLiteral("saves/Drive/"), BuildSwitcher::KeptFor::NotCoveredByRemoval,
                              onDrive);
        } else {
            QCOMPARE(kept, QStringList());
            QStringList removed;
            for (const DeletionLog::Item &item : log.items()) {
                QCOMPARE(item.proof, DeletionWatch::Proof::Removal);
                removed.append(item.path.mid(game.size() + 1));
            }
            removed.sort();
            QStringList all = treeA().keys() + onDrive.keys();
            all.sort();
            QCOMPARE(removed, all);
        }
        QCOMPARE(log.falsities(), QStringList());
    }

    // A folder of another volume mounted below the game folder after the removal's confirmation
    // (its files older than the confirmation) is none of the removed build's: the removal covers
    // none of its files. They are kept whole, named, in the archive of files of no build, and only
    // then cleared like any kept file (under the proof of that archive). In a private mount
    // namespace of the test's thread (inherited by the switcher's worker); skipped where the
    // system refuses one.
    void removalLeavesAVolumeMountedAfterItAlone()
    {
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP("no private mount namespace here");
        QVERIFY(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString volume = home.path() + QStringLiteral("/volume");
        QVERIFY(QDir().mkpath(volume));
        if (::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=4m") != 0)
            QSKIP("tmpfs cannot be mounted here");
        const Tree world{{QStringLiteral("level.dat"), "another volume's world"},
                         {QStringLiteral("region/r.0.0.mca"), "its region"}};
        QVERIFY(TreeUtil::make(volume + QStringLiteral("/w"), world));
        const QString mountPoint = game + QStringLiteral("/saves/Mounted");
        QVERIFY(QDir().mkpath(mountPoint)); // an empty folder of Alpha's at the confirmation
        QVERIFY(BuildTest::waitSettled(game)); // every file clearly older than the confirmation
        Outcome o;
        QStringList kept;
        DeletionLog log(game);
        {
            BuildSwitcher s;
            QString error;
            QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
            s.confirmRemoval();
            QVERIFY(::mount(QFile::encodeName(volume + QStringLiteral("/w")).constData(),
                            QFile::encodeName(mountPoint).constData(), nullptr, MS_BIND, nullptr) == 0);
            o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
            kept = s.keptArchives();
        }
        const Tree onVolume = TreeUtil::snapshot(volume + QStringLiteral("/w"));
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(volume).constData(), MNT_DETACH);
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(kept.size(), 1);
        Tree keptTree;
        for (auto it = world.cbegin(); it != world.cend(); ++it)
            keptTree.insert(QStringLiteral("saves/Mounted/") + it.key(), it.value());
        QCOMPARE(TreeUtil::archiveTree(kept.first()), keptTree);
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            if (item.proof == DeletionWatch::Proof::Removal)
                removed.append(item.path.mid(game.size() + 1));
            else
                QVERIFY2(item.proof == DeletionWatch::Proof::Identity && item.archive == kept.first(), qPrintable(item.path));
        }
        removed.sort();
        QStringList alpha = treeA().keys();
        alpha.sort();
        QCOMPARE(removed, alpha); // Alpha's own files, nothing of the volume
        QVERIFY(onVolume.isEmpty() || onVolume == world);
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

#if defined(Q_OS_LINUX)
    // The launcher's data and the game folder on one small volume, filled up (every byte and
    // every inode) by another program as the clear begins, after the save or the removal's
    // record: the old files still go through the private folder that stood from before the save,
    // and the target, which fits once they are gone, is restored. Rows: a switch, and the removal
    // of the active build (how a user frees a full disk). In a private mount namespace of the
    // test's thread (inherited by the switcher's worker); skipped where none can be made.
    void fullVolumeStillClears_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::newRow("switch") << false;
        QTest::newRow("removal of the active build") << true;
    }
    void fullVolumeStillClears()
    {
        QFETCH(bool, removal);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no private mount namespace here");
        TestHome home;
        const QByteArray volume = QFile::encodeName(home.path() + QStringLiteral("/AppData"));
        QVERIFY(QDir().mkpath(QFile::decodeName(volume)));
        if (::mount("quillmarsh-test", volume.constData(), "tmpfs", 0, "size=2m,nr_inodes=300") != 0)
            QSKIP("tmpfs cannot be mounted here");
        struct Unmount {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount{volume};
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        // The free-space rule's margin for the save is more than this whole volume.
        Platform::forceBytesAvailable(Paths::buildsDir(), qint64(1) << 40);
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity at the save
        bool filled = false;
        int probe = 0; // what a new folder on the filled volume met
        const auto fill = [&] {
            filled = true;
            probe = fillVolume(volume);
        };
        BuildSwitcher s;
        // Told as the clear is handed to the worker: nothing of it has run yet.
        connect(&s, &BuildSwitcher::progressChanged, this, [&] {
            if (s.stage() == BuildSwitcher::Clearing && !filled)
                fill();
        });
        Outcome o;
        if (removal) {
            QString error;
            QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
            s.confirmRemoval();
            o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        } else {
            o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        }
        QVERIFY2(filled, qPrintable(o.message));
        QCOMPARE(probe, ENOSPC); // the volume was full indeed
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(s.keptArchives(), QStringList());
        if (!removal)
            QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QCOMPARE(journalState(), QStringLiteral("idle"));
    }

    // A read-only mount below the game folder: its files cannot be moved aside, so the clear fails
    // once, at the first of them, in the system's words, and the saved build is put back. Nothing
    // is archived again as files of no build.
    void readOnlyMountFailsTheClearOnce()
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no private mount namespace here");
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString world = game + QStringLiteral("/saves/Мир А");
        BindMount mount(world);
        if (!mount.mounted())
            QSKIP("no bind mounts here");
        QVERIFY2(mount.setReadOnly(true), std::strerror(errno));
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity at the save
        BuildSwitcher s;
        QSignalSpy saves(s.archiveWorker(), &BuildArchiveWorker::dataProgress);
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        QVERIFY(o.done && !o.ok);
        QVERIFY2(o.intact, qPrintable(o.message));
        QVERIFY2(o.message.startsWith(textStem("switch.error.clearRolledBack")), qPrintable(o.message));
        const QString cause = textStem("switch.error.removeFailedWhy") + QDir::toNativeSeparators(world + QLatin1Char('/'));
        QVERIFY2(o.message.contains(cause) && o.message.contains(QString::fromLocal8Bit(std::strerror(EROFS))),
                 qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
        QCOMPARE(s.keptArchives(), QStringList());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        // Only the two builds' archives: nothing was saved again.
        QStringList archives;
        QDirIterator it(Paths::buildsDir(), {QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            archives.append(it.next());
        QCOMPARE(archives.size(), 2);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
    }

    // The removal of the active build whose clear stops part-way on a deletion the volume refuses
    // (Alpha's world lies on a mount below the game folder that is read-only through the clear,
    // mounted so before the click): some of Alpha is gone, and nothing was saved to put back. The
    // failure names the world's folder and the system's reason; the journal stays as a stop would
    // leave it, with no failure recorded, so the next start (the mount writable again) goes on with
    // the removal: Alpha goes whole under the removal's proof, nothing is kept, Beta comes back.
    void removalStoppedByARefusedDeletionGoesOnAtTheNextStart()
    {
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString world = game + QStringLiteral("/saves/Мир А");
        BindMount mount(world);
        if (!mount.mounted())
            QSKIP("no bind mounts here");
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity
        DeletionLog log(game);
        {
            BuildSwitcher s;
            QString error;
            QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
            s.confirmRemoval();
            QVERIFY2(mount.setReadOnly(true), std::strerror(errno));
            const Outcome o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
            QVERIFY(o.done && !o.ok && !o.intact);
            const QString cause = textStem("switch.error.removeFailedWhy") + QDir::toNativeSeparators(world + QLatin1Char('/'));
            QVERIFY2(o.message.contains(cause) && o.message.contains(QString::fromLocal8Bit(std::strerror(EROFS))),
                     qPrintable(o.message));
            QVERIFY(TreeUtil::snapshot(game, kShared).size() < treeA().size()); // part of Alpha went
            QCOMPARE(journalState(), QStringLiteral("switching"));
            QCOMPARE(s.recordedFailure().toId, -1);
        }
        QVERIFY(mount.setReadOnly(false));
        BuildSwitcher next;
        QVERIFY2(next.interruptedOperationText().startsWith(textStem("switch.status.removalInterrupted")),
                 qPrintable(next.interruptedOperationText()));
        QCOMPARE(next.recordedFailure().toId, -1);
        const Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(next.keptArchives(), QStringList());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
        QStringList removed;
        for (const DeletionLog::Item &item : log.items()) {
            QVERIFY2(item.proof == DeletionWatch::Proof::Removal, qPrintable(item.path));
            removed.append(item.path.mid(game.size() + 1));
        }
        removed.sort();
        QCOMPARE(removed, treeA().keys());
        QCOMPARE(log.falsities(), QStringList());
    }

    // A game volume that is full (no free block, no free inode) before the switch, or the removal
    // of the active build, starts: the old files still go aside, into the private folder a start
    // made and kept at the game folder while there was room, or, where the launcher never had
    // room to make one there, each within its own folder; the target, which fits once they are
    // gone, is restored. The switch saves the old build whole; the removal drops its files, as the
    // confirmation covers them. A start on the same data then has nothing to say: the folder holds
    // the target whole. Rows: a switch, and the removal of the active build (how a user frees a
    // full disk); with the kept folder, and without one; on tmpfs, and with a world of 300 files
    // on ext2 (1 KiB blocks), where the moves aside would need the private folder's listing (and
    // the folders mirrored in it) to grow: what was moved is deleted before more is moved.
    void fullBeforeTheRunGoesThrough_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("worldFiles"); // 0: Alpha as ever, on tmpfs
        QTest::newRow("switch") << false << true << 0;
        QTest::newRow("removal of the active build") << true << true << 0;
        QTest::newRow("switch, no folder ever kept") << false << false << 0;
        QTest::newRow("removal, no folder ever kept") << true << false << 0;
        QTest::newRow("switch, a world of 300 files on ext2") << false << true << 300;
        QTest::newRow("removal, a world of 300 files on ext2") << true << true << 300;
        QTest::newRow("switch, a world of 300 files on ext2, no folder ever kept") << false << false << 300;
        QTest::newRow("removal, a world of 300 files on ext2, no folder ever kept") << true << false << 300;
    }
    void fullBeforeTheRunGoesThrough()
    {
        QFETCH(bool, removal);
        QFETCH(bool, kept);
        QFETCH(int, worldFiles);
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        TestHome home;
        std::optional<GameVolume> tmpfs;
        std::optional<ImageGameVolume> image;
        if (worldFiles == 0)
            tmpfs.emplace(home);
        else
            image.emplace(home, 8 << 20);
        if (tmpfs ? !tmpfs->mounted : !image->mounted)
            QSKIP("the game volume cannot be mounted here");
        const QByteArray at = tmpfs ? tmpfs->at : image->at;
        const QString game = tmpfs ? tmpfs->game : image->game;
        const Tree alpha = worldFiles == 0 ? treeA() : worldOf(worldFiles);
        QVERIFY(setUpBuilds(game, alpha));
        Platform::forceBytesAvailable(Paths::buildsDir(), qint64(1) << 40);
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity
        if (kept) {
            QVERIFY(recordGameDir(game));
            BuildSwitcher start; // a start of the launcher while the volume has room
        }
        QCOMPARE(TreeUtil::privateFolders(game).size(), kept ? 1 : 0);
        if (tmpfs)
            QCOMPARE(fillVolume(at), ENOSPC);
        else
            QVERIFY(fillLeaving(at, 0, 0)); // the last block and the last inode
        BuildSwitcher s;
        const Outcome o = switchOrRemoveAlpha(s, removal, game);
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(s.keptArchives(), QStringList());
        if (!removal)
            QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), alpha);
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        BuildSwitcher next;
        QCOMPARE(next.interruptedOperationText(), QString());
        QCOMPARE(next.recordedFailure().toId, -1);
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
        QVERIFY(TreeUtil::privateFolders(game).size() <= 1); // at most the one kept there now
    }

    // A game volume (ext2, 1 KiB blocks) on which the launcher never had room for its private
    // folder, holding Alpha's world of 40 files; Beta's world has the same shape, so Beta fits only
    // once Alpha's blocks and entries are given back, with one block and one entry more for the
    // private folder its restore needs. The volume is filled to leave exactly that, or one block
    // or one entry less. Exact: the switch, and the removal of the active build, go through. One
    // short: refused in words before anything is deleted, the folder, the index and the volume as
    // they were.
    void roomCountedInTheVolumesUnits_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("entries");
        QTest::newRow("switch, exact fit") << false << 1 << 1;
        QTest::newRow("removal, exact fit") << true << 1 << 1;
        QTest::newRow("switch, a block short") << false << 0 << 1;
        QTest::newRow("removal, an entry short") << true << 1 << 0;
    }
    void roomCountedInTheVolumesUnits()
    {
        QFETCH(bool, removal);
        QFETCH(int, blocks);
        QFETCH(int, entries);
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        TestHome home;
        ImageGameVolume volume(home, 8 << 20);
        if (!volume.mounted)
            QSKIP("no ext2 image can be mounted here");
        const QString game = volume.game;
        const Tree alpha = worldOf(40);
        const Tree beta = worldOf(40, QStringLiteral("World B"));
        QVERIFY(setUpBuilds(game, alpha, beta));
        Platform::forceBytesAvailable(Paths::buildsDir(), qint64(1) << 40);
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity
        QCOMPARE(TreeUtil::privateFolders(game), QStringList());
        QVERIFY(fillLeaving(volume.at, blocks, entries));
        const QByteArray indexBefore = readFile(Paths::buildsDir() + QStringLiteral("/index.json"));
        BuildSwitcher s;
        const Outcome o = switchOrRemoveAlpha(s, removal, game);
        if (blocks == 1 && entries == 1) {
            QVERIFY2(o.ok, qPrintable(o.message));
            QCOMPARE(TreeUtil::snapshot(game, kShared), beta);
            QCOMPARE(sharedPart(game), treeShared());
            if (!removal)
                QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), alpha);
            QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
            QCOMPARE(journalState(), QStringLiteral("idle"));
            QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
            return;
        }
        QVERIFY(o.done && !o.ok);
        QVERIFY2(o.intact, qPrintable(o.message));
        const char *words = entries == 0 ? "switch.error.notEnoughEntriesToExtract" : "switch.error.notEnoughSpaceToExtract";
        QVERIFY2(o.message.startsWith(textStem(words)), qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), alpha);
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
        if (!removal) // a refused switch leaves the index as it was (a removal's journal was written at the click)
            QCOMPARE(readFile(Paths::buildsDir() + QStringLiteral("/index.json")), indexBefore);
        struct statvfs vfs;
        QVERIFY(::statvfs(volume.at.constData(), &vfs) == 0);
        QCOMPARE(int(vfs.f_bavail), blocks);
        QCOMPARE(int(vfs.f_favail), entries);
    }

    // A game volume full before the switch, with no private folder kept there (none could be made
    // since the launcher first came to that folder), whose folders take no longer name either:
    // nothing can be moved aside, so the clear fails at its first deletion, once, in the system's
    // words, and deletes nothing. The saved build is put back by a restore that writes nothing
    // (every file there is still the one just saved) and so needs no private folder: the rollback
    // closes the journal, and a start on the same data says nothing, as the folder holds the build
    // whole.
    void fullVolumeRollbackWritesNothing()
    {
        if (!LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        TestHome home;
        GameVolume volume(home);
        if (!volume.mounted)
            QSKIP("tmpfs cannot be mounted here");
        const QString game = volume.game;
        QVERIFY(setUpBuilds(game));
        Platform::forceBytesAvailable(Paths::buildsDir(), qint64(1) << 40);
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity at the save
        QCOMPARE(fillVolume(volume.at), ENOSPC);
        BuildSwitcher s;
        g_noRoomInPlace = true;
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        g_noRoomInPlace = false;
        QVERIFY(o.done && !o.ok);
        QVERIFY2(o.intact, qPrintable(o.message));
        QVERIFY2(o.message.startsWith(textStem("switch.error.clearRolledBack")), qPrintable(o.message));
        QVERIFY2(o.message.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(s.keptArchives(), QStringList());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
        BuildSwitcher next;
        QCOMPARE(next.interruptedOperationText(), QString());
        QCOMPARE(next.recordedFailure().toId, -1);
        QCOMPARE(TreeUtil::privateFolders(game), QStringList());
    }

    // What a start does with the private folders an earlier run recorded: the one kept at the
    // game folder stays (and serves the next switch), an empty one a stop left goes, one with a
    // file in it stays until the next clear puts the file back (kept for the user, as no proof
    // covers it), the kept one of a game folder left since goes, and records of folders that are
    // gone go. A user's folder of the very same form, which the launcher never recorded, is the
    // user's: the start leaves it, and the switch saves it with the build.
    void startTidiesThePrivateFolders()
    {
        TestHome home;
        const QString game = home.gameDir();
        const QString left = QDir::cleanPath(home.path() + QStringLiteral("/old-game"));
        QVERIFY(setUpBuilds(game));
        QVERIFY(recordGameDir(game));
        QVERIFY(QDir().mkpath(left));
        const quint64 kept = 0x4b1d, empty = 0x1e1, full = 0x1e2, leftKept = 0x0d1, gone = 0x6e0;
        const auto entry = [](quint64 token, const QString &folder, bool isKept) {
            return QJsonObject{{QStringLiteral("token"), Platform::setAsideFolderName(token).right(16)},
                               {QStringLiteral("folder"), QDir(folder).absolutePath()},
                               {QStringLiteral("kept"), isKept}};
        };
        const QJsonArray folders{entry(kept, game, true), entry(empty, game, false), entry(full, game, false),
                                 entry(leftKept, left, true), entry(gone, game, false)};
        QVERIFY(writeFile(Paths::privateFoldersFile(),
                          QJsonDocument(QJsonObject{{QStringLiteral("folders"), folders}}).toJson()));
        const QString user = Platform::setAsideFolderName(0x0123456789abcdefULL);
        for (const quint64 token : {kept, empty})
            QVERIFY(QDir().mkpath(game + QLatin1Char('/') + Platform::setAsideFolderName(token)));
        QVERIFY(QDir().mkpath(left + QLatin1Char('/') + Platform::setAsideFolderName(leftKept)));
        QVERIFY(TreeUtil::make(game, {{Platform::setAsideFolderName(full) + QStringLiteral("/saves/w/lost.dat"), "lost"},
                                      {user + QStringLiteral("/notes.txt"), "the user's notes"}}));
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity at the save

        BuildSwitcher s; // the start
        QCOMPARE(Platform::keptSetAside(game), Platform::setAsideFolderName(kept));
        QStringList standing{Platform::setAsideFolderName(kept), Platform::setAsideFolderName(full)};
        standing.sort();
        QCOMPARE(TreeUtil::privateFolders(game), standing);
        QCOMPARE(TreeUtil::privateFolders(left), QStringList());
        QVERIFY(!QFileInfo::exists(left + QLatin1Char('/') + Platform::setAsideFolderName(leftKept)));
        QCOMPARE(readFile(game + QLatin1Char('/') + user + QStringLiteral("/notes.txt")), QByteArray("the user's notes"));
        const QByteArray record = readFile(Paths::privateFoldersFile());
        for (const quint64 token : {empty, leftKept, gone})
            QVERIFY2(!record.contains(Platform::setAsideFolderName(token).right(16).toLatin1()), record.constData());

        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        Tree alpha = treeA();
        alpha.insert(user + QStringLiteral("/notes.txt"), "the user's notes");
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), alpha);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(s.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(s.keptArchives().constFirst()), Tree({{QStringLiteral("saves/w/lost.dat"), "lost"}}));
        QCOMPARE(TreeUtil::privateFolders(game), QStringList{Platform::setAsideFolderName(kept)}); // reused, never a second
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
    }
#endif

    // A user's file or folder at the top of the game folder named like the deletions' private
    // folder (of this version or an older one) is the user's: saved with the build, cleared with
    // it and put back with it, never skipped, emptied or deleted as the launcher's.
    void userEntryNamedLikeThePrivateFolder_data()
    {
        QTest::addColumn<Tree>("own");
        QTest::newRow("a file") << Tree({{QStringLiteral(".quillmarsh-removing"), "the user's notes"}});
        QTest::newRow("a folder") << Tree({{QStringLiteral(".quillmarsh-removing/saves/w/level.dat"), "the user's world"},
                                           {QStringLiteral(".quillmarsh-removing/notes.txt"), "notes"}});
        QTest::newRow("a file of the lead alone")
            << Tree({{Platform::setAsideFolderName(0).chopped(16), "the user's"}});
        // The very form of a private folder's name, which the launcher never recorded.
        const QString exact = Platform::setAsideFolderName(0x0123456789abcdefULL);
        QTest::newRow("a folder of a private folder's very name")
            << Tree({{exact + QStringLiteral("/notes.txt"), "the user's notes"},
                     {exact + QStringLiteral("/saves/w/level.dat"), "the user's world"}});
        QTest::newRow("a file of a private folder's very name") << Tree({{exact, "the user's"}});
        // The form of a name an entry goes aside under within its own folder, own name and all,
        // whose check proves nothing: the user's, under that very name.
        QTest::newRow("a file named like an entry set aside in its own folder")
            << Tree({{QStringLiteral("saves/w/") + exact + QStringLiteral("-0123456789abcdef-level.dat"), "the user's"},
                     {exact + QStringLiteral("-fedcba9876543210-options.txt"), "the user's too"}});
    }
    void userEntryNamedLikeThePrivateFolder()
    {
        QFETCH(Tree, own);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(TreeUtil::make(game, own));
        Tree alpha = treeA();
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            alpha.insert(it.key(), it.value());
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity at the save
        DeletionLog log(game);
        BuildSwitcher s;
        Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), alpha);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(s.keptArchives(), QStringList());
        QCOMPARE(log.falsities(), QStringList());
        o = waitFor(s, [&] { s.switchBuild(2, QStringLiteral("Beta"), 1, QStringLiteral("Alpha"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), alpha);
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
    }

#if defined(Q_OS_LINUX)
    // The user puts a file into the private folder the launcher keeps at the top of the game
    // folder, or deletes that folder and makes one of its very name again: with no operation
    // unfinished, no deletion left it there, so it is the user's. It stays at its place: saved with
    // the build there (never moved to the top of the folder and kept as files of no build) and put
    // back there with it; the deletions keep another folder. The same for the removal of the
    // active build: it stood in the folder at the confirmation, and goes with the build like any
    // entry of the user's. Rows: how it came there; a switch or a removal.
    void userEntriesInTheKeptFolderStayAtTheirPlace_data()
    {
        QTest::addColumn<bool>("madeAgain");
        QTest::addColumn<bool>("removal");
        QTest::newRow("a file put in, a switch") << false << false;
        QTest::newRow("a folder made again, a switch") << true << false;
        QTest::newRow("a file put in, a removal") << false << true;
    }
    void userEntriesInTheKeptFolderStayAtTheirPlace()
    {
        QFETCH(bool, madeAgain);
        QFETCH(bool, removal);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(recordGameDir(game));
        { BuildSwitcher start; } // keeps the private folder at the game folder
        const QString kept = Platform::keptSetAside(game);
        QVERIFY(!kept.isEmpty());
        QCOMPARE(TreeUtil::privateFolders(game), QStringList{kept});
        if (madeAgain)
            QVERIFY(QDir(game).rmdir(kept) && QDir(game).mkdir(kept));
        const Tree own{{kept + QStringLiteral("/notes.txt"), "the user's notes"}};
        QVERIFY(TreeUtil::make(game, own));
        // Older than the timestamps' granularity at the save and at the confirmation (a walk of the
        // game folder would pass the folder by, still the launcher's).
        QVERIFY(BuildTest::waitSettled(game) && BuildTest::waitSettled(game + QLatin1Char('/') + kept));
        DeletionLog log(game);
        BuildSwitcher s;
        Outcome o;
        if (removal) {
            QString error;
            QVERIFY2(BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error), qPrintable(error));
s.confirmRemoval();
            o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        } else {
            o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        }
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(s.keptArchives(), QStringList());
        QCOMPARE(log.falsities(), QStringList());
        QVERIFY(!Platform::isSetAsideFolderName(kept));
        QCOMPARE(TreeUtil::privateFolders(game).size(), 1); // another, kept for the deletions
        if (removal)
            return;
        Tree alpha = treeA();
        alpha.insert(own.firstKey(), own.first());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), alpha);
        o = waitFor(s, [&] { s.switchBuild(2, QStringLiteral("Beta"), 1, QStringLiteral("Alpha"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), alpha);
    }
#endif

#if defined(Q_OS_LINUX)
    // A stop between a file's move into the private folder and its deletion, in a switch, in a
    // removal and in a pack's removal of its old files: the next start puts the file back at its
    // own path, where the resumed step proves it like any other file (or keeps it, whole, under
    // that path), and leaves no private folder behind. The same where no folder could be made (a
    // full volume) and the file went aside within its own folder: it comes back under its name,
    // also when the launcher's record of what it set aside was damaged or lost meanwhile (its
    // private name tells it).
    void stopBetweenMoveAndDeletion_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("name"); // of the file being deleted when the process dies
        QTest::addColumn<QByteArray>("record"); // what the record of the private names holds at the start: "" as left
        QTest::newRow("switch") << "switch" << "r.0.0.mca" << QByteArray();
        QTest::newRow("removal") << "removal" << "r.0.0.mca" << QByteArray();
        QTest::newRow("pack update") << "pack" << "пакет.cfg" << QByteArray();
        QTest::newRow("switch, aside in its own folder") << "switch" << "aside" << QByteArray();
        QTest::newRow("removal, aside in its own folder") << "removal" << "aside" << QByteArray();
        QTest::newRow("pack update, aside in its own folder") << "pack" << "aside" << QByteArray();
        QTest::newRow("switch, aside in its own folder, record garbled") << "switch" << "aside" << QByteArray("{\"folders\": [{\"tok");
        QTest::newRow("removal, aside in its own folder, record lost") << "removal" << "aside" << QByteArray("lost");
        QTest::newRow("pack update, aside in its own folder, record lost") << "pack" << "aside" << QByteArray("lost");
    }
    void stopBetweenMoveAndDeletion()
    {
        QFETCH(QString, mode);
        QFETCH(QString, name);
        QFETCH(QByteArray, record);
        TestHome home;
        const QString game = home.gameDir();
        const bool pack = mode == QLatin1String("pack");
        const bool inPlace = name == QLatin1String("aside");
        QVERIFY(pack ? setUpPack(game) : setUpBuilds(game));
        QVERIFY(BuildTest::waitSettled(game)); // Alpha's files older than the timestamps' granularity at a confirmation
        QList<QPair<QString, QString>> env{{QStringLiteral("QM_KILL_BEFORE_DELETING"), name}};
        if (inPlace)
            env.append({QStringLiteral("QM_NO_ROOM_FOR_FOLDERS"), QStringLiteral("1")});
        QVERIFY(runChild(mode, QStringLiteral("never"), game, env));
        // The stop came between the move and the deletion.
        QCOMPARE(TreeUtil::setAsideFolders(game).size(), inPlace ? 0 : 1);
        QCOMPARE(underPrivateNames(game).size(), inPlace ? 1 : 0);
        QVERIFY(damageSetAsideRecord(record));
        BuildSwitcher next;
        QVERIFY(!next.interruptedOperationText().isEmpty());
        const Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QCOMPARE(underPrivateNames(game), QStringList());
        QCOMPARE(TreeUtil::snapshot(game, kShared), pack ? treeAfterPack() : treeB());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        // Nothing is kept as written during the switch but the removed build's own files, each
        // under its own path and whole.
        if (mode != QLatin1String("removal"))
            QCOMPARE(next.keptArchives(), QStringList());
        const Tree a = treeA();
        for (const QString &archive : next.keptArchives()) {
            const Tree kept = TreeUtil::archiveTree(archive);
            QVERIFY(!kept.isEmpty());
            QCOMPARE(BuildSwitcher::keptFor(archive), BuildSwitcher::KeptFor::LeftByStoppedRemoval);
            for (auto it = kept.cbegin(); it != kept.cend(); ++it)
                QVERIFY2(a.value(it.key(), "not Alpha's") == it.value(), qPrintable(it.key()));
        }
    }


    // A pack update stopped on a full volume between the move of an old pack file aside within its
    // own folder and its deletion; before the next run the user renames that folder, or the
    // launcher's record of what it set aside is damaged or lost. The next start finishes the
    // update: the file gets its own name back, in its folder, where the update removes it as the
    // old pack's, or wherever its folder went, where it is no pack's file any more: the next switch
    // saves it with the build and clears it with the rest. Nothing under a private name rides
    // along, unseen.
    void asideInItsOwnFolderFoundAgain_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QByteArray>("record"); // "" as left
        QTest::newRow("folder renamed") << true << QByteArray();
        QTest::newRow("folder renamed, record lost") << true << QByteArray("lost");
        QTest::newRow("record garbled") << false << QByteArray("\x01garbage, no JSON");
        QTest::newRow("record lost") << false << QByteArray("lost");
    }
    void asideInItsOwnFolderFoundAgain()
    {
        QFETCH(bool, renamed);
        QFETCH(QByteArray, record);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpPack(game));
        QVERIFY(BuildTest::waitSettled(game));
        QVERIFY(runChild(QStringLiteral("pack"), QStringLiteral("never"), game,
                         {{QStringLiteral("QM_KILL_BEFORE_DELETING"), QStringLiteral("aside")},
                          {QStringLiteral("QM_NO_ROOM_FOR_FOLDERS"), QStringLiteral("1")}}));
        const QStringList aside = underPrivateNames(game);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(aside.constFirst().startsWith(QLatin1String("mods/")), qPrintable(aside.constFirst())); // mods/beta-1.jar
        Tree expected = treeAfterPack();
        if (renamed) {
            QVERIFY(QDir(game).rename(QStringLiteral("mods"), QStringLiteral("mods old")));
            expected.remove(QStringLiteral("mods/beta-2.jar"));
            expected.insert(QStringLiteral("mods old/beta-2.jar"), "beta 2");
            expected.insert(QStringLiteral("mods old/beta-1.jar"), "beta 1");
        }
        QVERIFY(damageSetAsideRecord(record));

        BuildSwitcher next;
        Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(journalState(), QStringLiteral("idle"));
        o = waitFor(next, [&] { next.switchBuild(2, QStringLiteral("Beta"), 1, QStringLiteral("Alpha"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::archiveTree(next.archivePathFor(2)), expected);
        QCOMPARE(TreeUtil::snapshot(game, kShared), Tree());
        QCOMPARE(underPrivateNames(game), QStringList());
        QCOMPARE(next.keptArchives(), QStringList());
        QCOMPARE(journalState(), QStringLiteral("idle"));
    }

    // A pack application stopped between the move of one of the previous pack's files and its
    // deletion; another program then saves a file at that name. The resumed application keeps
    // that file, puts the old one back beside it, and says so; the rest of the pack is applied.
    void packResumedAfterANameWasTaken()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpPack(game));
        const QString name = QStringLiteral("config/beta/пакет.cfg");
        QVERIFY(runChild(QStringLiteral("pack"), QStringLiteral("never"), game,
                         {{QStringLiteral("QM_KILL_BEFORE_DELETING"), QStringLiteral("пакет.cfg")}}));
        QVERIFY(!QFileInfo::exists(game + QLatin1Char('/') + name));
        const QByteArray saved = "saved by another program";
        QVERIFY(TreeUtil::put(game, name + QStringLiteral(".tmp"), saved));
        QVERIFY(QFile::rename(game + QLatin1Char('/') + name + QStringLiteral(".tmp"), game + QLatin1Char('/') + name));
        DeletionLog log(game);
        BuildSwitcher next;
        const Outcome o = waitFor(next, [&] { next.resumeInterrupted(game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        Tree expected = treeAfterPack();
        expected.insert(name, saved);
        expected.insert(QStringLiteral("config/beta/1~пакет.cfg"), "cfg");
        QCOMPARE(TreeUtil::snapshot(game, kShared), expected);
        QCOMPARE(next.packNamesTaken().size(), 1);
        QCOMPARE(next.packNamesTaken().first().path, name);
        QCOMPARE(next.packNamesTaken().first().placedAs, QStringLiteral("config/beta/1~пакет.cfg"));
        QCOMPARE(journalState(), QStringLiteral("idle"));
        for (const DeletionLog::Item &item : log.items())
            QVERIFY2(!item.path.endsWith(name), qPrintable(item.path));
    }
#endif

    // Another program saves a file into the folder while the target is restored, or into a
    // folder the clear has already passed: it is no file of the target. The restore's closing walk
    // finds it; it is kept as files of no build, named as saved during the restore, before the
    // journal closes, and the target is in place without it. Rows: the stage and the entry at
    // which it is saved; a target with an archive or a new one.
    void filesSavedDuringTheRestoreAreKept_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("at");     // the entry whose progress the save follows
        QTest::addColumn<QString>("written"); // "" : in the first folder the clear passed
        QTest::addColumn<int>("target");
        QTest::newRow("a world, while restoring") << int(BuildSwitcher::Restoring) << QStringLiteral("mods/beta-1.jar")
                                                  << QStringLiteral("saves/Copied in/level.dat") << 2;
        QTest::newRow("beside a restored world") << int(BuildSwitcher::Restoring) << QStringLiteral("saves/World B/level.dat")
                                                 << QStringLiteral("saves/World B/playerdata/p.dat") << 2;
        QTest::newRow("into a folder the clear passed") << int(BuildSwitcher::Clearing) << QString() << QString() << 2;
        QTest::newRow("the same, a new build") << int(BuildSwitcher::Clearing) << QString() << QString() << 3;
    }
    void filesSavedDuringTheRestoreAreKept()
    {
        QFETCH(int, stage);
        QFETCH(QString, at);
        QFETCH(QString, written);
        QFETCH(int, target);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString targetName = target == 2 ? QStringLiteral("Beta") : QStringLiteral("New");
        const QByteArray content = "saved by another program";
        DeletionLog log(game);
        BuildSwitcher s;
        bool saved = false;
        QString firstFolder;
        connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int, const QString &path) {
            if (saved || done < 1 || s.stage() != BuildSwitcher::SwitchStage(stage))
                return;
            if (stage == BuildSwitcher::Restoring && path != at)
                return;
            if (stage == BuildSwitcher::Clearing) {
                // Depth first: once the clear deletes in another top folder, it is through the first.
                const QString top = path.section(QLatin1Char('/'), 0, 0);
                if (firstFolder.isEmpty() && path.contains(QLatin1Char('/')))
                    firstFolder = top;
                if (firstFolder.isEmpty() || top == firstFolder)
                    return;
                written = firstFolder + QStringLiteral("/saved late.dat");
            }
            saved = TreeUtil::put(game, written, content);
        }, Qt::DirectConnection);
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), target, targetName, game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(saved);
        QCOMPARE(TreeUtil::snapshot(game, kShared), target == 2 ? treeB() : Tree());
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QCOMPARE(s.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(s.keptArchives().first()), Tree({{written, content}}));
        QCOMPARE(BuildSwitcher::keptFor(s.keptArchives().first()), BuildSwitcher::KeptFor::DuringRestore);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), target);
        QCOMPARE(log.falsities(), QStringList());
    }

#if defined(Q_OS_LINUX)
    // Another program saves a file the usual way (a temporary file renamed over the name) while
    // the restore syncs the volume: the restore's last look comes after that sync, so the file is
    // kept as saved during the restore, and it outlives the removal of the build that was
    // restored. Rows: a new file, and a new version of one of the target's own files; a new build,
    // whose switch ends with the sync of the cleared folder and the same last look.
    void fileSavedDuringTheRestoresSyncIsKept_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("target");
        QTest::newRow("a new file") << QStringLiteral("saves/World B/playerdata/p.dat") << 2;
        QTest::newRow("the target's options") << QStringLiteral("options.txt") << 2;
        QTest::newRow("a new build's first file") << QStringLiteral("options.txt") << 3;
    }
    void fileSavedDuringTheRestoresSyncIsKept()
    {
        QFETCH(QString, written);
        QFETCH(int, target);
        const QString targetName = target == 2 ? QStringLiteral("Beta") : QStringLiteral("New");
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QByteArray content = "saved by another program during the sync";
        DeletionLog log(game);
        BuildSwitcher s;
        bool saved = false;
        g_duringNextSync = [&] {
            const QString tmp = game + QLatin1Char('/') + written + QStringLiteral(".tmp");
            saved = TreeUtil::put(game, written + QStringLiteral(".tmp"), content)
                    && ::rename(QFile::encodeName(tmp).constData(),
                                QFile::encodeName(game + QLatin1Char('/') + written).constData()) == 0;
        };
        // The restore's sync is the first after its last entry is written; without an archive,
        // the first after the clear's last deletion.
        const BuildSwitcher::SwitchStage last = target == 2 ? BuildSwitcher::Restoring : BuildSwitcher::Clearing;
        const auto armed = connect(s.archiveWorker(), &BuildArchiveWorker::progress, this,
                                   [&](int done, int total, const QString &) {
            if (s.stage() == last && done == total && total > 0 && !saved)
                g_duringNextSyncArmed = true;
        }, Qt::DirectConnection);
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), target, targetName, game); });
        disconnect(armed);
        g_duringNextSyncArmed = false;
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(saved);
        QCOMPARE(TreeUtil::snapshot(game, kShared), target == 2 ? treeB() : Tree());
        QCOMPARE(s.keptArchives().size(), 1);
        const QString kept = s.keptArchives().first();
        QCOMPARE(TreeUtil::archiveTree(kept), Tree({{written, content}}));
        QCOMPARE(BuildSwitcher::keptFor(kept), BuildSwitcher::KeptFor::DuringRestore);
        QCOMPARE(journalState(), QStringLiteral("idle"));

        // The build restored is removed: what the other program saved stays in its archive.
        QString error;
        QVERIFY2(BuildTest::recordRemoval(s, target, 1, QStringLiteral("Alpha"), game, &error), qPrintable(error));
        s.confirmRemoval();
        const Outcome removed = waitFor(s, [&] { s.switchBuild(-1, QString(), 1, QStringLiteral("Alpha"), game); });
        QVERIFY2(removed.ok, qPrintable(removed.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
        QCOMPARE(TreeUtil::archiveTree(kept).value(written), content);
        QCOMPARE(log.falsities(), QStringList());
    }

    // A file the restore's last look finds is gone before it can be kept (a temporary file of a
    // program saving the usual way): nothing is kept, no archive of nothing is made, and the
    // target is not cleared and written a second time. The look runs again instead; a file that
    // went to a name of the target's meanwhile is found by it.
    void fileSeenAndGoneMakesNoArchive_data()
    {
        QTest::addColumn<QString>("renamedTo"); // "": deleted
        QTest::newRow("deleted") << QString();
        QTest::newRow("renamed into a new name") << QStringLiteral("saves/World B/p.dat");
    }
    void fileSeenAndGoneMakesNoArchive()
    {
        QFETCH(QString, renamedTo);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString temporary = QStringLiteral("saves/World B/p.dat.tmp");
        const QByteArray content = "a save on its way";
        DeletionLog log(game);
        BuildSwitcher s;
        bool put = false;
        bool gone = false;
        connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int, const QString &path) {
            if (!put && done >= 1 && s.stage() == BuildSwitcher::Restoring && path == QLatin1String("mods/beta-1.jar"))
                put = TreeUtil::put(game, temporary, content);
        }, Qt::DirectConnection);
        connect(s.archiveWorker(), &BuildArchiveWorker::leftBehind, this, [&](const QStringList &paths) {
            if (gone || s.stage() != BuildSwitcher::Restoring || paths != QStringList{temporary})
                return;
            const QByteArray from = QFile::encodeName(game + QLatin1Char('/') + temporary);
            gone = renamedTo.isEmpty()
                       ? ::unlink(from.constData()) == 0
                       : ::rename(from.constData(), QFile::encodeName(game + QLatin1Char('/') + renamedTo).constData()) == 0;
        }, Qt::DirectConnection);
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(put && gone);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        const QStringList kept = s.keptArchives();
        if (renamedTo.isEmpty()) {
            QCOMPARE(kept, QStringList());
        } else {
            QCOMPARE(kept.size(), 1);
            QCOMPARE(TreeUtil::archiveTree(kept.first()), Tree({{renamedTo, content}}));
        }
        // Nothing of the target went again: no deletion of what the restore wrote, when nothing
        // was kept (a kept file makes the restore run again on the folder cleared of it).
        int ownDeleted = 0;
        for (const DeletionLog::Item &item : log.items())
            ownDeleted += item.proof == DeletionWatch::Proof::OwnOutput;
        if (renamedTo.isEmpty()) {
            QCOMPARE(ownDeleted, 0);
            QCOMPARE(BuildStore::keptIds(), QList<int>()); // the id taken for nothing went back
        }
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

#if defined(Q_OS_LINUX)
    // Another program saves into a folder the restore's last look has already listed, while the
    // look is held at a folder it reaches later (a world below saves/): the look's next pass finds
    // that folder changed, lists it again, and the file is kept as saved during the restore (named,
    // in an archive of no build), never taken as the target's. Rows: a world saved into saves/, a
    // file into the top of the folder, a world made long before (its times old) moved into saves/;
    // the world again on a volume that keeps whole seconds, where the save most often leaves the
    // folder's change time as the restore left it: the look waits out that grain and lists the
    // folder once more.
    void fileSavedIntoAWalkedFolderDuringTheLastLookIsKept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("wholeSeconds");
        QTest::newRow("a world into saves") << QStringLiteral("world") << false;
        QTest::newRow("a file at the top") << QStringLiteral("top") << false;
        QTest::newRow("an old world moved in") << QStringLiteral("moved") << false;
        QTest::newRow("a world, whole seconds") << QStringLiteral("world") << true;
    }
    void fileSavedIntoAWalkedFolderDuringTheLastLookIsKept()
    {
        QFETCH(QString, how);
        QFETCH(bool, wholeSeconds);
        if (wholeSeconds && !LoopVolume::privateMounts())
            QSKIP("no private mount namespace here");
        TestHome home;
        const QString game = home.gameDir();
        LoopVolume volume(home.path() + QStringLiteral("/volume.img"));
        if (wholeSeconds && (!QDir().mkpath(game) || !volume.make() || !volume.mountAt(game)))
            QSKIP("no ext2 image can be mounted here");
        QVERIFY(setUpBuilds(game));
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        QVERIFY(TreeUtil::put(elsewhere, QStringLiteral("level.dat"), "an old world"));
        QVERIFY(BuildTest::waitSettled(elsewhere));
        Tree brought;
        if (how == QLatin1String("world"))
            brought.insert(QStringLiteral("saves/Copied in/level.dat"), "saved during the look");
        else if (how == QLatin1String("top"))
            brought.insert(QStringLiteral("saved during the look.txt"), "saved during the look");
        else
            brought.insert(QStringLiteral("saves/Old world/level.dat"), "an old world");
        DeletionLog log(game);
        BuildSwitcher s;
        // The look follows the restore's last entry: from then on the first walk that opens the
        // world of the target is held there, after it has listed saves/ and the top.
        std::atomic<bool> looking{false};
        connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int total, const QString &) {
            if (s.stage() == BuildSwitcher::Restoring && total > 0 && done == total)
                looking = true;
        }, Qt::DirectConnection);
        FolderOpenHold hold("World B", [&] { return looking.load(); });
        bool held = false;
        bool put = false;
        QEventLoop loop;
        Outcome o;
        connect(&s, &BuildSwitcher::finished, &loop, [&](int to) {
            o = {true, true, to, QString(), true};
            loop.quit();
        });
        connect(&s, &BuildSwitcher::failed, &loop, [&](int to, const QString &m, bool intact) {
            o = {true, false, to, m, intact};
            loop.quit();
        });
        s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
        QVERIFY(QTest::qWaitFor([&] { return hold.reached() || o.done; }, 60000));
        held = hold.reached();
        if (held) {
            put = how == QLatin1String("moved") ? QDir().rename(elsewhere, game + QStringLiteral("/saves/Old world"))
                                                : TreeUtil::make(game, brought);
            hold.release();
        }
        if (!o.done)
            loop.exec();
        QVERIFY(held && put);
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QCOMPARE(s.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(s.keptArchives().first()), brought);
        QCOMPARE(BuildSwitcher::keptFor(s.keptArchives().first()), BuildSwitcher::KeptFor::DuringRestore);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
        QCOMPARE(log.falsities(), QStringList());
    }

    // Another program saves right after the restore's last look is through (the look has named
    // nothing, its answer is on its way to the switcher): the switcher reads the look's folders
    // once more right before its journal closes, finds one changed, and has the worker look into
    // it again, so the file is kept as saved during the restore instead of joining the target.
    // Rows: a world saved into saves/, a file at the top, a new version of the target's own
    // options saved the usual way (a temporary file renamed over it); a temporary file that is
    // gone again by then: nothing is kept, and the target is not written a second time. A world
    // saved while the closing journal is written (its write syncs, which takes long on a busy
    // volume): that write comes before the folders are read once more, so the world is found too.
    void fileSavedRightAfterTheLastLookIsKept_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("how");
        QTest::newRow("a world into saves") << QStringLiteral("saves/After the look/level.dat") << QStringLiteral("put");
        QTest::newRow("a world while the journal closes") << QStringLiteral("saves/At the close/level.dat")
                                                          << QStringLiteral("put at the close");
        QTest::newRow("a file at the top") << QStringLiteral("after the look.txt") << QStringLiteral("put");
        QTest::newRow("the target's options anew") << QStringLiteral("options.txt") << QStringLiteral("renamed over");
        QTest::newRow("a temporary file gone again") << QStringLiteral("saves/World B/p.dat.tmp") << QStringLiteral("gone");
    }
    void fileSavedRightAfterTheLastLookIsKept()
    {
        QFETCH(QString, written);
        QFETCH(QString, how);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QByteArray content = "saved right after the last look";
        DeletionLog log(game);
        BuildSwitcher s;
        bool saved = false;
        // On the worker's thread, between the look's end and its `finished`: before the switcher
        // can take that answer up.
        connect(s.archiveWorker(), &BuildArchiveWorker::leftBehind, this, [&](const QStringList &paths) {
            if (saved || s.stage() != BuildSwitcher::Restoring || !paths.isEmpty())
                return;
            const QString path = game + QLatin1Char('/') + written;
            if (how == QLatin1String("put at the close")) {
                // The next write of the index is the one that closes the journal.
                WriteFaults::beforeWrite(QStringLiteral("index.json"), [&] { saved = TreeUtil::put(game, written, content); });
            } else if (how == QLatin1String("put")) {
                saved = TreeUtil::put(game, written, content);
            } else if (how == QLatin1String("renamed over")) {
                saved = TreeUtil::put(game, written + QStringLiteral(".tmp"), content)
                        && ::rename(QFile::encodeName(path + QStringLiteral(".tmp")).constData(), QFile::encodeName(path).constData()) == 0;
            } else {
                saved = TreeUtil::put(game, written, content) && ::unlink(QFile::encodeName(path).constData()) == 0;
            }
        }, Qt::DirectConnection);
        std::atomic<int> looks{0};
        connect(s.archiveWorker(), &BuildArchiveWorker::lookMarked, this, [&] { ++looks; }, Qt::DirectConnection);
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        WriteFaults::clear();
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(saved);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
        if (how == QLatin1String("gone")) {
            QCOMPARE(looks.load(), 2); // the restore's, and the one more that found the folder changed
            QCOMPARE(s.keptArchives(), QStringList());
            QCOMPARE(BuildStore::keptIds(), QList<int>());
            for (const DeletionLog::Item &item : log.items())
                QVERIFY2(item.proof != DeletionWatch::Proof::OwnOutput, qPrintable(item.path));
            QCOMPARE(log.falsities(), QStringList());
            return;
        }
        QCOMPARE(s.keptArchives().size(), 1);
        const QString kept = s.keptArchives().first();
        QCOMPARE(TreeUtil::archiveTree(kept), Tree({{written, content}}));
        QCOMPARE(BuildSwitcher::keptFor(kept), BuildSwitcher::KeptFor::DuringRestore);

        // The build restored is removed: what the other program saved stays in its archive.
        QString error;
        QVERIFY2(BuildTest::recordRemoval(s, 2, 1, QStringLiteral("Alpha"), game, &error), qPrintable(error));
        s.confirmRemoval();
        const Outcome removed = waitFor(s, [&] { s.switchBuild(-1, QString(), 1, QStringLiteral("Alpha"), game); });
        QVERIFY2(removed.ok, qPrintable(removed.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
        QCOMPARE(TreeUtil::archiveTree(kept).value(written), content);
        QCOMPARE(log.falsities(), QStringList());
    }

    // A program keeps saving while the restore's last look looks: each time the look opens the
    // target's world, a file comes into saves/ (listed already) and the world changes too. The
    // look's passes do not settle; after their bound the still-changing folders are named with the
    // files found, kept as files of no build, and once the folder still will not settle the switch
    // ends with the folder held as files of no build and says why: nothing saved meanwhile is taken
    // as the target's. The next switch, with the program gone, keeps every such file.
    void folderThatKeepsChangingIsKeptAndNamed()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        DeletionLog log(game);
        BuildSwitcher s;
        std::atomic<bool> restoring{false};
        connect(&s, &BuildSwitcher::progressChanged, this, [&] { restoring = s.stage() == BuildSwitcher::Restoring; });
        QMutex madeLock;
        Tree made;
        int count = 0;
        std::unique_ptr<FolderOpenHook> saving(new FolderOpenHook("World B", [&] {
            if (!restoring)
                return;
            QMutexLocker lock(&madeLock);
            ++count;
            const QString name = QStringLiteral("saves/busy %1.dat").arg(count);
            const QByteArray content = "saved while the look looked " + QByteArray::number(count);
            if (TreeUtil::put(game, name, content))
                made.insert(name, content);
            QDir().mkpath(game + QStringLiteral("/saves/World B/tmp %1").arg(count));
        }, true));
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        saving.reset();
        QVERIFY(o.done);
        QVERIFY2(!o.ok, "the switch took a folder that kept changing as the target's");
        QCOMPARE(o.message, Localization::tr("switch.error.filesKeepChanging"));
        QVERIFY(!o.intact);
        QVERIFY(count > 1);
        const QJsonObject index = BuildStore::loadIndex();
        QCOMPARE(journalState(), QStringLiteral("idle"));
        const int holder = index.value(QStringLiteral("active")).toInt(-1);
        QVERIFY(BuildStore::isKeptId(holder));
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QStringList archives = s.keptArchives();
        // Every file the program saved is in the folder or in an archive of no build.
        const auto foundSomewhere = [&](const QString &rel, const QByteArray &content) {
            if (QFileInfo(game + QLatin1Char('/') + rel).isFile() && readFile(game + QLatin1Char('/') + rel) == content)
                return true;
            for (const QString &archive : std::as_const(archives)) {
                if (TreeUtil::archiveTree(archive).value(rel) == content)
                    return true;
            }
            return false;
        };
        for (auto it = made.cbegin(); it != made.cend(); ++it)
            QVERIFY2(foundSomewhere(it.key(), it.value()), qPrintable(it.key()));

        // The program is gone; the user chooses the build again: the folder's files of no build
        // are kept under their holder, and the target comes back whole.
        const Outcome again = waitFor(s, [&] {
            s.switchBuild(holder, Localization::tr("build.title.keptFiles"), 2, QStringLiteral("Beta"), game);
        });
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        archives += s.keptArchives();
        if (!s.savedArchive().isEmpty())
            archives.append(s.savedArchive());
        for (auto it = made.cbegin(); it != made.cend(); ++it)
            QVERIFY2(foundSomewhere(it.key(), it.value()), qPrintable(it.key()));
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

#if defined(Q_OS_LINUX)
    // A restore that fails for lack of room where nothing can be put back (the switch that
    // activates the next build after a removal): the file it was writing goes, as its own output
    // cut short (its archive holds it whole), and the room it reports is what a retry asks for:
    // the save of what the folder now holds (with its margin) before the archive's own bytes.
    // Rows: the volume fills up part-way through a large file, or before a file's first write
    // (the file just created, still empty). Once full, no folder can be made for the deletion
    // either: it still moves the file aside and deletes it.
    void restoreWithoutRoomLeavesNoFileCutShort_data()
    {
        QTest::addColumn<bool>("firstWrite");
        QTest::newRow("part-way through a file") << false;
        QTest::newRow("at a file's first write") << true;
    }
    void restoreWithoutRoomLeavesNoFileCutShort()
    {
        QFETCH(bool, firstWrite);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const Tree b = treeBWithBig();
        QVERIFY(storeArchive(2, QStringLiteral("Beta"), b));
        qint64 declared = 0;
        for (const QByteArray &bytes : b)
            declared += bytes.size();
        DeletionLog log(game);
        BuildSwitcher s;
        bool full = false;
        const Outcome o = restoreRunsOutOfRoom(s, game, firstWrite, &full);
        QVERIFY(full);
        QVERIFY(o.done && !o.ok);
        QVERIFY(!o.intact);
        // The one file cut short went as the restore's own output.
        QStringList cut;
        for (const DeletionLog::Item &item : log.items()) {
            if (item.proof == DeletionWatch::Proof::OwnOutput)
                cut.append(item.path.mid(game.size() + 1));
        }
        QCOMPARE(cut.size(), 1);
        if (!firstWrite)
            QCOMPARE(cut.first(), QStringLiteral("saves/big.png"));
        QVERIFY(!QFileInfo::exists(game + QLatin1Char('/') + cut.first()));
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        const Tree left = TreeUtil::snapshot(game, kShared);
        QVERIFY(!left.isEmpty());
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            QCOMPARE(it.value(), b.value(it.key())); // whole files of Beta only
        const qint64 retry = qMax(declared, BuildStore::roomForArchiveOf(BuildStore::directorySize(game, kShared)));
        QCOMPARE(s.failedNoRoomBytes(), retry);
        QCOMPARE(BuildSwitcher().recordedFailure().noRoomBytes, retry);
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

    // The record of the folder made for a removal that no journal names (a stop between the
    // record's write and the journal's) proves nothing: the next start removes it. One that the
    // open journal of a removal names stays for the removal the start resumes.
    void removalRecordNoJournalNamesGoesAtStart_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("no journal names it") << false;
        QTest::newRow("the removal's journal names it") << true;
    }
    void removalRecordNoJournalNamesGoesAtStart()
    {
        QFETCH(bool, named);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString id = RemovalRecord::newId();
        QString error;
        QVERIFY2(RemovalRecord::write(RemovalRecord::path(), id, game, kShared, [] { return false; }, &error),
                 qPrintable(error));
        if (named) {
            QJsonObject index = BuildStore::loadIndex();
            index.insert(QStringLiteral("state"), QStringLiteral("switching"));
            index.insert(QStringLiteral("to"), 2);
            index.insert(QStringLiteral("dropping"), 1);
            index.insert(QStringLiteral("removalRecord"), id);
            QVERIFY(putOpenJournal(index, game));
        }
        BuildSwitcher s;
        QCOMPARE(QFileInfo::exists(RemovalRecord::path()), named);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeA()); // the folder is not touched
    }

#if defined(Q_OS_LINUX)
    // After a restore that failed for lack of room with nothing to put back, the folder holds
    // part of the target, and the retry saves it as files of no build first (as the launcher does
    // with a folder of no build): what is the target's own (the same bytes under the same name as
    // in its archive) is not among them. Rows: nothing else in the folder (no archive at all), or
    // a file another program saved there since (kept alone).
    void retryAfterRestoreWithoutRoomKeepsNoFileOfTheTarget_data()
    {
        QTest::addColumn<bool>("savedSince");
        QTest::newRow("the target's files only") << false;
        QTest::newRow("and a file saved since") << true;
    }
    void retryAfterRestoreWithoutRoomKeepsNoFileOfTheTarget()
    {
        QFETCH(bool, savedSince);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const Tree b = treeBWithBig();
        QVERIFY(storeArchive(2, QStringLiteral("Beta"), b));
        DeletionLog log(game);
        BuildSwitcher s;
        bool full = false;
        const Outcome o = restoreRunsOutOfRoom(s, game, false, &full);
        QVERIFY(full);
        QVERIFY(o.done && !o.ok && !o.intact);
        const Tree partial = TreeUtil::snapshot(game, kShared);
        QVERIFY(!partial.isEmpty()); // whole files of Beta's
        for (auto it = partial.cbegin(); it != partial.cend(); ++it)
            QCOMPARE(it.value(), b.value(it.key()));
        const QByteArray since = "saved after the failure";
        const QString sinceName = QStringLiteral("screenshots/after.png");
        if (savedSince)
            QVERIFY(TreeUtil::put(game, sinceName, since));

        // The retry: the folder belongs to no build, so it is saved under a kept id first.
        const int keptId = 7;
        QVERIFY(BuildStore::reserveKeptId(keptId));
        const Outcome retry = waitFor(s, [&] {
            s.switchBuild(keptId, Localization::tr("build.title.keptFiles"), 2, QStringLiteral("Beta"), game);
        });
        QVERIFY2(retry.ok, qPrintable(retry.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared), b);
        QCOMPARE(s.keptArchives(), QStringList());
        if (savedSince) {
            QCOMPARE(TreeUtil::archiveTree(s.savedArchive()), Tree({{sinceName, since}}));
        } else {
            QCOMPARE(s.savedArchive(), QString());
            QCOMPARE(s.archivePathFor(keptId), QString());
        }
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

#if defined(Q_OS_LINUX)
    // The files a switch or a pack wrote are made durable before the journal says it is over,
    // and that sync of the whole volume happens on the worker, never on the GUI thread.
    void syncRunsOnTheWorker_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("switch") << QStringLiteral("switch");
        QTest::newRow("target without an archive") << QStringLiteral("empty");
        QTest::newRow("rollback") << QStringLiteral("rollback");
        QTest::newRow("resume") << QStringLiteral("resume");
        QTest::newRow("pack") << QStringLiteral("pack");
    }
    void syncRunsOnTheWorker()
    {
        QFETCH(QString, mode);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(mode == QLatin1String("pack") ? setUpPack(game) : setUpBuilds(game));
        std::unique_ptr<TreeUtil::FileSizeLimit> limit;
        if (mode == QLatin1String("rollback")) {
            QVERIFY(storeArchive(2, QStringLiteral("Beta"), treeBWithBig()));
            limit.reset(new TreeUtil::FileSizeLimit(1 << 20));
        }
        if (mode == QLatin1String("resume")) {
            QJsonObject index = BuildStore::loadIndex();
            index.insert(QStringLiteral("state"), QStringLiteral("switching"));
            index.insert(QStringLiteral("to"), 2);
            index.insert(QStringLiteral("gameDir"), game);
            QVERIFY(BuildStore::saveIndex(index));
        }
        g_syncsOnMainThread = 0;
        g_syncsElsewhere = 0;
        BuildSwitcher s;
        const Outcome o = waitFor(s, [&] {
            if (mode == QLatin1String("pack"))
                s.installPack(2, QStringLiteral("Beta"), packPath(), kPackRemove, packNote(), game);
            else if (mode == QLatin1String("resume"))
                s.resumeInterrupted(game);
            else
                s.switchBuild(1, QStringLiteral("Alpha"), mode == QLatin1String("empty") ? 3 : 2,
                              QStringLiteral("Beta"), game);
        });
        limit.reset();
        QVERIFY2(o.ok || mode == QLatin1String("rollback"), qPrintable(o.message));
        QVERIFY(o.intact);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(g_syncsOnMainThread.load(), 0);
        QVERIFY(g_syncsElsewhere.load() > 0);
    }
#endif

#if defined(Q_OS_LINUX)
    // The archives a save replaces (today's of the same name, older ones) and an applied pack are
    // deleted by the worker, not on the GUI thread; none is left behind, and the build keeps
    // exactly its new archive.
    void replacedArchivesAreDeletedOnTheWorker_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("same day") << QStringLiteral("same day");
        QTest::newRow("older archives") << QStringLiteral("older");
        QTest::newRow("pack") << QStringLiteral("pack");
    }
    void replacedArchivesAreDeletedOnTheWorker()
    {
        QFETCH(QString, mode);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(mode == QLatin1String("pack") ? setUpPack(game) : setUpBuilds(game));
        if (mode == QLatin1String("same day"))
            QVERIFY(storeArchive(1, QStringLiteral("Alpha"), treeB()));
        if (mode == QLatin1String("older")) {
            QVERIFY(writeFile(Paths::buildDir(1) + "/2020-01-01_Alpha.zip", "old"));
            QVERIFY(writeFile(Paths::buildDir(1) + "/2021-01-01_Renamed.zip", "old"));
        }
        g_zipUnlinksOnMainThread = 0;
        g_zipUnlinksElsewhere = 0;
        {
            BuildSwitcher s;
            const Outcome o = waitFor(s, [&] {
                if (mode == QLatin1String("pack"))
                    s.installPack(2, QStringLiteral("Beta"), packPath(), kPackRemove, packNote(), game);
                else
                    s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
            });
            QVERIFY2(o.ok, qPrintable(o.message));
            QCOMPARE(g_zipUnlinksOnMainThread.load(), 0);
            QTRY_VERIFY(g_zipUnlinksElsewhere.load() >= (mode == QLatin1String("older") ? 2 : 1));
            QTRY_VERIFY(tempArchives().isEmpty());
        }
        QCOMPARE(g_zipUnlinksOnMainThread.load(), 0);
        if (mode == QLatin1String("pack")) {
            QCOMPARE(QDir(Paths::buildDir(2)).entryList(QDir::Files | QDir::Hidden), QStringList());
        } else {
            const QStringList left = QDir(Paths::buildDir(1)).entryList(QDir::Files | QDir::Hidden);
            QCOMPARE(left, QStringList{BuildStore::archiveFileName(QStringLiteral("Alpha"))});
            QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)), treeA());
        }
    }
#endif

#if defined(Q_OS_LINUX)
    // Removing a build answers at once, and its archive (and pending pack) are deleted by the
    // worker, not on the GUI thread: nothing of the build is found any more, and nothing is left
    // behind. A stop before the worker got to it leaves a folder that the next start sweeps.
    void removedBuildsArchiveIsDeletedOnTheWorker_data()
    {
        QTest::addColumn<bool>("stopBeforeWorker");
        QTest::newRow("worker deletes it") << false;
        QTest::newRow("stop before the worker") << true;
    }
    void removedBuildsArchiveIsDeletedOnTheWorker()
    {
        QFETCH(bool, stopBeforeWorker);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(writeZip(packPath(), packItems()));
        QVERIFY(writeFile(Paths::buildDir(2) + QStringLiteral("/season.json"), "{}"));
        QVERIFY(storeArchive(3, QStringLiteral("Gamma"), treeA()));
        const auto buildsRoot = [] {
            return QDir(Paths::buildsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        QStringList expected = buildsRoot();
        QVERIFY(expected.removeAll(QStringLiteral("2")) == 1);
        g_zipUnlinksOnMainThread = 0;
        g_zipUnlinksElsewhere = 0;
        if (stopBeforeWorker) {
            // What the switcher does before it hands the folder to its worker, which never runs.
            QStringList setAside;
            QVERIFY(BuildStore::removeBuild(2, &setAside));
            QCOMPARE(setAside.size(), 1);
        }
        {
            BuildSwitcher s; // for the stop: the next start
            if (!stopBeforeWorker)
                QVERIFY(s.removeBuild(2));
            QVERIFY(!QFileInfo::exists(Paths::buildDir(2)));
            QCOMPARE(BuildStore::archivePathFor(2), QString());
            if (!stopBeforeWorker) {
                QCOMPARE(g_zipUnlinksOnMainThread.load(), 0);
                QTRY_VERIFY(g_zipUnlinksElsewhere.load() >= 2); // the archive and the pack
            }
            QTRY_COMPARE(buildsRoot(), expected);
        }
        if (!stopBeforeWorker)
            QCOMPARE(g_zipUnlinksOnMainThread.load(), 0);
        QVERIFY(tempArchives().isEmpty());
        // The other build and the index are untouched.
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(3)), treeA());
        QVERIFY(!BuildStore::loadIndex().value(QStringLiteral("builds")).toObject().contains(QStringLiteral("2")));
    }
#endif

    void resumeActsOnTheJournalsGameDir()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        // A switch to build 2 in `game` stopped half-way.
        QJsonObject index = BuildStore::loadIndex();
        index.insert(QStringLiteral("state"), QStringLiteral("switching"));
        index.insert(QStringLiteral("to"), 2);
        index.insert(QStringLiteral("gameDir"), game);
        QVERIFY(BuildStore::saveIndex(index));
        QTemporaryDir other; // the settings now name another folder
        QVERIFY(TreeUtil::make(other.path(), {{QStringLiteral("options.txt"), "other"}}));
        BuildSwitcher next;
        const Outcome o = waitFor(next, [&] { next.resumeInterrupted(other.path()); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(o.to, 2);
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(TreeUtil::snapshot(other.path()), Tree({{QStringLiteral("options.txt"), "other"}}));
    }

    // A file written into the game directory while the switch saves it (the folder buttons stay
    // enabled) is not in the saved archive: the clear leaves it, and before the target is
    // restored over the folder it is kept as an archive of files of no build, which the switcher
    // names. The same for a file changed after it was read into the archive. The saved build's
    // archive holds what it held when it was read; nothing is lost either way.
    void filesWrittenDuringTheSaveAreKept_data()
    {
        QTest::addColumn<bool>("changeSaved"); // change a file already read, or write a new one
        QTest::newRow("a new file") << false;
        QTest::newRow("a file changed after it was read") << true;
    }
    void filesWrittenDuringTheSaveAreKept()
    {
        QFETCH(bool, changeSaved);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        BuildSwitcher s;
        QString written;
        QByteArray content;
        // On the worker thread, right after the save has read its first file.
        // What the index says while the written file is being kept: a stop then must leave it to
        // the next switch to keep, never to a resumed clear.
        QJsonObject whileKeeping;
        connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int done, int, const QString &path) {
            // The save of the kept files (the status names them), not a later pass of the first save.
            if (s.stage() == BuildSwitcher::Saving && done == 0 && !written.isEmpty() && whileKeeping.isEmpty()
                && s.status().contains(Localization::tr("build.title.keptFiles")))
                whileKeeping = BuildStore::loadIndex();
            if (s.stage() != BuildSwitcher::Saving || done < 1 || !written.isEmpty()
                || !QFileInfo(game + QLatin1Char('/') + path).isFile() || QFileInfo(game + QLatin1Char('/') + path).isSymLink())
                return;
            written = changeSaved ? path : QStringLiteral("saves/Copied in/level.dat");
            content = "written during the save " + path.toUtf8();
            TreeUtil::put(game, written, content);
        }, Qt::DirectConnection);
        const Outcome o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(!written.isEmpty());
        QCOMPARE(TreeUtil::snapshot(game, kShared), treeB());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QCOMPARE(s.keptArchives().size(), 1);
        const Tree kept = TreeUtil::archiveTree(s.keptArchives().first());
        QCOMPARE(kept, Tree({{written, content}}));
        QCOMPARE(BuildSwitcher::keptFor(s.keptArchives().first()), BuildSwitcher::KeptFor::DuringSave);
        // Kept under an id no build has, and recorded as such.
        const int keptId = QFileInfo(s.keptArchives().first()).dir().dirName().toInt();
        QVERIFY(keptId != 1 && keptId != 2);
        QVERIFY(BuildStore::isKeptId(keptId));
        QCOMPARE(whileKeeping.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(whileKeeping.value(QStringLiteral("active")).toInt(), keptId);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 2);
    }

    // A stop during the clear after the save leaves the saved build's unchanged files, and a file
    // written while the save ran, which no archive holds. The switch resumed at the next start
    // deletes only what an archive holds as it is; the other file is kept as files of no build
    // before the target is restored, or, when the target cannot be had and the saved build is
    // put back, left in the folder under a kept id.
    void resumedSwitchKeepsFilesNoArchiveHolds_data()
    {
        QTest::addColumn<bool>("changeSaved"); // a saved file changed, or a new one written
        QTest::addColumn<bool>("targetDamaged");
        // The journal of a rollback to 1 resumed once already (it no longer names "from"), the
        // folder holding part of 2's files.
        QTest::addColumn<bool>("rollbackJournal");
        QTest::newRow("a new file") << false << false << false;
        QTest::newRow("a file changed after it was read") << true << false << false;
        QTest::newRow("a new file, the target's archive damaged") << false << true << false;
        QTest::newRow("a new file, a rollback stopped again") << false << false << true;
    }
    void resumedSwitchKeepsFilesNoArchiveHolds()
    {
        QFETCH(bool, changeSaved);
        QFETCH(bool, targetDamaged);
        QFETCH(bool, rollbackJournal);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(storeArchive(1, QStringLiteral("Alpha"), treeA()));
        if (targetDamaged) {
            QFile zip(BuildStore::archivePathFor(2));
            QVERIFY(zip.open(QIODevice::ReadWrite));
            QVERIFY(zip.seek(zip.size() / 3));
            QVERIFY(zip.write(QByteArray(64, '\x5a')) == 64);
            zip.close();
        }
        // What the stop left: the journal of the switch from 1 to 2 with its marker, part of A's
        // files cleared, and the file written during the save.
        QJsonObject index = BuildStore::loadIndex();
        QJsonObject builds = index.value(QStringLiteral("builds")).toObject();
        builds.insert(QStringLiteral("1"), QJsonObject{{QStringLiteral("archive"), QFileInfo(BuildStore::archivePathFor(1)).fileName()},
                                                       {QStringLiteral("name"), QStringLiteral("Alpha")}});
        index.insert(QStringLiteral("builds"), builds);
        index.insert(QStringLiteral("state"), QStringLiteral("switching"));
        if (rollbackJournal) {
            index.insert(QStringLiteral("to"), 1);
            index.insert(QStringLiteral("rollbackOf"), 2);
        } else {
            index.insert(QStringLiteral("from"), 1);
            index.insert(QStringLiteral("to"), 2);
        }
        QVERIFY(putOpenJournal(index, game));
        QVERIFY(QFile::remove(game + QStringLiteral("/mods/alpha.jar")));
        if (rollbackJournal) {
            for (const QString &name : treeA().keys())
                QFile::remove(game + QLatin1Char('/') + name);
            QVERIFY(TreeUtil::put(game, QStringLiteral("mods/beta-1.jar"), treeB().value(QStringLiteral("mods/beta-1.jar"))));
        }
        const QString written = changeSaved ? QStringLiteral("options.txt") : QStringLiteral("saves/Copied in/level.dat");
        const QByteArray content = "written during the save";
        QVERIFY(TreeUtil::put(game, written, content));

        BuildSwitcher s;
        const Outcome o = waitFor(s, [&] { s.resumeInterrupted(game); });
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QVERIFY(tempArchives().isEmpty());
        QCOMPARE(sharedPart(game), treeShared());
        if (targetDamaged) {
            // The written file is kept first, then the rollback finishes: A is back, and the
            // kept archive is named.
            QVERIFY(o.done && !o.ok);
            QVERIFY(o.intact);
            QVERIFY2(o.message.startsWith(textStem("switch.error.rolledBack")), qPrintable(o.message));
            QCOMPARE(TreeUtil::snapshot(game, kShared), treeA());
            QCOMPARE(s.keptArchives().size(), 1);
            QCOMPARE(TreeUtil::archiveTree(s.keptArchives().first()), Tree({{written, content}}));
            QCOMPARE(journalState(), QStringLiteral("idle"));
            QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
            return;
        }
        QVERIFY2(o.ok, qPrintable(o.message));
        const int target = rollbackJournal ? 1 : 2;
        QCOMPARE(o.to, target);
        QCOMPARE(TreeUtil::snapshot(game, kShared), rollbackJournal ? treeA() : treeB());
        QCOMPARE(s.keptArchives().size(), 1);
        QCOMPARE(TreeUtil::archiveTree(s.keptArchives().first()), Tree({{written, content}}));
        QVERIFY(BuildStore::isKeptId(QFileInfo(s.keptArchives().first()).dir().dirName().toInt()));
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), target);
    }

    // A build whose archive the index records but which has gone from its folder is never
    // restored as an empty folder: the switch, or the resumed one, is refused before anything
    // is saved or cleared, with a text naming the missing archive.
    void missingRecordedArchiveIsRefused_data()
    {
        QTest::addColumn<bool>("resumed");
        QTest::newRow("a switch") << false;
        QTest::newRow("a switch resumed at start") << true;
    }
    void missingRecordedArchiveIsRefused()
    {
        QFETCH(bool, resumed);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        const QString lost = BuildStore::archivePathFor(2);
        QJsonObject index = BuildStore::loadIndex();
        QJsonObject builds = index.value(QStringLiteral("builds")).toObject();
        builds.insert(QStringLiteral("2"), QJsonObject{{QStringLiteral("archive"), QFileInfo(lost).fileName()},
                                                       {QStringLiteral("name"), QStringLiteral("Beta")}});
        index.insert(QStringLiteral("builds"), builds);
        if (resumed) {
            index.insert(QStringLiteral("state"), QStringLiteral("switching"));
            index.insert(QStringLiteral("to"), 2);
        }
        QVERIFY(BuildStore::saveIndex(index));
        QVERIFY(QFile::remove(lost));
        const Tree before = TreeUtil::snapshot(game);

        BuildSwitcher s;
        const Outcome o = waitFor(s, [&] {
            if (resumed)
                s.resumeInterrupted(game);
            else
                s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
        });
        QVERIFY(o.done && !o.ok);
        QVERIFY(o.intact);
        QCOMPARE(o.to, 2);
        QVERIFY2(o.message.startsWith(textStem("switch.error.archiveLost"))
                     && o.message.contains(QDir::toNativeSeparators(lost)),
                 qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game), before);
        QVERIFY(s.archivePathFor(1).isEmpty()); // nothing was saved either
        QVERIFY(tempArchives().isEmpty());
        QCOMPARE(journalState(), resumed ? QStringLiteral("switching") : QString());
    }

    void destructionWaitsForTheWorker()
    {
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(TreeUtil::make(game, treeShared()));
        // One big file keeps the worker busy inside a single entry.
        QFile big(game + QStringLiteral("/world.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(8) << 30));
        big.close();
        QElapsedTimer timer;
        {
            BuildSwitcher s;
            s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game);
            QTRY_VERIFY_WITH_TIMEOUT(s.total() == 1, 30000); // the archive has begun
            QCOMPARE(s.stage(), BuildSwitcher::Saving);
            timer.start();
        }
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(tempArchives().isEmpty());
        QCOMPARE(QFileInfo(game + QStringLiteral("/world.bin")).size(), qint64(8) << 30);
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(journalState(), QString());
    }

    // --- crash journal, for real: a child process is killed at a point, then the next start
    // resumes. Afterwards the game directory is exactly one build's tree, every archive restores
    // to its own build, no temporary archive is left and the journal is idle.

    void killDuringSwitch_data() { killPoints("switch"); }
    void killDuringSwitch()
    {
        QFETCH(QString, point);
        QFETCH(QString, expected);
        TestHome home;
        QVERIFY(setUpBuilds(home.gameDir()));
        QVERIFY(runChild(QStringLiteral("switch"), point, home.gameDir()));
        checkAfterRestart(home.gameDir(), expected == QLatin1String("A") ? treeA() : treeB(), expected == QLatin1String("B"));
    }

    void killDuringResume_data() { killPoints("resume"); }
    void killDuringResume()
    {
        QFETCH(QString, point);
        TestHome home;
        QVERIFY(setUpBuilds(home.gameDir()));
        QVERIFY(runChild(QStringLiteral("switch"), QStringLiteral("2:progress:2"), home.gameDir()));
        QVERIFY(runChild(QStringLiteral("resume"), point, home.gameDir()));
        checkAfterRestart(home.gameDir(), treeB(), true);
    }

    void killDuringPack_data() { killPoints("pack"); }
    void killDuringPack()
    {
        QFETCH(QString, point);
        TestHome home;
        QVERIFY(setUpPack(home.gameDir()));
        QVERIFY(runChild(QStringLiteral("pack"), point, home.gameDir()));

        BuildSwitcher s;
        if (!s.interruptedOperationText().isEmpty()) {
            const Outcome o = waitFor(s, [&] { s.resumeInterrupted(home.gameDir()); });
            QVERIFY2(o.ok, qPrintable(o.message));
            QCOMPARE(s.lastNote(), packNote());
        }
        QCOMPARE(TreeUtil::snapshot(home.gameDir(), kShared), treeAfterPack());
        QCOMPARE(TreeUtil::snapshot(home.gameDir()).value(QStringLiteral("libraries/lib.jar")), QByteArray("lib"));
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QVERIFY(!QFileInfo::exists(packPath()));
        // The applied pack is deleted by the worker after the switcher has answered.
        QTRY_VERIFY(tempArchives().isEmpty());
    }

#if defined(Q_OS_LINUX)
    // The rollback path: build 2's restore fails on a full disk, build 1 (just saved) is being
    // put back when the process dies. The next start, with space again, ends with one whole
    // build in the game folder and both archives intact.
    void killDuringRollback_data() { killPoints("rollback"); }
    void killDuringRollback()
    {
        QFETCH(QString, point);
        QFETCH(QString, expected);
        TestHome home;
        const QString game = home.gameDir();
        QVERIFY(setUpBuilds(game));
        QVERIFY(storeArchive(2, QStringLiteral("Beta"), treeBWithBig()));
        QVERIFY(runChild(QStringLiteral("rollback"), point, game));

        BuildSwitcher s;
        const QString text = s.interruptedOperationText();
        QVERIFY(!text.isEmpty());
        const Outcome o = waitFor(s, [&] { s.resumeInterrupted(game); });
        QVERIFY2(o.ok, qPrintable(o.message));
        const bool rolledBack = expected == QLatin1String("A");
        QCOMPARE(o.to, rolledBack ? 1 : 2);
        QVERIFY(text.contains(rolledBack ? QStringLiteral("Alpha") : QStringLiteral("Beta")));
        QCOMPARE(TreeUtil::snapshot(game, kShared, true), TreeUtil::hashed(rolledBack ? treeA() : treeBWithBig()));
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(2)), treeBWithBig());
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), o.to);
        QCOMPARE(journalState(), QStringLiteral("idle"));
        QVERIFY(!BuildStore::loadIndex().contains(QStringLiteral("rollbackOf")));
        QVERIFY(tempArchives().isEmpty());
        QCOMPARE(s.interruptedOperationText(), QString());
    }
#endif

private:
#if defined(Q_OS_LINUX)
    // The removal of the active build Alpha, confirmed, and the activation of Beta that follows,
    // whose restore runs out of room once its first entry is written: part-way through a large
    // file (files are cut at 1 MiB), or with `firstWrite` at the next file's first write (not a
    // byte more). Once full, no folder can be made either; the journal's writes after the failure
    // find room again. `full`: the volume did fill up.
    Outcome restoreRunsOutOfRoom(BuildSwitcher &s, const QString &game, bool firstWrite, bool *full)
    {
        *full = false;
        QString error;
        if (!BuildTest::recordRemoval(s, 1, 2, QStringLiteral("Beta"), game, &error))
            return Outcome{};
        s.confirmRemoval();
        std::unique_ptr<TreeUtil::FileSizeLimit> limit;
        if (!firstWrite)
            limit.reset(new TreeUtil::FileSizeLimit(1 << 20));
        connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int units, int, const QString &) {
            if (s.stage() == BuildSwitcher::Restoring && units >= 1 && !*full) {
                *full = true;
                Platform::forceBytesAvailable(game, 1000);
                g_noRoomForFolders = true;
                if (firstWrite)
                    limit.reset(new TreeUtil::FileSizeLimit(0));
            }
        }, Qt::DirectConnection);
        connect(s.archiveWorker(), &BuildArchiveWorker::archiveRefused, this, [&] {
            if (firstWrite)
                limit.reset();
        }, Qt::DirectConnection);
        const Outcome o = waitFor(s, [&] { s.switchBuild(-1, QString(), 2, QStringLiteral("Beta"), game); });
        g_noRoomForFolders = false;
        disconnect(s.archiveWorker(), nullptr, this, nullptr);
        Platform::resetForcedBytesAvailable();
        return o;
    }
#endif

    // Kill points: every stage boundary, and units of each worker operation; CI runs the
    // boundaries plus a seeded pick of units (QM_KILL_SEED repeats a run), QM_KILL_FULL=1 all.
    void killPoints(const char *mode)
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("expected");
        const bool full = qEnvironmentVariableIntValue("QM_KILL_FULL") != 0;
        const quint32 seed = qEnvironmentVariableIsSet("QM_KILL_SEED") ? quint32(qEnvironmentVariableIntValue("QM_KILL_SEED"))
                                                                        : QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("kill points for %s: %s, seed %u", mode, full ? "all" : "sample", seed);
        const auto units = [&](int op, int count, const QString &expected) {
            QList<int> picks;
            if (full) {
                for (int n = 1; n <= count; ++n)
                    picks.append(n);
            } else {
                picks = {1, 1 + int(random.bounded(count)), count};
            }
            for (int n : picks) {
                const QString p = QStringLiteral("%1:progress:%2").arg(op).arg(n);
                if (!rowNames.contains(p + mode)) {
                    rowNames.insert(p + mode);
                    QTest::newRow(qPrintable(p)) << p << expected;
                }
            }
        };
        const auto boundary = [&](const QString &p, const QString &expected) { QTest::newRow(qPrintable(p)) << p << expected; };
        const int filesA = int(treeA().size());
        const int topA = 6;                       // options.txt .hidden saves mods config screenshots
        const int entriesB = int(treeB().size());
        if (QLatin1String(mode) == QLatin1String("switch")) {
            boundary(QStringLiteral("aside"), QStringLiteral("A")); // the private folder just made
            units(0, entriesB, QStringLiteral("A"));      // verifying the target: nothing written
            boundary(QStringLiteral("0:finished"), QStringLiteral("A"));
            units(1, filesA, QStringLiteral("A"));        // saving: nothing committed yet
            boundary(QStringLiteral("1:finished"), QStringLiteral("A"));
            boundary(QStringLiteral("journal"), QStringLiteral("B"));
            units(2, topA, QStringLiteral("B"));          // clearing
            boundary(QStringLiteral("2:finished"), QStringLiteral("B"));
            units(3, entriesB, QStringLiteral("B"));      // restoring
            boundary(QStringLiteral("3:finished"), QStringLiteral("B"));
            boundary(QStringLiteral("done"), QStringLiteral("B"));
        } else if (QLatin1String(mode) == QLatin1String("resume")) {
            units(0, entriesB, QStringLiteral("B"));      // verifying the target again
            boundary(QStringLiteral("journal"), QStringLiteral("B"));
            units(1, topA - 2, QStringLiteral("B"));      // two top-level entries were cleared before
            boundary(QStringLiteral("1:finished"), QStringLiteral("B"));
            units(2, entriesB, QStringLiteral("B"));
            boundary(QStringLiteral("2:finished"), QStringLiteral("B"));
            boundary(QStringLiteral("done"), QStringLiteral("B"));
        } else if (QLatin1String(mode) == QLatin1String("rollback")) {
            // verify 0, archive 1, clear 2, restore 3 (fails on the big file), then the rollback:
            // clear 4 and restore 5 of build 1. Before the rollback is journalled the next start
            // finishes the switch to 2 (there is space again); after, it finishes the rollback.
            boundary(QStringLiteral("3:finished"), QStringLiteral("B"));
            boundary(QStringLiteral("4:progress:1"), QStringLiteral("A"));
            boundary(QStringLiteral("4:finished"), QStringLiteral("A"));
            units(5, int(treeA().size()), QStringLiteral("A"));
            boundary(QStringLiteral("5:finished"), QStringLiteral("A"));
        } else {
            boundary(QStringLiteral("journal"), QStringLiteral("P"));
            units(0, int(kPackRemove.size() + packItems().size()), QStringLiteral("P"));
            boundary(QStringLiteral("0:finished"), QStringLiteral("P"));
            boundary(QStringLiteral("done"), QStringLiteral("P"));
        }
    }

    bool runChild(const QString &mode, const QString &point, const QString &game,
                  const QList<QPair<QString, QString>> &extra = {})
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &variable : extra)
            env.insert(variable.first, variable.second);
        env.insert(QStringLiteral("QM_BUILDS_CHILD"), mode);
        env.insert(QStringLiteral("QM_KILL_AT"), point);
        env.insert(QStringLiteral("QM_GAME_DIR"), game);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
            qWarning("child did not end");
            return false;
        }
        if (child.exitStatus() != QProcess::CrashExit) {
            qWarning("child was not killed at %s (exit code %d)", qPrintable(point), child.exitCode());
            return false;
        }
        return true;
    }

    void checkAfterRestart(const QString &game, const Tree &expected, bool switched)
    {
        BuildSwitcher s;
        const QString text = s.interruptedOperationText();
        if (!text.isEmpty()) {
            QVERIFY(text.contains(QStringLiteral("Beta")));
            const Outcome o = waitFor(s, [&] { s.resumeInterrupted(game); });
            QVERIFY2(o.ok, qPrintable(o.message));
            QCOMPARE(o.to, 2);
        }
        QCOMPARE(TreeUtil::snapshot(game, kShared), expected);
        QCOMPARE(sharedPart(game), treeShared());
        QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(2)), treeB());
        if (switched)
            QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        else if (!s.archivePathFor(1).isEmpty())
            QCOMPARE(TreeUtil::archiveTree(s.archivePathFor(1)), treeA());
        QVERIFY2(tempArchives().isEmpty(), qPrintable(tempArchives().join(QLatin1Char(' '))));
        const QString state = journalState();
        QVERIFY2(state.isEmpty() || state == QLatin1String("idle"), qPrintable(state));
        QCOMPARE(s.interruptedOperationText(), QString());
        // No private folder a stop left: only the one kept at the game folder, empty.
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QVERIFY2(TreeUtil::privateFolders(game).size() <= 1, qPrintable(TreeUtil::privateFolders(game).join(QLatin1Char(' '))));
    }

    QSet<QString> rowNames;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QM_BUILDS_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestBuildSwitcher test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_buildswitcher.moc"
