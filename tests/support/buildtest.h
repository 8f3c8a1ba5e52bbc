#pragma once

// Helpers shared by the build switcher tests (header only: each test file is its own program):
// wait for a switcher's answer, store a tree as a build's archive, and write zips whose entries
// may carry any name (hostile ones included) or be links.

#include "builds/buildarchiveworker.h"
#include "builds/buildstore.h"
#include "builds/buildswitcher.h"
#include "core/platform.h"
#include "core/ziparchive.h"
#include "core/paths.h"
#include "testenv.h"
#include "treeutil.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace BuildTest {

using TreeUtil::Tree;

struct Outcome {
    bool done = false;
    bool ok = false;
    int to = -1;
    QString message;
    bool intact = false;
};

inline Outcome waitFor(BuildSwitcher &s, const std::function<void()> &start, int timeoutMs = 60000)
{
    Outcome o;
    QEventLoop loop;
    const auto c1 = QObject::connect(&s, &BuildSwitcher::finished, &loop, [&](int to) {
        o = {true, true, to, QString(), true};
        loop.quit();
    });
    const auto c2 = QObject::connect(&s, &BuildSwitcher::failed, &loop, [&](int to, const QString &m, bool intact) {
        o = {true, false, to, m, intact};
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    start();
    if (!o.done)
        loop.exec();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return o;
}

// Waits until every entry below `dir`, and every folder on the way to it, lies clearly in the
// past by the clock of its volume (its change time, by its own grain, before that volume's moment
// less its grain, as a removal's journal keeps it; its modification time may lie anywhere), as a
// user's files do by the time they answer a question: a removal confirmed then covers them all.
inline bool waitSettled(const QString &dir, int timeoutMs = 60000)
{
    qint64 grain = 0;
    if (!QFileInfo(dir).isDir())
        return true; // nothing there to settle
    if (Platform::volumeNow(dir, &grain) < 0)
        return false;
    QList<qint64> times;
    const auto note = [&](const Platform::FileStatus &status) { times << status.changedNs; };
    Platform::walkTree(dir, {}, [&](const QString &, const Platform::FileStatus &status) {
        note(status);
        return Platform::WalkStep::Keep;
    }, false, [&](const QString &folder, const Platform::FolderStatus &status) {
        if (!folder.isEmpty()) // the folder itself is the launcher's to change from the confirmation on
            note(status.status);
    });
    return QTest::qWaitFor([&] {
        const qint64 now = Platform::volumeNow(dir, &grain);
        return now >= 0 && std::all_of(times.cbegin(), times.cend(), [&](qint64 t) {
            return Platform::settledBeforeMark(t, now - grain);
        });
    }, timeoutMs);
}

// The removal question opens for the active build `removedId` (BuildSwitcher::prepareRemoval)
// once `game` has settled; waits until the switcher's worker has recorded the folder.
inline bool prepareRemoval(BuildSwitcher &s, int removedId, const QString &game, int timeoutMs = 60000)
{
    if (!waitSettled(game, timeoutMs))
        return false;
    bool recorded = false;
    QObject context;
    QObject::connect(s.archiveWorker(), &BuildArchiveWorker::folderRecorded, &context,
                     [&](bool, const QString &, int) { recorded = true; }, Qt::QueuedConnection);
    s.prepareRemoval(removedId, game);
    return QTest::qWaitFor([&] { return recorded; }, timeoutMs);
}

// Journals the removal of the active build `removedId` that activates `toId` (BuildSwitcher::
// recordRemoval, the confirmation) and waits for its answer: true once the folder's record and
// the journal are on disk, otherwise false with `error` set. With `prepared`, the question opened
// first (prepareRemoval) and its record was made before the confirmation.
inline bool recordRemoval(BuildSwitcher &s, int removedId, int toId, const QString &toName, const QString &game,
                          QString *error, int timeoutMs = 60000, bool prepared = true)
{
    if (prepared && !prepareRemoval(s, removedId, game, timeoutMs)) {
        *error = QStringLiteral("the folder was not recorded when the question opened");
        return false;
    }
    bool answered = false;
    bool ok = false;
    QEventLoop loop;
    const auto c = QObject::connect(&s, &BuildSwitcher::removalRecorded, &loop, [&](bool recorded, const QString &why) {
        answered = true;
        ok = recorded;
        *error = why;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (s.recordRemoval(removedId, toId, toName, game, error) && !answered)
        loop.exec();
    QObject::disconnect(c);
    if (!answered && error->isEmpty())
        *error = QStringLiteral("no answer from the switcher");
    return answered && ok;
}

// Stores `tree` as the archive of `buildId` the way a save would, through the worker.
inline bool storeArchive(int buildId, const QString &name, const Tree &tree)
{
    QTemporaryDir src;
    if (!TreeUtil::make(src.path(), tree))
        return false;
    BuildArchiveWorker worker;
    QSignalSpy done(&worker, &BuildArchiveWorker::finished);
    QDir().mkpath(Paths::buildDir(buildId));
    const QString temp = BuildStore::newTempArchivePath(buildId);
    worker.archive(src.path(), temp, BuildStore::sharedEntries());
    if (done.size() != 1 || !done.at(0).at(0).toBool())
        return false;
    QString finalPath, error;
    return BuildStore::commitArchive(buildId, name, temp, &finalPath, &error);
}

// Writes a zip with one entry per item, in order, under exactly the given name (nothing is
// checked or cleaned); content "->target" makes a symbolic-link entry.
inline bool zipOf(const QString &zipPath, const QList<QPair<QString, QByteArray>> &items)
{
    QTemporaryDir src;
    Zip::Writer writer;
    if (!QDir().mkpath(QFileInfo(zipPath).path()) || !writer.open(zipPath))
        return false;
    int n = 0;
    for (const auto &item : items) {
        bool ok = false;
        if (item.second.startsWith("->")) {
            ok = writer.addSymlink(item.first, QString::fromUtf8(item.second.mid(2)));
        } else {
            const QString name = QString::number(n++);
            ok = TreeUtil::put(src.path(), name, item.second) && writer.addFile(item.first, src.filePath(name));
        }
        if (!ok)
            return false;
    }
    return writer.close();
}

// The faults of a hostile or damaged build archive, each with the key of the text that refuses
// it: the table both the switcher's and the worker's own tests run.
inline QList<QPair<const char *, const char *>> archiveFaults()
{
    return {
        {"truncated archive", "switch.error.archiveOpenFailed"},
        {"damaged data", "common.error.readFailed"},
        {"not a zip", "switch.error.archiveOpenFailed"},
        {"parent segment", "switch.error.archiveBadPath"},
        {"absolute name", "switch.error.archiveBadPath"},
        {"shared entry", "switch.error.archiveBadPath"},
        {"file and folder clash", "switch.error.archiveBadPath"},
        {"duplicate entry", "switch.error.archiveBadPath"},
        {"file below a link of the archive", "switch.error.archiveBadPath"},
        {"false size", "common.error.readFailed"},
    };
}

// Changes one byte of `path` inside the first run of `marker`.
inline bool damage(const QString &path, const QByteArray &marker)
{
    QByteArray bytes = readFile(path);
    const int at = int(bytes.indexOf(marker));
    if (at < 0)
        return false;
    bytes[at + int(marker.size()) / 2] = char(bytes.at(at + int(marker.size()) / 2) ^ 0x55);
    return writeFile(path, bytes);
}

// Adds `delta` to the uncompressed size that the central directory records for `name`, and
// with `localToo` to the one of its local header as well, so that the two agree.
inline bool falsifySize(const QString &path, const QByteArray &name, int delta, bool localToo = false)
{
    QByteArray bytes = readFile(path);
    const auto u16 = [&](int at) { return int(uchar(bytes.at(at))) | (int(uchar(bytes.at(at + 1))) << 8); };
    const auto add = [&](int at) {
        quint32 size = 0;
        for (int i = 3; i >= 0; --i)
            size = (size << 8) | uchar(bytes.at(at + i));
        size += quint32(delta);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((size >> (8 * i)) & 0xff);
    };
    bool found = false;
    for (int at = int(bytes.indexOf("PK\x01\x02")); at >= 0; at = int(bytes.indexOf("PK\x01\x02", at + 4))) {
        if (bytes.mid(at + 46, u16(at + 28)) != name)
            continue;
        add(at + 24);
        found = true;
        break;
    }
    for (int at = int(bytes.indexOf("PK\x03\x04")); localToo && found && at >= 0;
         at = int(bytes.indexOf("PK\x03\x04", at + 4))) {
        if (bytes.mid(at + 30, u16(at + 26)) != name)
            continue;
        add(at + 22);
        break;
    }
    return found && writeFile(path, bytes);
}

} // namespace BuildTest
