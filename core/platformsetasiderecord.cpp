// The record of the private folders the launcher made (and of the entries it moved aside within
// their own folder where no folder could be made): only what it recorded, before making it, is its
// own, whatever a user names an entry. Kept in a file of the launcher's data, written whole and
// made durable each time something is recorded, and read again when another run changed it.
#include "core/platform.h"
#include "core/platformposixtree.h"

#include "core/digest.h"
#include "core/durable.h"
#include "core/savefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>

#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

namespace {

// The lead of every private folder's name; the 16 hexadecimal digits after it are its token,
// drawn when the folder is made.
const char kSetAsideLead[] = ".quillmarsh-removing-";
constexpr int kSetAsideDigits = 16;

QString tokenText(quint64 token) { return QStringLiteral("%1").arg(token, kSetAsideDigits, 16, QLatin1Char('0')); }

// An entry moved aside within its own folder carries its own name in its private name, after the
// token and a check: lead, token, "-", 16 hexadecimal digits, "-", its own name. The check binds
// token and name to the entry's file id (which a rename keeps), so that a name that only looks
// like one, a user's or a copy's, proves nothing. Where that name would be too long for the
// folder, the private name is the token alone and the record is all that knows the entry.
constexpr int kCheckDigits = 16;
constexpr int kInPlaceFixed = int(sizeof kSetAsideLead - 1) + kSetAsideDigits + 1 + kCheckDigits + 1;

#ifndef Q_OS_WIN
QByteArray checkOf(const QByteArray &tokenDigits, const QByteArray &own, quint64 fileId)
{
    const QByteArray bound = QByteArrayLiteral("quillmarsh aside in place") + '\0' + tokenDigits + '\0' + own + '\0'
                             + QByteArray::number(fileId);
    return Digest::hex(bound, QCryptographicHash::Sha256).left(kCheckDigits).toLatin1();
}
#endif

QString cleanPath(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// One private folder the launcher made, or one entry it moved aside in its own folder, by token.
struct Recorded {
    QString root;       // the folder at whose top it was made, or that holds the entry (clean, absolute)
    bool kept = false;  // the folder kept standing at the top of `root`
    QByteArray entry;   // an entry moved aside in `root`: its own name there, as the system has it; empty for a folder
    QByteArray aside;   // that entry's private name, where it is not the token's name alone
    bool local = false; // known to this process only: the record had no folder to be written to
};

// The record: the file it is kept in (empty: memory only) and what it names. Every access holds
// the lock; the holds' lock (platformsetaside.cpp), where both are needed, is taken first.
struct RecordState {
    QString file;
    QHash<quint64, Recorded> folders;
    QSet<quint64> adopted;  // tests: tokens counted as recorded
    QSet<quint64> inPlace;  // entries this process moved aside in their own folder, not yet deleted or back
    QByteArray loadedStamp; // the file as it was when last read or written
};
QMutex &recordLock()
{
    static QMutex lock;
    return lock;
}
RecordState &recordState()
{
    static RecordState state;
    return state;
}

// The token of a name of the private folders' form; false for any other name.
bool tokenOf(const char *name, quint64 *token)
{
    const size_t lead = sizeof kSetAsideLead - 1;
    if (std::strncmp(name, kSetAsideLead, lead) != 0)
        return false;
    quint64 value = 0;
    for (int k = 0; k < kSetAsideDigits; ++k) {
        const char c = name[lead + size_t(k)];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = (value << 4) | quint64(digit);
    }
    if (name[lead + kSetAsideDigits] != '\0')
        return false;
    *token = value;
    return true;
}

// The token of a name an entry moved aside within its own folder may have: the private folders'
// form, or that form followed by "-", the check and the entry's own name.
bool inPlaceTokenOf(const char *name, quint64 *token)
{
    const size_t digitsEnd = sizeof kSetAsideLead - 1 + kSetAsideDigits;
    if (std::strlen(name) < digitsEnd || (name[digitsEnd] != '\0' && name[digitsEnd] != '-'))
        return false;
    const QByteArray digits(name, int(digitsEnd));
    return tokenOf(digits.constData(), token);
}

// The private name `aside` as read from the record: one of an entry moved aside under `token`.
bool isAsideOf(const QByteArray &aside, quint64 token)
{
    quint64 named = 0;
    return !aside.contains('/') && !aside.contains('\0') && inPlaceTokenOf(aside.constData(), &named) && named == token;
}

// What tells one content of the record file from another: a save puts a new file in its place.
QByteArray stampOf(const QString &file)
{
#ifdef Q_OS_WIN
    const QFileInfo info(file);
    if (!info.exists())
        return QByteArray("none");
    return QByteArray::number(info.size()) + ' ' + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
#else
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return QByteArray("none");
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' '
           + QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qint64(st.st_mtim.tv_nsec));
#endif
}

// Reads the file again when it changed since it was last read or written (another run of the
// launcher recorded something meanwhile). What this process knows alone stays known.
void loadIfChanged(RecordState &state)
{
    if (state.file.isEmpty())
        return;
    const QByteArray stamp = stampOf(state.file);
    if (stamp == state.loadedStamp)
        return;
    state.loadedStamp = stamp;
    QHash<quint64, Recorded> read;
    QFile file(state.file);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonArray folders = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("folders")).toArray();
        for (const QJsonValue &value : folders) {
            const QJsonObject entry = value.toObject();
            quint64 token = 0;
            const QByteArray name = QByteArray(kSetAsideLead) + entry.value(QLatin1String("token")).toString().toLatin1();
            const QString root = entry.value(QLatin1String("folder")).toString();
            const QByteArray own = QByteArray::fromHex(entry.value(QLatin1String("entry")).toString().toLatin1());
            // An entry's own name is one name in its folder: nothing that would put it elsewhere.
            const bool ownIsName = own.isEmpty() || (!own.contains('/') && !own.contains('\0') && own != "." && own != "..");
            if (!tokenOf(name.constData(), &token) || root.isEmpty() || !ownIsName)
                continue;
            Recorded recorded{cleanPath(root), entry.value(QLatin1String("kept")).toBool(), own, QByteArray(), false};
            const QByteArray aside = QByteArray::fromHex(entry.value(QLatin1String("aside")).toString().toLatin1());
            if (!recorded.entry.isEmpty() && isAsideOf(aside, token))
                recorded.aside = aside;
            read.insert(token, recorded);
        }
    }
    for (auto it = state.folders.cbegin(); it != state.folders.cend(); ++it) {
        if (it->local)
            read.insert(it.key(), *it);
    }
    state.folders = read;
}

#ifndef Q_OS_WIN
// Writes the record whole and makes it durable. Without a folder to write it to (no record file
// set, or its folder gone), the record stays in this process's memory.
bool saveRecord(RecordState &state, QString *why)
{
    const QString folder = QFileInfo(state.file).path();
    if (state.file.isEmpty() || !QFileInfo(folder).isDir()) {
        for (Recorded &recorded : state.folders)
            recorded.local = true;
        return true;
    }
    QJsonArray folders;
    for (auto it = state.folders.cbegin(); it != state.folders.cend(); ++it) {
        QJsonObject entry{{QStringLiteral("token"), tokenText(it.key())},
                          {QStringLiteral("folder"), it->root},
                          {QStringLiteral("kept"), it->kept}};
        if (!it->entry.isEmpty()) // the name's bytes, whatever their encoding
            entry.insert(QStringLiteral("entry"), QString::fromLatin1(it->entry.toHex()));
        if (!it->aside.isEmpty())
            entry.insert(QStringLiteral("aside"), QString::fromLatin1(it->aside.toHex()));
        folders.append(entry);
    }
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("folders"), folders}}).toJson(QJsonDocument::Indented);
    if (!writeFileAtomically(state.file, data, why))
        return false;
    Durable::syncDirectory(folder); // the rename too, before what it names is made
    for (Recorded &recorded : state.folders)
        recorded.local = false;
    state.loadedStamp = stampOf(state.file);
    return true;
}

// Adds `recorded` under `token` and writes the record; on failure nothing is added.
bool addRecorded(quint64 token, const Recorded &recorded, QString *why)
{
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    loadIfChanged(state);
    const QHash<quint64, Recorded> before = state.folders;
    if (recorded.kept) {
        for (Recorded &other : state.folders) {
            if (other.root == recorded.root)
                other.kept = false; // a leftover from now on, wherever it still stands
        }
    }
    state.folders.insert(token, recorded);
    if (saveRecord(state, why))
        return true;
    state.folders = before;
    return false;
}
#endif

} // namespace

QString setAsideFolderName(quint64 token) { return QLatin1String(kSetAsideLead) + tokenText(token); }

bool isSetAsideFolderName(const char *name)
{
    quint64 token = 0;
    if (!tokenOf(name, &token))
        return false;
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    if (state.folders.contains(token) || state.adopted.contains(token))
        return true;
    loadIfChanged(state);
    return state.folders.contains(token);
}

bool isSetAsideFolderName(const QString &name)
{
    return name.size() == int(sizeof kSetAsideLead - 1) + kSetAsideDigits && isSetAsideFolderName(name.toLatin1().constData());
}

void useSetAsideRecord(const QString &file)
{
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    if (state.file == file) {
        loadIfChanged(state);
        return;
    }
    // What another record names is not this one's; what this process made without a file to
    // record it in stays known.
    QHash<quint64, Recorded> local;
    for (auto it = state.folders.cbegin(); it != state.folders.cend(); ++it) {
        if (it->local)
            local.insert(it.key(), *it);
    }
    state.folders = local;
    state.file = file;
    state.loadedStamp = QByteArray("unread");
    loadIfChanged(state);
}

void adoptSetAsideToken(quint64 token)
{
    QMutexLocker locker(&recordLock());
    recordState().adopted.insert(token);
}

QString keptSetAside(const QString &root)
{
    const QString clean = cleanPath(root);
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    loadIfChanged(state);
    for (auto it = state.folders.cbegin(); it != state.folders.cend(); ++it) {
        if (it->kept && it->root == clean)
            return setAsideFolderName(it.key());
    }
    return QString();
}

#ifndef Q_OS_WIN

namespace PosixTree {

bool recordSetAside(quint64 token, const QString &cleanTop, bool kept, QString *why)
{
    return addRecorded(token, {cleanTop, kept, QByteArray(), QByteArray(), false}, why);
}

QByteArray inPlaceAsideName(int folderFd, quint64 token, const char *own, quint64 fileId)
{
    const QByteArray digits = tokenText(token).toLatin1();
    const QByteArray name(own);
    const long longest = ::fpathconf(folderFd, _PC_NAME_MAX);
    if (kInPlaceFixed + name.size() > (longest > 0 ? longest : 255))
        return QByteArray(kSetAsideLead) + digits;
    return QByteArray(kSetAsideLead) + digits + '-' + checkOf(digits, name, fileId) + '-' + name;
}

bool recordInPlace(quint64 token, const QString &cleanFolder, const QByteArray &entry, const QByteArray &aside,
                   QString *why)
{
    const bool alone = aside == QFile::encodeName(setAsideFolderName(token));
    if (!addRecorded(token, {cleanFolder, false, entry, alone ? QByteArray() : aside, false}, why))
        return false;
    QMutexLocker locker(&recordLock());
    recordState().inPlace.insert(token);
    return true;
}

void forgetSetAside(quint64 token)
{
    // Only in memory: the next write of the record leaves it out. Were the name read from the
    // file again meanwhile, it would only name something no longer there.
    QMutexLocker locker(&recordLock());
    recordState().folders.remove(token);
    recordState().inPlace.remove(token);
}

bool tokenOfName(const char *name, quint64 *token) { return inPlaceTokenOf(name, token); }

bool isInPlaceAside(const char *name)
{
    quint64 token = 0;
    if (!inPlaceTokenOf(name, &token))
        return false;
    QMutexLocker locker(&recordLock());
    return recordState().inPlace.contains(token);
}

bool leftAsideInPlace(const char *name, const FileStatus &status, QByteArray *own, quint64 *token)
{
    if (status.kind != FileStatus::File && status.kind != FileStatus::Link)
        return false;
    if (!inPlaceTokenOf(name, token))
        return false;
    {
        QMutexLocker locker(&recordLock());
        RecordState &state = recordState();
        if (state.inPlace.contains(*token))
            return false; // this process's own, on its way to its deletion
        loadIfChanged(state);
        const auto found = state.folders.constFind(*token);
        if (found != state.folders.constEnd() && !found->entry.isEmpty()) {
            const QByteArray recordedAs = found->aside.isEmpty() ? QFile::encodeName(setAsideFolderName(*token)) : found->aside;
            if (recordedAs == QByteArray(name)) {
                *own = found->entry;
                return true;
            }
        }
    }
    // Without the record: the name proves itself, bound to this very entry, or it is no
    // launcher's name at all.
    const QByteArray whole(name);
    if (whole.size() <= kInPlaceFixed || whole.at(kInPlaceFixed - 1) != '-')
        return false;
    const QByteArray digits = whole.mid(int(sizeof kSetAsideLead - 1), kSetAsideDigits);
    const QByteArray check = whole.mid(kInPlaceFixed - 1 - kCheckDigits, kCheckDigits);
    const QByteArray tail = whole.mid(kInPlaceFixed);
    if (tail == "." || tail == ".." || check != checkOf(digits, tail, status.inode))
        return false;
    *own = tail;
    return true;
}

bool putBackLeftInPlace(int folderFd, const Names &names, const QString &relative, QList<PutBackRenamed> *renamed)
{
    const size_t lead = sizeof kSetAsideLead - 1;
    bool changed = false;
    QList<quint64> back;
    for (size_t k = 0; k < names.starts.size(); ++k) {
        const char *name = names.at(k);
        if (std::strncmp(name, kSetAsideLead, lead) != 0)
            continue;
        QByteArray own;
        quint64 token = 0;
        if (!leftAsideInPlace(name, statusAt(folderFd, name), &own, &token))
            continue;
        QByteArray placedAs;
        if (!putBackNamed(folderFd, name, folderFd, own.constData(), &placedAs))
            continue; // it stays under the private name: walked, saved and kept as any other entry
        changed = true;
        if (renamed && placedAs != own)
            renamed->append({relative + QFile::decodeName(own), relative + QFile::decodeName(placedAs)});
        back.append(token);
    }
    amendSetAside(back, {});
    return changed;
}

QList<RecordedSetAside> recordedSetAside()
{
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    loadIfChanged(state);
    QList<RecordedSetAside> all;
    for (auto it = state.folders.cbegin(); it != state.folders.cend(); ++it) {
        const QByteArray name = it->aside.isEmpty() ? QFile::encodeName(setAsideFolderName(it.key())) : it->aside;
        all.append({it.key(), it->root, it->kept, it->entry, name});
    }
    return all;
}

void amendSetAside(const QList<quint64> &drop, const QList<quint64> &demote)
{
    if (drop.isEmpty() && demote.isEmpty())
        return;
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    loadIfChanged(state);
    for (const quint64 token : drop) {
        state.folders.remove(token);
        state.inPlace.remove(token);
    }
    for (const quint64 token : demote) {
        const auto found = state.folders.find(token);
        if (found != state.folders.end())
            found->kept = false;
    }
    QString ignored;
    saveRecord(state, &ignored); // a record that still names them only names what is gone
}

} // namespace PosixTree

void putBackLeftAsideIn(const QString &root, const QStringList &relativeFolders, QList<PutBackRenamed> *renamed)
{
    const int rootFd = ::open(QFile::encodeName(cleanPath(root)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return;
    QSet<QString> done;
    for (const QString &folder : relativeFolders) {
        QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        const QString relative = parts.isEmpty() ? QString() : parts.join(QLatin1Char('/')) + QLatin1Char('/');
        if (parts.contains(QLatin1String("..")) || done.contains(relative))
            continue;
        done.insert(relative);
        int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
        for (int k = 0; fd >= 0 && k < parts.size(); ++k) {
            const int next = PosixTree::openFolderAt(fd, QFile::encodeName(parts.at(k)).constData()); // never through a link
            ::close(fd);
            fd = next;
        }
        if (fd < 0)
            continue;
        PosixTree::Names names;
        int error = 0;
        if (PosixTree::namesIn(fd, &names, &error))
            PosixTree::putBackLeftInPlace(fd, names, relative, renamed);
        ::close(fd);
    }
    ::close(rootFd);
}

#else

void putBackLeftAsideIn(const QString &root, const QStringList &relativeFolders, QList<PutBackRenamed> *renamed)
{
    // Deletions here act on their handle and set nothing aside.
    Q_UNUSED(root)
    Q_UNUSED(relativeFolders)
    Q_UNUSED(renamed)
}

#endif

} // namespace Platform
