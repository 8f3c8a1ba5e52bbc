#include "builds/momentreader.h"

#include "builds/removalrecord.h"
#include "core/platform.h"

void MomentReader::readMoment(const QString &gameDir, int ticket)
{
    qint64 grain = 0;
    QString why;
    const qint64 now = Platform::volumeNow(gameDir, &grain, &why);
    // Right after the moment: a volume mounted later is none that stood there at the click.
    const QJsonArray mounts = now < 0 ? QJsonArray() : RemovalRecord::mountsAt(gameDir);
    emit read(ticket, now, grain, mounts, why);
}
