#pragma once

// The receiving end of the download engine (core/transfer.h), private to it: the atomic file
// of one download and the sink that hashes and writes what arrives.

#include "core/transfer.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <memory>

// The atomic file of one download: the data goes to a temporary file beside the target, which
// replaces the target in one rename once it is complete and checked, so the target is never
// seen half-written and an old copy survives a failed download. Unlike QSaveFile it does not
// force every file to disk before the rename: thousands of per-file syncs made a game install
// several times slower, and a file cut short by a crash fails the size check of the next
// install and is fetched again. The temporary file is created as any new file is (the
// process's umask applies), not owner-only as QTemporaryFile makes it: the rename keeps its mode.
class AtomicFileWriter
{
public:
    AtomicFileWriter(const QString &target, bool durable) : m_target(target), m_durable(durable) {}
    ~AtomicFileWriter(); // whatever is not committed goes

    bool open();
    bool write(const char *data, qint64 size); // all of it, or false
    QString errorString() const { return m_file.errorString(); }
    bool commit();

private:
    QString m_target;
    bool m_durable = false;
    QFile m_file;
};

// The digest of a body as it arrives. SHA-1 and SHA-2 come from OpenSSL's libcrypto, which
// uses the processor's SHA instructions (several times faster than QCryptographicHash on a
// game install's 400 MB); other algorithms from QCryptographicHash.
class StreamHash
{
public:
    explicit StreamHash(QCryptographicHash::Algorithm algorithm);
    ~StreamHash();
    StreamHash(const StreamHash &) = delete;
    StreamHash &operator=(const StreamHash &) = delete;

    void addData(const char *data, qint64 length);
    QByteArray result(); // raw bytes; once

private:
    void *m_context = nullptr;                  // EVP_MD_CTX
    std::unique_ptr<QCryptographicHash> m_fallback;
};

enum class SinkResult { Committed, Mismatch, WriteFailed, CommitFailed, Discarded };

// One file download as it arrives, on the engine's thread: hashes the data while it comes and
// writes each piece as libcurl hands it over (at most Transfers::kReadBuffer bytes; no buffer
// of its own to allocate per file), and at the end checks and commits the file.
struct FileSink {
    FileSink(const QString &target, QCryptographicHash::Algorithm algorithm, bool durable)
        : writer(std::make_unique<AtomicFileWriter>(target, durable)), hash(algorithm)
    {
    }

    std::unique_ptr<AtomicFileWriter> writer;
    StreamHash hash;
    qint64 size = 0;
    bool failed = false; // a write failed
    QString writeError;  // why, as the file says it ("No space left on device")

    void append(const char *data, qint64 length);
    SinkResult finish(const TransferCheck &check);
    void discard();

private:
    void write(const char *data, qint64 length);
};
