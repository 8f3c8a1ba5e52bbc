// The record of the private folders the launcher made (and of the entries it moved aside within
// their own folder where no folder could be made): only what it recorded, before making it, is its
// own, whatever a user names an entry. Kept in a file of the launcher's data, written whole and
// made durable each time something is recorded, and read again when another run changed it.
#include "core/platform.h"
#include "core/platformposixtree.h"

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
#include <sys/stat.h>
#endif

namespace Platform {

namespace {

// The lead of every private folder's name; the 16 hexadecimal digits after it are its token,
// drawn when the folder is made.
const char kSetAsideLead[] = ".quillmarsh-removing-";
constexpr int kSetAsideDigits = 16;

QString tokenText(quint64 token) { return QStringLiteral("%1").arg(token, kSetAsideDigits, 16, QLatin1Char('0')); }

QString cleanPath(const QString &path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// One private folder the launcher made, or one entry it moved aside in its own folder, by token.
struct Recorded {
    QString root;       // the folder at whose top it was made, or that holds the entry (clean, absolute)
    bool kept = false;  // the folder kept standing at the top of `root`
    QByteArray entry;   // an entry moved aside in `root`: its own name there, as the system has it; empty for a folder
    bool local = false; // known to this process only: the record had no folder to be written to
};

// The record: the file it is kept in (empty: memory only) and what it names. Every access holds
// the lock; the holds' lock (platformsetaside.cpp), where both are needed, is taken first.
struct RecordState {
    QString file;
    QHash<quint64, Recorded> folders;
    QSet<quint64> adopted;  // tests: tokens counted as recorded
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
            if (tokenOf(name.constData(), &token) && !root.isEmpty())
                read.insert(token, {cleanPath(root), entry.value(QLatin1String("kept")).toBool(),
                                    QByteArray::fromHex(entry.value(QLatin1String("entry")).toString().toLatin1()), false});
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
    return addRecorded(token, {cleanTop, kept, QByteArray(), false}, why);
}

bool recordInPlace(quint64 token, const QString &cleanFolder, const QByteArray &entry, QString *why)
{
    return addRecorded(token, {cleanFolder, false, entry, false}, why);
}

void forgetSetAside(quint64 token)
{
    // Only in memory: the next write of the record leaves it out. Were the name read from the
    // file again meanwhile, it would only name something no longer there.
    QMutexLocker locker(&recordLock());
    recordState().folders.remove(token);
}

bool tokenOfName(const char *name, quint64 *token) { return tokenOf(name, token); }

bool isInPlaceAside(const char *name)
{
    quint64 token = 0;
    if (!tokenOf(name, &token))
        return false;
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    auto found = state.folders.constFind(token);
    if (found == state.folders.constEnd()) {
        loadIfChanged(state);
        found = state.folders.constFind(token);
    }
    return found != state.folders.constEnd() && !found->entry.isEmpty();
}

QList<RecordedSetAside> recordedSetAside()
{
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    loadIfChanged(state);
    QList<RecordedSetAside> all;
    for (auto it = state.folders.cbegin(); it != state.folders.cend(); ++it)
        all.append({it.key(), it->root, it->kept, it->entry});
    return all;
}

void amendSetAside(const QList<quint64> &drop, const QList<quint64> &demote)
{
    if (drop.isEmpty() && demote.isEmpty())
        return;
    QMutexLocker locker(&recordLock());
    RecordState &state = recordState();
    loadIfChanged(state);
    for (const quint64 token : drop)
        state.folders.remove(token);
    for (const quint64 token : demote) {
        const auto found = state.folders.find(token);
        if (found != state.folders.end())
            found->kept = false;
    }
    QString ignored;
    saveRecord(state, &ignored); // a record that still names them only names what is gone
}

} // namespace PosixTree

#endif

} // namespace Platform
