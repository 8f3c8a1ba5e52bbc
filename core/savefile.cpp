#include "core/savefile.h"

#include "core/durable.h"
#include "core/platform.h"
#include "core/writefaults.h"

#include <QSaveFile>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

namespace {

// Why the step that just failed failed: Qt's text, unless Qt kept none (a write the system cut
// short part-way reads "Unknown error"), then the text of the error number the system call left.
QString causeOf(const QFileDevice &file, int systemError)
{
    static const QString unknown = QFile().errorString();
    const QString text = file.errorString();
    return text == unknown && systemError != 0 ? qt_error_string(systemError) : text;
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *why,
                         QFileDevice::Permissions permissions)
{
    const auto fail = [why](const QString &cause) {
        if (why)
            *why = cause;
        return false;
    };
    if (WriteFaults::shouldFail(path))
        return fail(qt_error_string(ENOSPC));
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return fail(causeOf(file, errno));
    if (permissions && !file.setPermissions(permissions)) {
        const QString cause = causeOf(file, errno);
        file.cancelWriting();
        return fail(cause);
    }
    // Every byte reaches the file before commit(): Qt 6.4's commit renames the file over the
    // target even when the bytes still buffered could not be written (the flush inside it fails
    // unseen), which would put a cut or empty file in place of the old one on a full disk.
    errno = 0;
    const bool written = file.write(data) == data.size() && file.flush() && file.error() == QFileDevice::NoError;
    const int writeError = errno;
    if (!written) {
        const QString cause = causeOf(file, writeError);
        file.cancelWriting(); // the target keeps its old content
        return fail(cause);
    }
    errno = 0;
    if (!file.commit())
        return fail(causeOf(file, errno));
    return true;
}

StagedFile::StagedFile(const QString &path) : m_path(path), m_temp(pathFor(path)) {}

StagedFile::~StagedFile() { drop(); }

bool StagedFile::write(const QByteArray &data, QString *why)
{
    drop();
    if (WriteFaults::shouldFail(m_path)) {
        if (why)
            *why = qt_error_string(ENOSPC);
        return false;
    }
    QFile file(m_temp);
    errno = 0;
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    int systemError = errno;
    if (ok) {
        errno = 0;
        ok = file.write(data) == data.size() && file.flush() && Durable::syncFile(file);
        systemError = errno;
    }
    if (!ok) {
        if (why)
            *why = causeOf(file, systemError);
        file.close();
        QFile::remove(m_temp); // a file cut short is no staged content
        return false;
    }
    file.close();
    m_staged = true;
    return true;
}

bool StagedFile::commit()
{
    if (!m_staged)
        return false;
    m_staged = false;
    if (Platform::replaceFile(m_temp, m_path))
        return true;
    QFile::remove(m_temp);
    return false;
}

void StagedFile::drop()
{
    if (!m_staged)
        return;
    m_staged = false;
    QFile::remove(m_temp);
}

bool canCreateBeside(const QString &path, QString *why)
{
    // QTemporaryFile reports success for a name the file system refuses as too long, so the
    // probe is made by hand: a new file under a random name, removed at once.
    QFile probe;
    for (int tries = 0; tries < 8; ++tries) {
        probe.setFileName(path + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                           QLatin1Char('0')));
        if (probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            probe.close();
            probe.remove();
            return true;
        }
        if (!QFileInfo::exists(probe.fileName()))
            break; // not a name clash: the folder cannot take the file
    }
    if (why)
        *why = probe.errorString();
    return false;
}
