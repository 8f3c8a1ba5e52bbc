/*
 * Builds the remote content that launcher tests download from a local HTTPS server: a version
 * manifest and version files, Fabric and Forge loader metadata, an Adoptium-style Java release and
 * seasonal pack catalogs. Each serve function registers routes on the server and takes the digests
 * and sizes it advertises from the very bytes it serves, so they agree unless a test changes a
 * route afterwards. Other helpers write the same files straight into a game folder or the loaders
 * cache, so a test can start from an installed state without any download.
 */
#include "gamefixture.h"

#include "core/ziparchive.h"
#include "core/paths.h"
#include "core/platform.h"
#include "java/javaruntimeservice.h"
#include "java/managedruntimes.h"
#include "testenv.h"
#include "versions/installedversions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace GameFixture {

QString sha1Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray gameJar() { return readFile(QStringLiteral(QM_TEST_JAR_DIR "/game.jar")); }

QByteArray loaderInstallerJar() { return readFile(QStringLiteral(QM_TEST_JAR_DIR "/fakeloaderinstaller.jar")); }

// Every version shares one client jar, one asset index with id 5 and one asset, so those three
// routes are registered once; each version gets its own JSON route and a manifest entry. The first
// id is listed as both latest release and latest snapshot, and an empty list yields an empty
// string there.
QList<Version> serveVersions(HttpsServer &server, const QStringList &ids)
{
    const QByteArray jar = gameJar();
    const QByteArray asset("tiny asset");
    const QString hash = sha1Hex(asset);
    const QByteArray assetIndex = compactJson(QJsonObject{
        {"objects", QJsonObject{{"icons/a.txt", QJsonObject{{"hash", hash}, {"size", asset.size()}}}}}});
    server.route("/client.jar") = HttpsServer::Response(200, jar);
    server.route("/indexes/5.json") = HttpsServer::Response(200, assetIndex);
    // Asset objects are addressed by the first two hex characters of their SHA-1, then the full
    // hash.
    server.route("/" + hash.left(2) + "/" + hash) = HttpsServer::Response(200, asset);

    QList<Version> versions;
    QJsonArray listed;
    for (int i = 0; i < ids.size(); ++i) {
        // The JSON is left empty at first because it embeds the server's URLs and the asset index
        // digest; it is filled just below.
        Version version{ids.at(i), {}, assetIndex, asset};
        version.json = compactJson(QJsonObject{
            {"id", version.id}, {"type", "release"}, {"mainClass", "FakeGame"},
            {"minecraftArguments", "--username ${auth_player_name} --version ${version_name}"},
            {"assets", "5"},
            {"assetIndex", QJsonObject{{"id", "5"}, {"url", server.url("/indexes/5.json").toString()},
                                       {"sha1", sha1Hex(assetIndex)}, {"size", assetIndex.size()},
                                       {"totalSize", asset.size()}}},
            {"downloads", QJsonObject{{"client", QJsonObject{{"url", server.url("/client.jar").toString()},
                                                             {"sha1", sha1Hex(jar)},
                                                             {"size", jar.size()}}}}},
            {"libraries", QJsonArray()}});
        const QString route = "/v1/" + version.id + ".json";
        server.route(route) = HttpsServer::Response(200, version.json);
        // Newest first, one day apart.
        const QString released = QStringLiteral("2023-06-%1T13:25:51+00:00").arg(20 - i, 2, 10, QLatin1Char('0'));
        listed.append(QJsonObject{{"id", version.id}, {"type", "release"},
                                  {"url", server.url(route).toString()}, {"sha1", sha1Hex(version.json)},
                                  {"releaseTime", released}});
        versions.append(version);
    }
    const QByteArray manifest = compactJson(QJsonObject{
        {"latest", QJsonObject{{"release", ids.value(0)}, {"snapshot", ids.value(0)}}}, {"versions", listed}});
    server.route("/mc/game/version_manifest_v2.json") = HttpsServer::Response(200, manifest);
    return versions;
}

// Writes the four files that a download of this version would leave: JSON, jar, the asset index
// under the fixed id 5, and the asset under its hash path. The && chain stops at the first failed
// write, and files already written stay in place.
bool installLocally(const QString &gameDir, const Version &version)
{
    const QString hash = sha1Hex(version.asset);
    return writeFile(versionJsonPath(gameDir, version.id), version.json)
           && writeFile(versionJarPath(gameDir, version.id), gameJar())
           && writeFile(gameDir + "/assets/indexes/5.json", version.assetIndex)
           && writeFile(gameDir + "/assets/objects/" + hash.left(2) + "/" + hash, version.asset);
}

bool serveAndInstallLocally(HttpsServer &server, const QString &gameDir, const QString &id)
{
    // Serves a one-version manifest and installs that version, so it is present both on the server
    // and on disk.
    return installLocally(gameDir, serveVersions(server, {id}).first());
}

QString fabricVersionId(const QString &loaderVersion, const QString &minecraftVersion)
{
    // For example, loader 0.15.0 with game 1.20.1 gives fabric-loader-0.15.0-1.20.1.
    return QStringLiteral("fabric-loader-%1-%2").arg(loaderVersion, minecraftVersion);
}

void serveFabric(HttpsServer &server, const QString &minecraftVersion, const QStringList &loaderVersions)
{
    QJsonArray list;
    for (const QString &loader : loaderVersions) {
        // Prepending reverses the given order, so loaders {a, b} are served as [b, a]; every entry
        // is marked stable.
        list.prepend(QJsonObject{{"loader", QJsonObject{{"version", loader}, {"stable", true}}}});
        const QString library = "net.fabricmc:fabric-loader:" + loader;
        // The profile inherits from the game version and names the loader as a library to fetch
        // below the server's /maven/ path. The jar route follows the Maven layout, with the
        // group's dots turned into folders.
        server.route("/v2/versions/loader/" + minecraftVersion + "/" + loader + "/profile/json") =
            HttpsServer::Response(200, compactJson(QJsonObject{
                {"id", fabricVersionId(loader, minecraftVersion)}, {"inheritsFrom", minecraftVersion},
                {"type", "release"}, {"mainClass", "FakeGame"},
                {"libraries", QJsonArray{QJsonObject{{"name", library},
                                                     {"url", server.url("/maven/").toString()}}}}}));
        const QString jar = "/maven/net/fabricmc/fabric-loader/" + loader + "/fabric-loader-" + loader + ".jar";
        server.route(jar) = HttpsServer::Response(200, gameJar());
        // The profile gives no digest for the loader jar: the repository's ".sha1" beside it is used.
        server.route(jar + ".sha1") = HttpsServer::Response(200, sha1Hex(gameJar()).toLatin1());
    }
    server.route("/v2/versions/loader/" + minecraftVersion) =
        HttpsServer::Response(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
}

void serveForge(HttpsServer &server, const QString &minecraftVersion, const QString &forgeVersion)
{
    // The full name is the game version, a hyphen, then the Forge version. It is used alike in the
    // metadata, the installer path and the file name, while the promotions file maps the game
    // version's recommended key to the Forge version alone.
    const QString full = minecraftVersion + "-" + forgeVersion;
    server.route("/net/minecraftforge/forge/maven-metadata.xml") = HttpsServer::Response(200,
        ("<metadata><versioning><versions><version>" + full + "</version></versions></versioning></metadata>").toUtf8());
    server.route("/maven/net/minecraftforge/forge/promotions_slim.json") = HttpsServer::Response(200,
        compactJson(QJsonObject{{"promos", QJsonObject{{minecraftVersion + "-recommended", forgeVersion}}}}));
    const QByteArray jar = loaderInstallerJar();
    const QString route = "/net/minecraftforge/forge/" + full + "/forge-" + full + "-installer.jar";
    server.route(route) = HttpsServer::Response(200, jar);
    // The .sha256 route answers in the sha256sum layout (digest, two spaces, file name), while the
    // .sha1 route gives the bare digest.
    server.route(route + ".sha256") = HttpsServer::Response(200, sha256Hex(jar).toLatin1() + "  forge-installer.jar\n");
    server.route(route + ".sha1") = HttpsServer::Response(200, sha1Hex(jar).toLatin1());
}

bool controlLoaderInstaller(const QByteArray &properties)
{
    // Any earlier args file is removed first, so one found later was written after this call.
    QFile::remove(Paths::loadersCacheDir() + "/fakeinstaller.args");
    return Paths::ensureLauncherDirs()
           && writeFile(Paths::loadersCacheDir() + "/fakeinstaller.properties", properties);
}

QString serveTemurin(HttpsServer &server, int major)
{
    // The packed bin/java is a shell script. It answers -version with the requested major version
    // on stderr and passes every other call to the java found on PATH, resolved to its canonical
    // path so the exec works wherever the archive is unpacked.
    const QString realJava = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("java"))).canonicalFilePath();
    const QString version = QStringLiteral("%1.0.99+1").arg(major);
    const QByteArray script = "#!/bin/sh\n"
                              "if [ \"$1\" = \"-version\" ]; then\n"
                              "  echo 'openjdk version \"" + QByteArray::number(major) + ".0.99\" 2024-01-16' >&2\n"
                              "  exit 0\n"
                              "fi\n"
                              "exec '" + realJava.toUtf8() + "' \"$@\"\n";
    // The archive bytes are read into memory before this temporary folder is removed at the end of
    // the function.
    QTemporaryDir dir;
    const QString top = QStringLiteral("jdk-%1").arg(major);
    const QString javaFile = dir.filePath(top + "/bin/java");
    writeFile(javaFile, script);
    QFile::setPermissions(javaFile, QFile::permissions(javaFile) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    writeFile(dir.filePath(top + "/release"), "JAVA_VERSION=\"" + version.toUtf8() + "\"\n");
    const QString archive = dir.filePath("jdk.tar.gz");
    QProcess tar;
    // With -C and a single member, the archive holds one top folder, for example jdk-17/bin/java
    // and jdk-17/release for major 17.
    tar.start(QStringLiteral("tar"), {"-czf", archive, "-C", dir.path(), top});
    tar.waitForFinished(60000);
    const QByteArray bytes = readFile(archive);

    const QString route = QStringLiteral("/archives/temurin-%1.tar.gz").arg(major);
    server.route(route) = HttpsServer::Response(200, bytes);
    server.route("/v3/info/available_releases") = HttpsServer::Response(200, compactJson(QJsonObject{
        {"available_releases", QJsonArray{major}}, {"available_lts_releases", QJsonArray{major}}}));
    // The checksum and size come from the bytes the route serves, so they match the download.
    const QJsonObject binary{
        {"image_type", "jdk"}, {"architecture", Platform::adoptiumArchitecture()},
        {"package", QJsonObject{{"name", "jdk.tar.gz"}, {"link", server.url(route).toString()},
                                {"checksum", sha256Hex(bytes)}, {"size", bytes.size()}}}};
    const QJsonObject release{
        {"release_name", "jdk-" + version}, {"timestamp", "2024-01-16T10:00:00Z"},
        {"version_data", QJsonObject{{"major", major}, {"openjdk_version", version}, {"security", 99}}},
        {"binaries", QJsonArray{binary}}};
    server.route(QStringLiteral("/v3/assets/feature_releases/%1/ga").arg(major)) =
        HttpsServer::Response(200, QJsonDocument(QJsonArray{release}).toJson(QJsonDocument::Compact));
    server.route(JavaRuntimeService::mojangRuntimeListPath()) = HttpsServer::Response(200, "{}");
    // Returns the runtime id built from the version and architecture, for example
    // temurin-jdk-17.0.99+1 followed by the architecture for major 17, passed through
    // sanitizeRuntimeId.
    return sanitizeRuntimeId(QStringLiteral("temurin-jdk-%1-%2").arg(version, Platform::adoptiumArchitecture()));
}

// Entries are added in key order, as QMap iterates sorted. Each body is first written to a
// numbered file in a temporary folder and then added under its key. A failed open, write, add or
// close returns an empty array.
QByteArray makeZip(const QMap<QString, QByteArray> &files)
{
    QTemporaryDir dir;
    Zip::Writer writer;
    const QString zipPath = dir.filePath("pack.zip");
    if (!writer.open(zipPath))
        return QByteArray();
    int n = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString source = dir.filePath(QString::number(n++));
        if (!writeFile(source, it.value()) || !writer.addFile(it.key(), source))
            return QByteArray();
    }
    return writer.close() ? readFile(zipPath) : QByteArray();
}

QJsonObject seasonalEntry(HttpsServer &server, const QString &id, int revision, const QByteArray &pack,
                          const QJsonObject &overrides)
{
    // For example, id a at revision 2 is served at /packs/a-r2.zip.
    const QString route = QStringLiteral("/packs/%1-r%2.zip").arg(id).arg(revision);
    server.route(route) = HttpsServer::Response(200, pack);
    QJsonObject entry{{"id", id},
                      {"name", "Season " + id},
                      {"revision", revision},
                      {"minecraftVersion", "1.20.1"},
                      {"seasonStart", "2024-06-01"},
                      {"archive", QJsonObject{{"url", server.url(route).toString()},
                                              {"size", pack.size()},
                                              {"sha256", sha256Hex(pack)}}}};
    // Overrides replace or add top-level fields after the defaults are set, so a test can change
    // one entry's minecraftVersion or replace its whole archive object.
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it)
        entry.insert(it.key(), it.value());
    return entry;
}

void serveSeasonalCatalog(HttpsServer &server, const QJsonArray &entries)
{
    // The catalog wraps the entries under builds, with format version 1.
    server.route("/index.json") = HttpsServer::Response(200, QJsonDocument(QJsonObject{
        {"formatVersion", 1}, {"builds", entries}}).toJson());
}

} // namespace GameFixture
