// One page of the launcher's own release list, for both channels.
#include "fuzzsupport.h"
#include "updates/launcherupdates.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Invalid JSON or a top-level object gives an empty array, so the page parser also runs with
    // nothing to read.
    const QJsonArray releases = QJsonDocument::fromJson(FuzzSupport::bytes(data, size)).array();
    const QString repository = QStringLiteral("https://code.example.test/quillmarsh/quillmarsh");
    QVariantList all = LauncherUpdates::parseReleasesPage(releases, false, repository);
    // The second call differs only in its boolean argument, and both result lists are joined into
    // one.
    all.append(LauncherUpdates::parseReleasesPage(releases, true, repository));
    // Sorting the joined list makes compareReleaseVersions meet pairs of version strings the
    // parsers kept; a map without a "version" key compares as an empty string.
    std::stable_sort(all.begin(), all.end(), [](const QVariant &a, const QVariant &b) {
        return LauncherUpdates::compareReleaseVersions(a.toMap().value(QStringLiteral("version")).toString(),
                                                       b.toMap().value(QStringLiteral("version")).toString());
    });
    return 0;
}
