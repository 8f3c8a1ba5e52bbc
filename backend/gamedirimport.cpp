// First run: a game directory that another launcher filled becomes the first build.
#include "backend/launcherbackend.h"

#include "builds/gamedirinspector.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "loaders/loadermetadata.h"

// Returns the new build's name, or empty when the inspection found no game or no build id was
// free; in that second case a startup warning is queued and nothing is stored. The new build
// becomes the active one through the "activeBuildId" setting.
QString LauncherBackend::importGameDir()
{
    const GameDirInspection found = inspectGameDirectory(gameDir());
    if (!found.found)
        return QString();

    CustomBuild build;
    build.id = takeFreshBuildId();
    if (build.id < 0) {
        m_startupWarnings.append(noFreeBuildIdText());
        return QString();
    }
    build.minecraftVersion = found.minecraftVersion;
    build.resolvedVersionId = found.versionId;
    build.loader = found.loader;
    build.loaderVersion = found.loaderVersion;

    const std::optional<ModLoader> loader = loaderFromKey(found.loader);
    const QString title = loader ? ::loaderTitle(*loader) : QString();
    // With a recognised loader whose title is T and game version 1.20.1, the name is "T 1.20.1".
    // With no recognised loader it is "Minecraft 1.20.1". With no game version, the localised
    // fallback is used whatever the loader.
    if (found.minecraftVersion.isEmpty())
        build.name = Localization::tr("build.title.fromGameDir");
    else if (!title.isEmpty())
        build.name = title + QLatin1Char(' ') + found.minecraftVersion;
    else
        build.name = QStringLiteral("Minecraft ") + found.minecraftVersion;

    m_store->customBuilds().append(build);
    m_store->setSetting(QStringLiteral("activeBuildId"), build.id);
    m_store->saveSettings();
    m_store->saveCustomBuilds();
    return build.name;
}
