#pragma once

#include <QString>
#include <functional>
#include <memory>

// Streaming zip reading and writing on top of libarchive.
//
// Every file is moved in fixed-size chunks, so memory stays flat whatever the entry size;
// entries above 4 GiB and archives with more than 65,535 entries get ZIP64 records; names are
// UTF-8 with the language-encoding flag set; every CRC is checked on reading (a CRC mismatch
// is an error, not a warning). Callers get a per-chunk callback that reports the bytes moved
// and can stop the transfer.
namespace Zip {

// Called after every chunk with the bytes of that chunk; returning false stops the transfer.
using ChunkCallback = std::function<bool(qint64 bytes)>;

enum class Failure {
    None,
    Cancelled,     // the chunk callback asked to stop
    Source,        // a file on disk could not be opened, read or written
    Archive,       // the archive itself could not be read or written
};

struct Entry {
    enum Kind { File, Directory, Symlink, Other };
    QString path;          // as stored ("\" separators of entries made on Windows become "/")
    Kind kind = Other;
    qint64 size = -1;      // uncompressed size; -1 when the archive does not say
    QString linkTarget;    // Symlink entries only
    int mode = 0;          // Unix permission bits as stored (0 when the archive has none)
};

// Whether a file with this name is stored without compression (it is compressed already).
bool isPrecompressed(const QString &name);

class Writer
{
public:
    Writer();
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Creates (or truncates) the archive file.
    bool open(const QString &zipPath);
    // Adds the regular file `sourcePath` as `name`, streamed in chunks.
    bool addFile(const QString &name, const QString &sourcePath, const ChunkCallback &onChunk = {});
    // Adds a symbolic-link entry `name` pointing at `target` (the link text, not followed).
    bool addSymlink(const QString &name, const QString &target);
    // Writes the central directory, then flushes and syncs the file to disk.
    bool close();
    // Stops without finishing the archive; the partial file stays for the caller to delete.
    void abort();

    Failure failure() const { return m_failure; }
    // For Source failures: the error text of the file on disk; otherwise libarchive's text.
    QString errorString() const { return m_error; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    Failure m_failure = Failure::None;
    QString m_error;
};

class Reader
{
public:
    Reader();
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Opens the archive and reads its central directory.
    bool open(const QString &zipPath);
    // Moves to the next entry. False at the end (atEnd() true) or on an error.
    bool next(Entry *entry);
    bool atEnd() const { return m_atEnd; }
    // Streams the current File entry into `targetPath` (created or truncated), checking its CRC.
    bool extractTo(const QString &targetPath, const ChunkCallback &onChunk = {});
    // Reads the current entry through to its end (so its CRC is checked) without storing it.
    bool verifyData(const ChunkCallback &onChunk = {});
    // Reads the current File entry through (its CRC checked) against the file at `path`: true
    // only when both hold the same bytes.
    bool sameAsFile(const QString &path);
    void close();

    Failure failure() const { return m_failure; }
    QString errorString() const { return m_error; }

private:
    bool readData(const std::function<bool(const char *, qint64)> &sink, const ChunkCallback &onChunk);

    struct Private;
    std::unique_ptr<Private> d;
    Failure m_failure = Failure::None;
    QString m_error;
    bool m_atEnd = false;
};

} // namespace Zip
