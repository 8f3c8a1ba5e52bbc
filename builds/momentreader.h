#pragma once

#include <QJsonArray>
#include <QObject>
#include <QString>

// Reads the moment the user confirmed a removal of the active build, by the game volume's own
// clock (Platform::volumeNow), and the volumes mounted below the game folder right after it
// (RemovalRecord::mountsAt). It lives on a thread of its own, owned by the build switcher: the
// archive worker may be deep in the walk of the folder's record, which the moment must not wait
// behind, and a volume that hangs must not hang the window's thread.
class MomentReader : public QObject
{
    Q_OBJECT

public slots:
    // Answers with `read`, carrying `ticket`.
    void readMoment(const QString &gameDir, int ticket);

signals:
    // `nowNs` is -1 when no moment can be had there, with the system's words for why in `why`;
    // `grainNs` is how far apart two stamps of that volume may lie for the same moment.
    void read(int ticket, qint64 nowNs, qint64 grainNs, const QJsonArray &mounts, const QString &why);
};
