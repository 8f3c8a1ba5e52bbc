#pragma once

#include <QObject>

class QTimer;

// Batches progress reports: however often mark() is called, `due` comes at most once per
// interval, and only after something was marked. The installers and downloaders report
// their progress through one of these.
class ProgressBatch : public QObject
{
    Q_OBJECT

public:
    explicit ProgressBatch(int intervalMs, QObject *parent = nullptr);

    void mark();
    // Forgets a pending report and stops the timer.
    void stop();

signals:
    void due();

private:
    void onTick();

    QTimer *m_timer = nullptr;
    bool m_dirty = false;
};
