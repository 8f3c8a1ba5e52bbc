#pragma once

#include <QObject>
#include <QStringList>

// The one object the window drives. It prepares the launcher's folders on construction and
// hands every start-up problem to the window as one message in the first event-loop turn.
class LauncherBackend : public QObject
{
    Q_OBJECT

public:
    explicit LauncherBackend(QObject *parent = nullptr);

signals:
    void launchError(const QString &message);

private:
    QStringList m_startupWarnings;
};
