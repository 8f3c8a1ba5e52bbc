/*
 * Sets the application name, version, organisation name and domain on QCoreApplication, with the
 * version taken from a macro.
 */
#include "core/appidentity.h"

#include "core/endpoints.h"

#include <QCoreApplication>

void applyAppIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Quillmarsh"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMARSH_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmordyn"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kMakerDomain));
}
