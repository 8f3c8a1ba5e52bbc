// Messages that belong to an operation: each goes out on launchProgress or launchError as
// before, announced just ahead by operationMessage, which names its operation and whether it
// tells the operation's end. The window keeps each message with its operation (an outcome takes
// the place of the operation's earlier lines) from that one signal, without comparing texts of
// messages sent at other times.
#include "backend/launcherbackend.h"

#include "builds/buildswitcher.h"
#include "core/datastore.h"
#include "core/localization.h"

void LauncherBackend::tellOperationMessage(const QString &operation, const QString &message, bool ends, bool error)
{
    emit operationMessage(operation, message, ends);
    if (error)
        emit launchError(message);
    else
        emit launchProgress(message);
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

QString LauncherBackend::forLoaderBuild(int buildId, const QString &message) const
{
    // Two builds may install the same loader release and fail alike: each line names its build.
    const int index = buildIndexOf(buildId);
    if (index < 0)
        return message;
    return Localization::tr("loader.status.forBuild").arg(m_store->customBuilds().at(index).name, message);
}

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
