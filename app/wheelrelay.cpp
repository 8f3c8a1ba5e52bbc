/*
 * Turns each wheel event inside its own bounds into a copy sent straight to the target, and
 * consumes the original. itemChange calls watchWindow when the item enters a scene or becomes
 * visible again, watchWindow keeps the filter on exactly one window (m_watched), and eventFilter
 * relays the events.
 */
#include "wheelrelay.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QWheelEvent>

WheelRelay::WheelRelay(QQuickItem *parent) : QQuickItem(parent) {}

WheelRelay::~WheelRelay()
{
    if (m_watched)
        m_watched->removeEventFilter(this);
}

void WheelRelay::setTarget(QQuickItem *target)
{
    if (m_target == target)
        return;
    m_target = target;
    emit targetChanged();
}

void WheelRelay::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    // Shown (again): its watcher goes ahead of those installed meanwhile (a dialog's overlay).
    if (change == ItemSceneChange || (change == ItemVisibleHasChanged && data.boolValue))
        watchWindow();
}

// Qt runs the most recently installed filter first, so removing and installing again puts this
// filter ahead of any added since.
void WheelRelay::watchWindow()
{
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = window();
    if (m_watched)
        m_watched->installEventFilter(this);
}

bool WheelRelay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel || watched != m_watched || !m_target || !isVisible() || !isEnabled())
        return QQuickItem::eventFilter(watched, event);
    auto *wheel = static_cast<QWheelEvent *>(event);
    const QPointF scenePoint = wheel->position();
    // Turns outside the relay's own rectangle pass on untouched.
    if (!contains(mapFromScene(scenePoint)))
        return QQuickItem::eventFilter(watched, event);
    // The copy keeps deltas, phase, buttons and device but takes its position in the target's
    // coordinates; returning true keeps the original from the window and its overlay.
    QWheelEvent relayed(m_target->mapFromScene(scenePoint), wheel->globalPosition(), wheel->pixelDelta(),
                        wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                        wheel->source(), wheel->pointingDevice());
    relayed.setTimestamp(wheel->timestamp());
    QCoreApplication::sendEvent(m_target, &relayed);
    return true;
}
