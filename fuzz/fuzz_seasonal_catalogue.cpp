// The seasonal builds catalogue a build server publishes.
#include "fuzzsupport.h"
#include "builds/seasonalbuildservice.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Invalid JSON or a top-level array gives an empty object, so parseCatalog also meets the
    // empty case.
    const QJsonDocument document = QJsonDocument::fromJson(FuzzSupport::bytes(data, size));
    QString error;
    // The base URL carries an explicit port; the error text is collected and then dropped.
    SeasonalBuildService::parseCatalog(document.object(), QUrl(QStringLiteral("https://builds.example.test:8443/")),
                                       &error);
    return 0;
}
