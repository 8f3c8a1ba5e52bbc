// The window's side of the launcher's data files: profiles and settings.
#include "backend/launcherbackend.h"

#include "builds/switchjournal.h"
#include "core/datastore.h"
#include "core/localization.h"
#include "core/paths.h"

#include <QDir>

QStringList LauncherBackend::profileNames() const
{
    return m_store->profileNames();
}

QVariantMap LauncherBackend::profileAt(int index) const
{
    return m_store->profileAt(index);
}

void LauncherBackend::addProfile(const QString &name, const QString &login, const QString &password,
                                 const QString &authType)
{
    m_store->addProfile(name, login, password, authType);
}

void LauncherBackend::updateProfile(int index, const QString &name, const QString &login,
                                    const QString &password, const QString &authType)
{
    m_store->updateProfile(index, name, login, password, authType);
}

void LauncherBackend::removeProfile(int index)
{
    m_store->removeProfile(index);
}

QVariantMap LauncherBackend::settings() const
{
    return m_store->settings();
}

QString LauncherBackend::settingsRefusal(const QVariantMap &values) const
{
    if (const QString refusal = gameDirChangeRefusal(values); !refusal.isEmpty())
        return refusal;
    const QString gameDirKey = QStringLiteral("gameDir");
    if (values.contains(gameDirKey)) {
        // A relative folder would resolve against the working directory, which a switch would
        // then archive and clear.
        const QString folder = values.value(gameDirKey).toString().trimmed();
        if (!folder.isEmpty() && QDir::isRelativePath(QDir::fromNativeSeparators(folder)))
            return Localization::tr("settings.error.gameDirNotAbsolute").arg(folder);
        // A folder among the launcher's own files would have them cleared by the next switch.
        QString overlap;
        if (!Paths::checkGameDir(LauncherDataStore::gameDirFor(folder), &overlap))
            return overlap;
    }
    // A minimum heap above the maximum makes every game start die inside the JVM.
    const auto memory = [&](const QString &key, int fallback) {
        if (!values.contains(key))
            return m_store->settingInt(key, fallback);
        bool ok = false;
        const int value = values.value(key).toInt(&ok);
        return ok ? value : fallback;
    };
    const int minMemory = memory(QStringLiteral("minMemoryMb"), 512);
    const int maxMemory = memory(QStringLiteral("maxMemoryMb"), 4096);
    const bool memoryGiven = values.contains(QStringLiteral("minMemoryMb"))
                             || values.contains(QStringLiteral("maxMemoryMb"));
    // A maximum of 0 means no -Xmx at all, so any minimum goes with it.
    if (memoryGiven && maxMemory > 0 && minMemory > maxMemory) {
        return Localization::tr("settings.error.memoryRange")
            .arg(QString::number(minMemory), QString::number(maxMemory));
    }
    return QString();
}

QString LauncherBackend::gameDirQuestion(const QVariantMap &values) const
{
    const QString key = QStringLiteral("gameDir");
    const int active = activeBuildIndex();
    if (!values.contains(key) || active < 0)
        return QString();
    const auto same = SwitchJournal::sameDir;
    const QString chosen = LauncherDataStore::gameDirFor(values.value(key).toString());
    // Where the active build's files are: the folder in use, or the one builds were last switched
    // in. Where they are nowhere (a switch stands failed), a change leaves nothing behind.
    const CustomBuild &build = m_store->customBuilds().at(active);
    const QString holding = activeBuildInPlace() ? gameDir() : recordedFolderOf(build);
    if (same(chosen, gameDir()) || holding.isEmpty() || same(chosen, holding))
        return QString();
    return Localization::tr("settings.hint.gameDirChange")
        .arg(QDir::toNativeSeparators(holding), QDir::toNativeSeparators(chosen));
}

void LauncherBackend::updateSettings(const QVariantMap &values)
{
    // All or nothing: one refused value keeps every value of the same Save out.
    if (refused(settingsRefusal(values)))
        return;
    const QString previousDir = gameDir();
    const GameDirOwner previousOwner = gameDirOwner();
    const bool changed = m_store->updateSettings(values);
    noteGameFolderChange(previousDir, previousOwner);
    if (changed) {
        m_versionCatalogDirty = true;
        emit versionCatalogChanged();
        emit installedVersionsChanged();
    }
}
