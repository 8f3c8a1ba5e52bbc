/*
 * mark() starts a repeating timer; each tick emits `due` only when something was marked since the
 * previous tick.
 */
#include "core/progressbatch.h"

#include <QTimer>

ProgressBatch::ProgressBatch(int intervalMs, QObject *parent)
    : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &ProgressBatch::onTick);
}

void ProgressBatch::mark()
{
    m_dirty = true;
    if (!m_timer->isActive())
        m_timer->start();
}

void ProgressBatch::stop()
{
    m_dirty = false;
    m_timer->stop();
}

void ProgressBatch::onTick()
{
    // A tick with nothing marked stops the timer, so a quiet batch costs no further ticks until
    // the next mark().
    if (!m_dirty) {
        m_timer->stop();
        return;
    }
    m_dirty = false;
    emit due();
}
