// The launcher's private folders on POSIX systems: made under names nothing holds (each recorded
// first, platformsetasiderecord.cpp), the one kept standing at the top of the game folder between
// operations, the root's held for a whole operation, a start's tidying of what stops left, and
// the put-back of what a stopped deletion left in them (or aside in its own folder): each entry
// goes back to its own place below the walked root, never replacing anything, so that whatever
// resumes the stopped step proves it like any other file.
#include "core/platform.h"
#include "core/platformposixtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>

#include <cerrno>

#ifndef Q_OS_WIN
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

#ifndef Q_OS_WIN
using namespace PosixTree;

namespace {

QString cleanRoot(const QString &root) { return QDir::cleanPath(QDir(root).absolutePath()); }

// Puts an entry of the private folder back at `to`, replacing nothing. Where the file system
// refuses the no-replace flag (the NFS client, FUSE drivers without it) a new link is made
// instead, which never replaces a name either; the private name then goes, and with it nothing
// but the launcher's own second name of the entry. Never used to move a user's name away.
bool putBackNoReplace(int fromFd, const char *from, int toFd, const char *to)
{
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    if (::linkat(fromFd, from, toFd, to, 0) != 0)
        return false;
    ::unlinkat(fromFd, from, 0);
    return true;
}

// What a stop left in the private folder `from` (a part of it), back to its place: the folder
// `name` below `toParent` (made where missing, never through a link), or `to` itself when it is
// open already. `asideRelative`: where `from` lies, relative to the walked root, for naming what
// stays; `ownRelative`: where its entries belong, for naming what went back under another name.
void putBackTree(int from, int toParent, const char *name, int to, const QString &asideRelative,
                 const QString &ownRelative, QStringList *stays, QList<PutBackRenamed> *renamed)
{
    Names names;
    int error = 0;
    if (!namesIn(from, &names, &error)) {
        stays->append(asideRelative.chopped(1));
        return;
    }
    bool opened = false;
    bool tried = to >= 0;
    const auto target = [&]() -> int {
        if (!tried) {
            tried = true;
            if (toParent >= 0) {
                ::mkdirat(toParent, name, 0777); // only where missing: a link or a file there stops it
                to = openFolderAt(toParent, name);
                opened = to >= 0;
            }
        }
        return to;
    };
    for (size_t k = 0; k < names.starts.size(); ++k) {
        const char *entry = names.at(k);
        const QString relative = asideRelative + QFile::decodeName(entry);
        const QString own = ownRelative + QFile::decodeName(entry);
        struct stat st;
        if (::fstatat(from, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            const int child = openFolderAt(from, entry);
            if (child < 0) {
                stays->append(relative);
                continue;
            }
            putBackTree(child, target(), entry, -1, relative + QLatin1Char('/'), own + QLatin1Char('/'), stays, renamed);
            ::close(child);
            ::unlinkat(from, entry, AT_REMOVEDIR); // refused while anything stays inside
            continue;
        }
        QByteArray placedAs;
        const int into = target();
        if (into < 0 || !putBackNamed(from, entry, into, entry, &placedAs))
            stays->append(relative);
        else if (renamed && placedAs != QByteArray(entry))
            renamed->append({own, ownRelative + QFile::decodeName(placedAs)});
    }
    if (opened)
        ::close(to);
}

// The private folders held at the top of roots (by their clean absolute path), and how many
// holds each has: a walk or a put-back leaves a held one standing.
struct Held {
    QByteArray name;
    int count = 0;
};
QMutex &heldLock()
{
    static QMutex lock;
    return lock;
}
QHash<QString, Held> &held()
{
    static QHash<QString, Held> table;
    return table;
}

// The root itself may be a link the user chose as the game folder: it is followed, once.
int openRoot(const QString &clean) { return ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The folder kept at the top of `clean` (open at `rootFd`) when it stands; empty otherwise.
QByteArray keptStanding(int rootFd, const QString &clean)
{
    const QByteArray name = QFile::encodeName(keptSetAside(clean));
    if (name.isEmpty())
        return name;
    const int fd = openFolderAt(rootFd, name.constData());
    if (fd < 0)
        return QByteArray();
    ::close(fd);
    return name;
}

// keepSetAside, with the holds' lock held.
bool keepLocked(const QString &clean, QString *error)
{
    const int rootFd = openRoot(clean);
    if (rootFd < 0) {
        if (error)
            *error = systemWords(errno);
        return false;
    }
    bool ok = !keptStanding(rootFd, clean).isEmpty();
    if (!ok) {
        QByteArray name;
        QString why;
        const int fd = makeSetAside(rootFd, clean, &name, true, &why);
        ok = fd >= 0;
        if (ok)
            ::close(fd);
        else if (error)
            *error = why;
    }
    ::close(rootFd);
    return ok;
}

// The names at the top of `clean` that no put-back removes: the held folder and the kept one.
QList<QByteArray> standingAt(const QString &clean)
{
    QList<QByteArray> names;
    {
        QMutexLocker locker(&heldLock());
        const auto found = held().constFind(clean);
        if (found != held().constEnd())
            names.append(found->name);
    }
    const QByteArray kept = QFile::encodeName(keptSetAside(clean));
    if (!kept.isEmpty())
        names.append(kept);
    return names;
}

#ifdef Q_OS_LINUX
// The mount points strictly below `root` (absolute, clean), relative to it, from the system's
// table of this process's mounts.
QStringList mountsBelow(const QString &root)
{
    QStringList below;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return below;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // The mount point, with blanks, tabs, new lines and backslashes written as octal escapes.
        QByteArray point;
        const QByteArray &raw = fields.at(4);
        for (int k = 0; k < raw.size(); ++k) {
            if (raw.at(k) == '\\' && k + 3 < raw.size()) {
                point.append(char(raw.mid(k + 1, 3).toInt(nullptr, 8)));
                k += 3;
            } else {
                point.append(raw.at(k));
            }
        }
        const QString path = QFile::decodeName(point);
        if (path.startsWith(prefix) && path.size() > prefix.size() && !below.contains(path.mid(prefix.size())))
            below.append(path.mid(prefix.size()));
    }
    return below;
}
#endif

} // namespace

namespace PosixTree {

bool putBackNamed(int fromFd, const char *from, int toFd, const char *name, QByteArray *placedAs)
{
    QByteArray target(name);
    for (int k = 0; k < 10; ++k) {
        if (k)
            target = QByteArray::number(k) + '~' + name;
        if (putBackNoReplace(fromFd, from, toFd, target.constData())) {
            *placedAs = target;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

int makeSetAside(int topFd, const QString &topPath, QByteArray *name, bool kept, QString *why)
{
    // A name drawn anew where one is taken: only a folder this call made is the launcher's. Its
    // token is on disk before the folder is made, so that a stop right after leaves a folder the
    // next start knows for its own.
    for (int tries = 0; tries < 8; ++tries) {
        const quint64 token = QRandomGenerator::system()->generate64();
        const QByteArray drawn = QFile::encodeName(setAsideFolderName(token));
        struct stat st;
        if (::fstatat(topFd, drawn.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT) {
            if (why)
                *why = systemWords(errno);
            return -1;
        }
        QString recordError;
        errno = 0;
        if (!recordSetAside(token, cleanRoot(topPath), kept, &recordError)) {
            if (errno == 0)
                errno = EIO;
            if (why)
                *why = recordError;
            return -1;
        }
        if (::mkdirat(topFd, drawn.constData(), 0700) != 0) {
            const int failure = errno;
            forgetSetAside(token);
            if (failure == EEXIST)
                continue;
            errno = failure;
            if (why)
                *why = systemWords(failure);
            return -1;
        }
        const int fd = openFolderAt(topFd, drawn.constData());
        if (fd >= 0)
            *name = drawn;
        else if (why)
            *why = systemWords(errno);
        return fd;
    }
    errno = EEXIST;
    if (why)
        *why = systemWords(EEXIST);
    return -1;
}

QByteArray heldSetAside(const QString &cleanRoot)
{
    {
        QMutexLocker locker(&heldLock());
        const auto found = held().constFind(cleanRoot);
        if (found != held().constEnd())
            return found->name;
    }
    return QFile::encodeName(keptSetAside(cleanRoot));
}

bool holdsSetAsideName(const Names &names)
{
    for (size_t k = 0; k < names.starts.size(); ++k) {
        if (isSetAsideFolderName(names.at(k)))
            return true;
    }
    return false;
}

void putBackFrom(int topFd, const QString &topRelative, QStringList *stays, QList<PutBackRenamed> *renamed,
                 const QList<QByteArray> &standing)
{
    Names names;
    int error = 0;
    if (!namesIn(topFd, &names, &error) || !holdsSetAsideName(names))
        return;
    for (size_t k = 0; k < names.starts.size(); ++k) {
        const char *name = names.at(k);
        if (!isSetAsideFolderName(name))
            continue;
        const int aside = openFolderAt(topFd, name); // a file or a link of that name is no private folder
        if (aside < 0)
            continue;
        putBackTree(aside, -1, nullptr, topFd, topRelative + QFile::decodeName(name) + QLatin1Char('/'), topRelative,
                    stays, renamed);
        ::close(aside);
        if (!standing.contains(QByteArray(name)))
            ::unlinkat(topFd, name, AT_REMOVEDIR);
    }
}

} // namespace PosixTree

bool keepSetAside(const QString &root, QString *error)
{
    QMutexLocker locker(&heldLock());
    return keepLocked(cleanRoot(root), error);
}

bool disownKeptSetAside(const QString &root)
{
    const QString clean = cleanRoot(root);
    QMutexLocker locker(&heldLock()); // no hold begins or ends meanwhile
    const QByteArray name = QFile::encodeName(keptSetAside(clean));
    quint64 token = 0;
    if (name.isEmpty() || !tokenOfName(name.constData(), &token))
        return false;
    const auto hold = held().constFind(clean);
    if (hold != held().constEnd() && hold->name == name)
        return false; // in use right now: what is in it may be a deletion's
    const int rootFd = openRoot(clean);
    if (rootFd < 0)
        return false;
    const int fd = openFolderAt(rootFd, name.constData());
    ::close(rootFd);
    if (fd < 0)
        return false;
    Names names;
    int error = 0;
    const bool holdsSomething = namesIn(fd, &names, &error) && !names.starts.empty();
    ::close(fd);
    if (!holdsSomething)
        return false;
    amendSetAside({token}, {});
    return true;
}

void tidySetAside(const QString &keptRoot)
{
    const QString kept = keptRoot.isEmpty() ? QString() : cleanRoot(keptRoot);
    QMutexLocker locker(&heldLock()); // no hold begins or ends meanwhile
    QList<quint64> gone;
    QList<quint64> leftOver; // a kept folder of a game folder left since
    for (const RecordedSetAside &recorded : recordedSetAside()) {
        const QByteArray &name = recorded.aside;
        const auto hold = held().constFind(recorded.root);
        if (hold != held().constEnd() && hold->name == name)
            continue; // held right now
        const int rootFd = openRoot(recorded.root);
        if (rootFd < 0)
            continue; // its volume may be away: the record stays
        errno = 0;
        const FileStatus status = statusAt(rootFd, name.constData());
        const bool inPlace = !recorded.entry.isEmpty();
        const bool stands = inPlace ? status.kind == FileStatus::File || status.kind == FileStatus::Link
                                    : status.kind == FileStatus::Folder;
        if (!stands) {
            // Gone (or a user's entry took the name since): nothing of the launcher's stands there.
            if (status.exists() || errno == ENOENT)
                gone.append(recorded.token);
            ::close(rootFd);
            continue;
        }
        // An entry a stop left aside in its own folder goes back with the next deletion there;
        // the folder kept at the game folder stays, empty or not.
        if (inPlace || (recorded.kept && (kept.isEmpty() || recorded.root == kept))) {
            ::close(rootFd);
            continue;
        }
        if (recorded.kept)
            leftOver.append(recorded.token);
        // A stop left it (or the game folder it was kept for is another now): it goes when empty.
        // What is in one stays for the put-back of the next deletion below that folder.
        const int fd = openFolderAt(rootFd, name.constData());
        Names names;
        int error = 0;
        const bool empty = fd >= 0 && namesIn(fd, &names, &error) && names.starts.empty();
        if (fd >= 0)
            ::close(fd);
        if (empty && ::unlinkat(rootFd, name.constData(), AT_REMOVEDIR) == 0)
            gone.append(recorded.token);
        ::close(rootFd);
    }
    amendSetAside(gone, leftOver);
    if (!kept.isEmpty() && QFileInfo(kept).isDir())
        keepLocked(kept, nullptr); // made again where it went, when there is room
}

bool holdSetAside(const QString &root, QString *error)
{
    const QString clean = cleanRoot(root);
    const int rootFd = openRoot(clean);
    if (rootFd < 0) {
        if (error)
            *error = systemWords(errno);
        return false;
    }
    QMutexLocker locker(&heldLock());
    Held &hold = held()[clean];
    bool standing = false;
    if (!hold.name.isEmpty()) {
        const int fd = openFolderAt(rootFd, hold.name.constData());
        standing = fd >= 0;
        if (standing)
            ::close(fd);
    }
    if (!standing) {
        // The folder kept there, where one stands; else one made for this hold.
        QByteArray name = keptStanding(rootFd, clean);
        if (name.isEmpty()) {
            QString why;
            const int fd = makeSetAside(rootFd, clean, &name, false, &why);
            if (fd < 0) {
                if (error)
                    *error = why;
                if (hold.count == 0)
                    held().remove(clean);
                ::close(rootFd);
                return false;
            }
            ::close(fd);
        }
        hold.name = name;
    }
    ++hold.count;
    ::close(rootFd);
    return true;
}

void releaseSetAside(const QString &root)
{
    const QString clean = cleanRoot(root);
    QMutexLocker locker(&heldLock());
    const auto found = held().find(clean);
    if (found == held().end() || --found->count > 0)
        return;
    const QByteArray name = found->name;
    held().erase(found);
    if (name == QFile::encodeName(keptSetAside(clean)))
        return; // kept standing for the next operation
    const int rootFd = openRoot(clean);
    if (rootFd < 0)
        return;
    ::unlinkat(rootFd, name.constData(), AT_REMOVEDIR); // refused while anything is inside, or for a link
    ::close(rootFd);
}

namespace {

// What a stop left aside within its own folder below `clean` (open at `rootFd`; a volume had no
// room for a private folder), back under its own name, never replacing anything; the records of
// what went back, or is gone, go.
void putBackInPlace(int rootFd, const QString &clean, QStringList *stays, QList<PutBackRenamed> *renamed)
{
    QList<quint64> done;
    const QString prefix = clean + QLatin1Char('/');
    for (const RecordedSetAside &recorded : recordedSetAside()) {
        if (recorded.entry.isEmpty() || (recorded.root != clean && !recorded.root.startsWith(prefix)))
            continue;
        const QString relative = recorded.root == clean ? QString() : recorded.root.mid(prefix.size()) + QLatin1Char('/');
        int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
        const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (int k = 0; fd >= 0 && k < parts.size(); ++k) {
            const int next = openFolderAt(fd, QFile::encodeName(parts.at(k)).constData()); // never through a link
            ::close(fd);
            fd = next;
        }
        if (fd < 0)
            continue; // its folder is not reached (gone, or a link on the way): the record stays
        const QByteArray &aside = recorded.aside;
        const QByteArray &own = recorded.entry;
        errno = 0;
        const FileStatus status = statusAt(fd, aside.constData());
        if (status.kind == FileStatus::File || status.kind == FileStatus::Link) {
            QByteArray placedAs;
            if (putBackNamed(fd, aside.constData(), fd, own.constData(), &placedAs)) {
                done.append(recorded.token);
                if (renamed && placedAs != own)
                    renamed->append({relative + QFile::decodeName(own), relative + QFile::decodeName(placedAs)});
            } else {
                stays->append(relative + QFile::decodeName(aside));
            }
        } else if (status.exists() || errno == ENOENT) {
            done.append(recorded.token); // deleted before the stop, or another entry took the name
        }
        ::close(fd);
    }
    amendSetAside(done, {});
}

} // namespace

QStringList putBackSetAside(const QString &root, QList<PutBackRenamed> *renamed)
{
    QStringList stays;
    const QString clean = cleanRoot(root);
    const int rootFd = openRoot(clean);
    if (rootFd < 0)
        return stays;
    putBackInPlace(rootFd, clean, &stays, renamed);
    putBackFrom(rootFd, QString(), &stays, renamed, standingAt(clean));
#ifdef Q_OS_LINUX
    // The private folders of the other volumes below the root: at the top of each mount below it
    // (a subvolume that is no mount is met by the deleting walk itself).
    for (const QString &relative : mountsBelow(QFileInfo(root).canonicalFilePath())) {
        int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
        const QStringList parts = relative.split(QLatin1Char('/'));
        for (int k = 0; fd >= 0 && k < parts.size(); ++k) {
            const int next = openFolderAt(fd, QFile::encodeName(parts.at(k)).constData()); // never through a link
            ::close(fd);
            fd = next;
        }
        if (fd >= 0) {
            putBackFrom(fd, relative + QLatin1Char('/'), &stays, renamed);
            ::close(fd);
        }
    }
#endif
    ::close(rootFd);
    return stays;
}

#else

bool keepSetAside(const QString &root, QString *error)
{
    // Deletions here act on their handle and need no folder.
    Q_UNUSED(root)
    Q_UNUSED(error)
    return true;
}

bool disownKeptSetAside(const QString &root)
{
    // No folder is ever kept here.
    Q_UNUSED(root)
    return false;
}

void tidySetAside(const QString &keptRoot)
{
    // Nothing is ever set aside here.
    Q_UNUSED(keptRoot)
}

#endif

} // namespace Platform
