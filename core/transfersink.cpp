/*
 * Streams a download's bytes into a digest and a temporary file beside its target, then checks the
 * result and renames it into place. StreamHash feeds each piece to an OpenSSL digest context, or
 * to QCryptographicHash when the algorithm has no OpenSSL match here or the context cannot be set
 * up. FileSink::append hashes, counts and writes each piece. FileSink::finish compares digest and
 * size before AtomicFileWriter::commit flushes the file, syncs it if durable, and replaces the
 * target. An open temporary file is removed when its writer is destroyed.
 */
#include "core/transfersink.h"

#include "core/digest.h"
#include "core/durable.h"
#include "core/platform.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <openssl/evp.h>


namespace {

// Any algorithm not listed gets null, which sends StreamHash to its QCryptographicHash fallback.
const EVP_MD *evpDigest(QCryptographicHash::Algorithm algorithm)
{
    switch (algorithm) {
    case QCryptographicHash::Sha1:
        return EVP_sha1();
    case QCryptographicHash::Sha224:
        return EVP_sha224();
    case QCryptographicHash::Sha256:
        return EVP_sha256();
    case QCryptographicHash::Sha384:
        return EVP_sha384();
    case QCryptographicHash::Sha512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

} // namespace

StreamHash::StreamHash(QCryptographicHash::Algorithm algorithm)
{
    if (const EVP_MD *digest = evpDigest(algorithm)) {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        // EVP_MD_CTX_new may return null, and init may fail. In either case the context is freed
        // and the Qt hash is used, so m_context is set only when it is ready.
        if (context && EVP_DigestInit_ex(context, digest, nullptr) == 1) {
            m_context = context;
            return;
        }
        EVP_MD_CTX_free(context);
    }
    m_fallback = std::make_unique<QCryptographicHash>(algorithm);
}

StreamHash::~StreamHash()
{
    // m_context is null when the fallback is in use; EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_context));
}

void StreamHash::addData(const char *data, qint64 length)
{
    if (m_fallback)
        m_fallback->addData(QByteArrayView(data, length));
    else
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_context), data, size_t(length));
}

QByteArray StreamHash::result()
{
    if (m_fallback)
        return m_fallback->result();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalizing ends the context, so result is taken once. An empty result never matches a
    // non-empty expected digest.
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_context), digest, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_file.isOpen()) {
        m_file.close();
        QFile::remove(m_file.fileName());
    }
}

bool AtomicFileWriter::open()
{
    for (int tries = 0; tries < 8; ++tries) {
        // The suffix is 8 zero-padded hex digits: 48879 becomes "a.jar.0000beef" for target
        // "a.jar".
        m_file.setFileName(m_target + QStringLiteral(".%1").arg(
                               QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        // NewOnly makes open fail on an existing name, so a clash is retried with a fresh name, at
        // most 8 times.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (!QFileInfo::exists(m_file.fileName()))
            return false; // not a name clash: the folder cannot take the file
    }
    return false;
}

bool AtomicFileWriter::write(const char *data, qint64 size)
{
    // A short write is followed by another for the rest: the one that cannot write anything
    // fails with the reason (a full disk, a file size limit) the caller shows.
    while (size > 0) {
        const qint64 written = m_file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool AtomicFileWriter::commit()
{
    bool flushed = m_file.flush() && m_file.error() == QFileDevice::NoError;
    // Synced through the handle that wrote it, before it is closed.
    if (flushed && m_durable)
        flushed = Durable::syncFile(m_file);
    const QString temp = m_file.fileName();
    m_file.close();
    // After a failed flush, sync or rename, the temporary file goes and any old target stays.
    if (!flushed || !Platform::replaceFile(temp, m_target)) {
        QFile::remove(temp);
        return false;
    }
    // Syncs the folder so the rename itself survives a power cut.
    if (m_durable)
        Durable::syncDirectory(QFileInfo(m_target).absolutePath());
    return true;
}

void FileSink::append(const char *data, qint64 length)
{
    // Once a write has failed, later pieces are ignored; finish then reports WriteFailed.
    if (!writer || failed || length <= 0)
        return;
    hash.addData(data, length);
    size += length;
    write(data, length);
}

void FileSink::write(const char *data, qint64 length)
{
    if (!writer->write(data, length)) {
        failed = true;
        writeError = writer->errorString();
    }
}

SinkResult FileSink::finish(const TransferCheck &check)
{
    // A second finish, or one after discard, finds no writer and returns Discarded.
    if (!writer)
        return SinkResult::Discarded;
    if (failed) {
        discard();
        return SinkResult::WriteFailed;
    }
    const bool digestDiffers =
        !check.digest.isEmpty()
        && !Digest::sameHex(QString::fromLatin1(hash.result().toHex()), check.digest);
    // With check.size 1000 and 999 bytes received, the result is Mismatch and the temporary file
    // is removed.
    if (digestDiffers || (check.size > 0 && size != check.size)) {
        discard();
        return SinkResult::Mismatch;
    }
    const bool committed = writer->commit();
    writer.reset(); // an uncommitted temporary file goes with it
    return committed ? SinkResult::Committed : SinkResult::CommitFailed;
}

void FileSink::discard()
{
    writer.reset();
}
