// Messages that belong to an operation: each goes out as before (launchProgress or launchError)
// and is then named with its operation, so the window can put an operation's outcome in place of
// its earlier progress and errors instead of showing them side by side.
#include "backend/launcherbackend.h"

#include "builds/buildswitcher.h"

void LauncherBackend::tellProgress(const QString &operation, const QString &message)
{
    emit launchProgress(message);
    emit operationMessage(operation, message, false);
}

void LauncherBackend::tellOutcome(const QString &operation, const QString &message, bool failed)
{
    if (failed)
        emit launchError(message);
    else
        emit launchProgress(message);
    emit operationMessage(operation, message, true);
}

void LauncherBackend::tellCause(const QString &operation, const QString &message)
{
    emit launchError(message);
    emit operationMessage(operation, message, false);
}

QString LauncherBackend::loaderOperation(int buildId) { return QStringLiteral("loader:%1").arg(buildId); }

QString LauncherBackend::javaInstallOperation() { return QStringLiteral("java-install"); }

QString LauncherBackend::seasonalOperation(const QString &seasonalId)
{
    return QStringLiteral("seasonal:") + seasonalId;
}

void LauncherBackend::tellResumedOperation()
{
    const QString notice = m_switcher->resumedOperationText();
    if (!notice.isEmpty())
        emit operationMessage(QStringLiteral("switch"), notice, false);
}
