// The archive worker's last look of the game folder once a restore is through: what another
// program put there meanwhile is named before the caller's journal closes.
#include "builds/buildarchiveworker.h"

#include "core/platform.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <functional>

using Platform::FileStatus;
using WorkerTree::FolderMarks;

namespace {

// Passes that found a change after which what still changes is named instead of waited for: a
// program that never stops saving into the folder would otherwise hold the switch for ever.
constexpr int kLookPasses = 8;

QString cleanDir(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// Whether `path` lies directly in `folder` ("" for the root).
bool directlyIn(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return !path.contains(QLatin1Char('/'));
    return path.size() > folder.size() + 1 && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/')
           && path.indexOf(QLatin1Char('/'), folder.size() + 1) < 0;
}

// Whether `path` is `folder` or lies anywhere below it ("" for the root: everything).
bool atOrBelow(const QString &path, const QString &folder)
{
    return folder.isEmpty() || path == folder
           || (path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// What a walk calls the root when it names it.
QString named(const QString &folder) { return folder.isEmpty() ? QStringLiteral(".") : folder; }

template <typename T>
void dropWhere(QHash<QString, T> *hash, const std::function<bool(const QString &)> &matches)
{
    for (auto it = hash->begin(); it != hash->end();) {
        if (matches(it.key()))
            it = hash->erase(it);
        else
            ++it;
    }
}

} // namespace

void BuildArchiveWorker::lookInto(const QString &folder, qint64 passStartMs)
{
    LastLook &look = m_look;
    // What stood directly in the folder is judged afresh: the listing says what stands there now.
    dropWhere(&look.others, [&](const QString &rel) { return directlyIn(rel, folder); });
    look.unreadable.removeIf([&](const QString &rel) { return rel == named(folder) || directlyIn(rel, folder); });

    // The clock of the volume that stamped a change time has passed it: a floor for that clock.
    const auto raiseFloor = [&](const FileStatus &status) {
        qint64 &floor = look.floorNs[status.device];
        floor = qMax(floor, status.changedNs);
    };
    const auto visit = [&](const QString &rel, const FileStatus &status) {
        raiseFloor(status);
        // Each file as it is now against what this operation wrote: a file rewritten in place
        // since an earlier pass read it is no longer the one written.
        if (look.writtenHere && m_written.contains(rel, status)) {
            look.others.remove(rel);
        } else if (const auto target = look.targets.constFind(rel); target != look.targets.constEnd() && *target == status) {
            look.others.remove(rel); // found to be the archive's own bytes, and unchanged since
        } else {
            look.targets.remove(rel);
            look.others.insert(rel, status);
        }
        return Platform::WalkStep::Keep;
    };
    const auto seen = [&](const QString &rel, const FileStatus &status) {
        // A folder marked before, met in its parent's listing, is looked at in its own turn.
        if (rel != folder && look.folders.contains(rel))
            return false;
        LookedFolder &mark = look.folders[rel];
        const bool same = mark.status.exists() && mark.status == status;
        if (!same) {
            mark.status = status;
            mark.sinceMs = look.clock.elapsed(); // read after the status: never too early
        }
        // From now on a name changed in it moves its change time away from the one read, unless
        // the change falls within the same tick of its volume's clock. That cannot happen once
        // that clock is past that time by a grain: known when a change time of that volume read
        // before this one lies that far ahead of it, or when this very status was first read a
        // grain before this pass began (this listing then holds whatever that tick brought).
        mark.holds = Platform::settledBefore(status.changedNs, look.floorNs.value(status.device, -1), 0)
                     || (same && passStartMs - mark.sinceMs >= Platform::timeGrainNs(status.changedNs) / 1000000);
        raiseFloor(status);
        return true;
    };
    const Platform::WalkResult walked =
        Platform::walkBelow(look.root, folder, folder.isEmpty() ? look.keepTop : QStringList(), visit, seen);
    if (walked.absent) {
        // Gone (or no folder any more): what was below it went with it; its parent's listing
        // names whatever stands at its name now.
        const auto gone = [&](const QString &rel) { return atOrBelow(rel, folder); };
        dropWhere(&look.folders, gone);
        dropWhere(&look.others, gone);
        look.unreadable.removeIf(gone);
    }
    for (const QString &rel : walked.unreadable)
        look.unreadable.insert(rel);
}

QStringList BuildArchiveWorker::notWrittenHere(const QString &cleanGameDir, const QStringList &keepTop,
                                               const QString &zipPath, bool again)
{
    m_written.seal();
    LastLook &look = m_look;
    if (!again || look.root != cleanGameDir || look.keepTop != keepTop || !look.clock.isValid()) {
        look = LastLook();
        look.root = cleanGameDir;
        look.keepTop = keepTop;
        look.writtenHere = m_writtenGameDir == cleanGameDir;
        if (look.writtenHere)
            look.floorNs = m_newestWrittenNs;
        look.clock.start();
        lookInto(QString(), 0); // the one walk of the whole folder
    }
    // Then passes over the folders alone: one whose status moved is listed again (a name came,
    // went or was renamed in it since it was listed); one whose status is still too fresh to show
    // a change within its volume's tick is listed again once a grain has passed. Until a pass
    // finds every folder as it was and past its grain, or the passes that found a change run out.
    QStringList stillChanging;
    for (;;) {
        const qint64 passStartMs = look.clock.elapsed();
        QStringList order = look.folders.keys();
        std::sort(order.begin(), order.end()); // a folder before those below it
        bool changed = false;
        for (const QString &folder : std::as_const(order)) {
            const auto mark = look.folders.constFind(folder);
            if (mark == look.folders.constEnd())
                continue; // went with a folder above it in this pass
            const FileStatus before = mark->status;
            if (WorkerTree::folderStatus(look.root, folder) != before) {
                lookInto(folder, passStartMs);
                changed = true;
                continue;
            }
            if (mark->holds || passStartMs - mark->sinceMs < Platform::timeGrainNs(before.changedNs) / 1000000)
                continue;
            lookInto(folder, passStartMs);
            const auto after = look.folders.constFind(folder);
            changed = changed || after == look.folders.constEnd() || after->status != before;
        }
        if (changed || cancelled()) {
            if (cancelled() || ++look.changedPasses >= kLookPasses) {
                for (auto it = look.folders.cbegin(); it != look.folders.cend(); ++it) {
                    if (!it->holds || WorkerTree::folderStatus(look.root, it.key()) != it->status)
                        stillChanging.append(named(it.key()));
                }
                break;
            }
            continue;
        }
        // Nothing moved: a folder whose status is still too fresh waits for its grain (one found
        // just now too), then is listed once more.
        qint64 waitMs = -1;
        const qint64 nowMs = look.clock.elapsed();
        for (const LookedFolder &mark : std::as_const(look.folders)) {
            if (!mark.holds)
                waitMs = qMax(waitMs, qMax<qint64>(0, Platform::timeGrainNs(mark.status.changedNs) / 1000000 - (nowMs - mark.sinceMs)));
        }
        if (waitMs < 0)
            break; // every folder as it was, each past its grain
        for (qint64 left = waitMs + 1; left > 0 && !cancelled(); left -= 10)
            QThread::msleep(unsigned(qMin<qint64>(left, 10)));
    }

    // The archive's own bytes under their own name are the target's, whoever put them there.
    for (const QString &own : sameBytesIn(zipPath, cleanGameDir, look.others))
        look.targets.insert(own, look.others.take(own));
    QStringList left = look.others.keys() + look.unreadable.values() + stillChanging;
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    return left;
}

void BuildArchiveWorker::endWithLastLook(const QString &cleanGameDir, const QStringList &keepTop,
                                         const QString &zipPath, bool again)
{
    const QStringList left = notWrittenHere(cleanGameDir, keepTop, zipPath, again);
    FolderMarks marks;
    marks.root = cleanGameDir;
    marks.folders.reserve(m_look.folders.size());
    marks.statuses.reserve(m_look.folders.size());
    for (auto it = m_look.folders.cbegin(); it != m_look.folders.cend(); ++it) {
        marks.folders.append(it.key());
        marks.statuses.append(it->status);
    }
    emit lookMarked(marks);
    emit leftBehind(left);
    emit finished(true, QString());
}

void BuildArchiveWorker::lookAgain(const QString &gameDir, const QStringList &keepTop, const QString &zipPath)
{
    endWithLastLook(cleanDir(gameDir), keepTop, zipPath, true);
}
