#pragma once

#include "core/platform.h"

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

public:
    // Run on the reader's thread. Answers with `read`, carrying `ticket`. `clicked` is the
    // instant of the click by this machine's clocks, noted on the window's thread as it came:
    // however late this read runs, the moment it answers is the volume's stamp less the time
    // since then, never later than the click.
    void readMoment(const QString &gameDir, const Platform::Instant &clicked, int ticket);

signals:
    // `nowNs` is the click's moment by the volume's clock, -1 when no moment can be had there,
    // with the system's words for why in `why`; `grainNs` is how far apart two stamps of that
    // volume may lie for the same moment. `mounts` are the volumes below the folder read after
    // the stamp (RemovalRecord::mountsAt): a mount among them stood at the click only if it
    // stood there before it too.
    void read(int ticket, qint64 nowNs, qint64 grainNs, const QJsonArray &mounts, const QString &why);
};
