// The archive road of JavaInstaller: one archive (zip or tar.gz) downloaded through the
// engine, checked by SHA-256 and extracted into the staging folder, zip entries in batches on
// the event loop, tar.gz through the system tar after two listings.
#include "java/javainstaller.h"

#include "core/localization.h"
#include "core/paths.h"
#include "core/transfer.h"
#include "core/ziparchive.h"
#include "java/javainstaller_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>


namespace {

constexpr int kZipBatch = 24;

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

// An archive's mode bits as this runtime keeps them: never writable by the group or others
// (a world-writable bin/java could be replaced by any local user), never set-user-id.
QFileDevice::Permissions permissionsFromMode(int mode)
{
    mode &= 0755;
    QFileDevice::Permissions p;
    if (mode & 0400) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100) p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 0040) p |= QFileDevice::ReadGroup;
    if (mode & 0020) p |= QFileDevice::WriteGroup;
    if (mode & 0010) p |= QFileDevice::ExeGroup;
    if (mode & 0004) p |= QFileDevice::ReadOther;
    if (mode & 0002) p |= QFileDevice::WriteOther;
    if (mode & 0001) p |= QFileDevice::ExeOther;
    return p;
}

// Number of entries of a zip, or -1 when it cannot be read through.
int countZipEntries(const QString &path)
{
    Zip::Reader reader;
    if (!reader.open(path))
        return -1;
    int count = 0;
    while (reader.next(nullptr))
        ++count;
    return reader.atEnd() ? count : -1;
}

} // namespace

// ---- Archive road ------------------------------------------------------------------------

void JavaInstaller::installFromArchive()
{
    if (m_entry.archive != QLatin1String("zip") && m_entry.archive != QLatin1String("tar.gz")) {
        fail(Localization::tr("java.error.unknownArchiveFormat").arg(m_entry.archive));
        return;
    }
    // Named after the runtime, never after the URL: the download stays inside the cache
    // folder whatever the URL holds.
    m_archivePath = Paths::javaCacheDir() + QLatin1Char('/') + sanitizeRuntimeId(m_entry.id)
                    + QLatin1Char('.') + m_entry.archive;
    m_bytesTotal = m_entry.size;
    if (!setStatus(Localization::tr("java.progress.downloadingBuild").arg(m_entry.version)))
        return;
    downloadArchive();
}

// One transfer, no retry: SHA-256 of the catalogue, its size when it gives one.
void JavaInstaller::downloadArchive()
{
    TransferJob job;
    job.url = m_entry.url;
    job.target = m_archivePath;
    job.check.algorithm = QCryptographicHash::Sha256;
    job.check.digest = m_entry.checksum;
    job.check.size = qMax<qint64>(m_entry.size, 0);
    job.attempts = 1;
    m_currentFile = QFileInfo(m_archivePath).fileName();
    const quint64 generation = m_generation;
    m_transfers->start(job, [this, generation](const TransferOutcome &outcome) {
        onArchiveDone(generation, outcome);
    });
    markProgress();
}

void JavaInstaller::onArchiveDone(quint64 generation, const TransferOutcome &outcome)
{
    if (generation != m_generation || !m_running || m_canceling)
        return;
    switch (outcome.result) {
    case TransferOutcome::Done:
        m_bytesDone = outcome.bytes;
        extractArchive();
        return;
    case TransferOutcome::OpenFailed:
        fail(Localization::tr("common.error.openForWriteFailed").arg(native(m_archivePath)));
        return;
    case TransferOutcome::SaveFailed:
        fail(Localization::tr("common.error.saveFailed").arg(native(m_archivePath)));
        return;
    case TransferOutcome::WriteFailed:
        fail(Localization::tr("java.error.downloadFailed").arg(m_entry.version, outcome.reason));
        return;
    case TransferOutcome::Failed:
        if (outcome.mismatch)
            fail(Localization::tr("java.error.archiveChecksum"));
        else
            fail(Localization::tr("java.error.downloadFailed").arg(m_entry.version, outcome.reason));
        return;
    }
}

void JavaInstaller::extractArchive()
{
    m_bytesDone = m_bytesTotal = 0;
    if (!setStatus(Localization::tr("java.progress.extracting").arg(m_entry.version)))
        return;
    if (m_entry.archive == QLatin1String("tar.gz")) {
        runTarList();
        return;
    }
    m_zip.reset();
    const int count = countZipEntries(m_archivePath);
    auto zip = std::make_unique<ZipState>();
    if (count < 0 || !zip->reader.open(m_archivePath)) {
        fail(Localization::tr("java.error.archiveReadFailed").arg(native(m_archivePath)));
        return;
    }
    m_zip = std::move(zip);
    m_zip->total = count;
    m_filesDone = 0;
    m_filesTotal = count;
    m_extractTimer->start();
}

void JavaInstaller::extractZipBatch()
{
    if (m_canceling || !m_running || !m_zip) {
        m_extractTimer->stop();
        return;
    }
    const QString root = QDir::cleanPath(m_workDir);
    const int end = qMin(m_zip->next + kZipBatch, m_zip->total);
    while (m_zip->next < end) {
        Zip::Entry entry;
        if (!m_zip->reader.next(&entry)) {
            if (m_zip->reader.atEnd()) {
                m_zip->total = m_zip->next;
                break;
            }
            m_extractTimer->stop();
            fail(Localization::tr("java.error.archiveReadFailed").arg(native(m_archivePath)));
            return;
        }
        const QString &path = entry.path;
        const QString dest = m_workDir + QLatin1Char('/') + path;
        if (!isInsideFolder(QDir::cleanPath(dest), root)) {
            m_extractTimer->stop();
            fail(Localization::tr("java.error.archiveBadPath").arg(path));
            return;
        }
        if (entry.kind == Zip::Entry::Directory) {
            QDir().mkpath(dest);
        } else if (entry.kind == Zip::Entry::File) {
            const QString folder = QFileInfo(dest).absolutePath();
            if (!QDir().mkpath(folder)) {
                m_extractTimer->stop();
                fail(Localization::tr("common.error.createFailed").arg(native(folder)));
                return;
            }
            if (!m_zip->reader.extractTo(dest)) {
                m_extractTimer->stop();
                fail(Localization::tr("java.error.extractEntryFailed").arg(path));
                return;
            }
            // Keep the archive's Unix permissions: bin/java must stay executable.
            if (entry.mode != 0)
                QFile::setPermissions(dest, permissionsFromMode(entry.mode));
        }
        // Links and other special entries write nothing.
        m_zip->lastPath = path;
        ++m_zip->next;
    }
    m_filesDone = m_zip->next;
    m_currentFile = m_zip->lastPath;
    markProgress();
    if (m_zip->next >= m_zip->total) {
        m_extractTimer->stop();
        m_zip.reset();
        verifyAndRegister();
    }
}

void JavaInstaller::runTarList()
{
    // tar is asked for the archive's listing first, so that no entry can name a place outside
    // the runtime folder before anything is written; then for the entries' kinds, so that no
    // device or fifo is ever made.
    startTar({QStringLiteral("-tzf"), m_archivePath}, TarStep::ListNames);
}

void JavaInstaller::runTar()
{
    // Owners and modes are not taken from the archive (tar run as root would keep
    // set-user-id bits); the modes that matter are checked again once the tree is out.
    startTar({QStringLiteral("-xzf"), m_archivePath, QStringLiteral("--no-same-owner"),
              QStringLiteral("--no-same-permissions"), QStringLiteral("-C"), m_workDir},
             TarStep::Extract);
}

void JavaInstaller::startTar(const QStringList &arguments, TarStep step)
{
    auto *process = new QProcess(this);
    m_tar = process;
    process->setWorkingDirectory(m_workDir);
    process->setProgram(QStringLiteral("tar"));
    process->setArguments(arguments);
    const quint64 generation = m_generation;
    connect(process, &QProcess::errorOccurred, this,
            [this, process, generation] { onTarError(process, generation); });
    connect(process, &QProcess::finished, this,
            [this, process, step, generation](int exitCode, QProcess::ExitStatus status) {
                onTarFinished(process, exitCode, int(status), step, generation);
            });
    process->start();
}

bool JavaInstaller::takeTar(QProcess *process, quint64 generation)
{
    if (generation != m_generation || m_tar != process)
        return false;
    // Deleted once control is back in the event loop: its output can still be read meanwhile.
    m_tar = nullptr;
    process->deleteLater();
    return true;
}

void JavaInstaller::onTarError(QProcess *process, quint64 generation)
{
    if (!takeTar(process, generation))
        return;
    const QString text = process->errorString();
    if (stoppedMeanwhile())
        return;
    fail(Localization::tr("java.error.extractFailed").arg(text));
}

void JavaInstaller::onTarFinished(QProcess *process, int exitCode, int exitStatus, TarStep step,
                                  quint64 generation)
{
    if (!takeTar(process, generation))
        return;
    const QByteArray errorOutput = process->readAllStandardError();
    const QByteArray output = step != TarStep::Extract ? process->readAllStandardOutput() : QByteArray();
    if (stoppedMeanwhile())
        return;
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        fail(Localization::tr("java.error.extractCrashed")
                 .arg(QString::fromLocal8Bit(errorOutput).trimmed()));
        return;
    }
    if (step == TarStep::Extract) {
        verifyAndRegister();
        return;
    }
    const QList<QByteArray> lines = output.split('\n');
    if (step == TarStep::ListNames)
        m_tarNames.clear();
    int index = 0;
    for (const QByteArray &line : lines) {
        QString name = QString::fromLocal8Bit(line);
        if (name.endsWith(QLatin1Char('\r')))
            name.chop(1);
        if (name.isEmpty())
            continue;
        if (step == TarStep::ListKinds) {
            // "-rwxr-xr-x owner/group size date time name": the first letter is the kind. The
            // verbose listing runs in the order of the plain one, which names the entry (the
            // name inside the verbose line is not told apart from dates and sizes reliably).
            const QChar kind = name.at(0);
            const QString entry = index < m_tarNames.size() ? m_tarNames.at(index) : name;
            ++index;
            if (kind != QLatin1Char('-') && kind != QLatin1Char('d') && kind != QLatin1Char('l')
                && kind != QLatin1Char('h')) {
                fail(Localization::tr("java.error.archiveBadPath").arg(entry));
                return;
            }
            continue;
        }
        m_tarNames.append(name);
        QString relative = name;
        while (relative.startsWith(QLatin1String("./")))
            relative.remove(0, 2);
        while (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        if (relative.isEmpty() || relative == QLatin1String("."))
            continue;
        if (!isSafeRelativePath(relative)) {
            fail(Localization::tr("java.error.archiveBadPath").arg(name));
            return;
        }
    }
    if (step == TarStep::ListNames)
        startTar({QStringLiteral("-tvzf"), m_archivePath}, TarStep::ListKinds);
    else
        runTar();
}

