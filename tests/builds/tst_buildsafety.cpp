// Hostile archives, packs and game-directory settings against the build switcher and its
// worker. Every case is refused before anything is written, or (for a disk error) rolled back;
// a sentinel outside the game directory stays untouched, the game directory holds the old tree
// or the new one (compared by hashes), and the build archives and data files are still there.

#include "buildtest.h"
#include "core/localization.h"
#include "ownerrights.h"
#include "testenv.h"
#include "treeutil.h"

#include <QCoreApplication>
#include <QTest>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#endif

using BuildTest::damage;
using BuildTest::falsifySize;
using BuildTest::Outcome;
using BuildTest::waitFor;
using BuildTest::zipOf;
using TreeUtil::Tree;

namespace {

const QStringList kShared = BuildStore::sharedEntries();

// Build 1 "Alpha" is live; build 2 "Beta" is stored as an archive.
Tree treeA()
{
    return {{QStringLiteral("options.txt"), "A options"},
            {QStringLiteral("saves/World A/level.dat"), randomBytes(20000, 1)},
            {QStringLiteral("mods/alpha.jar"), "alpha"},
            {QStringLiteral("config/alpha.cfg"), "a=1"}};
}

Tree treeB()
{
    return {{QStringLiteral("options.txt"), "B options"},
            {QStringLiteral("mods/beta.jar"), "beta"},
            {QStringLiteral("resourcepacks/rp.zip"), QByteArray(4000, 'z')}, // stored, not deflated
            {QStringLiteral("saves/World B/level.dat"), randomBytes(15000, 2)}};
}

Tree treeShared()
{
    return {{QStringLiteral("versions/1.20.1/1.20.1.json"), "{}"},
            {QStringLiteral("libraries/lib.jar"), "lib"},
            {QStringLiteral("launcher_profiles.json"), "{}"}};
}

QString outsideDir(const TestHome &home) { return home.path() + QStringLiteral("/outside"); }

bool setUp(const TestHome &home)
{
    const QString game = home.gameDir();
    const QJsonObject builds{{QStringLiteral("2"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Beta")}}}};
    return TreeUtil::make(game, treeA()) && TreeUtil::make(game, treeShared())
           && TreeUtil::make(outsideDir(home), {{QStringLiteral("sentinel.txt"), "keep"}})
           && writeFile(Paths::settingsFile(), "{\"gameDir\": \"\"}") && writeFile(Paths::profilesFile(), "[]")
           && writeFile(Paths::customBuildsFile(), "[{\"id\": 1, \"name\": \"Alpha\"}, {\"id\": 2, \"name\": \"Beta\"}]")
           && BuildTest::storeArchive(2, QStringLiteral("Beta"), treeB())
           && BuildStore::saveIndex({{QStringLiteral("builds"), builds}, {QStringLiteral("active"), 1}})
           // Alpha's files were written a while ago, as a user's are: clearly older than the save.
           && BuildTest::waitSettled(game);
}

Tree everything(const TestHome &home) { return TreeUtil::snapshot(home.path(), {}, true); }

// The whole test home apart from the journal, which a pack application writes first.
Tree everythingButJournal(const TestHome &home)
{
    Tree t = everything(home);
    t.remove(QStringLiteral("AppData/Roaming/Quillmarsh/builds/index.json"));
    return t;
}


// A folder made immutable (chattr +i), so that none of its entries can be deleted, until the
// guard goes. `lock` returns why it cannot be done on this machine, or an empty text.
struct ImmutableFolder {
    QString path;
    QString lock(const QString &folder)
    {
        if (!TreeUtil::hasProgram(QStringLiteral("chattr")))
            return QStringLiteral("chattr makes a folder whose entries cannot be deleted");
        if (TreeUtil::run(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
            return QStringLiteral("no immutable folders on this file system");
        path = folder;
        return QString();
    }
    ~ImmutableFolder()
    {
        if (!path.isEmpty())
            TreeUtil::run(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    }
};

} // namespace

class TestBuildSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Localization::instance()->load()); }

    void hostileSwitches_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("messageKey"); // the refusal's text; empty: the switch goes through
        const auto row = [](const char *fault, const char *key) { QTest::newRow(fault) << QString::fromLatin1(fault) << QString::fromLatin1(key); };
        for (const auto &[fault, key] : BuildTest::archiveFaults())
            row(fault, key);
        row("game folder is the data root", "storage.error.gameDirOverlapsData");
        row("game folder holds the data root", "storage.error.gameDirOverlapsData");
        row("game folder is the home folder", "storage.error.gameDirOverlapsData");
        row("game folder inside the data root", "storage.error.gameDirOverlapsData");
        row("game folder links to the data root", "storage.error.gameDirOverlapsData");
        row("journal names the data root", "storage.error.gameDirOverlapsData");
        row("links out of the game folder", "");
    }
    void hostileSwitches()
    {
        QFETCH(QString, fault);
        QFETCH(QString, messageKey);
        TestHome home;
        QVERIFY(setUp(home));
        QString game = home.gameDir();
        const QString archive2 = BuildStore::archivePathFor(2);
        const QString outside = outsideDir(home);
        const auto hostile = [&](const QList<QPair<QString, QByteArray>> &extra) {
            QList<QPair<QString, QByteArray>> items{{QStringLiteral("options.txt"), "B options"}};
            return zipOf(archive2, items + extra);
        };
        Tree expectedGame; // for the row that goes through
        if (fault == QLatin1String("truncated archive")) {
            QFile file(archive2);
            QVERIFY(file.resize(file.size() / 2));
        } else if (fault == QLatin1String("damaged data")) {
            QVERIFY(damage(archive2, QByteArray(1000, 'z')));
        } else if (fault == QLatin1String("not a zip")) {
            QVERIFY(writeFile(archive2, "PK but not a zip"));
        } else if (fault == QLatin1String("parent segment")) {
            QVERIFY(hostile({{QStringLiteral("../outside/evil.txt"), "evil"}}));
        } else if (fault == QLatin1String("absolute name")) {
            QVERIFY(hostile({{outside + QStringLiteral("/evil.txt"), "evil"}}));
        } else if (fault == QLatin1String("shared entry")) {
            QVERIFY(hostile({{QStringLiteral("libraries/lib.jar"), "evil"}}));
        } else if (fault == QLatin1String("file and folder clash")) {
            QVERIFY(hostile({{QStringLiteral("mods/x.jar"), "x"}, {QStringLiteral("mods/x.jar/y"), "y"}}));
        } else if (fault == QLatin1String("duplicate entry")) {
            QVERIFY(hostile({{QStringLiteral("mods/x.jar"), "x"}, {QStringLiteral("mods/x.jar"), "other"}}));
        } else if (fault == QLatin1String("file below a link of the archive")) {
            QVERIFY(hostile({{QStringLiteral("mods"), "->mods-real"}, {QStringLiteral("mods/x.jar"), "x"}}));
        } else if (fault == QLatin1String("false size")) {
            QVERIFY(falsifySize(archive2, "mods/beta.jar", 7));
        } else if (fault == QLatin1String("game folder is the data root")) {
            game = home.dataRoot();
        } else if (fault == QLatin1String("game folder holds the data root")) {
            game = QFileInfo(home.dataRoot()).path();
        } else if (fault == QLatin1String("game folder is the home folder")) {
            game = home.path();
        } else if (fault == QLatin1String("game folder inside the data root")) {
            game = Paths::buildsDir();
        } else if (fault == QLatin1String("game folder links to the data root")) {
            game = home.path() + QStringLiteral("/games");
            QVERIFY(QFile::link(home.dataRoot(), game));
        } else if (fault == QLatin1String("journal names the data root")) {
            QJsonObject index = BuildStore::loadIndex();
            index.insert(QStringLiteral("state"), QStringLiteral("switching"));
            index.insert(QStringLiteral("to"), 2);
            index.insert(QStringLiteral("gameDir"), home.dataRoot());
            QVERIFY(BuildStore::saveIndex(index));
        } else if (fault == QLatin1String("links out of the game folder")) {
            // Placed only when they resolve inside: "here" (the game folder itself) stays; a link
            // to the outside, and one that steps out through "here", are left out.
            QVERIFY(hostile({{QStringLiteral("here"), "->."},
                             {QStringLiteral("shaderpacks"), "->" + outside.toUtf8()},
                             {QStringLiteral("config/options-link"), "->../here/../outside/sentinel.txt"},
                             {QStringLiteral("config/fine"), "->../options.txt"}}));
            expectedGame = {{QStringLiteral("options.txt"), "B options"},
                            {QStringLiteral("here"), "->."},
                            {QStringLiteral("config/fine"), "->../options.txt"}};
        }
        const Tree before = everything(home);
        const QByteArray archive2Bytes = readFile(archive2);

        Outcome o;
        {
            BuildSwitcher s;
            if (fault == QLatin1String("journal names the data root"))
                o = waitFor(s, [&] { s.resumeInterrupted(game); });
            else
                o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
        }
        QVERIFY(o.done);
        QCOMPARE(o.to, 2);
        QCOMPARE(TreeUtil::snapshot(outside), Tree({{QStringLiteral("sentinel.txt"), "keep"}}));
        QCOMPARE(readFile(archive2), archive2Bytes);
        QCOMPARE(readFile(Paths::profilesFile()), QByteArray("[]"));
        QCOMPARE(readFile(Paths::settingsFile()), QByteArray("{\"gameDir\": \"\"}"));
        if (messageKey.isEmpty()) {
            QVERIFY2(o.ok, qPrintable(o.message));
            QCOMPARE(TreeUtil::snapshot(game, kShared, true), TreeUtil::hashed(expectedGame));
            QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)), treeA());
            return;
        }
        // Refused before anything was written: not a byte changed anywhere.
        QVERIFY(!o.ok);
        QVERIFY(o.intact);
        const QString prefix = textStem(messageKey);
        QVERIFY2(o.message.startsWith(prefix), qPrintable(o.message));
        QCOMPARE(everything(home), before);
        QCOMPARE(TreeUtil::snapshot(home.gameDir(), kShared, true), TreeUtil::hashed(treeA()));
    }

    void hostilePacks_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("messageKey"); // empty: the pack is applied
        const auto row = [](const char *fault, const char *key) { QTest::newRow(fault) << QString::fromLatin1(fault) << QString::fromLatin1(key); };
        row("damaged last entry", "common.error.readFailed");
        row("truncated pack", "switch.error.archiveOpenFailed");
        row("file and folder clash", "switch.error.packBadPath");
        row("duplicate entry", "switch.error.packBadPath");
        row("false size", "common.error.readFailed");
        row("writes through a linked folder", "switch.error.packEscapesGameDir");
        row("game folder is the data root", "storage.error.gameDirOverlapsData");
        row("removal through a linked folder", "");
    }
    void hostilePacks()
    {
        QFETCH(QString, fault);
        QFETCH(QString, messageKey);
        TestHome home;
        QVERIFY(setUp(home));
        QString game = home.gameDir();
        const QString outside = outsideDir(home);
        // Build 2 is live with the files of its previous pack; shaderpacks is a link outside.
        QVERIFY(QDir(game).removeRecursively());
        QVERIFY(TreeUtil::make(game, treeB()) && TreeUtil::make(game, treeShared()));
        QVERIFY(TreeUtil::put(game, QStringLiteral("mods/old-pack.jar"), "old pack"));
        QVERIFY(TreeUtil::put(outside, QStringLiteral("victim.txt"), "victim"));
        QVERIFY(QFile::link(outside, game + QStringLiteral("/shaderpacks")));
        QStringList remove{QStringLiteral("mods/old-pack.jar")};
        const QString pack = Paths::buildDir(2) + QStringLiteral("/.pack-r3.zip");
        QList<QPair<QString, QByteArray>> items{{QStringLiteral("mods/p1.jar"), "p1"},
                                                {QStringLiteral("mods/p2.zip"), QByteArray(3000, 'q')}};
        if (fault == QLatin1String("file and folder clash"))
            items.append({QStringLiteral("mods/p1.jar/inner"), "x"});
        if (fault == QLatin1String("duplicate entry"))
            items.append({QStringLiteral("mods/p1.jar"), "again"});
        if (fault == QLatin1String("writes through a linked folder"))
            items.append({QStringLiteral("shaderpacks/evil.txt"), "evil"});
        if (fault == QLatin1String("removal through a linked folder"))
            remove.append(QStringLiteral("shaderpacks/victim.txt"));
        QVERIFY(zipOf(pack, items));
        if (fault == QLatin1String("damaged last entry"))
            QVERIFY(damage(pack, QByteArray(1000, 'q')));
        if (fault == QLatin1String("truncated pack")) {
            QFile file(pack);
            QVERIFY(file.resize(file.size() - 30));
        }
        if (fault == QLatin1String("false size"))
            QVERIFY(falsifySize(pack, "mods/p2.zip", -5));
        if (fault == QLatin1String("game folder is the data root"))
            game = home.dataRoot();
        const Tree before = everythingButJournal(home);

        Outcome o;
        {
            BuildSwitcher s;
            o = waitFor(s, [&] {
                s.installPack(2, QStringLiteral("Beta"), pack, remove, QJsonObject{{QStringLiteral("revision"), 3}}, game);
            });
        }
        QVERIFY(o.done);
        QCOMPARE(TreeUtil::snapshot(outside), Tree({{QStringLiteral("sentinel.txt"), "keep"}, {QStringLiteral("victim.txt"), "victim"}}));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(2)), treeB());
        QCOMPARE(readFile(Paths::profilesFile()), QByteArray("[]"));
        if (messageKey.isEmpty()) {
            QVERIFY2(o.ok, qPrintable(o.message));
            Tree expected = treeB();
            expected.insert(QStringLiteral("mods/p1.jar"), "p1");
            expected.insert(QStringLiteral("mods/p2.zip"), QByteArray(3000, 'q'));
            expected.insert(QStringLiteral("shaderpacks"), "->" + outside.toUtf8());
            QCOMPARE(TreeUtil::snapshot(game, kShared, true), TreeUtil::hashed(expected));
            return;
        }
        // Checked whole before the previous pack's files were deleted: nothing changed but the
        // refused pack, which goes with its failed application.
        QVERIFY(!o.ok);
        QVERIFY(o.intact);
        const QString prefix = textStem(messageKey);
        QVERIFY2(o.message.startsWith(prefix), qPrintable(o.message));
        Tree expected = before;
        if (game == home.gameDir())
            expected.remove(QDir(home.path()).relativeFilePath(pack));
        QCOMPARE(everythingButJournal(home), expected);
        QVERIFY(QFileInfo::exists(home.gameDir() + QStringLiteral("/mods/old-pack.jar")));
    }

    // A switch cut short after build 1 was saved, whose target archive has since been damaged:
    // the next start does not clear and fail again for ever, it puts build 1 back.
    void resumeWithADamagedTargetGoesBack()
    {
        TestHome home;
        QVERIFY(setUp(home));
        const QString game = home.gameDir();
        QVERIFY(BuildTest::storeArchive(1, QStringLiteral("Alpha"), treeA()));
        QJsonObject index = BuildStore::loadIndex();
        QJsonObject builds = index.value(QStringLiteral("builds")).toObject();
        builds.insert(QStringLiteral("1"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Alpha")}});
        index.insert(QStringLiteral("builds"), builds);
        index.insert(QStringLiteral("state"), QStringLiteral("switching"));
        index.insert(QStringLiteral("from"), 1);
        index.insert(QStringLiteral("to"), 2);
        index.insert(QStringLiteral("gameDir"), game);
        QVERIFY(BuildStore::saveIndex(index));
        QVERIFY(QDir(game + QStringLiteral("/saves")).removeRecursively()); // half cleared
        QVERIFY(TreeUtil::put(game, QStringLiteral("mods/beta.jar"), "beta"));  // half restored
        QVERIFY(damage(BuildStore::archivePathFor(2), QByteArray(1000, 'z')));

        BuildSwitcher s;
        QVERIFY(!s.interruptedOperationText().isEmpty());
        const Outcome o = waitFor(s, [&] { s.resumeInterrupted(game); });
        QVERIFY(o.done && !o.ok);
        QVERIFY(o.intact);
        QCOMPARE(o.to, 2);
        QVERIFY2(o.message.startsWith(textStem("switch.error.rolledBack")),
                 qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(game, kShared, true), TreeUtil::hashed(treeA()));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
        QCOMPARE(s.interruptedOperationText(), QString());
        QCOMPARE(TreeUtil::snapshot(outsideDir(home)), Tree({{QStringLiteral("sentinel.txt"), "keep"}}));
    }

#if defined(Q_OS_LINUX)
    // A world the launcher cannot read (its folder cannot be listed) could not be archived: the
    // switch stops before anything changes and names it, rather than saving the rest, clearing
    // around it and calling the switch done.
    void switchStopsAtWhatItCannotRead()
    {
        TestHome home;
        QVERIFY(setUp(home));
        const QByteArray world = QFile::encodeName(home.gameDir() + QStringLiteral("/saves/World A"));
        QVERIFY(::chmod(world.constData(), 0) == 0);
        Outcome o;
        bool bound = true;
        {
            OwnerRightsOnly owner; // the switcher's worker thread starts bound by it too
            bound = !owner.failed();
            if (bound) {
                BuildSwitcher s;
                o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), home.gameDir()); });
            }
        }
        QVERIFY(::chmod(world.constData(), 0755) == 0);
        if (!bound)
            QSKIP("this thread cannot give up root's right to read every folder");
        QVERIFY(o.done && !o.ok);
        QVERIFY(o.intact);
        QCOMPARE(o.message, Localization::tr("common.error.readFailed")
                                .arg(QStringLiteral("saves/World A"), QString::fromLocal8Bit(std::strerror(EACCES))));
        QCOMPARE(TreeUtil::snapshot(home.gameDir(), kShared, true), TreeUtil::hashed(treeA()));
        QVERIFY(!QFileInfo::exists(BuildStore::archivePathFor(1)));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(2)), treeB());
        QCOMPARE(BuildStore::loadIndex().value(QStringLiteral("active")).toInt(), 1);
        BuildSwitcher next;
        QCOMPARE(next.interruptedOperationText(), QString());
    }

    // A folder whose entries cannot be deleted stops the clear half-way: the build just saved
    // is put back over what is left, so the game folder holds build 1 again and says so: the
    // clear failed (not the restore), on which file, and the system's cause.
    void clearFailurePutsTheSavedBuildBack()
    {
        TestHome home;
        QVERIFY(setUp(home));
        ImmutableFolder locked;
        const QString cannot = locked.lock(home.gameDir() + QStringLiteral("/saves/World A"));
        if (!cannot.isEmpty())
            QSKIP(qPrintable(cannot));
        Outcome o;
        {
            BuildSwitcher s;
            o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), home.gameDir()); });
        }
        QVERIFY(o.done && !o.ok);
        QVERIFY(o.intact);
        QCOMPARE(o.to, 2);
        QVERIFY2(o.message.startsWith(textStem("switch.error.clearRolledBack")), qPrintable(o.message));
        const QString cause = textStem("switch.error.removeFailedWhy")
                              + QDir::toNativeSeparators(home.gameDir() + QStringLiteral("/saves/World A/"));
        QVERIFY2(o.message.contains(cause) && o.message.contains(QString::fromLocal8Bit(std::strerror(EPERM))),
                 qPrintable(o.message));
        QCOMPARE(TreeUtil::snapshot(home.gameDir(), kShared, true), TreeUtil::hashed(treeA()));
        QCOMPARE(TreeUtil::snapshot(home.gameDir(), {}, true).value(QStringLiteral("libraries/lib.jar")),
                 TreeUtil::hashed(treeShared()).value(QStringLiteral("libraries/lib.jar")));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)), treeA());
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(2)), treeB());
        const QJsonObject index = BuildStore::loadIndex();
        QCOMPARE(index.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(index.value(QStringLiteral("active")).toInt(), 1);
        QCOMPARE(TreeUtil::snapshot(outsideDir(home)), Tree({{QStringLiteral("sentinel.txt"), "keep"}}));
        BuildSwitcher next;
        QCOMPARE(next.interruptedOperationText(), QString());
    }

    // The same locked folder, and options.txt changed while the save ran (after it was read):
    // putting build 1 back would write its old options over the change. The folder stays as it
    // is instead, recorded as held by files of no build, and the next switch keeps them first;
    // build 1's archive holds what was deleted.
    void clearFailureAfterAChangeOverwritesNothing()
    {
        TestHome home;
        QVERIFY(setUp(home));
        const QString game = home.gameDir();
        ImmutableFolder locked;
        const QString cannot = locked.lock(game + QStringLiteral("/saves/World A"));
        if (!cannot.isEmpty())
            QSKIP(qPrintable(cannot));
        Outcome o;
        {
            BuildSwitcher s;
            QAtomicInt changed{0};
            connect(s.archiveWorker(), &BuildArchiveWorker::progress, this, [&](int, int, const QString &path) {
                if (path == QLatin1String("options.txt") && s.stage() == BuildSwitcher::Saving && changed.testAndSetOrdered(0, 1))
                    TreeUtil::put(game, path, "changed during the save");
            }, Qt::DirectConnection);
            o = waitFor(s, [&] { s.switchBuild(1, QStringLiteral("Alpha"), 2, QStringLiteral("Beta"), game); });
            QCOMPARE(changed.loadAcquire(), 1);
        }
        QVERIFY(o.done && !o.ok);
        QVERIFY(!o.intact);
        QCOMPARE(readFile(game + QStringLiteral("/options.txt")), QByteArray("changed during the save"));
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(1)), treeA());
        QCOMPARE(TreeUtil::archiveTree(BuildStore::archivePathFor(2)), treeB());
        const QJsonObject index = BuildStore::loadIndex();
        QCOMPARE(index.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        const int holder = index.value(QStringLiteral("active")).toInt(-1);
        QVERIFY(holder > 2);
        QVERIFY(BuildStore::isKeptId(holder));
        QCOMPARE(TreeUtil::snapshot(outsideDir(home)), Tree({{QStringLiteral("sentinel.txt"), "keep"}}));
    }
#endif
};

QTEST_GUILESS_MAIN(TestBuildSafety)
#include "tst_buildsafety.moc"
