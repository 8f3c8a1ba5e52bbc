// The Maven metadata that lists the Forge and NeoForge releases.
#include "fuzzsupport.h"
#include "loaders/loadermetadata.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = FuzzSupport::bytes(data, size);
    // The same bytes go through all three Maven sources in turn, each parse using a
    // default-constructed Endpoints, and every result is dropped; only the parsing runs.
    const Endpoints endpoints;
    for (MavenSource source : {MavenSource::Forge, MavenSource::NeoForge, MavenSource::NeoForgeLegacy})
        parseMavenVersions(xml, source, endpoints);
    return 0;
}
