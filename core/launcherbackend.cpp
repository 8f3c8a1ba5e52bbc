/*
 * Creates the launcher's folders on construction and keeps any failure as a start-up warning.
 */
#include "core/launcherbackend.h"

#include "core/localization.h"
#include "core/paths.h"

#include <QTimer>

LauncherBackend::LauncherBackend(QObject *parent) : QObject(parent)
{
    QString error;
    if (!Paths::ensureLauncherDirs(&error))
        m_startupWarnings.append(Localization::tr("storage.error.launcherDirFailed").arg(error));

    if (!m_startupWarnings.isEmpty()) {
        // A zero timer fires after the constructor returns, once the window could connect;
        // warnings go joined by newlines.
        QTimer::singleShot(0, this, [this]() { emit launchError(m_startupWarnings.join(QLatin1Char('\n'))); });
    }
}
