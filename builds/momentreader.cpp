#include "builds/momentreader.h"

#include "builds/removalrecord.h"

void MomentReader::readMoment(const QString &gameDir, const Platform::Instant &clicked, int ticket)
{
    qint64 grain = 0;
    QString why;
    const qint64 stamp = Platform::volumeNow(gameDir, &grain, &why);
    // The stamp was put on before this instant: the volume's clock showed no more than it, less
    // the time since the click, when the user clicked. The stamp's own grain still holds for it.
    const qint64 moment = stamp < 0 ? -1 : stamp - Platform::spanBetween(clicked, Platform::instantNow());
    // After the stamp: a volume found here and, as the same mount, by the read before the click
    // (the question's walk) stood at its mount point throughout the click.
    const QJsonArray mounts = stamp < 0 ? QJsonArray() : RemovalRecord::mountsAt(gameDir);
    emit read(ticket, moment, grain, mounts, why);
}
