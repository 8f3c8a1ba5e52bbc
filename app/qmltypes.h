#pragma once

// Makes the core library's objects known to QML under the module "Quillmarsh".
#include "backend/launcherbackend.h"
#include "core/localization.h"
#include "updates/launcherupdates.h"

#include <QtQml/qqml.h>

struct LocForeign
{
    Q_GADGET
    QML_FOREIGN(Localization)
    QML_NAMED_ELEMENT(Loc)
    QML_SINGLETON
};

struct LauncherBackendForeign
{
    Q_GADGET
    QML_FOREIGN(LauncherBackend)
    QML_NAMED_ELEMENT(LauncherBackend)
};

struct LauncherUpdatesForeign
{
    Q_GADGET
    QML_FOREIGN(LauncherUpdates)
    QML_NAMED_ELEMENT(LauncherUpdates)
};
