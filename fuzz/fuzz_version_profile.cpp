// A version description with its "inheritsFrom" parent, resolved into one launch profile the
// way Play does: "child\0parent". A loader's profile (Fabric, Quilt, an installer's output) is
// such a child of the vanilla version it names.
#include "fuzzsupport.h"
#include "versions/versionfiles.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzSupport::split(data, size, 2);
    const QString gameDir = FuzzSupport::freshFolder();
    FuzzSupport::writeFile(gameDir + QStringLiteral("/versions/child/child.json"), parts.at(0));
    // Every id the child may name as its parent finds the second file; only one name per run.
    const QJsonObject child = QJsonDocument::fromJson(parts.at(0)).object();
    QString parent = child.value(QStringLiteral("inheritsFrom")).toString();
    if (parent.isEmpty() || parent.contains(QLatin1Char('/')) || parent.contains(QLatin1Char('\\'))
        || parent.startsWith(QLatin1Char('.')) || parent.contains(QChar(0)))
        parent = QStringLiteral("parent");
    FuzzSupport::writeFile(gameDir + QStringLiteral("/versions/%1/%1.json").arg(parent), parts.at(1));
    QString error;
    resolveVersionProfile(gameDir, QStringLiteral("child"), {QStringLiteral("has_custom_resolution")},
                          &error);
    return 0;
}
