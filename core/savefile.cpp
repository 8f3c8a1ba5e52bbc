#include "core/savefile.h"

#include "core/writefaults.h"

#include <QSaveFile>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *why)
{
    QSaveFile file(path);
    if (WriteFaults::shouldFail(path)) {
        if (why)
            *why = QStringLiteral("No space left on device");
        return false;
    }
    // Unbuffered: a short write (a full disk) shows in write() itself; a buffered one would be
    // cut short in commit(), which then still puts the truncated file in place.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(data) == data.size() && file.commit())
        return true;
    if (why)
        *why = file.errorString();
    file.cancelWriting();
    return false;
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
