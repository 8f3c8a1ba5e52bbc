#pragma once

// Small helpers of the build tests: lay out a file tree, take a snapshot of one (regular files
// by content hash, links by their text) and compare.

#include "core/paths.h"
#include "core/platform.h"
#include "core/ziparchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#if defined(Q_OS_UNIX)
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace TreeUtil {

using Tree = QMap<QString, QByteArray>; // relative path -> content ("->target" for a link)

inline bool put(const QString &root, const QString &rel, const QByteArray &content)
{
    const QString path = root + QLatin1Char('/') + rel;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    if (content.startsWith("->")) {
        QFile::remove(path);
        return QFile::link(QString::fromUtf8(content.mid(2)), path);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline bool make(const QString &root, const Tree &tree)
{
    QDir().mkpath(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!put(root, it.key(), it.value()))
            return false;
    }
    return true;
}

#if defined(Q_OS_UNIX)
// Dates `path` and every entry below it (files, folders and links themselves) `offsetSecs` from
// now, on a whole second, as unzip leaves a world zipped in another time zone or a copy that keeps
// old times does. Only their modification (and access) times move: their change times become now.
inline bool redate(const QString &path, qint64 offsetSecs)
{
    QStringList paths{path};
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    const struct timespec when = {time_t(std::time(nullptr) + offsetSecs), 0};
    const struct timespec times[2] = {when, when};
    for (const QString &entry : std::as_const(paths)) {
        if (::utimensat(AT_FDCWD, QFile::encodeName(entry).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    }
    return true;
}
#endif

inline QString linkTextOf(const QString &path)
{
#if defined(Q_OS_UNIX)
    QByteArray buf(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf.data(), size_t(buf.size()));
    return n < 0 ? QString() : QFile::decodeName(buf.left(int(n)));
#else
    return QFileInfo(path).symLinkTarget();
#endif
}

inline QByteArray hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return "sha1:" + hash.result().toHex();
}

inline void walk(const QString &dir, const QString &prefix, bool hashContent, Tree *out)
{
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        const QString rel = prefix + info.fileName();
        if (info.isSymLink()) {
            out->insert(rel, "->" + linkTextOf(info.filePath()).toUtf8());
        } else if (info.isDir()) {
            walk(info.filePath(), rel + QLatin1Char('/'), hashContent, out);
        } else if (info.isFile()) {
            if (hashContent) {
                out->insert(rel, hashOf(info.filePath()));
            } else {
                QFile file(info.filePath());
                file.open(QIODevice::ReadOnly);
                out->insert(rel, file.readAll());
            }
        }
    }
}

// The launcher's private folders at the top of `dir` (names only), the one it keeps standing there
// between operations included, as the launcher's record of the test's home knows them.
inline QStringList privateFolders(const QString &dir)
{
    // The record of the test's home: the one this process named last may be another home's, or
    // none (the folders were made by another process); never a real home's.
    if (!Paths::launcherHomeOverride().isEmpty())
        Platform::useSetAsideRecord(Paths::privateFoldersFile());
    QStringList found;
    const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (Platform::isSetAsideFolderName(name))
            found.append(name);
    }
    return found;
}

// The deletions' private folders at the top of `dir`, but for the one kept standing there while
// it is empty: what a stop left, or what a step left behind.
inline QStringList setAsideFolders(const QString &dir)
{
    QStringList found = privateFolders(dir);
    const QString kept = Platform::keptSetAside(dir);
    found.removeIf([&](const QString &name) {
        return name == kept
               && QDir(dir + QLatin1Char('/') + name)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .isEmpty();
    });
    return found;
}

// Everything below `root` apart from the excluded top-level names.
inline Tree snapshot(const QString &root, const QStringList &excludeTop = {}, bool hashContent = false)
{
    Tree all;
    walk(root, QString(), hashContent, &all);
    Tree out;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QString top = it.key().section(QLatin1Char('/'), 0, 0);
        if (!excludeTop.contains(top))
            out.insert(it.key(), it.value());
    }
    return out;
}

inline Tree hashed(const Tree &tree)
{
    Tree out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.value().startsWith("->"))
            out.insert(it.key(), it.value());
        else
            out.insert(it.key(), "sha1:" + QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1).toHex());
    }
    return out;
}

// What the archive at `zipPath` holds, read back with our own reader (files by content).
inline bool unpack(const QString &zipPath, const QString &targetDir, QString *error = nullptr)
{
    Zip::Reader reader;
    if (!reader.open(zipPath)) {
        if (error)
            *error = reader.errorString();
        return false;
    }
    Zip::Entry entry;
    while (reader.next(&entry)) {
        const QString path = targetDir + QLatin1Char('/') + entry.path;
        if (entry.kind == Zip::Entry::File) {
            QDir().mkpath(QFileInfo(path).path());
            if (!reader.extractTo(path)) {
                if (error)
                    *error = reader.errorString();
                return false;
            }
        } else if (entry.kind == Zip::Entry::Symlink) {
            QDir().mkpath(QFileInfo(path).path());
            QFile::link(entry.linkTarget, path);
        }
    }
    if (!reader.atEnd() && error)
        *error = reader.errorString();
    return reader.atEnd();
}

inline Tree archiveTree(const QString &zipPath)
{
    QTemporaryDir dir;
    if (!unpack(zipPath, dir.path()))
        return {{QStringLiteral("<error>"), QByteArray()}};
    return snapshot(dir.path());
}

// Runs a program and returns its exit code (-1 when it could not run).
inline int run(const QString &program, const QStringList &args, const QString &workDir = QString(),
               QByteArray *output = nullptr)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForFinished(120000))
        return -1;
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline bool hasProgram(const QString &name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

} // namespace TreeUtil

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace TreeUtil {

// While it lives, no file of this process can grow beyond `bytes`: writes past it fail as on a
// full disk (the SIGXFSZ that would kill the process is ignored).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // What a write past the limit fails with, as a file's error text says it.
    static QString errorText() { return QString::fromLocal8Bit(std::strerror(EFBIG)); }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace TreeUtil
#endif
