#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqml.h>

class QQuickWindow;

// Takes each turn of the mouse wheel over itself and hands it to `target`, a scrolled view, before
// the window's overlay sees it: while a modal dialog is open the overlay keeps every turn of the
// wheel from what is not part of that dialog, so a view drawn above the dialog (the window's error
// list) would not scroll with the wheel. It watches the window's events from the moment it is
// shown, ahead of every watcher installed before.
class WheelRelay : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit WheelRelay(QQuickItem *parent = nullptr);
    ~WheelRelay() override;

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);

signals:
    void targetChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();

    QPointer<QQuickItem> m_target;
    QPointer<QQuickWindow> m_watched;
};
