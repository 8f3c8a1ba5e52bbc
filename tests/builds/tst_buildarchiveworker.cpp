#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "builds/removalrecord.h"
#include "buildtest.h"
#include "clockshift.h"
#include "core/localization.h"
#include "core/platform.h"
#include "deletionlog.h"
#include "loopvolume.h"
#include "ownerrights.h"
#include "testenv.h"
#include "treeutil.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <functional>
#include <optional>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using TreeUtil::Tree;

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>

// The calls the deletions make, seen on their way to the C library: a file system that refuses
// the rename flags (as the NFS client does) is played by refusing them with EINVAL; another
// program can act right after a name was moved into a private folder; and the folder each file
// deletion acts in is noted.
namespace {
bool g_refuseRenameFlags = false;
std::function<bool(const char *name)> g_afterMove; // true once it has acted
bool g_noteDeletions = false;
QStringList g_deletedIn; // the folder of each file deletion, in order
bool g_noRoomBelowSetAside = false; // a full volume: no new folder inside a private folder
bool g_noRoomForSetAside = false; // a full volume: no new private folder at all
bool g_noRoomInPlace = false; // and no folder takes a longer name either: nothing moves aside in place

// A rename to a private name refused for want of room (g_noRoomInPlace).
bool refuseInPlace(const char *to)
{
    if (!g_noRoomInPlace || !to || std::strncmp(to, ".quillmarsh-removing-", 21) != 0)
        return false;
    errno = ENOSPC;
    return true;
}

QString folderOf(int dirFd)
{
    char buffer[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(dirFd);
    const ssize_t got = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    return got < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(got)));
}

void movedInto(int toFd, const char *name)
{
    if (g_afterMove && folderOf(toFd).contains(QLatin1String("/.quillmarsh-removing")) && g_afterMove(name))
        g_afterMove = nullptr;
}
} // namespace

extern "C" int renameat2(int fromFd, const char *from, int toFd, const char *to, unsigned int flags)
{
    using Real = int (*)(int, const char *, int, const char *, unsigned int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
    if (flags != 0 && g_refuseRenameFlags) {
        errno = EINVAL;
        return -1;
    }
    if (refuseInPlace(to))
        return -1;
    const int result = real(fromFd, from, toFd, to, flags);
    if (result == 0)
        movedInto(toFd, to);
    return result;
}

extern "C" int renameat(int fromFd, const char *from, int toFd, const char *to)
{
    using Real = int (*)(int, const char *, int, const char *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat"));
    if (refuseInPlace(to))
        return -1;
    const int result = real(fromFd, from, toFd, to);
    if (result == 0)
        movedInto(toFd, to);
    return result;
}

extern "C" int linkat(int fromFd, const char *from, int toFd, const char *to, int flags)
{
    using Real = int (*)(int, const char *, int, const char *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "linkat"));
    const int result = real(fromFd, from, toFd, to, flags);
    if (result == 0)
        movedInto(toFd, to);
    return result;
}

extern "C" int mkdirat(int dirFd, const char *name, mode_t mode)
{
    using Real = int (*)(int, const char *, mode_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkdirat"));
    struct stat st;
    if (g_noRoomBelowSetAside && folderOf(dirFd).contains(QLatin1String("/.quillmarsh-removing"))
        && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        errno = ENOSPC;
        return -1;
    }
    if (g_noRoomForSetAside && Platform::isSetAsideFolderName(name)) {
        errno = ENOSPC;
        return -1;
    }
    return real(dirFd, name, mode);
}

extern "C" int unlinkat(int dirFd, const char *name, int flags)
{
    using Real = int (*)(int, const char *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unlinkat"));
    if (g_noteDeletions && !(flags & AT_REMOVEDIR))
        g_deletedIn.append(folderOf(dirFd));
    return real(dirFd, name, flags);
}
#endif

namespace {

// The worker runs its slots synchronously on the test thread here; the spies collect signals.
struct Run {
    explicit Run(BuildArchiveWorker &w)
        : progress(&w, &BuildArchiveWorker::progress), finished(&w, &BuildArchiveWorker::finished),
          entries(&w, &BuildArchiveWorker::packEntries)
    {
    }
    bool ok() const { return finished.size() == 1 && finished.at(0).at(0).toBool(); }
    QString error() const { return finished.isEmpty() ? QStringLiteral("<no finished>") : finished.at(0).at(1).toString(); }
    QList<int> first() const { return {progress.first().at(0).toInt(), progress.first().at(1).toInt()}; }
    QList<int> last() const { return {progress.last().at(0).toInt(), progress.last().at(1).toInt()}; }
    QSignalSpy progress;
    QSignalSpy finished;
    QSignalSpy entries;
};

// Writes zips with python's zipfile, all of a batch in one python run (it starts slowly): each
// item is (name, content); content "->t" makes a Unix symbolic-link entry, a name ending in "/"
// a directory entry; dos marks the entries as made on Windows.
class PythonZips
{
public:
    void add(const QString &zipPath, const QList<QPair<QString, QByteArray>> &items, bool dos = false)
    {
        m_script += QStringLiteral("z=zipfile.ZipFile(bytes.fromhex('%1').decode(),'w')\n")
                        .arg(QString::fromLatin1(zipPath.toUtf8().toHex()));
        for (const auto &item : items) {
            m_script += QStringLiteral("i=zipfile.ZipInfo(bytes.fromhex('%1').decode())\n")
                            .arg(QString::fromLatin1(item.first.toUtf8().toHex()));
            if (dos)
                m_script += QStringLiteral("i.create_system=0\n");
            QByteArray data = item.second;
            if (data.startsWith("->")) {
                m_script += QStringLiteral("i.create_system=3\ni.external_attr=0o120777<<16\n");
                data = data.mid(2);
            }
            m_script += QStringLiteral("z.writestr(i,bytes.fromhex('%1'))\n").arg(QString::fromLatin1(data.toHex()));
        }
        m_script += QStringLiteral("z.close()\n");
    }
    bool build()
    {
        QTemporaryFile file;
        const QByteArray script = "import zipfile\n" + m_script.toUtf8();
        if (!file.open() || file.write(script) != script.size() || !file.flush())
            return false;
        m_script.clear();
        return TreeUtil::run(QStringLiteral("python3"), {file.fileName()}) == 0;
    }

private:
    QString m_script;
};

bool pythonZip(const QString &zipPath, const QList<QPair<QString, QByteArray>> &items, bool dos = false)
{
    PythonZips zips;
    zips.add(zipPath, items, dos);
    return zips.build();
}

const QStringList kShared = BuildStore::sharedEntries();

#if defined(Q_OS_UNIX)
// Rewrites a file with `content` and puts its modification time back to the nanosecond, as a
// copy tool that keeps times does; only its change time still tells.
bool rewriteKeepingTime(const QString &path, const QByteArray &content)
{
    struct stat before;
    if (::lstat(QFile::encodeName(path).constData(), &before) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
#endif

#if defined(Q_OS_UNIX)
// Plays the other program at the deletion seam: `act` runs once, right before the first
// deletion whose path `matches`.
class AtDeletion
{
public:
    AtDeletion(const std::function<bool(const QString &path)> &matches, const std::function<void()> &act)
    {
        DeletionWatch::observer() = [this, matches, act](const QString &path, DeletionWatch::Proof, const QString &) {
            if (!m_done && matches(path)) {
                m_done = true;
                act();
            }
        };
    }
    ~AtDeletion() { DeletionWatch::observer() = nullptr; }
    bool done() const { return m_done; }

private:
    bool m_done = false;
};
#endif

// The save of a tree written a moment ago, once its files are older than the timestamps'
// granularity (so the save's records prove them); the error text, empty on success.
QString saveSettled(BuildArchiveWorker &worker, const QString &game, const QString &zip)
{
    BuildTest::waitSettled(game);
    Run saved(worker);
    worker.archive(game, zip, kShared);
    return saved.ok() ? QString() : saved.error();
}

Tree liveTree()
{
    return {
        {QStringLiteral("options.txt"), "fov:90\n"},
        {QStringLiteral(".hidden/.x"), "dot"},
        {QStringLiteral("saves/Мир/level.dat"), QByteArray(20000, 'L')},
        {QStringLiteral("saves/Мир/empty.dat"), QByteArray()},
        {QStringLiteral("mods/a.jar"), "jar"},
        {QStringLiteral("config/link-to-options"), "->../options.txt"},
    };
}

Tree sharedTree()
{
    return {
        {QStringLiteral("versions/1.20.1/1.20.1.json"), "{}"},
        {QStringLiteral("libraries/l.jar"), "lib"},
        {QStringLiteral("assets/indexes/5.json"), "{}"},
        {QStringLiteral("launcher_profiles.json"), "{}"},
        {QStringLiteral("runtime/r"), "rt"},
    };
}

const QString kRecordId = QStringLiteral("0123456789abcdef");

// Records `game` for a removal, as the question does once the folder has settled, at `record`.
bool recordFolder(BuildArchiveWorker &worker, const QString &game, const QString &record)
{
    if (!BuildTest::waitSettled(game))
        return false;
    QSignalSpy recorded(&worker, &BuildArchiveWorker::folderRecorded);
    worker.recordFolder(game, kShared, record, kRecordId);
    return recorded.size() == 1 && recorded.first().first().toBool();
}

// The user's confirmation now: the moment by the clock of `game`'s volume, less its grain.
qint64 confirmedNow(const QString &game)
{
    qint64 grain = 0;
    const qint64 now = Platform::volumeNow(game, &grain);
    return now < 0 ? 0 : now - grain;
}

} // namespace

class TestBuildArchiveWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        if (!TreeUtil::hasProgram(QStringLiteral("python3")))
            QSKIP("python3 makes the foreign and hostile archives");
    }

    void archiveClearRestoreRoundTrip()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(TreeUtil::make(outside, {{QStringLiteral("keep.txt"), "outside"}}));
        Tree live = liveTree();
        live.insert(QStringLiteral("external"), "->" + outside.toUtf8()); // a top-level link out
        QVERIFY(TreeUtil::make(game, live));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        const Tree before = TreeUtil::snapshot(root.path());

        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        {
            Run run(worker);
            worker.archive(game, zip, kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
            QCOMPARE(run.first(), QList<int>({0, int(live.size())}));
            QCOMPARE(run.last(), QList<int>({int(live.size()), int(live.size())}));
        }
        QCOMPARE(TreeUtil::archiveTree(zip), live); // links stored as links, shared entries left out
        QCOMPARE(TreeUtil::run(QStringLiteral("unzip"), {QStringLiteral("-tqq"), zip}), 0);

        {
            Run run(worker);
            worker.clear(game, kShared, {zip});
            QVERIFY2(run.ok(), qPrintable(run.error()));
        }
        QCOMPARE(TreeUtil::snapshot(game), sharedTree());
        QCOMPARE(TreeUtil::snapshot(outside), Tree({{QStringLiteral("keep.txt"), "outside"}})); // link not followed

        {
            Run run(worker);
            worker.restore(zip, game, kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
        }
        QFile::remove(zip);
        // Everything comes back except the link out of the game folder: the game would write
        // through it.
        Tree expected = before;
        expected.remove(QStringLiteral("game/external"));
        QCOMPARE(TreeUtil::snapshot(root.path()), expected);
    }

    void archiveOfSharedEntriesOnlyIsAnEmptyZip()
    {
        QTemporaryDir root;
        QVERIFY(TreeUtil::make(root.path(), sharedTree()));
        BuildArchiveWorker worker;
        Run run(worker);
        const QString zip = root.filePath(QStringLiteral("empty.zip"));
        worker.archive(root.path(), zip, kShared);
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(run.progress.size(), 1);
        QCOMPARE(run.first(), QList<int>({0, 0}));
        QCOMPARE(TreeUtil::archiveTree(zip), Tree());
        QCOMPARE(TreeUtil::run(QStringLiteral("python3"),
                               {QStringLiteral("-c"), QStringLiteral("import sys,zipfile; assert zipfile.ZipFile(sys.argv[1]).namelist()==[]"), zip}),
                 0);
    }

    void archiveFailuresLeaveNoTempArchive_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("game folder missing") << QStringLiteral("missing") << QStringLiteral("switch.error.gameDirMissing");
        QTest::newRow("cancel after the first file") << QStringLiteral("cancel") << QStringLiteral("switch.status.archivingCancelled");
        QTest::newRow("name a restore would refuse") << QStringLiteral("colon") << QStringLiteral("switch.error.archiveUnsupportedName");
#if defined(Q_OS_LINUX)
        QTest::newRow("disk full") << QStringLiteral("full") << QStringLiteral("switch.error.archiveWriteFailed");
#endif
    }
    void archiveFailuresLeaveNoTempArchive()
    {
        QFETCH(QString, fault);
        QFETCH(QString, messageKey);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        Tree live = liveTree();
        if (fault == QLatin1String("colon"))
            live.insert(QStringLiteral("config/a:b.cfg"), "x");
        if (fault == QLatin1String("full"))
            live.insert(QStringLiteral("saves/big.png"), QByteArray(2 << 20, 'b')); // stored: 2 MiB in the zip
        if (fault != QLatin1String("missing"))
            QVERIFY(TreeUtil::make(game, live));
        const Tree before = TreeUtil::snapshot(root.path());

        BuildArchiveWorker worker;
        Run run(worker);
        if (fault == QLatin1String("cancel")) {
            connect(&worker, &BuildArchiveWorker::progress, &worker, [&](int done) {
                if (done == 1)
                    worker.setCancelFlag(1);
            });
        }
        const QString zip = root.filePath(QStringLiteral(".tmp-x.zip"));
        {
#if defined(Q_OS_LINUX)
            std::unique_ptr<TreeUtil::FileSizeLimit> limit;
            if (fault == QLatin1String("full"))
                limit.reset(new TreeUtil::FileSizeLimit(1 << 20));
#endif
            worker.archive(game, zip, kShared);
        }
        QVERIFY(!run.ok());
        const QString prefix = textStem(messageKey);
        QVERIFY2(run.error().startsWith(prefix), qPrintable(run.error()));
        QVERIFY(!QFileInfo::exists(zip));
        QCOMPARE(TreeUtil::snapshot(root.path()), before); // the game folder was only read
    }

    // Each pass counts its units from 0 to the whole (the clear file by file, not by top-level
    // entry) and the file data it moves beside them, so the bar can move inside a large file.
    void everyPassCountsFilesAndBytes()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const Tree live = liveTree();
        QVERIFY(TreeUtil::make(game, live));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        const int files = int(live.size());
        const qint64 bytes = 7 + 3 + 20000 + 0 + 3; // the link's text is no file data
        const auto counts = [](const QSignalSpy &spy) {
            QList<QList<qint64>> out;
            for (const QList<QVariant> &args : spy)
                out.append({args.at(0).toLongLong(), args.at(1).toLongLong()});
            return out;
        };
        const auto passes = [&](const QSignalSpy &spy) {
            QList<QList<qint64>> ends; // (checking, first done, last done) per pass
            for (const QList<QVariant> &args : spy) {
                const qint64 checking = args.at(3).toBool() ? 1 : 0;
                if (ends.isEmpty() || (args.at(0).toLongLong() == 0 && ends.last().at(2) != 0))
                    ends.append({checking, args.at(0).toLongLong(), args.at(0).toLongLong()});
                ends.last()[2] = args.at(0).toLongLong();
                if (args.at(1).toLongLong() != bytes)
                    return QList<QList<qint64>>{{-1, args.at(1).toLongLong()}};
            }
            return ends;
        };

        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        {
            Run run(worker);
            QSignalSpy data(&worker, &BuildArchiveWorker::dataProgress);
            worker.archive(game, zip, kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
            // Written, then read back: each pass from 0 to every file and every byte.
            QList<QList<qint64>> expected;
            for (int pass = 0; pass < 2; ++pass)
                for (int k = 0; k <= files; ++k)
                    expected.append({k, files});
            QCOMPARE(counts(run.progress), expected);
            QCOMPARE(passes(data), (QList<QList<qint64>>{{0, 0, bytes}, {1, 0, bytes}}));
        }
        {
            Run run(worker);
            worker.clear(game, kShared, {zip});
            QVERIFY2(run.ok(), qPrintable(run.error()));
            QList<QList<qint64>> expected;
            for (int k = 0; k <= files; ++k)
                expected.append({k, files});
            QCOMPARE(counts(run.progress), expected);
            QStringList paths;
            for (const QList<QVariant> &args : run.progress)
                paths.append(args.at(2).toString());
            paths.removeFirst();
            paths.sort();
            QStringList names = live.keys();
            names.sort();
            QCOMPARE(paths, names); // each file by its path in the game folder
        }
        {
            Run run(worker);
            QSignalSpy data(&worker, &BuildArchiveWorker::dataProgress);
            worker.restore(zip, game, kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
            QCOMPARE(run.first(), QList<int>({0, files}));
            QCOMPARE(run.last(), QList<int>({files, files}));
            // Checked whole, then written.
            QCOMPARE(passes(data), (QList<QList<qint64>>{{1, 0, bytes}, {0, 0, bytes}}));
        }
    }

    // A write ends with its sync to disk, which for a large file still in the cache takes
    // seconds: the save of the archive and the restore each say so once all their data is
    // handed over, in place of a path, so the step never looks stuck at its end.
    void writePassSaysItSyncs()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QByteArray big(3 << 20, 'w');
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("saves/World/region/r.0.mca"), big}}));
        const QString syncing = Localization::tr("switch.progress.writingToDisk");
        // The reports of the writing pass (not the checks), and where the sync's one stands.
        const auto writing = [](const QSignalSpy &spy) {
            QList<QList<QVariant>> out;
            for (const QList<QVariant> &args : spy)
                if (!args.at(3).toBool())
                    out.append(args);
            return out;
        };
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        {
            Run run(worker);
            QSignalSpy data(&worker, &BuildArchiveWorker::dataProgress);
            worker.archive(game, zip, kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
            const QList<QList<QVariant>> written = writing(data);
            QVERIFY(written.size() >= 2);
            QCOMPARE(written.last().at(2).toString(), syncing);
            QCOMPARE(written.last().at(0).toLongLong(), qint64(big.size()));
            QCOMPARE(written.last().at(1).toLongLong(), qint64(big.size()));
            // Then only the archive read back.
            int at = 0;
            while (at < data.size() && data.at(at).at(2).toString() != syncing)
                ++at;
            for (int k = at + 1; k < data.size(); ++k)
                QVERIFY(data.at(k).at(3).toBool());
        }
        QVERIFY(QDir(game).removeRecursively());
        {
            Run run(worker);
            QSignalSpy data(&worker, &BuildArchiveWorker::dataProgress);
            worker.restore(zip, game, kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
            QVERIFY(!data.isEmpty());
            // The last report: all written, and the sync under way.
            QCOMPARE(data.last().at(2).toString(), syncing);
            QVERIFY(!data.last().at(3).toBool());
            QCOMPARE(data.last().at(0).toLongLong(), qint64(big.size()));
        }
        QCOMPARE(TreeUtil::snapshot(game).value(QStringLiteral("saves/World/region/r.0.mca")), big);
    }

#if defined(Q_OS_UNIX)
    // The one clear deletes a file only with a proof, and names every deletion's proof to the
    // seam; whatever none covers stays and is named by leftBehind before anything goes.
    void clearDeletesOnlyWithAProof_data()
    {
        QTest::addColumn<QString>("how");      // how the proofs come about
        QTest::addColumn<QStringList>("deleted"); // path:proof
        QTest::addColumn<QStringList>("left");
        const QStringList all = {QStringLiteral("a/same.dat"), QStringLiteral("a/world.dat"),
                                 QStringLiteral("link"), QStringLiteral("options.txt")};
        const auto with = [&](const QString &proof) {
            QStringList out;
            for (const QString &path : all)
                out.append(path + QLatin1Char(':') + proof);
            return out;
        };
        QTest::newRow("this run's save") << "archive" << with(QStringLiteral("identity")) << QStringList();
        QTest::newRow("an archive the journal names") << "content" << with(QStringLiteral("content")) << QStringList();
        QTest::newRow("this run's restore") << "restore" << with(QStringLiteral("own")) << QStringList();
        QTest::newRow("a confirmed removal") << "removal" << with(QStringLiteral("removal")) << QStringList();
        QTest::newRow("no proof at all") << "none" << QStringList() << all;
        // After the save: a world rewritten with other bytes of the same size and its time put
        // back (a copy that keeps times) stays; the same bytes written anew are in the archive;
        // a link made anew with the same text too.
        QTest::newRow("rewritten after the save")
            << "rewrite"
            << QStringList{QStringLiteral("a/same.dat:content"), QStringLiteral("link:content"),
                           QStringLiteral("options.txt:identity")}
            << QStringList{QStringLiteral("a/world.dat")};
        // The same within the timestamps' own granularity: files written right before the save
        // and rewritten right after it (whose times may then all agree) are compared by bytes.
        QTest::newRow("rewritten at once")
            << "at once" << QStringList{QStringLiteral("*")} << QStringList{QStringLiteral("a/world.dat")};
    }
    void clearDeletesOnlyWithAProof()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, left);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const Tree live{{QStringLiteral("options.txt"), "fov:90"},
                        {QStringLiteral("a/world.dat"), QByteArray(4000, 'w')},
                        {QStringLiteral("a/same.dat"), "same bytes"},
                        {QStringLiteral("link"), "->options.txt"}};
        const QString zip = root.filePath(QStringLiteral("build.zip"));
        QVERIFY(pythonZip(zip, {{QStringLiteral("options.txt"), "fov:90"},
                                {QStringLiteral("a/world.dat"), QByteArray(4000, 'w')},
                                {QStringLiteral("a/same.dat"), "same bytes"},
                                {QStringLiteral("link"), "->options.txt"}}));
        QVERIFY(TreeUtil::make(game, live));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        const bool atOnce = how == QLatin1String("at once");
        if (atOnce)
            how = QStringLiteral("rewrite");
        else
            QVERIFY(BuildTest::waitSettled(game)); // older than the timestamps' granularity when the save reads them

        BuildArchiveWorker worker;
        QStringList archives;
        bool removal = false;
        if (how == QLatin1String("archive") || how == QLatin1String("rewrite")) {
            Run run(worker);
            worker.archive(game, root.filePath(QStringLiteral(".tmp-1.zip")), kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
            archives = {root.filePath(QStringLiteral(".tmp-1.zip"))};
        } else if (how == QLatin1String("content")) {
            archives = {root.filePath(QStringLiteral("none.zip")), zip};
        } else if (how == QLatin1String("restore")) {
            QVERIFY(QDir(game + QStringLiteral("/a")).removeRecursively());
            QVERIFY(QFile::remove(game + QStringLiteral("/options.txt")) && QFile::remove(game + QStringLiteral("/link")));
            Run run(worker);
            worker.restore(zip, game, kShared);
            QVERIFY2(run.ok(), qPrintable(run.error()));
        } else if (how == QLatin1String("removal")) {
            removal = true;
        }
        if (how == QLatin1String("rewrite")) {
            if (!atOnce)
                QVERIFY(BuildTest::waitSettled(game)); // a change time of its own
            QVERIFY(rewriteKeepingTime(game + QStringLiteral("/a/world.dat"), QByteArray(4000, 'X')));
            QVERIFY(rewriteKeepingTime(game + QStringLiteral("/a/same.dat"), "same bytes"));
            QVERIFY(QFile::remove(game + QStringLiteral("/link")));
            QVERIFY(TreeUtil::put(game, QStringLiteral("link"), "->options.txt"));
        }
        const Tree before = TreeUtil::snapshot(game, kShared);

        const QString record = root.filePath(QStringLiteral("removal-record"));
        if (removal)
            QVERIFY(recordFolder(worker, game, record));
        DeletionLog log;
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, archives, removal ? record : QString(), kRecordId, confirmedNow(game));
        QVERIFY2(run.ok(), qPrintable(run.error()));
        if (atOnce)
            QCOMPARE(log.items().size(), 3);
        else
            QCOMPARE(log.relative(game), deleted);
        QCOMPARE(leftBehind.size(), 2);
        QCOMPARE(leftBehind.first().first().toStringList(), left); // named before anything went
        QCOMPARE(leftBehind.last().first().toStringList(), left);
        Tree expected;
        for (const QString &path : left)
            expected.insert(path, before.value(path));
        QCOMPARE(TreeUtil::snapshot(game, kShared), expected);
        QCOMPARE(TreeUtil::snapshot(game, {}, false).value(QStringLiteral("runtime/r")), QByteArray("rt"));
        for (const DeletionLog::Item &item : log.items()) {
            const bool named = item.proof == DeletionWatch::Proof::Identity || item.proof == DeletionWatch::Proof::Content;
            QCOMPARE(!item.archive.isEmpty(), named);
            if (named)
                QVERIFY2(archives.contains(item.archive), qPrintable(item.archive));
        }
    }

    // On a volume that keeps whole seconds, with the launcher's clock ahead of the volume's: a file
    // rewritten in place, its size kept, right after the save read it (within the second of its
    // last write, so its times stay as read) is not the file the save read. The clear keeps its
    // new bytes and names it; the archive holds the bytes read.
    void rewriteRightAfterTheSaveReadItIsKept_data()
    {
        QTest::addColumn<qint64>("aheadMs");
        QTest::newRow("clock 3 s ahead") << qint64(3000);
        QTest::newRow("clock a day ahead") << qint64(86400000);
    }
    void rewriteRightAfterTheSaveReadItIsKept()
    {
        QFETCH(qint64, aheadMs);
        if (!LoopVolume::privateMounts())
            QSKIP("this process may not make a mount namespace of its own");
        QTemporaryDir root;
        LoopVolume volume(root.filePath(QStringLiteral("volume.img")));
        const QString at = root.filePath(QStringLiteral("volume"));
        QVERIFY(QDir().mkpath(at));
        if (!volume.make() || !volume.mountAt(at))
            QSKIP("no ext2 image can be mounted here");
        const QString game = at + QStringLiteral("/game");
        const QString rel = QStringLiteral("saves/w/level.dat");
        const QString path = game + QLatin1Char('/') + rel;
        const QByteArray read(3000, 'r');
        const QByteArray later(3000, 'L');
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        BuildArchiveWorker worker;
        // The rewrite must land within the second of the write: tried again when a second ended
        // between the two.
        bool sameTimes = false;
        for (int attempt = 0; attempt < 5 && !sameTimes; ++attempt) {
            QVERIFY(QDir(game).removeRecursively());
            QVERIFY(TreeUtil::make(game, {{rel, read}, {QStringLiteral("options.txt"), "fov:90"}}));
            const QMetaObject::Connection rewrite = connect(&worker, &BuildArchiveWorker::progress, this,
                                                            [&](int done, int, const QString &current) {
                if (done == 0 || current != rel)
                    return;
                const Platform::FileStatus asRead = Platform::fileStatus(path);
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QCOMPARE(file.write(later), later.size());
                file.close();
                sameTimes = Platform::fileStatus(path) == asRead;
            });
            Run saved(worker);
            {
                ClockShift ahead(aheadMs);
                worker.archive(game, zip, kShared);
            }
            disconnect(rewrite);
            QVERIFY2(saved.ok(), qPrintable(saved.error()));
        }
        if (!sameTimes)
            QSKIP("the rewrite never landed within the second of the write");
        QCOMPARE(TreeUtil::archiveTree(zip).value(rel), read);
        DeletionLog log;
        Run cleared(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, {zip});
        QVERIFY2(cleared.ok(), qPrintable(cleared.error()));
        QCOMPARE(TreeUtil::snapshot(game), (Tree{{rel, later}}));
        QCOMPARE(leftBehind.last().first().toStringList(), QStringList{rel});
        QCOMPARE(log.relative(game), QStringList{QStringLiteral("options.txt:content")});
    }

    // A removal's record covers exactly the entries it holds, each only while it is still the very
    // same; a record that is damaged, or made under another id or for another folder, covers
    // nothing. Rows: what happens between the record and the clear.
    void removalCoversExactlyItsRecord_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("left");
        const QStringList all = {QStringLiteral("a/world.dat"), QStringLiteral("link"), QStringLiteral("options.txt")};
        QTest::newRow("nothing") << "none" << QStringList();
        QTest::newRow("a world put in beside them") << "put" << QStringList{QStringLiteral("a/new.dat")};
        QTest::newRow("a file rewritten, its size and times kept")
            << "rewrite" << QStringList{QStringLiteral("a/world.dat")};
        QTest::newRow("a file replaced under its name") << "replace" << QStringList{QStringLiteral("options.txt")};
        QTest::newRow("the record damaged") << "damage" << all;
        QTest::newRow("the record cut short") << "cut" << all;
        QTest::newRow("another removal's record") << "id" << all;
        QTest::newRow("a record of another folder") << "folder" << all;
    }
    void removalCoversExactlyItsRecord()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, left);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("options.txt"), "fov:90"},
                                      {QStringLiteral("a/world.dat"), QByteArray(4000, 'w')},
                                      {QStringLiteral("link"), "->options.txt"}}));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        BuildArchiveWorker worker;
        const QString record = root.filePath(QStringLiteral("removal-record"));
        const QString other = root.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(recordFolder(worker, change == QLatin1String("folder") ? other : game, record));
        QByteArray bytes = readFile(record);
        QString id = kRecordId;
        if (change == QLatin1String("put")) {
            QVERIFY(TreeUtil::put(game, QStringLiteral("a/new.dat"), "a world of its own"));
            QVERIFY(BuildTest::waitSettled(game)); // put in clearly before the confirmation
        } else if (change == QLatin1String("rewrite")) {
            QVERIFY(rewriteKeepingTime(game + QStringLiteral("/a/world.dat"), QByteArray(4000, 'X')));
        } else if (change == QLatin1String("replace")) {
            QVERIFY(TreeUtil::put(game, QStringLiteral("options.new"), "fov:90"));
            QVERIFY(::rename(QFile::encodeName(game + QStringLiteral("/options.new")).constData(),
                             QFile::encodeName(game + QStringLiteral("/options.txt")).constData()) == 0);
        } else if (change == QLatin1String("damage")) {
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x40);
            QVERIFY(writeFile(record, bytes));
        } else if (change == QLatin1String("cut")) {
            QVERIFY(writeFile(record, bytes.left(bytes.size() - 1)));
        } else if (change == QLatin1String("id")) {
            id = QStringLiteral("fedcba9876543210");
        }
        const Tree before = TreeUtil::snapshot(game, kShared);
        DeletionLog log;
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, {}, record, id, confirmedNow(game));
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(leftBehind.last().first().toStringList(), left);
        Tree expected;
        for (const QString &path : left)
            expected.insert(path, before.value(path));
        QCOMPARE(TreeUtil::snapshot(game, kShared), expected);
        for (const DeletionLog::Item &item : log.items())
            QCOMPARE(item.proof, DeletionWatch::Proof::Removal);
        QCOMPARE(log.items().size(), before.size() - left.size());
    }

    // A removal covers a recorded entry only while it stood in the folder at the confirmation:
    // it and every folder on its way unchanged since before that moment, as their change times
    // tell, which no program sets (their modification times may say anything). Rows: a world
    // moved out while the question was open (the record had taken it in) and back right after the
    // confirmation; a folder at the top moved out and back the same way; a world of old files
    // moved in after the confirmation and taken in by a record walk that ran past it; a world
    // rewritten in place after the confirmation and dated three hours back (as a copy that keeps
    // times leaves it), taken in the same way; the whole folder's files and folders dated three
    // hours ahead long before the question (as unzip leaves a world zipped in a time zone east of
    // the user's). What stood in the folders that changed after the confirmation is kept, whole
    // and named, and what changed itself; the rest of the folder goes.
    void removalCoversOnlyWhatStoodAtTheConfirmation_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("left");
        const QStringList saves = {QStringLiteral("saves/w/level.dat"), QStringLiteral("saves/w/region/r.0.0.mca")};
        QTest::newRow("a world moved out and back") << "out and back" << saves;
        QTest::newRow("a folder at the top moved out and back")
            << "top out and back" << QStringList{QStringLiteral("config/c.cfg")};
        QTest::newRow("old files moved in, recorded after the confirmation")
            << "moved in" << QStringList{QStringLiteral("saves/old/level.dat"), QStringLiteral("saves/w/level.dat"),
                                         QStringLiteral("saves/w/region/r.0.0.mca")};
#if defined(Q_OS_UNIX)
        QTest::newRow("a world rewritten after the confirmation, dated three hours back")
            << "rewritten dated back" << QStringList{QStringLiteral("saves/w/level.dat")};
        QTest::newRow("everything dated three hours ahead before the question") << "dated ahead" << QStringList();
#endif
    }
    void removalCoversOnlyWhatStoodAtTheConfirmation()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, left);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString away = root.filePath(QStringLiteral("away"));
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("options.txt"), "fov:90"},
                                      {QStringLiteral("config/c.cfg"), "cfg"},
                                      {QStringLiteral("saves/w/level.dat"), QByteArray(4000, 'w')},
                                      {QStringLiteral("saves/w/region/r.0.0.mca"), "region"}}));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        // Made long before, elsewhere on the volume.
        QVERIFY(TreeUtil::make(away, {{QStringLiteral("level.dat"), "an old world"}}));
        QVERIFY(BuildTest::waitSettled(away));
#if defined(Q_OS_UNIX)
        constexpr qint64 kThreeHours = 3 * 3600;
        if (change == QLatin1String("dated ahead")) {
            for (const char *top : {"options.txt", "config", "saves"})
                QVERIFY(TreeUtil::redate(game + QLatin1Char('/') + QLatin1String(top), kThreeHours));
        }
#endif
        BuildArchiveWorker worker;
        const QString record = root.filePath(QStringLiteral("removal-record"));
        QVERIFY(recordFolder(worker, game, record)); // the question
        const bool outAndBack = change.endsWith(QLatin1String("out and back"));
        const QString moved = game + (change == QLatin1String("top out and back") ? QStringLiteral("/config")
                                                                                  : QStringLiteral("/saves/w"));
        if (outAndBack)
            QVERIFY(QDir().rename(moved, root.filePath(QStringLiteral("aside"))));
        const qint64 confirmed = confirmedNow(game);
        const QJsonArray mounts = RemovalRecord::mountsAt(game);
        if (outAndBack) {
            QVERIFY(QDir().rename(root.filePath(QStringLiteral("aside")), moved));
        } else if (change == QLatin1String("moved in")) {
            QVERIFY(QDir().rename(away, game + QStringLiteral("/saves/old")));
            QVERIFY(recordFolder(worker, game, record)); // a walk that ran past the confirmation
        }
#if defined(Q_OS_UNIX)
        if (change == QLatin1String("rewritten dated back")) {
            QVERIFY(writeFile(game + QStringLiteral("/saves/w/level.dat"), QByteArray(4000, 'R')));
            QVERIFY(TreeUtil::redate(game + QStringLiteral("/saves/w/level.dat"), -kThreeHours));
            QVERIFY(recordFolder(worker, game, record)); // a walk that ran past the confirmation
        }
#endif
        const Tree before = TreeUtil::snapshot(game, kShared);
        DeletionLog log;
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, {}, record, kRecordId, confirmed, mounts);
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(leftBehind.first().first().toStringList(), left);
        Tree expected;
        for (const QString &path : std::as_const(left))
            expected.insert(path, before.value(path));
        QCOMPARE(TreeUtil::snapshot(game, kShared), expected);
        for (const DeletionLog::Item &item : log.items())
            QCOMPARE(item.proof, DeletionWatch::Proof::Removal);
        QCOMPARE(log.items().size(), before.size() - left.size());
    }

#if defined(Q_OS_LINUX)
    // A volume that keeps whole seconds mounted at saves/ below a game folder whose volume keeps
    // fine times: a world rewritten in place, its size kept, right after the confirmation (within
    // the second of its last write, so its times stay as recorded) is judged by its own volume's
    // grain, not the game volume's: it stays with its new bytes, named, while the rest goes.
    void removalKeepsARewriteOnAWholeSecondVolume()
    {
        if (!LoopVolume::privateMounts())
            QSKIP("this process may not make a mount namespace of its own");
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString saves = game + QStringLiteral("/saves");
        QVERIFY(QDir().mkpath(saves));
        LoopVolume volume(root.filePath(QStringLiteral("volume.img")));
        if (!volume.make() || !volume.mountAt(saves))
            QSKIP("no ext2 image can be mounted here");
        const QString rel = QStringLiteral("saves/w/level.dat");
        const QString path = game + QLatin1Char('/') + rel;
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("options.txt"), "fov:90"}, {rel, QByteArray(3000, 'o')}}));
        QVERIFY(BuildTest::waitSettled(game)); // every folder and file clearly older than the question
        const QByteArray later(3000, 'L');
        const QString record = root.filePath(QStringLiteral("removal-record"));
        BuildArchiveWorker worker;
        qint64 confirmed = 0;
        QJsonArray mounts;
        // The world is saved at the start of a second, recorded, confirmed some milliseconds later
        // and rewritten at once: tried again when a second ended in between.
        bool sameTimes = false;
        for (int attempt = 0; attempt < 5 && !sameTimes; ++attempt) {
            qint64 grain = 0;
            const qint64 second = Platform::volumeNow(saves, &grain);
            QVERIFY(second > 0 && grain > Platform::kFinestTimeGrainNs); // whole seconds
            QVERIFY(QTest::qWaitFor([&] { return Platform::volumeNow(saves, &grain) != second; }, 5000));
            QVERIFY(writeFile(path, QByteArray(3000, 'r')));
            const Platform::FileStatus recorded = Platform::fileStatus(path);
            QSignalSpy made(&worker, &BuildArchiveWorker::folderRecorded);
            worker.recordFolder(game, kShared, record, kRecordId);
            QVERIFY(made.size() == 1 && made.first().first().toBool());
            // The confirmation comes clearly after the write by the game volume's clock.
            QVERIFY(QTest::qWaitFor([&] { return confirmedNow(game) > recorded.changedNs + Platform::kFinestTimeGrainNs; }, 5000));
            confirmed = confirmedNow(game);
            mounts = RemovalRecord::mountsAt(game);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(later), later.size());
            file.close();
            sameTimes = Platform::fileStatus(path) == recorded;
        }
        if (!sameTimes)
            QSKIP("the rewrite never landed within the second of the write");
        QCOMPARE(mounts.size(), 1);
        DeletionLog log;
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, {}, record, kRecordId, confirmed, mounts);
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(TreeUtil::snapshot(game, kShared), (Tree{{rel, later}}));
        QCOMPARE(leftBehind.first().first().toStringList(), QStringList{rel});
        QCOMPARE(log.relative(game), QStringList{QStringLiteral("options.txt:removal")});
    }
#endif

    // A folder replaced by a link to a folder outside while the clear runs: nothing outside is
    // deleted, not even with every file of the folder proven (a confirmed removal), and the link
    // itself, which no proof covers, stays.
    void clearNeverFollowsALinkPutInPlaceMeanwhile()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        const Tree outsideTree{{QStringLiteral("w2/level.dat"), "not the game's"},
                               {QStringLiteral("w2/region/r.0.0.mca"), "region"}};
        QVERIFY(TreeUtil::make(outside, outsideTree));
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("saves/w1/level.dat"), "one"},
                                      {QStringLiteral("saves/w2/level.dat"), "two"},
                                      {QStringLiteral("saves/w2/region/r.0.0.mca"), "two region"}}));
        BuildArchiveWorker worker;
        Run run(worker);
        bool swapped = false;
        // The first file deleted is under saves/w1 or saves/w2: the other folder is swapped.
        connect(&worker, &BuildArchiveWorker::progress, this, [&](int done, int, const QString &path) {
            if (swapped || done == 0 || path.isEmpty())
                return;
            swapped = true;
            const QString other = path.startsWith(QLatin1String("saves/w1")) ? QStringLiteral("w2") : QStringLiteral("w1");
            QVERIFY(QDir().rename(game + QStringLiteral("/saves/") + other, root.filePath(QStringLiteral("moved"))));
            QVERIFY(QFile::link(outside + QStringLiteral("/w2"), game + QStringLiteral("/saves/") + other));
        });
        // Recorded with every file, the swapped ones included: all of them are proven.
        const QString record = root.filePath(QStringLiteral("removal-record"));
        QVERIFY(recordFolder(worker, game, record));
        worker.clear(game, kShared, {}, record, kRecordId, confirmedNow(game));
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QVERIFY(swapped);
        QCOMPARE(TreeUtil::snapshot(outside), outsideTree);
        QVERIFY(!TreeUtil::snapshot(root.filePath(QStringLiteral("moved"))).isEmpty()); // moved away whole
    }

    // Another program at a proven name right as its entry is about to go: one that saves the
    // usual way (writes, then renames over the name), one that puts a link there, one that
    // deletes it first. Only the entry proven may go; what stands there instead stays, named.
    void deletionActsOnTheProvenEntry_data()
    {
        QTest::addColumn<QString>("step");      // the clear, or a pack's removal of its old file
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("survivor");  // what the name holds afterwards
        QTest::newRow("clear, renamed over") << "clear" << "rename" << "file:the other program's";
        QTest::newRow("clear, a link put there") << "clear" << "link" << "link";
        QTest::newRow("clear, gone before") << "clear" << "remove" << "none";
        QTest::newRow("pack removal, renamed over") << "pack" << "rename" << "file:the other program's";
    }
    void deletionActsOnTheProvenEntry()
    {
        QFETCH(QString, step);
        QFETCH(QString, meanwhile);
        QFETCH(QString, survivor);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString rel = step == QLatin1String("pack") ? QStringLiteral("mods/old.jar") : QStringLiteral("saves/w/level.dat");
        QVERIFY(TreeUtil::make(game, {{rel, "proven"},
                                      {QStringLiteral("saves/w/region.mca"), "region"},
                                      {QStringLiteral("options.txt"), "fov:90"}}));
        const QString target = game + QLatin1Char('/') + rel;
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        if (step == QLatin1String("clear")) {
            const QString error = saveSettled(worker, game, zip);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else {
            QVERIFY(pythonZip(zip, {{QStringLiteral("mods/new.jar"), "new"}}));
        }
        AtDeletion other([&](const QString &path) { return path == target; }, [&] {
            const QByteArray temp = QFile::encodeName(target + QStringLiteral(".tmp"));
            if (meanwhile == QLatin1String("rename")) {
                QVERIFY(writeFile(target + QStringLiteral(".tmp"), "the other program's"));
                QVERIFY(::rename(temp.constData(), QFile::encodeName(target).constData()) == 0);
            } else if (meanwhile == QLatin1String("link")) {
                QVERIFY(QFile::link(QStringLiteral("region.mca"), target + QStringLiteral(".tmp")));
                QVERIFY(::rename(temp.constData(), QFile::encodeName(target).constData()) == 0);
            } else {
                QVERIFY(QFile::remove(target));
            }
        });
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        if (step == QLatin1String("clear"))
            worker.clear(game, kShared, {zip});
        else
            worker.applyPack(zip, game, {rel}, kShared);
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QVERIFY(other.done());
        const Platform::FileStatus now = Platform::fileStatus(target);
        if (survivor.startsWith(QLatin1String("file:")))
            QCOMPARE(readFile(target), survivor.mid(5).toUtf8());
        else if (survivor == QLatin1String("link"))
            QCOMPARE(now.kind, Platform::FileStatus::Link);
        else
            QVERIFY(!now.exists());
        if (step == QLatin1String("clear")) {
            QCOMPARE(leftBehind.last().first().toStringList(), survivor == QLatin1String("none") ? QStringList() : QStringList{rel});
            QVERIFY(!QFileInfo::exists(game + QStringLiteral("/options.txt"))); // the rest went as proven
            QVERIFY(!QFileInfo::exists(game + QStringLiteral("/saves/w/region.mca")) || survivor == QLatin1String("link"));
        } else {
            QCOMPARE(readFile(game + QStringLiteral("/mods/new.jar")), QByteArray("new"));
        }
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
    }

    // Where the file system refuses the rename flags (the NFS client, FUSE drivers without them),
    // a deletion still acts on the entry moved into the private folder: a file another program
    // saves at the name right after the move stays, and what was renamed over the proven file
    // before the move goes back to its name, replacing nothing.
    void deletionWithoutRenameFlags_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("saved at the name right after the move") << "after the move";
        QTest::newRow("renamed over before the move") << "before the move";
    }
    void deletionWithoutRenameFlags()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, meanwhile);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString rel = QStringLiteral("saves/w/level.dat");
        QVERIFY(TreeUtil::make(game, {{rel, "proven"},
                                      {QStringLiteral("saves/w/region.mca"), "region"},
                                      {QStringLiteral("options.txt"), "fov:90"}}));
        const QString target = game + QLatin1Char('/') + rel;
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        const QString error = saveSettled(worker, game, zip);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        bool acted = false;
        const auto saveOver = [&] {
            acted = true;
            const QByteArray temp = QFile::encodeName(target + QStringLiteral(".tmp"));
            QVERIFY(writeFile(target + QStringLiteral(".tmp"), "the other program's"));
            QVERIFY(::rename(temp.constData(), QFile::encodeName(target).constData()) == 0);
        };
        std::optional<AtDeletion> before;
        if (meanwhile == QLatin1String("before the move"))
            before.emplace([&](const QString &path) { return path == target; }, saveOver);
        else
            g_afterMove = [&](const char *name) {
                if (std::strcmp(name, "level.dat") != 0)
                    return false;
                saveOver();
                return true;
            };
        g_refuseRenameFlags = true;
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, {zip});
        g_refuseRenameFlags = false;
        g_afterMove = nullptr;
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QVERIFY(acted);
        QCOMPARE(TreeUtil::snapshot(game), Tree({{rel, "the other program's"}}));
        if (meanwhile == QLatin1String("before the move"))
            QCOMPARE(leftBehind.last().first().toStringList(), QStringList{rel});
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
#else
        QSKIP("the rename flags are a Linux matter");
#endif
    }

    // A volume too full for a new folder inside the private folder: the deletions two folders
    // down still go, through the private folder itself, and none is left behind. Rows: the
    // clear's walk, a pack's removal of its old file, and one deletion while a restore holds the
    // private folder (it stays until let go).
    void deletionWithoutRoomForFolders_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("clear") << "clear";
        QTest::newRow("pack removal") << "pack";
        QTest::newRow("held private folder") << "held";
    }
    void deletionWithoutRoomForFolders()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, step);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString rel = step == QLatin1String("pack") ? QStringLiteral("mods/old/old.jar") : QStringLiteral("saves/w/level.dat");
        QVERIFY(TreeUtil::make(game, {{rel, "proven"}, {QStringLiteral("options.txt"), "fov:90"}}));
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        if (step == QLatin1String("clear")) {
            const QString error = saveSettled(worker, game, zip);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else if (step == QLatin1String("pack")) {
            QVERIFY(pythonZip(zip, {{QStringLiteral("mods/new.jar"), "new"}}));
        } else {
            QVERIFY(Platform::holdSetAside(game));
        }
        Run run(worker);
        g_noRoomBelowSetAside = true;
        if (step == QLatin1String("clear")) {
            worker.clear(game, kShared, {zip});
        } else if (step == QLatin1String("pack")) {
            worker.applyPack(zip, game, {rel}, kShared);
        } else {
            QString error;
            const bool removed = Platform::removeBelow(game, rel, [](const Platform::FileStatus &) { return true; }, &error);
            g_noRoomBelowSetAside = false;
            QVERIFY2(removed, qPrintable(error));
            QCOMPARE(TreeUtil::setAsideFolders(game).size(), 1); // held: a later deletion finds it standing
            Platform::releaseSetAside(game);
        }
        g_noRoomBelowSetAside = false;
        if (step != QLatin1String("held"))
            QVERIFY2(run.ok(), qPrintable(run.error()));
        QVERIFY(!Platform::fileStatus(game + QLatin1Char('/') + rel).exists());
        if (step == QLatin1String("clear"))
            QCOMPARE(TreeUtil::snapshot(game), Tree());
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
#else
        QSKIP("the private folder is a matter of systems without deletion by handle");
#endif
    }

    // No private folder can be made (a volume full before anything was held), and no folder
    // takes a longer name in place of one either: the first entry the clear would delete cannot
    // be moved aside, so the clear fails there, once, in the system's words, and nothing is
    // deleted; it is never told as a file kept for the user.
    void clearFailsWhereNothingCanBeMovedAside()
    {
#if defined(Q_OS_LINUX)
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const Tree live = liveTree();
        QVERIFY(TreeUtil::make(game, live));
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        const QString error = saveSettled(worker, game, zip);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        g_noRoomForSetAside = true;
        g_noRoomInPlace = true;
        worker.clear(game, kShared, {zip});
        g_noRoomForSetAside = false;
        g_noRoomInPlace = false;
        QVERIFY(!run.ok());
        const QString stem = textStem("switch.error.removeFailedWhy") + QDir::toNativeSeparators(game + QLatin1Char('/'));
        QVERIFY2(run.error().startsWith(stem) && run.error().endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(run.error()));
        QCOMPARE(TreeUtil::snapshot(game), live);
        QCOMPARE(leftBehind.size(), 1); // named before the deletions: none, every file had its proof
        QCOMPARE(leftBehind.first().first().toStringList(), QStringList());
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
#else
        QSKIP("the private folder is a matter of systems without deletion by handle");
#endif
    }

    // No private folder can be made (a volume full before anything was held): each file the
    // clear deletes goes aside within its own folder, under a private name of its own recorded
    // with its name first, and is deleted there as proven. The clear goes through: every file
    // goes with its proof, nothing is kept, nothing private is left, and each deletion acted in
    // the file's own folder. Rows: a clear, and a pack's removal of its old files; a clear of a
    // file whose name is as long as a folder takes (its private name cannot carry it).
    void deletionWithoutRoomForAnyFolderMovesAsideInPlace_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("longName");
        QTest::newRow("clear") << "clear" << QString();
        QTest::newRow("pack removal") << "pack" << QString();
        QTest::newRow("clear, a name as long as a folder takes") << "clear" << QString(255, QLatin1Char('n'));
    }
    void deletionWithoutRoomForAnyFolderMovesAsideInPlace()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, step);
        QFETCH(QString, longName);
        const bool pack = step == QLatin1String("pack");
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        Tree live = liveTree();
        if (!longName.isEmpty())
            live.insert(QStringLiteral("saves/Мир/") + longName, "long");
        QVERIFY(TreeUtil::make(game, live));
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        if (pack) {
            QVERIFY(pythonZip(zip, {{QStringLiteral("mods/new.jar"), "new"}}));
        } else {
            const QString error = saveSettled(worker, game, zip);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        DeletionLog log(game);
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        g_deletedIn.clear();
        g_noteDeletions = true;
        g_noRoomForSetAside = true;
        if (pack)
            worker.applyPack(zip, game, {QStringLiteral("saves/Мир/level.dat"), QStringLiteral("mods/a.jar")}, kShared);
        else
            worker.clear(game, kShared, {zip});
        g_noRoomForSetAside = false;
        g_noteDeletions = false;
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(log.falsities(), QStringList());
        Tree expected;
        QStringList folders;
        if (pack) {
            expected = live;
            expected.remove(QStringLiteral("saves/Мир/level.dat"));
            expected.remove(QStringLiteral("mods/a.jar"));
            expected.insert(QStringLiteral("mods/new.jar"), "new");
            folders = QStringList{game + QStringLiteral("/mods"), game + QStringLiteral("/saves/Мир")};
        } else {
            QCOMPARE(leftBehind.last().first().toStringList(), QStringList());
            for (auto it = live.cbegin(); it != live.cend(); ++it) {
                const QString folder = QFileInfo(game + QLatin1Char('/') + it.key()).path();
                if (!folders.contains(folder))
                    folders.append(folder);
            }
        }
        QCOMPARE(TreeUtil::snapshot(game), expected);
        g_deletedIn.removeDuplicates();
        g_deletedIn.sort();
        folders.sort();
        QCOMPARE(g_deletedIn, folders); // each in its own folder: none in a private one
        QCOMPARE(TreeUtil::privateFolders(game), QStringList());
#else
        QSKIP("the private folder is a matter of systems without deletion by handle");
#endif
    }

    // Without room for a private folder, the restore of the archive just saved over the very
    // files it holds (a rollback after a clear that deleted nothing) writes nothing and needs
    // none: it succeeds. One with a file to write fails at that write, once, in the system's
    // words, and writes nothing. Rows: whether a file of the archive is missing from the folder.
    void restoreNeedsAPrivateFolderOnlyToWrite_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::newRow("nothing to write") << false;
        QTest::newRow("a file to write") << true;
    }
    void restoreNeedsAPrivateFolderOnlyToWrite()
    {
#if defined(Q_OS_LINUX)
        QFETCH(bool, missing);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        Tree live = liveTree();
        QVERIFY(TreeUtil::make(game, live));
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        const QString error = saveSettled(worker, game, zip);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (missing) {
            QVERIFY(QFile::remove(game + QStringLiteral("/mods/a.jar")));
            live.remove(QStringLiteral("mods/a.jar"));
        }
        Run run(worker);
        g_noRoomForSetAside = true;
        worker.restore(zip, game, kShared, false);
        g_noRoomForSetAside = false;
        if (missing) {
            QVERIFY(!run.ok());
            QVERIFY2(run.error().startsWith(textStem("switch.error.writeFailed"))
                         && run.error().endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                     qPrintable(run.error()));
        } else {
            QVERIFY2(run.ok(), qPrintable(run.error()));
        }
        QCOMPARE(TreeUtil::snapshot(game), live);
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
#else
        QSKIP("the private folder is a matter of systems without deletion by handle");
#endif
    }

    // Folders of other volumes below the game folder: a file system mounted there, and a folder
    // of the same file system bound there (a rename across either is refused). Each gets a
    // private folder of its own at its top: every file deletion acts on an entry moved into the
    // private folder of its own volume, under its path below that folder; an entry put at a
    // proven name meanwhile stays; what a stop left in such a private folder is never saved,
    // goes back to its own path before anything is deleted, and is named; no private folder is left.
    void clearOnOtherVolumes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file system mounted") << "tmpfs";
        QTest::newRow("a folder bound") << "bind";
    }
    void clearOnOtherVolumes()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, kind);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("this process may not make a mount namespace of its own");
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString volume = game + QStringLiteral("/saves/vol");
        const QString source = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(volume) && QDir().mkpath(source));
        const QByteArray at = QFile::encodeName(volume);
        const int mounted = kind == QLatin1String("tmpfs")
                                ? ::mount("quillmarsh-test", at.constData(), "tmpfs", 0, "size=4m")
                                : ::mount(QFile::encodeName(source).constData(), at.constData(), nullptr, MS_BIND, nullptr);
        QVERIFY2(mounted == 0, std::strerror(errno));
        struct Unmount {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount{at};
        const QString rel = QStringLiteral("saves/vol/w/level.dat");
        // What a stop left in the volume's private folder (one the launcher made and recorded).
        Platform::adoptSetAsideToken(0xfeed);
        const QString leftover = QStringLiteral("saves/vol/") + Platform::setAsideFolderName(0xfeed) + QStringLiteral("/w/old.dat");
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("options.txt"), "fov:90"},
                                      {rel, "proven"},
                                      {QStringLiteral("saves/vol/w/region.mca"), "region"},
                                      {QStringLiteral("saves/vol/top.dat"), "top"},
                                      {leftover, "left"}}));
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        const QString error = saveSettled(worker, game, zip);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!TreeUtil::archiveTree(zip).contains(leftover));
        const QString target = game + QLatin1Char('/') + rel;
        AtDeletion other([&](const QString &path) { return path == target; }, [&] {
            const QByteArray temp = QFile::encodeName(target + QStringLiteral(".tmp"));
            QVERIFY(writeFile(target + QStringLiteral(".tmp"), "the other program's"));
            QVERIFY(::rename(temp.constData(), QFile::encodeName(target).constData()) == 0);
        });
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        g_deletedIn.clear();
        g_noteDeletions = true;
        worker.clear(game, kShared, {zip});
        g_noteDeletions = false;
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QVERIFY(other.done());
        QCOMPARE(TreeUtil::snapshot(game), Tree({{rel, "the other program's"}, {QStringLiteral("saves/vol/w/old.dat"), "left"}}));
        QCOMPARE(leftBehind.first().first().toStringList(), QStringList{QStringLiteral("saves/vol/w/old.dat")});
        QCOMPARE(leftBehind.last().first().toStringList(), (QStringList{QStringLiteral("saves/vol/w/old.dat"), rel}));
        // Each private folder under whatever name it took.
        const QString aside = QStringLiteral("<private folder>");
        QStringList expected{game + QLatin1Char('/') + aside, volume + QLatin1Char('/') + aside,
                             volume + QLatin1Char('/') + aside + QStringLiteral("/w")};
        QStringList deletedIn;
        for (const QString &folder : std::as_const(g_deletedIn)) {
            QStringList parts = folder.split(QLatin1Char('/'));
            for (QString &part : parts) {
                if (Platform::isSetAsideFolderName(part))
                    part = aside;
            }
            deletedIn.append(parts.join(QLatin1Char('/')));
        }
        deletedIn.removeDuplicates();
        deletedIn.sort();
        expected.sort();
        QCOMPARE(deletedIn, expected);
        QCOMPARE(g_deletedIn.size(), 3); // options.txt, top.dat, region.mca
        QCOMPARE(TreeUtil::setAsideFolders(game), QStringList());
        QCOMPARE(TreeUtil::setAsideFolders(volume), QStringList());
#else
        QSKIP("mount namespaces are a Linux matter");
#endif
    }

    // A folder moved out of the game folder while the clear is inside it (or its parent moved):
    // nothing in it is deleted at its new place, not even the file at hand; the folder is named.
    void clearLeavesAFolderMovedOutMeanwhile_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::newRow("the folder itself") << "saves/w1";
        QTest::newRow("its parent") << "saves";
    }
    void clearLeavesAFolderMovedOutMeanwhile()
    {
        QFETCH(QString, moved);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const Tree world{{QStringLiteral("a.dat"), "a"}, {QStringLiteral("b.dat"), "b"}, {QStringLiteral("c.dat"), "c"}};
        for (auto it = world.cbegin(); it != world.cend(); ++it)
            QVERIFY(TreeUtil::put(game, QStringLiteral("saves/w1/") + it.key(), it.value()));
        QVERIFY(TreeUtil::put(game, QStringLiteral("options.txt"), "fov:90"));
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        const QString saveError = saveSettled(worker, game, zip);
        QVERIFY2(saveError.isEmpty(), qPrintable(saveError));
        const QString away = root.filePath(QStringLiteral("away"));
        AtDeletion other([&](const QString &path) { return path.startsWith(game + QStringLiteral("/saves/w1/")); },
                         [&] { QVERIFY(QDir().rename(game + QLatin1Char('/') + moved, away)); });
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, {zip});
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QVERIFY(other.done());
        const QString inAway = moved == QLatin1String("saves") ? QStringLiteral("/w1") : QString();
        QCOMPARE(TreeUtil::snapshot(away + inAway), world);
        QCOMPARE(leftBehind.last().first().toStringList(), QStringList{moved});
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/options.txt")));
    }

    // What the walk cannot read (a folder it cannot list, a file whose status it cannot read)
    // cannot be archived: the save fails naming it, and the clear keeps it and names it. Run as
    // the folders' owner bound by their mode, as an ordinary user is.
    void unreadableIsNamed_data()
    {
        QTest::addColumn<QString>("locked"); // the folder whose mode is changed
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("named");
        QTest::newRow("a folder that cannot be listed") << "saves/locked" << 0 << "saves/locked";
        QTest::newRow("at the top") << "resourcepacks" << 0 << "resourcepacks";
        QTest::newRow("listed, its entries unreachable") << "saves/locked" << 0444 << "saves/locked/secret.dat";
    }
    void unreadableIsNamed()
    {
#if defined(Q_OS_LINUX)
        QFETCH(QString, locked);
        QFETCH(int, mode);
        QFETCH(QString, named);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("options.txt"), "fov:90"},
                                      {QStringLiteral("saves/w/level.dat"), "world"},
                                      {locked + QStringLiteral("/secret.dat"), "secret"}}));
        const QString zip = root.filePath(QStringLiteral("build.zip"));
        QVERIFY(pythonZip(zip, {{QStringLiteral("options.txt"), "fov:90"}, {QStringLiteral("saves/w/level.dat"), "world"}}));
        const QString lockedPath = game + QLatin1Char('/') + locked;
        QVERIFY(::chmod(QFile::encodeName(lockedPath).constData(), mode_t(mode)) == 0);
        BuildArchiveWorker worker;
        QString saveError;
        QStringList namedFirst, namedLast;
        bool cleared = false;
        {
            OwnerRightsOnly owner;
            if (owner.failed()) {
                ::chmod(QFile::encodeName(lockedPath).constData(), 0755);
                QSKIP("this thread cannot give up root's right to read every folder");
            }
            Run saved(worker);
            worker.archive(game, root.filePath(QStringLiteral(".tmp-1.zip")), kShared);
            saveError = saved.ok() ? QStringLiteral("<saved>") : saved.error();
            Run run(worker);
            QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
            worker.clear(game, kShared, {zip});
            cleared = run.ok();
            if (leftBehind.size() == 2) {
                namedFirst = leftBehind.first().first().toStringList();
                namedLast = leftBehind.last().first().toStringList();
            }
        }
        QVERIFY(::chmod(QFile::encodeName(lockedPath).constData(), 0755) == 0);
        QCOMPARE(saveError, Localization::tr("common.error.readFailed").arg(named, QString::fromLocal8Bit(std::strerror(EACCES))));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral(".tmp-1.zip"))));
        QVERIFY(cleared);
        QCOMPARE(namedFirst, QStringList{named}); // before anything went
        QCOMPARE(namedLast, QStringList{named});
        QCOMPARE(TreeUtil::snapshot(game), Tree({{locked + QStringLiteral("/secret.dat"), "secret"}}));
#else
        QSKIP("folder modes are a Linux matter here");
#endif
    }

    // A clear stopped between a file's move into its private folder and its deletion: the save
    // never takes that folder into an archive, and the next clear puts the file back at its own
    // path (kept and named, as it carries no proof), as "1~name" beside it when the name is
    // taken, or leaves it named where it is when a link stands on its way.
    void setAsideLeftoverComesBack_data()
    {
        QTest::addColumn<Tree>("standing");
        QTest::addColumn<QString>("where");
        const QString aside = Platform::setAsideFolderName(0x1ef7);
        QTest::newRow("its folder stands") << Tree({{QStringLiteral("config/sub/other.toml"), "other"}})
                                           << "config/sub/c1.toml";
        QTest::newRow("its folders are gone") << Tree() << "config/sub/c1.toml";
        QTest::newRow("its name is taken") << Tree({{QStringLiteral("config/sub/c1.toml"), "another"}})
                                           << "config/sub/1~c1.toml";
        QTest::newRow("a link stands on its way") << Tree({{QStringLiteral("config"), "->options"}})
                                                  << (aside + QStringLiteral("/config/sub/c1.toml"));
    }
    void setAsideLeftoverComesBack()
    {
        QFETCH(Tree, standing);
        QFETCH(QString, where);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        Tree live = standing;
        live.insert(QStringLiteral("options/o.txt"), "fov:90");
        Platform::adoptSetAsideToken(0x1ef7); // a private folder the launcher made and recorded
        live.insert(Platform::setAsideFolderName(0x1ef7) + QStringLiteral("/config/sub/c1.toml"), "world");
        QVERIFY(TreeUtil::make(game, live));
        BuildArchiveWorker worker;
        const QString zip = root.filePath(QStringLiteral(".tmp-1.zip"));
        const QString saveError = saveSettled(worker, game, zip);
        QVERIFY2(saveError.isEmpty(), qPrintable(saveError));
        for (const QString &path : TreeUtil::archiveTree(zip).keys())
            QVERIFY2(!path.startsWith(Platform::setAsideFolderName(0x1ef7)), qPrintable(path));
        Run run(worker);
        QSignalSpy leftBehind(&worker, &BuildArchiveWorker::leftBehind);
        worker.clear(game, kShared, {zip});
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(leftBehind.first().first().toStringList(), QStringList{where});
        QCOMPARE(TreeUtil::snapshot(game), Tree({{where, "world"}}));
    }

    // A pack application stopped between the move of one of its old files and its deletion, and
    // another program then saved a file at that name: that file is not the pack's. The resumed
    // application neither removes it nor writes the pack's file over it, leaves it out of the
    // files it reports as written, and names it with the name the old file went back as. Rows:
    // the new pack has a file at that name too, or not.
    void resumedPackKeepsANameTakenSinceItsStop_data()
    {
        QTest::addColumn<bool>("packWritesIt");
        QTest::newRow("the pack writes the name anew") << true;
        QTest::newRow("the pack has no file there") << false;
    }
    void resumedPackKeepsANameTakenSinceItsStop()
    {
        QFETCH(bool, packWritesIt);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const QString name = QStringLiteral("config/pack.cfg");
        Platform::adoptSetAsideToken(0x5ac4); // a private folder the launcher made and recorded
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("options.txt"), "fov:90"},
                                      {Platform::setAsideFolderName(0x5ac4) + QLatin1Char('/') + name, "old pack cfg"},
                                      {name, "saved by another program"}}));
        const QString zip = root.filePath(QStringLiteral(".pack-r2.zip"));
        QList<QPair<QString, QByteArray>> items{{QStringLiteral("mods/pack.jar"), "pack jar"}};
        if (packWritesIt)
            items.append({name, "new pack cfg"});
        QVERIFY(pythonZip(zip, items));
        DeletionLog log(game);
        BuildArchiveWorker worker;
        Run run(worker);
        QSignalSpy taken(&worker, &BuildArchiveWorker::packNamesTaken);
        worker.applyPack(zip, game, {name}, kShared);
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(TreeUtil::snapshot(game), Tree({{QStringLiteral("options.txt"), "fov:90"},
                                                 {name, "saved by another program"},
                                                 {QStringLiteral("config/1~pack.cfg"), "old pack cfg"},
                                                 {QStringLiteral("mods/pack.jar"), "pack jar"}}));
        QCOMPARE(run.entries.size(), 1);
        QCOMPARE(run.entries.first().first().toStringList(), QStringList{QStringLiteral("mods/pack.jar")});
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().at(0).toStringList(), QStringList{name});
        QCOMPARE(taken.first().at(1).toStringList(), QStringList{QStringLiteral("config/1~pack.cfg")});
        QCOMPARE(log.items().size(), 0);
    }

    // The deletion log lists what was deleted, not what was announced: a file that another
    // program changes right after the clear named its proof is moved aside, found changed, and
    // goes back; the log lists only the file that went.
    void deletionLogListsOnlyDeletionsThatHappen()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        const Tree live{{QStringLiteral("config/a.cfg"), "a"}, {QStringLiteral("config/b.cfg"), "b"}};
        QVERIFY(TreeUtil::make(game, live));
        const QString zip = root.filePath(QStringLiteral("same.zip"));
        QVERIFY(pythonZip(zip, {{QStringLiteral("config/a.cfg"), "a"}, {QStringLiteral("config/b.cfg"), "b"}}));
        DeletionLog log(game);
        const DeletionWatch::Observer logs = DeletionWatch::observer();
        const QString changed = game + QStringLiteral("/config/b.cfg");
        DeletionWatch::observer() = [&](const QString &path, DeletionWatch::Proof proof, const QString &archive) {
            logs(path, proof, archive);
            if (path == changed) {
                QFile file(path);
                if (file.open(QIODevice::Append))
                    file.write(" and more");
            }
        };
        BuildArchiveWorker worker;
        Run run(worker);
        worker.clear(game, kShared, {zip});
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(TreeUtil::snapshot(game), Tree({{QStringLiteral("config/b.cfg"), "b and more"}}));
        QCOMPARE(log.relative(game), QStringList{QStringLiteral("config/a.cfg:content")});
        QCOMPARE(log.falsities(), QStringList());
    }
#endif

    void clearMissingFolderSucceeds()
    {
        QTemporaryDir root;
        BuildArchiveWorker worker;
        Run run(worker);
        worker.clear(root.filePath(QStringLiteral("nope")), kShared, {});
        QVERIFY(run.ok());
    }

    void restoreCountsDirectoryEntries()
    {
        QTemporaryDir root;
        const QString zip = root.filePath(QStringLiteral("a.zip"));
        QVERIFY(pythonZip(zip, {{QStringLiteral("mods/"), QByteArray()},
                                {QStringLiteral("mods/x.jar"), "x"},
                                {QStringLiteral("emptydir/"), QByteArray()}}));
        BuildArchiveWorker worker;
        Run run(worker);
        const QString game = root.filePath(QStringLiteral("game"));
        worker.restore(zip, game, kShared);
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(run.first(), QList<int>({0, 3}));
        QCOMPARE(run.last(), QList<int>({3, 3}));
        QCOMPARE(TreeUtil::snapshot(game), Tree({{QStringLiteral("mods/x.jar"), "x"}}));
        QVERIFY(!QFileInfo::exists(game + "/emptydir"));
    }

    void hostileArchivesChangeNothing_data()
    {
        QTest::addColumn<QString>("zip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("link");
        const struct {
            const char *row;
            QString name;
            QByteArray content;
            QString second; // a file entry after it
        } rows[] = {
            {"parent segment", QStringLiteral("../evil.txt"), "x", QString()},
            {"absolute", QStringLiteral("/tmp/evil.txt"), "x", QString()},
            {"backslash", QStringLiteral("a\\..\\..\\evil.txt"), "x", QString()},
            {"drive colon", QStringLiteral("c:evil.txt"), "x", QString()},
            {"shared entry", QStringLiteral("versions/1.20.1/1.20.1.json"), "bad", QString()},
            {"file through an archived link", QStringLiteral("saves"), "->../outside", QStringLiteral("saves/evil.txt")},
            {"dot segment in link", QStringLiteral("./x"), "->/", QString()},
        };
        PythonZips zips;
        int n = 0;
        for (const auto &row : rows) {
            const QString zip = m_fixtures.filePath(QStringLiteral("hostile-%1.zip").arg(n++));
            QList<QPair<QString, QByteArray>> items{{QStringLiteral("good/first.txt"), "fine"}, {row.name, row.content}};
            if (!row.second.isEmpty())
                items.append({row.second, "evil"});
            zips.add(zip, items);
            QTest::newRow(row.row) << zip << row.name << row.content.startsWith("->");
        }
        QVERIFY(zips.build());
    }
    void hostileArchivesChangeNothing()
    {
        QFETCH(QString, zip);
        QFETCH(QString, name);
        QFETCH(bool, link);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        QVERIFY(TreeUtil::make(root.filePath(QStringLiteral("outside")), {{QStringLiteral("o.txt"), "o"}}));
        const Tree before = TreeUtil::snapshot(root.path());

        BuildArchiveWorker worker;
        {
            Run run(worker);
            worker.restore(zip, game, kShared);
            QVERIFY(!run.ok());
            QVERIFY2(run.error().startsWith(textStem("switch.error.archiveBadPath")),
                     qPrintable(run.error()));
            QVERIFY(run.progress.isEmpty()); // refused before the first entry was written
        }
        QCOMPARE(TreeUtil::snapshot(root.path()), before);

        // As a pack: links are ignored entirely, everything else is refused before any change;
        // either way nothing outside the game folder is touched.
        Run run(worker);
        worker.applyPack(zip, game, {}, kShared);
        if (link) {
            QVERIFY2(run.ok(), qPrintable(run.error()));
            QVERIFY(!run.entries.first().first().toStringList().contains(name));
        } else {
            QVERIFY(!run.ok());
            QCOMPARE(TreeUtil::snapshot(root.path()), before);
        }
        QCOMPARE(TreeUtil::snapshot(root.filePath(QStringLiteral("outside"))), Tree({{QStringLiteral("o.txt"), "o"}}));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("evil.txt"))));
        QVERIFY(!QFileInfo(game + "/saves").isSymLink());
    }

    // `restore` on its own (no `verify` before it) still writes nothing from an archive that is
    // hostile or damaged anywhere, its last entry included: the game folder, which already holds
    // files the archive would replace, is left exactly as it was.
    void restoreAloneChangesNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("messageKey");
        const auto row = [](const char *fault, const char *key) {
            QTest::newRow(fault) << QString::fromLatin1(fault) << QString::fromLatin1(key);
        };
        for (const auto &[fault, key] : BuildTest::archiveFaults())
            row(fault, key);
        row("bad CRC in the last entry", "common.error.readFailed");
        // Both headers of the last entry declare the same wrong size.
        row("data larger than declared", "common.error.readFailed");
        row("data smaller than declared", "common.error.readFailed");
        row("game folder is the data root", "storage.error.gameDirOverlapsData");
    }
    void restoreAloneChangesNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, messageKey);
        TestHome home;
        QString game = home.gameDir();
        QVERIFY(TreeUtil::make(game, liveTree()));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        const QString outside = home.path() + QStringLiteral("/outside");
        QVERIFY(TreeUtil::make(outside, {{QStringLiteral("sentinel.txt"), "keep"}}));

        const QByteArray last = randomBytes(64 * 1024, 11); // stored as it is: a changed byte fails only the CRC
        QList<QPair<QString, QByteArray>> items{{QStringLiteral("options.txt"), "B options"},
                                                {QStringLiteral("mods/a.jar"), "B jar"},
                                                {QStringLiteral("mods/beta.jar"), QByteArray(1000, 'z')}};
        const auto lastEntry = QPair<QString, QByteArray>(QStringLiteral("saves/last.dat"), last);
        const QString zip = home.path() + QStringLiteral("/b.zip");
        if (fault == QLatin1String("parent segment"))
            items.append({QStringLiteral("../outside/evil.txt"), "evil"});
        else if (fault == QLatin1String("absolute name"))
            items.append({outside + QStringLiteral("/evil.txt"), "evil"});
        else if (fault == QLatin1String("shared entry"))
            items.append({QStringLiteral("libraries/l.jar"), "evil"});
        else if (fault == QLatin1String("file and folder clash"))
            items.append({QStringLiteral("mods/a.jar/y"), "y"});
        else if (fault == QLatin1String("duplicate entry"))
            items.append({QStringLiteral("mods/a.jar"), "other"});
        else if (fault == QLatin1String("file below a link of the archive"))
            items += {{QStringLiteral("linked"), "->" + outside.toUtf8()}, {QStringLiteral("linked/evil.txt"), "evil"}};
        items.append(lastEntry);
        QVERIFY(BuildTest::zipOf(zip, items));
        if (fault == QLatin1String("truncated archive")) {
            QFile file(zip);
            QVERIFY(file.resize(file.size() / 2));
        } else if (fault == QLatin1String("not a zip")) {
            QVERIFY(writeFile(zip, "PK but not a zip"));
        } else if (fault == QLatin1String("damaged data")) {
            QVERIFY(BuildTest::damage(zip, QByteArray(1000, 'z')));
        } else if (fault == QLatin1String("false size")) {
            QVERIFY(BuildTest::falsifySize(zip, "mods/beta.jar", 7));
        } else if (fault == QLatin1String("bad CRC in the last entry")) {
            QVERIFY(BuildTest::damage(zip, last.left(32)));
        } else if (fault == QLatin1String("data larger than declared")) {
            QVERIFY(BuildTest::falsifySize(zip, "saves/last.dat", -5, true));
        } else if (fault == QLatin1String("data smaller than declared")) {
            QVERIFY(BuildTest::falsifySize(zip, "saves/last.dat", 7, true));
        } else if (fault == QLatin1String("game folder is the data root")) {
            game = home.dataRoot();
            QVERIFY(QDir().mkpath(game));
        }
        const Tree before = TreeUtil::snapshot(home.path(), {}, true);

        BuildArchiveWorker worker;
        Run run(worker);
        worker.restore(zip, game, kShared);
        QVERIFY(!run.ok());
        QVERIFY2(run.error().startsWith(textStem(messageKey)), qPrintable(run.error()));
        QCOMPARE(TreeUtil::snapshot(home.path(), {}, true), before);
    }

    void hostilePacksChangeNothing_data()
    {
        QTest::addColumn<QString>("zip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("messageKey");
        const QList<QPair<QString, QString>> rows{
            {QStringLiteral("../x"), QStringLiteral("switch.error.packBadPath")},
            {QStringLiteral("/x"), QStringLiteral("switch.error.packBadPath")},
            {QStringLiteral("c:x"), QStringLiteral("switch.error.packBadPath")},
            {QStringLiteral("mods/../../x"), QStringLiteral("switch.error.packBadPath")},
            {QStringLiteral("versions/1.20.1/1.20.1.json"), QStringLiteral("switch.error.packTouchesLauncher")},
            {QStringLiteral("libraries/evil.jar"), QStringLiteral("switch.error.packTouchesLauncher")},
            {QStringLiteral("launcher_profiles.json"), QStringLiteral("switch.error.packTouchesLauncher")},
        };
        PythonZips zips;
        int n = 0;
        for (const auto &row : rows) {
            const QString zip = m_fixtures.filePath(QStringLiteral("pack-%1.zip").arg(n++));
            zips.add(zip, {{QStringLiteral("mods/ok.jar"), "ok"}, {row.first, "evil"}});
            QTest::newRow(qPrintable(row.first)) << zip << row.first << row.second;
        }
        QVERIFY(zips.build());
    }
    void hostilePacksChangeNothing()
    {
        QFETCH(QString, zip);
        QFETCH(QString, name);
        QFETCH(QString, messageKey);
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("config/old.cfg"), "old"}}));
        const Tree before = TreeUtil::snapshot(root.path());
        BuildArchiveWorker worker;
        Run run(worker);
        worker.applyPack(zip, game, {QStringLiteral("config/old.cfg")}, kShared);
        QVERIFY(!run.ok());
        QCOMPARE(run.error(), Localization::tr(messageKey).arg(name));
        QVERIFY(run.progress.isEmpty());
        QCOMPARE(TreeUtil::snapshot(root.path()), before);
    }

    void applyPackRemovesThenExtracts()
    {
        QTemporaryDir root;
        const QString game = root.filePath(QStringLiteral("game"));
        QVERIFY(TreeUtil::make(game, sharedTree()));
        QVERIFY(TreeUtil::make(root.filePath(QStringLiteral("outside")), {{QStringLiteral("victim"), "v"}}));
        QVERIFY(TreeUtil::make(game, {{QStringLiteral("config/sub/a.cfg"), "old a"},
                                      {QStringLiteral("config/keep.cfg"), "user"},
                                      {QStringLiteral("mods/old.jar"), "old"},
                                      {QStringLiteral("mods/same.jar"), "old same"},
                                      {QStringLiteral("top.txt"), "old top"}}));
        const QString zip = root.filePath(QStringLiteral("pack.zip"));
        // Made on Windows: "\" separators, no directory entries.
        QVERIFY(pythonZip(zip, {{QStringLiteral("mods\\new.jar"), "new"},
                                {QStringLiteral("mods\\same.jar"), "new same"},
                                {QStringLiteral("config\\Настройки.cfg"), "ru"}},
                          true));
        const QStringList remove{QStringLiteral("config/sub/a.cfg"), QStringLiteral("mods/old.jar"),
                                 QStringLiteral("mods/same.jar"), QStringLiteral("top.txt"),
                                 QStringLiteral("gone/never-existed.txt"),
                                 // skipped without a message:
                                 QStringLiteral("../outside/victim"), QStringLiteral("C:/x"),
                                 QStringLiteral("assets/indexes/5.json")};
        BuildArchiveWorker worker;
        Run run(worker);
        worker.applyPack(zip, game, remove, kShared);
        QVERIFY2(run.ok(), qPrintable(run.error()));
        QCOMPARE(run.first(), QList<int>({0, 11}));
        QCOMPARE(run.last(), QList<int>({11, 11}));
        const QStringList written{QStringLiteral("mods/new.jar"), QStringLiteral("mods/same.jar"),
                                  QStringLiteral("config/Настройки.cfg")};
        QCOMPARE(run.entries.size(), 1);
        QCOMPARE(run.entries.first().first().toStringList(), written);

        Tree expected = sharedTree();
        expected.insert(QStringLiteral("config/keep.cfg"), "user");
        expected.insert(QStringLiteral("config/Настройки.cfg"), "ru");
        expected.insert(QStringLiteral("mods/new.jar"), "new");
        expected.insert(QStringLiteral("mods/same.jar"), "new same");
        QCOMPARE(TreeUtil::snapshot(game), expected);
        QVERIFY(!QFileInfo::exists(game + "/config/sub")); // emptied and removed
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("outside/victim"))));
    }

    void removeEmptyDirsOnlyTakesListedOnes()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("config/sub"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("busy"))));
        QVERIFY(TreeUtil::put(root.path(), QStringLiteral("busy/.hidden"), "h"));
        BuildArchiveWorker::removeEmptyDirs(root.path(), {QStringLiteral("config/sub"), QStringLiteral("busy"),
                                                          QStringLiteral("."), QString()});
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("config/sub"))));
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("config")))); // its parent stays
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("busy/.hidden"))));
    }

    void damagedOrFullExtractionFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("CRC mismatch") << QStringLiteral("crc");
#if defined(Q_OS_LINUX)
        QTest::newRow("disk full") << QStringLiteral("full");
#endif
    }
    void damagedOrFullExtractionFails()
    {
        QFETCH(QString, fault);
        QTemporaryDir root;
        const QString zip = root.filePath(QStringLiteral("a.zip"));
        QVERIFY(pythonZip(zip, {{QStringLiteral("small.txt"), "s"}, {QStringLiteral("big.bin"), QByteArray(3 << 20, 'B')}}));
        if (fault == QLatin1String("crc")) {
            QFile file(zip);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            bytes[bytes.indexOf(QByteArray(100, 'B')) + 50] = 'C';
            file.seek(0);
            file.write(bytes);
        }
        for (const bool pack : {false, true}) {
            BuildArchiveWorker worker;
            Run run(worker);
            const QString game = root.filePath(pack ? QStringLiteral("packgame") : QStringLiteral("game"));
#if defined(Q_OS_LINUX)
            std::unique_ptr<TreeUtil::FileSizeLimit> limit;
            if (fault == QLatin1String("full"))
                limit.reset(new TreeUtil::FileSizeLimit(1 << 20));
#endif
            if (pack)
                worker.applyPack(zip, game, {}, kShared);
            else
                worker.restore(zip, game, kShared);
            QVERIFY(!run.ok());
            const QString key = fault == QLatin1String("crc") ? QStringLiteral("common.error.readFailed")
                                                              : QStringLiteral("switch.error.writeFailed");
            QVERIFY2(run.error().startsWith(textStem(key)), qPrintable(run.error()));
            QVERIFY(run.entries.isEmpty());
        }
    }

    // A game directory among the launcher's own files: every slot refuses before it reads,
    // writes or deletes anything there.
    void slotsRefuseADataRootGameDir_data()
    {
        QTest::addColumn<QString>("slot");
        for (const char *slot : {"archive", "clear", "verify", "restore", "applyPack"})
            QTest::newRow(slot) << QString::fromLatin1(slot);
    }
    void slotsRefuseADataRootGameDir()
    {
        QFETCH(QString, slot);
        TestHome home;
        const QString root = home.dataRoot();
        QVERIFY(TreeUtil::make(root, {{QStringLiteral("settings.json"), "{}"}, {QStringLiteral("builds/1/a.zip"), "zip"}}));
        const QString zip = home.path() + QStringLiteral("/in.zip");
        QVERIFY(pythonZip(zip, {{QStringLiteral("settings.json"), "overwritten"}}));
        const Tree before = TreeUtil::snapshot(home.path());
        BuildArchiveWorker worker;
        Run run(worker);
        if (slot == QLatin1String("archive"))
            worker.archive(root, root + QStringLiteral("/builds/1/.tmp-x.zip"), kShared);
        else if (slot == QLatin1String("clear"))
            worker.clear(root, kShared, {});
        else if (slot == QLatin1String("verify"))
            worker.verify(zip, root, kShared, 0);
        else if (slot == QLatin1String("restore"))
            worker.restore(zip, root, kShared);
        else
            worker.applyPack(zip, root, {QStringLiteral("settings.json")}, kShared);
        QVERIFY(!run.ok());
        QVERIFY2(run.error().startsWith(textStem("storage.error.gameDirOverlapsData")),
                 qPrintable(run.error()));
        QVERIFY(run.progress.isEmpty());
        QCOMPARE(TreeUtil::snapshot(home.path()), before);
    }

private:
    QTemporaryDir m_fixtures; // zips shared by the rows of a table
};

QTEST_GUILESS_MAIN(TestBuildArchiveWorker)
#include "tst_buildarchiveworker.moc"
