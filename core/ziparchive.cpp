#include "core/ziparchive.h"

#include "core/durable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <vector>

#if defined(Q_OS_UNIX)
#include <locale.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Zip {

namespace {

constexpr qint64 kChunk = 1 << 20; // 1 MiB per read or write

// libarchive converts entry names between the archive's charset and the thread's locale.
// Names are always UTF-8 here, so while libarchive runs the thread uses a UTF-8 locale,
// whatever LANG the process was started with.
class Utf8Locale
{
public:
    Utf8Locale()
    {
#if defined(Q_OS_UNIX)
        static const locale_t utf8 = [] {
            locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
            if (!l)
                l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
            return l;
        }();
        if (utf8)
            m_previous = uselocale(utf8);
#endif
    }
    ~Utf8Locale()
    {
#if defined(Q_OS_UNIX)
        if (m_previous)
            uselocale(m_previous);
#endif
    }
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
#if defined(Q_OS_UNIX)
    locale_t m_previous = locale_t(0);
#endif
};

QString archiveError(struct archive *a)
{
    const char *text = a ? archive_error_string(a) : nullptr;
    return text ? QString::fromUtf8(text) : QStringLiteral("zip error");
}


// Entry names and link texts to libarchive, UTF-8: through the thread's UTF-8 locale on POSIX; on
// Windows its narrow names are in the ANSI code page, whatever the locale, so its UTF-8 forms.
void setNames(struct archive_entry *entry, const QByteArray &utf8Name, const QByteArray *utf8Target = nullptr)
{
#if defined(Q_OS_UNIX)
    archive_entry_copy_pathname(entry, utf8Name.constData());
    if (utf8Target)
        archive_entry_copy_symlink(entry, utf8Target->constData());
#else
    archive_entry_update_pathname_utf8(entry, utf8Name.constData());
    if (utf8Target)
        archive_entry_update_symlink_utf8(entry, utf8Target->constData());
#endif
}

// An entry's name (or link text) from libarchive, in the form the locale above gives (on Windows
// the UTF-8 one); the other form where that one is missing.
using NameForm = const char *(*)(struct archive_entry *);
const char *nameOf(struct archive_entry *entry, NameForm local, NameForm utf8)
{
#if defined(Q_OS_UNIX)
    const NameForm first = local, second = utf8;
#else
    const NameForm first = utf8, second = local;
#endif
    const char *name = first(entry);
    return name ? name : second(entry);
}

// Names as libarchive hands them over: UTF-8 in our locale; bytes that are no valid UTF-8
// (old Windows tools writing a code page) are kept readable as Latin-1 instead of lost.
QString decodeName(const char *raw)
{
    if (!raw)
        return QString();
    const QByteArray bytes(raw);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

// A zip without entries: nothing but the end-of-central-directory record (and its comment).
bool isEmptyZip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(22);
    if (head.size() != 22 || !head.startsWith(QByteArrayLiteral("PK\x05\x06")))
        return false;
    const auto u16 = [&](int at) { return int(uchar(head.at(at))) | (int(uchar(head.at(at + 1))) << 8); };
    return u16(8) == 0 && u16(10) == 0 && file.size() == 22 + u16(20);
}

} // namespace

// What the reader and the writer share: the libarchive handle over one archive file, and the
// error of that file itself, kept for the I/O callbacks.
struct ArchiveFile {
    struct archive *a = nullptr;
    QFile file;
    QString fileError;

    // Opens the archive file afresh (unbuffered: libarchive moves whole chunks); false with the
    // file's error text in `error`.
    bool openFile(const QString &path, QIODevice::OpenMode mode, QString *error)
    {
        fileError.clear();
        file.setFileName(path);
        if (file.open(mode | QIODevice::Unbuffered))
            return true;
        *error = file.errorString();
        return false;
    }
    // The archive file's own error when one was kept (libarchive's text for it is vaguer).
    QString errorText() const { return fileError.isEmpty() ? archiveError(a) : fileError; }
    // Keeps the archive file's error and hands it to libarchive as an I/O failure.
    void reportFileError(struct archive *handle, const QString &text)
    {
        fileError = text;
        archive_set_error(handle, EIO, "%s", text.toUtf8().constData());
    }
    // Frees the handle (archive_read_free or archive_write_free) and closes the file.
    void releaseWith(int (*freeArchive)(struct archive *))
    {
        if (a) {
            freeArchive(a);
            a = nullptr;
        }
        if (file.isOpen())
            file.close();
    }
};

bool isPrecompressed(const QString &name)
{
    static const char *const suffixes[] = {".jar", ".zip", ".png", ".ogg", ".mca"};
    for (const char *suffix : suffixes) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Writer

struct Writer::Private : ArchiveFile {
    bool aborting = false;   // set while an unfinished archive is dropped: nothing more is written
    std::vector<char> buffer = std::vector<char>(size_t(kChunk));

    static la_ssize_t writeCb(struct archive *a, void *client, const void *data, size_t size)
    {
        auto *self = static_cast<Private *>(client);
        if (self->aborting) {
            archive_set_error(a, ECANCELED, "aborted");
            return -1;
        }
        const char *p = static_cast<const char *>(data);
        qint64 left = qint64(size);
        while (left > 0) {
            const qint64 n = self->file.write(p, left);
            if (n <= 0) {
                self->reportFileError(a, self->file.errorString());
                return -1;
            }
            p += n;
            left -= n;
        }
        return la_ssize_t(size);
    }

    static int closeCb(struct archive *a, void *client)
    {
        auto *self = static_cast<Private *>(client);
        if (!self->file.isOpen() || self->aborting)
            return ARCHIVE_OK;
        bool ok = self->file.flush();
        ok = ok && Durable::syncFile(self->file); // through the handle that wrote it
        if (!ok && self->fileError.isEmpty())
            self->fileError = self->file.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                                                 : self->file.errorString();
        self->file.close();
        if (!ok) {
            archive_set_error(a, EIO, "%s", self->fileError.toUtf8().constData());
            return ARCHIVE_FATAL;
        }
        return ARCHIVE_OK;
    }

    void release() { releaseWith(&archive_write_free); }
};

Writer::Writer() : d(new Private)
{
#if defined(__GLIBC__)
    // zlib allocates and frees its state for every entry; with glibc's default trim threshold
    // each of those returns memory to the kernel and takes it back (two system calls and fresh
    // zeroed pages per file), which costs more than compressing a small file. Keep a modest
    // amount of freed memory instead.
    static const bool tuned = [] { return mallopt(M_TRIM_THRESHOLD, 64 << 20) == 1; }();
    Q_UNUSED(tuned);
#endif
}

Writer::~Writer() { abort(); }

bool Writer::open(const QString &zipPath)
{
    Utf8Locale locale;
    abort();
    m_failure = Failure::None;
    m_error.clear();
    if (!d->openFile(zipPath, QIODevice::WriteOnly | QIODevice::Truncate, &m_error)) {
        m_failure = Failure::Archive;
        return false;
    }
    d->a = archive_write_new();
    bool ok = d->a != nullptr;
    ok = ok && archive_write_set_format_zip(d->a) == ARCHIVE_OK;
    // Names go out as UTF-8 with the language-encoding flag; deflate runs at a fast level.
    ok = ok && archive_write_set_format_option(d->a, "zip", "hdrcharset", "UTF-8") == ARCHIVE_OK;
    ok = ok && archive_write_set_format_option(d->a, "zip", "compression-level", "1") == ARCHIVE_OK;
    // Large blocks toward the file, and no padding of the last one.
    ok = ok && archive_write_set_bytes_per_block(d->a, int(kChunk)) == ARCHIVE_OK;
    ok = ok && archive_write_set_bytes_in_last_block(d->a, 1) == ARCHIVE_OK;
    ok = ok && archive_write_open(d->a, d.get(), nullptr, &Private::writeCb, &Private::closeCb) == ARCHIVE_OK;
    if (!ok) {
        m_failure = Failure::Archive;
        m_error = d->errorText();
        d->release();
        return false;
    }
    return true;
}

bool Writer::addFile(const QString &name, const QString &sourcePath, const ChunkCallback &onChunk)
{
    if (!d->a) {
        m_failure = Failure::Archive;
        return false;
    }
    Utf8Locale locale;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_failure = Failure::Source;
        m_error = source.errorString();
        return false;
    }
    const qint64 size = source.size();
    const QFileInfo info(sourcePath);

    struct archive_entry *entry = archive_entry_new();
    setNames(entry, name.toUtf8());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, size);
    const QDateTime modified = info.lastModified();
    if (modified.isValid())
        archive_entry_set_mtime(entry, modified.toSecsSinceEpoch(), 0);

    int rc = isPrecompressed(name) ? archive_write_zip_set_compression_store(d->a)
                                   : archive_write_zip_set_compression_deflate(d->a);
    if (rc == ARCHIVE_OK)
        rc = archive_write_header(d->a, entry);
    archive_entry_free(entry);
    if (rc != ARCHIVE_OK) {
        m_failure = Failure::Archive;
        m_error = d->errorText();
        return false;
    }

    qint64 total = 0;
    char *buf = d->buffer.data();
    for (;;) {
        const qint64 n = source.read(buf, kChunk);
        if (n < 0) {
            m_failure = Failure::Source;
            m_error = source.errorString();
            return false;
        }
        if (n == 0)
            break;
        if (total + n > size) {
            // The file grew while it was being read: what is stored would not match its header.
            m_failure = Failure::Source;
            m_error = QStringLiteral("file changed while reading");
            return false;
        }
        const la_ssize_t written = archive_write_data(d->a, buf, size_t(n));
        if (written != la_ssize_t(n)) {
            m_failure = Failure::Archive;
            m_error = d->errorText();
            return false;
        }
        total += n;
        if (onChunk && !onChunk(n)) {
            m_failure = Failure::Cancelled;
            return false;
        }
    }
    if (total != size) {
        m_failure = Failure::Source;
        m_error = QStringLiteral("file changed while reading");
        return false;
    }
    if (archive_write_finish_entry(d->a) != ARCHIVE_OK) {
        m_failure = Failure::Archive;
        m_error = d->errorText();
        return false;
    }
    return true;
}

bool Writer::addSymlink(const QString &name, const QString &target)
{
    if (!d->a) {
        m_failure = Failure::Archive;
        return false;
    }
    Utf8Locale locale;
    struct archive_entry *entry = archive_entry_new();
    const QByteArray utf8Target = target.toUtf8();
    setNames(entry, name.toUtf8(), &utf8Target);
    archive_entry_set_filetype(entry, AE_IFLNK);
    archive_entry_set_perm(entry, 0777);
    archive_entry_set_size(entry, 0);
    int rc = archive_write_zip_set_compression_store(d->a);
    if (rc == ARCHIVE_OK)
        rc = archive_write_header(d->a, entry);
    archive_entry_free(entry);
    if (rc == ARCHIVE_OK)
        rc = archive_write_finish_entry(d->a);
    if (rc != ARCHIVE_OK) {
        m_failure = Failure::Archive;
        m_error = d->errorText();
        return false;
    }
    return true;
}

bool Writer::close()
{
    if (!d->a) {
        m_failure = Failure::Archive;
        return false;
    }
    Utf8Locale locale;
    const int rc = archive_write_close(d->a);
    if (rc != ARCHIVE_OK) {
        m_failure = Failure::Archive;
        m_error = d->errorText();
        d->release();
        return false;
    }
    d->release();
    return true;
}

void Writer::abort()
{
    if (!d->a && !d->file.isOpen())
        return;
    Utf8Locale locale;
    // No central directory is written for an archive that is being dropped.
    d->aborting = true;
    if (d->file.isOpen())
        d->file.close();
    d->release();
    d->aborting = false;
}

// ---------------------------------------------------------------------------------------------
// Reader

struct Reader::Private : ArchiveFile {
    std::vector<char> readBuffer = std::vector<char>(size_t(kChunk));
    std::vector<char> dataBuffer = std::vector<char>(size_t(kChunk));
    int entryKind = Entry::Other;

    static la_ssize_t readCb(struct archive *a, void *client, const void **out)
    {
        auto *self = static_cast<Private *>(client);
        const qint64 n = self->file.read(self->readBuffer.data(), qint64(self->readBuffer.size()));
        if (n < 0) {
            self->reportFileError(a, self->file.errorString());
            return -1;
        }
        *out = self->readBuffer.data();
        return la_ssize_t(n);
    }

    static la_int64_t seekCb(struct archive *a, void *client, la_int64_t offset, int whence)
    {
        auto *self = static_cast<Private *>(client);
        qint64 target = offset;
        if (whence == SEEK_CUR)
            target = self->file.pos() + offset;
        else if (whence == SEEK_END)
            target = self->file.size() + offset;
        if (target < 0 || !self->file.seek(target)) {
            self->fileError = self->file.errorString();
            archive_set_error(a, EIO, "seek failed");
            return ARCHIVE_FATAL;
        }
        return target;
    }

    static la_int64_t skipCb(struct archive *, void *client, la_int64_t request)
    {
        auto *self = static_cast<Private *>(client);
        const qint64 size = self->file.size();
        const qint64 pos = self->file.pos();
        const qint64 step = qMin<qint64>(request, qMax<qint64>(0, size - pos));
        if (step <= 0 || !self->file.seek(pos + step))
            return 0;
        return step;
    }

    static int closeCb(struct archive *, void *client)
    {
        auto *self = static_cast<Private *>(client);
        if (self->file.isOpen())
            self->file.close();
        return ARCHIVE_OK;
    }

    void release() { releaseWith(&archive_read_free); }
};

Reader::Reader() : d(new Private) {}

Reader::~Reader() { close(); }

bool Reader::open(const QString &zipPath)
{
    Utf8Locale locale;
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_atEnd = false;
    if (!d->openFile(zipPath, QIODevice::ReadOnly, &m_error)) {
        m_failure = Failure::Archive;
        return false;
    }
    d->a = archive_read_new();
    bool ok = d->a != nullptr;
    // The seekable reader takes names, sizes and kinds from the central directory, which is
    // the only reliable source for archives written in streaming mode.
    ok = ok && archive_read_support_format_zip_seekable(d->a) == ARCHIVE_OK;
    ok = ok && archive_read_set_read_callback(d->a, &Private::readCb) == ARCHIVE_OK;
    ok = ok && archive_read_set_seek_callback(d->a, &Private::seekCb) == ARCHIVE_OK;
    ok = ok && archive_read_set_skip_callback(d->a, &Private::skipCb) == ARCHIVE_OK;
    ok = ok && archive_read_set_close_callback(d->a, &Private::closeCb) == ARCHIVE_OK;
    ok = ok && archive_read_set_callback_data(d->a, d.get()) == ARCHIVE_OK;
    ok = ok && archive_read_open1(d->a) == ARCHIVE_OK;
    if (!ok && isEmptyZip(zipPath)) {
        // libarchive does not recognise a zip without entries; it is valid all the same.
        d->release();
        m_atEnd = true;
        return true;
    }
    if (!ok) {
        m_failure = Failure::Archive;
        m_error = d->errorText();
        d->release();
        return false;
    }
    return true;
}

bool Reader::next(Entry *entry)
{
    d->entryKind = Entry::Other;
    if (!d->a || m_atEnd)
        return false;
    Utf8Locale locale;
    struct archive_entry *e = nullptr;
    const int rc = archive_read_next_header(d->a, &e);
    if (rc == ARCHIVE_EOF) {
        m_atEnd = true;
        return false;
    }
    if (rc != ARCHIVE_OK) {
        // Warnings count too: a name that cannot be converted or a damaged header must not
        // turn into a silently different file.
        m_failure = Failure::Archive;
        m_error = archiveError(d->a);
        return false;
    }
    const char *raw = nameOf(e, archive_entry_pathname, archive_entry_pathname_utf8);
    if (!raw) {
        m_failure = Failure::Archive;
        m_error = QStringLiteral("entry without a readable name");
        return false;
    }
    Entry out;
    // libarchive already turns the "\" separators of entries made on Windows into "/".
    out.path = decodeName(raw);
    switch (archive_entry_filetype(e)) {
    case AE_IFREG:
        out.kind = Entry::File;
        break;
    case AE_IFDIR:
        out.kind = Entry::Directory;
        break;
    case AE_IFLNK:
        out.kind = Entry::Symlink;
        out.linkTarget = decodeName(nameOf(e, archive_entry_symlink, archive_entry_symlink_utf8));
        break;
    default:
        out.kind = Entry::Other;
        break;
    }
    // A name ending in "/" is a directory whatever its attributes say.
    if (out.kind == Entry::File && out.path.endsWith(QLatin1Char('/')))
        out.kind = Entry::Directory;
    out.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
    out.mode = int(archive_entry_perm(e));
    d->entryKind = out.kind;
    if (entry)
        *entry = out;
    return true;
}

bool Reader::readData(const std::function<bool(const char *, qint64)> &sink, const ChunkCallback &onChunk)
{
    Utf8Locale locale;
    char *buf = d->dataBuffer.data();
    for (;;) {
        const la_ssize_t n = archive_read_data(d->a, buf, d->dataBuffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            // Includes ARCHIVE_WARN, which is how a CRC mismatch is reported.
            m_failure = Failure::Archive;
            m_error = archiveError(d->a);
            return false;
        }
        if (!sink(buf, qint64(n)))
            return false;
        if (onChunk && !onChunk(qint64(n))) {
            m_failure = Failure::Cancelled;
            return false;
        }
    }
}

bool Reader::extractTo(const QString &targetPath, const ChunkCallback &onChunk)
{
    if (!d->a || d->entryKind != Entry::File) {
        m_failure = Failure::Archive;
        m_error = QStringLiteral("not a file entry");
        return false;
    }
    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_failure = Failure::Source;
        m_error = target.errorString();
        return false;
    }
    const bool ok = readData(
        [&](const char *data, qint64 size) {
            while (size > 0) {
                const qint64 w = target.write(data, size);
                if (w <= 0) {
                    m_failure = Failure::Source;
                    m_error = target.errorString();
                    return false;
                }
                data += w;
                size -= w;
            }
            return true;
        },
        onChunk);
    target.close();
    return ok;
}

bool Reader::verifyData(const ChunkCallback &onChunk)
{
    if (!d->a) {
        m_failure = Failure::Archive;
        return false;
    }
    return readData([](const char *, qint64) { return true; }, onChunk);
}

bool Reader::sameAsFile(const QString &path)
{
    if (!d->a || d->entryKind != Entry::File)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray onDisk;
    const bool same = readData(
        [&](const char *data, qint64 size) {
            onDisk.resize(size);
            return file.read(onDisk.data(), size) == size && std::memcmp(onDisk.constData(), data, size_t(size)) == 0;
        },
        {});
    // The entry's end was reached with its CRC checked, and the file has nothing after it.
    return same && file.atEnd();
}

void Reader::close()
{
    Utf8Locale locale;
    d->release();
    d->entryKind = Entry::Other;
}

} // namespace Zip
