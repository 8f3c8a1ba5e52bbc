// The launcher's three data files, read at start-up: "settings\0profiles\0builds".
#include "fuzzsupport.h"
#include "core/datastore.h"
#include "core/paths.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    // The profiles' secrets must never reach a real keyring: no session bus at all.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmarsh-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzSupport::split(data, size, 3);
    const QString home = FuzzSupport::freshFolder();
    qputenv("QUILLMARSH_HOME", home.toUtf8());
    FuzzSupport::writeFile(Paths::settingsFile(), parts.at(0));
    FuzzSupport::writeFile(Paths::profilesFile(), parts.at(1));
    FuzzSupport::writeFile(Paths::customBuildsFile(), parts.at(2));
    LauncherDataStore store;
    // No Secret Service here: each ask fails at once instead of waiting.
    store.secretStore().setTimeoutMs(200);
    store.load();
    store.saveMissingFiles();
    store.takeStartupWarnings();
    return 0;
}
