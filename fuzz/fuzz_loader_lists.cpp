// The loaders' JSON lists: Fabric's and Quilt's meta service answers and Forge's promotions.
#include "fuzzsupport.h"
#include "loaders/loadermetadata.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzSupport::bytes(data, size);
    bool isArray = false;
    parseMetaLoaders(body, ModLoader::Fabric, QStringLiteral("1.20.1"), &isArray);
    parseMetaLoaders(body, ModLoader::Quilt, QStringLiteral("1.20.1"), &isArray);
    parsePromotions(body);
    return 0;
}
