// A build archive or pack as it arrives, through the whole-archive check that runs before anything
// in the game directory changes: the zip reader over the central directory, then every file
// entry read through to its end.
#include "fuzzsupport.h"
#include "builds/archivecheck.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = FuzzSupport::freshFolder();
    const QString zipPath = folder + QStringLiteral("/input.zip");
    const QString gameDir = folder + QStringLiteral("/game");
    QDir().mkpath(gameDir);
    if (!FuzzSupport::writeFile(zipPath, FuzzSupport::bytes(data, size)))
        return 0;

    for (ArchiveCheck::Kind kind : {ArchiveCheck::Kind::BuildArchive, ArchiveCheck::Kind::Pack}) {
        ArchiveCheck::Options options;
        options.kind = kind;
        options.gameDir = gameDir;
        options.forbiddenTop = {QStringLiteral("versions"), QStringLiteral("libraries")};
        options.removeRelative = {QStringLiteral("mods/old.jar")};
        ArchiveCheck::Result result;
        QString error;
        ArchiveCheck::check(zipPath, options, &result, &error);
    }
    return 0;
}
