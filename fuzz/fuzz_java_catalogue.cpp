// The two Java runtime catalogues: Adoptium's release list and Mojang's runtime list.
#include "fuzzsupport.h"
#include "java/javaruntimeservice.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzSupport::bytes(data, size);
    JavaRuntimeService::parseAdoptiumReleases(body, {8, 11, 17, 21});
    JavaRuntimeService::parseMojangRuntimes(body);
    return 0;
}
