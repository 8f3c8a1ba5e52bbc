// Messages that belong to an operation: each goes out on launchProgress or launchError as
// before, and while it is sent messageOperation names its operation, so the window keeps it
// with that operation (an outcome takes the place of the operation's earlier lines) without
// comparing texts. operationMessage then repeats the pair for other listeners.
#include "backend/launcherbackend.h"

#include "builds/buildswitcher.h"

void LauncherBackend::tellOperationMessage(const QString &operation, const QString &message, bool ends, bool error)
{
    // Restored afterwards: a handler of this message may make the backend say something else.
    const QString outerOperation = m_messageOperation;
    const bool outerEnds = m_messageEndsOperation;
    m_messageOperation = operation;
    m_messageEndsOperation = ends;
    if (error)
        emit launchError(message);
    else
        emit launchProgress(message);
    m_messageOperation = outerOperation;
    m_messageEndsOperation = outerEnds;
    emit operationMessage(operation, message, ends);
}

void LauncherBackend::tellProgress(const QString &operation, const QString &message)
{
    tellOperationMessage(operation, message, false, false);
}

void LauncherBackend::tellOutcome(const QString &operation, const QString &message, bool failed)
{
    tellOperationMessage(operation, message, true, failed);
}

void LauncherBackend::tellCause(const QString &operation, const QString &message)
{
    tellOperationMessage(operation, message, false, true);
}

QString LauncherBackend::loaderOperation(int buildId) { return QStringLiteral("loader:%1").arg(buildId); }

QString LauncherBackend::javaInstallOperation() { return QStringLiteral("java-install"); }

QString LauncherBackend::seasonalOperation(const QString &seasonalId)
{
    return QStringLiteral("seasonal:") + seasonalId;
}

void LauncherBackend::tellResumedOperation()
{
    if (!m_switcher->resumedOperationText().isEmpty())
        m_resumedNotice.clear();
}
