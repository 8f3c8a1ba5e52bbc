#pragma once

#include <QAtomicInt>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// The whole-archive check the archive worker runs before it changes anything in the game
// directory: a build archive before the game directory is cleared, a pack before any file is
// deleted. A first pass reads the central directory (names, kinds, declared sizes, clashes,
// links, the free space for what the archive declares); a second pass reads every file entry
// through to its end, so each CRC and each size is checked. Nothing is written.
namespace ArchiveCheck {

enum class Kind {
    BuildArchive, // file and link entries are placed; directory entries are counted only
    Pack,         // only file entries count; directory and link entries are ignored
};

struct Options {
    Kind kind = Kind::BuildArchive;
    QString gameDir;                 // cleaned absolute path of the game directory
    QStringList forbiddenTop;        // shared top-level names nothing may touch
    bool testRead = true;            // read every file entry through (CRC and size)
    bool checkSpace = false;         // compare the declared bytes with the free space
    qint64 reclaimableBytes = 0;     // bytes freed on the game volume before extraction starts
    // A build archive: the entries freed there too, and what the launcher itself makes there
    // meanwhile (folders; files, of that many bytes in all).
    qint64 reclaimableEntries = 0;
    int ownFolders = 0;
    int ownFiles = 0;
    qint64 ownFileBytes = 0;
    QStringList removeRelative;      // pack: files deleted before extraction (their bytes count as free)
    const QAtomicInt *cancel = nullptr;
    QString cancelText;
    // Called once before the test read starts, with the entries and the declared bytes it covers.
    std::function<void(int total, qint64 bytes)> onReadStart;
    // Called after each chunk of the test read with the bytes of that chunk and the entry read.
    std::function<void(qint64 bytes, const QString &path)> onData;
    // Called after each entry of the test read (k from 1), when set.
    std::function<void(int done, int total, const QString &path)> onEntry;
};

struct Result {
    int total = 0;                   // entries of every kind, in zip order
    QStringList files;               // file entries as stored, in zip order
    QHash<QString, QString> links;   // build archive: links to place (cleaned path -> text)
    QStringList skippedLinks;        // build archive: links left out, their target leaves the game directory
    qint64 declaredBytes = 0;        // the sum of the file entries' declared sizes
    // Why a refusal was not the archive's own fault: the volume has no room for what it declares
    // (the bytes it needs), or the check was cancelled. Every other refusal means the archive
    // itself is unusable: damaged, unreadable or hostile.
    qint64 noRoomFor = 0;
    bool cancelled = false;
};

// Runs the check. On a refusal `error` receives the translated message for the user.
bool check(const QString &zipPath, const Options &options, Result *result, QString *error);

// Whether a directory on the way from `cleanGameDir` to `relative` (the game directory itself
// excluded, the final name excluded) is a symbolic link or a junction: writing or deleting
// there would act on whatever the link points at. Links are never followed while looking.
bool hasLinkedParent(const QString &cleanGameDir, const QString &relative);

// The first path segment ("mods" of "mods/a.jar").
QString firstSegment(const QString &path);

// True when `relative`, joined to the game directory and cleaned, stays below it.
bool staysInside(const QString &cleanGameDir, const QString &relative);

// A symbolic link, or on Windows also a junction: the walk's own classification of an entry
// (Platform::fileStatus), for the callers that hold a QFileInfo.
bool isLink(const QFileInfo &info);

} // namespace ArchiveCheck
