/*
 * Knows the four mod loaders' keys and titles, stores loader releases as JSON, orders release
 * versions newest first, and turns the Fabric and Quilt meta service's JSON and Forge and NeoForge
 * "maven-metadata.xml" into LoaderVersion entries. Both parsers mark each entry stable or not, by
 * the service's flag or by isUnstableVersion on the text, and then order the entries with
 * sortLoaderVersions, which rests on compareLoaderVersions. mavenArtifact picks the repository
 * folder for a Maven source. mavenInstallerUrl, loaderInstallerUrl and joinUrl build request
 * addresses from the configured Endpoints, with each version text escaped by encodePathSegment.
 */
#include "loaders/loadermetadata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

QString loaderKey(ModLoader loader)
{
    switch (loader) {
    case ModLoader::Forge: return QStringLiteral("forge");
    case ModLoader::Fabric: return QStringLiteral("fabric");
    case ModLoader::NeoForge: return QStringLiteral("neoforge");
    case ModLoader::Quilt: return QStringLiteral("quilt");
    }
    // Reached only for a value outside the four enumerators, such as one cast from a stored
    // number.
    return QString();
}

std::optional<ModLoader> loaderFromKey(const QString &key)
{
    // Matches through loaderKey, so a new loader must be added both here and in loaderKey's
    // switch. An empty key never matches, because loaderKey gives a non-empty text for each of
    // these four.
    for (ModLoader loader : {ModLoader::Forge, ModLoader::Fabric, ModLoader::NeoForge, ModLoader::Quilt}) {
        if (key == loaderKey(loader))
            return loader;
    }
    return std::nullopt;
}

QString loaderTitle(ModLoader loader)
{
    switch (loader) {
    case ModLoader::Forge: return QStringLiteral("Minecraft Forge");
    case ModLoader::Fabric: return QStringLiteral("Fabric Loader");
    case ModLoader::NeoForge: return QStringLiteral("NeoForge");
    case ModLoader::Quilt: return QStringLiteral("Quilt Loader");
    }
    return QString();
}

QJsonObject loaderVersionToJson(const LoaderVersion &version)
{
    QJsonObject object;
    object.insert(QStringLiteral("loaderVersion"), version.loaderVersion);
    object.insert(QStringLiteral("gameVersion"), version.gameVersion);
    object.insert(QStringLiteral("versionId"), version.versionId);
    // Stored as display text, which drops any password. loaderVersionFromJson parses it back in
    // tolerant mode.
    object.insert(QStringLiteral("installerUrl"), version.installerUrl.toDisplayString());
    object.insert(QStringLiteral("recommended"), version.recommended);
    object.insert(QStringLiteral("stable"), version.stable);
    return object;
}

LoaderVersion loaderVersionFromJson(const QJsonObject &object)
{
    LoaderVersion version;
    version.loaderVersion = object.value(QStringLiteral("loaderVersion")).toString();
    version.gameVersion = object.value(QStringLiteral("gameVersion")).toString();
    version.versionId = object.value(QStringLiteral("versionId")).toString();
    const QUrl url(object.value(QStringLiteral("installerUrl")).toString());
    // An empty or unparsable text leaves installerUrl at its default empty URL.
    if (url.isValid())
        version.installerUrl = url;
    const QJsonValue recommended = object.value(QStringLiteral("recommended"));
    // A missing or non-boolean "recommended" reads as false and "stable" as true, the same as the
    // struct's defaults.
    version.recommended = recommended.isBool() ? recommended.toBool() : false;
    const QJsonValue stable = object.value(QStringLiteral("stable"));
    version.stable = stable.isBool() ? stable.toBool() : true;
    return version;
}

bool isUnstableVersion(const QString &version)
{
    // Substring tests on the lower-cased text, so "Beta" anywhere counts, "-rc" and "-pre" need
    // their dash, and any "+" counts. For example "0.15.7+build.1" is unstable and "47.2.0" is
    // stable.
    const QString lower = version.toLower();
    return lower.contains(QLatin1String("alpha")) || lower.contains(QLatin1String("beta"))
        || lower.contains(QLatin1String("-rc")) || lower.contains(QLatin1String("-pre"))
        || lower.contains(QLatin1Char('+'));
}

namespace {

// A part made only of ASCII digits that fits a 32-bit integer.
bool asInteger(const QString &part, int *value)
{
    // The digit loop keeps out signs and spaces that toInt would otherwise accept. toInt's ok flag
    // is false on overflow, so "99999999999" is not an integer and is compared as text.
    if (part.isEmpty())
        return false;
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    *value = part.toInt(&ok);
    return ok;
}

} // namespace

bool compareLoaderVersions(const QString &a, const QString &b)
{
    // Parts are split at '.', '+' and '-', and empty parts are skipped, so "1..2" has the parts
    // "1" and "2".
    static const QRegularExpression separators(QStringLiteral("[.+-]"));
    const QStringList left = a.split(separators, Qt::SkipEmptyParts);
    const QStringList right = b.split(separators, Qt::SkipEmptyParts);
    const int count = std::max(left.size(), right.size());
    for (int i = 0; i < count; ++i) {
        // A missing part is an empty string, which is never an integer. For "0.15.1" against
        // "0.15", the third parts "1" and "" give lInt true, so "0.15.1" sorts first.
        const QString l = i < left.size() ? left.at(i) : QString();
        const QString r = i < right.size() ? right.at(i) : QString();
        int ln = 0;
        int rn = 0;
        const bool lInt = asInteger(l, &ln);
        const bool rInt = asInteger(r, &rn);
        if (lInt && rInt) {
            // Both parts numeric: the larger sorts first. "47.10" therefore comes before "47.9",
            // where a text comparison would put "9" first.
            if (ln != rn)
                return ln > rn;
            continue;
        }
        // When exactly one part is numeric, the numeric one sorts first.
        if (lInt != rInt)
            return lInt;
        // Two text parts are compared case-sensitively, the greater first. For example "rc" comes
        // before "beta".
        if (l != r)
            return QString::compare(l, r, Qt::CaseSensitive) > 0;
    }
    // Equal part lists give false both ways, which keeps the ordering strict, as std::stable_sort
    // requires.
    return false;
}

void sortLoaderVersions(QList<LoaderVersion> &list)
{
    // stable_sort keeps entries that compare equal in their input order, such as "1-0" and "1.0",
    // whose parts match.
    std::stable_sort(list.begin(), list.end(), [](const LoaderVersion &a, const LoaderVersion &b) {
        return compareLoaderVersions(a.loaderVersion, b.loaderVersion);
    });
}

QString neoForgeMinecraftVersion(const QString &version)
{
    // Everything from the first '-' and then from the first '+' is dropped, so "21.0.5-beta" gives
    // the head "21.0.5".
    QString head = version.section(QLatin1Char('-'), 0, 0);
    head = head.section(QLatin1Char('+'), 0, 0);
    const QStringList parts = head.split(QLatin1Char('.'));
    // Three parts take the old scheme: a middle "0" is left out ("21.0.5" gives "1.21") and
    // otherwise the first two parts follow "1." ("20.4.237" gives "1.20.4").
    if (parts.size() == 3) {
        if (parts.at(1) == QLatin1String("0"))
            return QStringLiteral("1.%1").arg(parts.at(0));
        return QStringLiteral("1.%1.%2").arg(parts.at(0), parts.at(1));
    }
    if (parts.size() >= 4) {
        if (parts.at(2) == QLatin1String("0"))
            return QStringLiteral("%1.%2").arg(parts.at(0), parts.at(1));
        return QStringLiteral("%1.%2.%3").arg(parts.at(0), parts.at(1), parts.at(2));
    }
    return QString();
}

bool isSafeVersionText(const QString &text)
{
    // "." and ".." would name a folder when used as a path segment, so they are refused even
    // though their characters are allowed.
    if (text.isEmpty() || text.size() > 100 || text == QLatin1String(".")
        || text == QLatin1String(".."))
        return false;
    if (text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Checked one UTF-16 unit at a time, so any non-ASCII character fails.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '.' || u == '-' || u == '+' || u == '_' || u == ' ';
        if (!ok)
            return false;
    }
    return true;
}

QByteArray encodePathSegment(const QString &segment)
{
    // Unreserved characters stay; everything else, "+" included, is escaped.
    return QUrl::toPercentEncoding(segment);
}

QUrl joinUrl(const QUrl &base, const QByteArray &encodedPath)
{
    // The query and fragment are dropped. The loop then removes every trailing slash still left,
    // so that root plus an absolute path meets at exactly one slash.
    QByteArray root = base.toEncoded(QUrl::StripTrailingSlash | QUrl::RemoveQuery
                                     | QUrl::RemoveFragment);
    while (root.endsWith('/'))
        root.chop(1);
    // In strict mode, malformed combined text yields an invalid QUrl rather than a repaired one.
    return QUrl::fromEncoded(root + encodedPath, QUrl::StrictMode);
}

QString metaLoaderPath(ModLoader loader)
{
    switch (loader) {
    // Both paths start and end with '/', so joinUrl's root and the game version that follows
    // attach directly.
    case ModLoader::Fabric: return QStringLiteral("/v2/versions/loader/");
    case ModLoader::Quilt: return QStringLiteral("/v3/versions/loader/");
    default: return QString();
    }
}

QUrl metaServiceBase(ModLoader loader, const Endpoints &endpoints)
{
    // Every loader other than Quilt, including Forge and NeoForge, gets the Fabric base.
    return loader == ModLoader::Quilt ? endpoints.quiltMeta : endpoints.fabricMeta;
}

QList<LoaderVersion> parseMetaLoaders(const QByteArray &body, ModLoader loader,
                                      const QString &gameVersion, bool *isArray)
{
    QList<LoaderVersion> list;
    // Malformed JSON gives a null document that is not an array. *isArray then lets the caller
    // tell a bad reply from a valid empty array, since both return an empty list.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (isArray)
        *isArray = document.isArray();
    if (!document.isArray())
        return list;
    const QString prefix = loader == ModLoader::Quilt ? QStringLiteral("quilt-loader-")
                                                      : QStringLiteral("fabric-loader-");
    const QJsonArray array = document.array();
    for (const QJsonValue &element : array) {
        // A non-object element becomes an empty object, and its empty version skips it.
        const QJsonObject object = element.toObject();
        const QJsonObject loaderObject = object.value(QStringLiteral("loader")).toObject();
        const QString version = loaderObject.value(QStringLiteral("version")).toString();
        if (version.isEmpty())
            continue;
        LoaderVersion entry;
        entry.loaderVersion = version;
        entry.gameVersion = gameVersion;
        // Builds the installed version's id, for example "fabric-loader-0.15.7-1.20.4" for loader
        // "0.15.7" on "1.20.4".
        entry.versionId = prefix + version + QLatin1Char('-') + gameVersion;
        const QJsonValue stable = loaderObject.value(QStringLiteral("stable"));
        // The service's boolean is used when present. Otherwise stability is guessed from the
        // version text.
        entry.stable = stable.isBool() ? stable.toBool() : !isUnstableVersion(version);
        list.append(entry);
    }
    sortLoaderVersions(list);
    return list;
}

MavenArtifact mavenArtifact(MavenSource source, const Endpoints &endpoints)
{
    MavenArtifact artifact;
    // Each folder path ends with '/', which mavenMetadataUrl and mavenInstallerUrl rely on when
    // they append to it.
    switch (source) {
    case MavenSource::Forge:
        artifact.folder = joinUrl(endpoints.forgeMaven, "/net/minecraftforge/forge/");
        artifact.artifact = QStringLiteral("forge");
        artifact.dashForm = true;
        break;
    case MavenSource::NeoForge:
        artifact.folder = joinUrl(endpoints.neoforgeMaven, "/releases/net/neoforged/neoforge/");
        artifact.artifact = QStringLiteral("neoforge");
        artifact.dashForm = false;
        break;
    case MavenSource::NeoForgeLegacy:
        artifact.folder = joinUrl(endpoints.neoforgeMaven, "/releases/net/neoforged/forge/");
        artifact.artifact = QStringLiteral("forge");
        artifact.dashForm = true;
        break;
    }
    return artifact;
}

QUrl mavenMetadataUrl(MavenSource source, const Endpoints &endpoints)
{
    const MavenArtifact artifact = mavenArtifact(source, endpoints);
    // toEncoded keeps the folder's existing escapes, so only the plain file name is added.
    return QUrl::fromEncoded(artifact.folder.toEncoded() + "maven-metadata.xml", QUrl::StrictMode);
}

QUrl mavenInstallerUrl(const MavenArtifact &artifact, const QString &mavenVersion)
{
    const QByteArray version = encodePathSegment(mavenVersion);
    const QByteArray name = encodePathSegment(artifact.artifact);
    // The same escaped version appears both as the folder and inside the file name.
    // "1.20.1-47.2.0" gives ".../1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar", and a '+' would
    // appear as "%2B".
    return QUrl::fromEncoded(artifact.folder.toEncoded() + version + '/' + name + '-' + version
                                 + "-installer.jar",
                             QUrl::StrictMode);
}

QUrl loaderInstallerUrl(ModLoader loader, const QString &gameVersion,
                        const QString &loaderVersion, const Endpoints &endpoints)
{
    // Forge's Maven version joins the game and loader versions, for example "1.20.1" and "47.2.0"
    // into "1.20.1-47.2.0".
    if (loader == ModLoader::Forge) {
        return mavenInstallerUrl(mavenArtifact(MavenSource::Forge, endpoints),
                                 gameVersion + QLatin1Char('-') + loaderVersion);
    }
    if (loader == ModLoader::NeoForge) {
        // "20.4.237" maps to "1.20.4", and a match picks the current artifact with the loader
        // version alone. "47.1.84" on "1.20.1" maps to "1.47.1", so it goes to the legacy artifact
        // as "1.20.1-47.1.84".
        if (neoForgeMinecraftVersion(loaderVersion) == gameVersion)
            return mavenInstallerUrl(mavenArtifact(MavenSource::NeoForge, endpoints), loaderVersion);
        return mavenInstallerUrl(mavenArtifact(MavenSource::NeoForgeLegacy, endpoints),
                                 gameVersion + QLatin1Char('-') + loaderVersion);
    }
    // Fabric and Quilt get an empty URL, since they install from a profile JSON instead.
    return QUrl();
}

LoaderCatalogue parseMavenVersions(const QByteArray &xml, MavenSource source,
                                   const Endpoints &endpoints)
{
    const MavenArtifact artifact = mavenArtifact(source, endpoints);
    LoaderCatalogue catalogue;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        // Every element named "version" is taken, at any depth of the document.
        if (!reader.isStartElement() || reader.name() != QLatin1String("version"))
            continue;
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        if (text.isEmpty())
            continue;
        LoaderVersion entry;
        if (artifact.dashForm) {
            // Split at the first dash, and a dash at either end skips the entry.
            // "1.20.1-47.2.0-beta" gives game "1.20.1" and loader "47.2.0-beta".
            const int dash = text.indexOf(QLatin1Char('-'));
            if (dash <= 0 || dash == text.size() - 1)
                continue;
            entry.gameVersion = text.left(dash);
            entry.loaderVersion = text.mid(dash + 1);
        } else {
            entry.loaderVersion = text;
            entry.gameVersion = neoForgeMinecraftVersion(text);
            // A NeoForge version whose part count gives no Minecraft version is skipped.
            if (entry.gameVersion.isEmpty())
                continue;
        }
        entry.installerUrl = mavenInstallerUrl(artifact, text);
        // Stability is judged on the whole text, so a "-beta" suffix on the loader part marks the
        // entry unstable.
        entry.stable = !isUnstableVersion(text);
        catalogue[entry.gameVersion].append(entry);
    }
    // Any XML error, such as a body cut short, throws away all entries read so far.
    if (reader.hasError())
        return LoaderCatalogue();
    // Each group is sorted only after every entry has been collected.
    for (auto it = catalogue.begin(); it != catalogue.end(); ++it)
        sortLoaderVersions(it.value());
    return catalogue;
}

QMap<QString, QString> parsePromotions(const QByteArray &body)
{
    static const QLatin1String suffix("-recommended");
    QMap<QString, QString> recommended;
    // A body that is not a JSON object, or that has no "promos" object, gives an empty map.
    const QJsonObject promos =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("promos")).toObject();
    for (auto it = promos.begin(); it != promos.end(); ++it) {
        // Only keys such as "1.20.1-recommended" count, and that one becomes "1.20.1". Other
        // promotion keys are ignored, and a non-string value is stored as an empty text.
        if (!it.key().endsWith(suffix))
            continue;
        recommended.insert(it.key().chopped(suffix.size()), it.value().toString());
    }
    return recommended;
}
