/*
 * Turns a version's JSON description and its "inheritsFrom" ancestors into one VersionProfile for
 * launching. resolveVersionProfile reads the chain child first and merges the plain fields and
 * arguments from the root down. It then collects libraries child first, so a child's entry wins
 * per group, artifact and classifier. ruleMatches and rulesAllow judge the rules on arguments and
 * libraries against the host OS, cpuArchitecture and the caller's feature set. parseLibrary turns
 * each allowed library into class-path and natives entries and drops any whose path fails
 * isSafeRelativePath; chooseNatives then keeps one natives jar per artifact.
 */
#include "versions/versionfiles.h"

#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "versions/installedversions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSysInfo>

#include <cmath>
#include <limits>

namespace {

// Most files one chain may hold, the asked-for version included; a chain that would need an
// eleventh file fails the resolution.
constexpr int kMaxChainFiles = 10;

// "windows", "linux" or "osx" as version rules and natives maps name the OS.
QString osName() { return Platform::osKey(); }

// A JSON number that is a whole value within int range, like a version file's "majorVersion".
bool readInt(const QJsonValue &value, int *out)
{
    // Only JSON numbers count: a string such as "17" or a missing key yields false and leaves *out
    // untouched.
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // Rejects NaN, infinities, fractions such as 17.5 and values outside int, so the cast below is
    // always defined.
    if (!std::isfinite(d) || std::floor(d) != d || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return false;
    *out = int(d);
    return true;
}

// Group, artifact and classifier: a child's library replaces its parent's whatever the versions.
QString libraryKey(const QString &name)
{
    // Example: "org.lwjgl:lwjgl:3.3.1:natives-linux" gives "org.lwjgl:lwjgl:natives-linux" and
    // "com.google:gson:2.10" gives "com.google:gson". The version piece is left out, so two
    // versions of one library share a key. A name without a colon is its own key.
    const QStringList pieces = name.split(QLatin1Char(':'));
    if (pieces.size() < 2)
        return name;
    QString key = pieces.at(0) + QLatin1Char(':') + pieces.at(1);
    if (pieces.size() >= 4)
        key += QLatin1Char(':') + pieces.at(3);
    return key;
}

// Returns the fourth colon piece without any "@extension", or empty when the name has no fourth
// piece; "a:b:1:natives-osx@jar" gives "natives-osx".
QString classifierOf(const QString &name)
{
    const QStringList pieces = name.split(QLatin1Char(':'));
    if (pieces.size() < 4)
        return QString();
    const QString fourth = pieces.at(3);
    const int at = fourth.indexOf(QLatin1Char('@'));
    return at >= 0 ? fourth.left(at) : fourth;
}

// Elements that are not strings become empty strings rather than being skipped, so the list keeps
// the array's length.
QStringList toStringList(const QJsonArray &array)
{
    QStringList out;
    for (const QJsonValue &value : array)
        out.append(value.toString());
    return out;
}

// Keeps one natives classifier per artifact: the preferred one, else the generic one for the OS,
// else the first seen.
void chooseNatives(QList<LibraryEntry> &libraries)
{
    // The preferred classifier may carry the architecture and the generic one never does; on macOS
    // the generic form is "natives-macos" although osName says "osx".
    const QString preferred = nativesClassifier();
    const QString generic = QStringLiteral("natives-")
                            + (osName() == QLatin1String("osx") ? QStringLiteral("macos") : osName());
    // First pass: per group and artifact, remember which classifier to keep. A chosen preferred
    // classifier is never replaced, and the preferred or generic one replaces any other choice.
    // Example on Linux arm64: natives-linux is seen first and chosen, then natives-linux-arm64
    // replaces it as preferred.
    QHash<QString, QString> chosen;
    for (const LibraryEntry &entry : libraries) {
        const QStringList pieces = entry.name.split(QLatin1Char(':'));
        if (!entry.natives || pieces.size() < 4)
            continue;
        const QString key = pieces.at(0) + QLatin1Char(':') + pieces.at(1);
        const QString classifier = classifierOf(entry.name);
        auto it = chosen.find(key);
        if (it == chosen.end())
            chosen.insert(key, classifier);
        else if (*it != preferred && (classifier == preferred || classifier == generic))
            *it = classifier;
    }
    // Second pass keeps the list's order. Entries that are not natives, and natives without a
    // fourth name piece, always stay; natives of one artifact stay only when their classifier is
    // the chosen one.
    QList<LibraryEntry> kept;
    kept.reserve(libraries.size());
    for (const LibraryEntry &entry : libraries) {
        const QStringList pieces = entry.name.split(QLatin1Char(':'));
        if (entry.natives && pieces.size() >= 4) {
            const QString key = pieces.at(0) + QLatin1Char(':') + pieces.at(1);
            if (chosen.value(key) != classifierOf(entry.name))
                continue;
        }
        kept.append(entry);
    }
    libraries = kept;
}

} // namespace

// i386 and i686 both become "x86", so rule "arch" values and the ${arch} choice in parseLibrary
// see one name; every other name passes through unchanged.
QString cpuArchitecture()
{
    const QString arch = Platform::cpuArchitecture();
    if (arch == QLatin1String("i386") || arch == QLatin1String("i686"))
        return QStringLiteral("x86");
    return arch;
}

// Any OS other than windows and osx falls to the Linux classifiers; 32-bit x86 gets its own
// classifier only on Windows.
QString nativesClassifier()
{
    const QString os = osName();
    const QString arch = cpuArchitecture();
    if (os == QLatin1String("windows")) {
        if (arch == QLatin1String("arm64"))
            return QStringLiteral("natives-windows-arm64");
        if (arch == QLatin1String("x86"))
            return QStringLiteral("natives-windows-x86");
        return QStringLiteral("natives-windows");
    }
    if (os == QLatin1String("osx"))
        return arch == QLatin1String("arm64") ? QStringLiteral("natives-macos-arm64")
                                              : QStringLiteral("natives-macos");
    return arch == QLatin1String("arm64") ? QStringLiteral("natives-linux-arm64")
                                          : QStringLiteral("natives-linux");
}

// Example: "org.lwjgl:lwjgl:3.3.1:natives-linux" gives
// "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", and "g.h:a:1@zip" gives
// "g/h/a/1/a-1.zip". The "@" part is cut off before splitting, so it also works on a four-piece
// name; pieces beyond the fourth are ignored.
QString mavenArtifactPath(const QString &coordinate)
{
    QString coord = coordinate;
    QString extension = QStringLiteral("jar");
    const int at = coord.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        extension = coord.mid(at + 1);
        coord.truncate(at);
    }
    const QStringList pieces = coord.split(QLatin1Char(':'));
    if (pieces.size() < 3)
        return QString();
    QString file = pieces.at(1) + QLatin1Char('-') + pieces.at(2);
    if (pieces.size() >= 4)
        file += QLatin1Char('-') + pieces.at(3);
    file += QLatin1Char('.') + extension;
    QString group = pieces.at(0);
    group.replace(QLatin1Char('.'), QLatin1Char('/'));
    return group + QLatin1Char('/') + pieces.at(1) + QLatin1Char('/') + pieces.at(2)
           + QLatin1Char('/') + file;
}

bool ruleMatches(const QJsonObject &rule, const VersionFeatures &features)
{
    // Each listed feature must match exactly: {"has_custom_resolution": true} needs the name in
    // the set, and a false value needs it absent.
    if (rule.contains(QLatin1String("features"))) {
        const QJsonObject wanted = rule.value(QLatin1String("features")).toObject();
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            if (it.value().toBool(false) != features.contains(it.key()))
                return false;
        }
    }
    // A rule with no "os" object, or an empty one, is decided by its features alone. name and arch
    // are compared exactly. "version" is a regular expression searched in the OS product version,
    // and an invalid pattern makes the rule fail to match.
    const QJsonObject os = rule.value(QLatin1String("os")).toObject();
    if (os.isEmpty())
        return true;
    if (os.contains(QLatin1String("name")) && os.value(QLatin1String("name")).toString() != osName())
        return false;
    if (os.contains(QLatin1String("arch"))
        && os.value(QLatin1String("arch")).toString() != cpuArchitecture())
        return false;
    if (os.contains(QLatin1String("version"))) {
        const QRegularExpression expression(os.value(QLatin1String("version")).toString());
        if (!expression.isValid() || !expression.match(QSysInfo::productVersion()).hasMatch())
            return false;
    }
    return true;
}

bool rulesAllow(const QJsonArray &rules, const VersionFeatures &features)
{
    // A missing "rules" key reaches here as an empty array, so entries without rules are always
    // allowed.
    if (rules.isEmpty())
        return true;
    // Nothing is allowed until a rule matches, and the last matching rule decides. For example,
    // [{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}] allows everywhere but macOS.
    // Any action other than "disallow" counts as allow.
    bool allowed = false;
    for (const QJsonValue &value : rules) {
        const QJsonObject rule = value.toObject();
        if (ruleMatches(rule, features))
            allowed = rule.value(QLatin1String("action")).toString() != QLatin1String("disallow");
    }
    return allowed;
}

void filterArguments(const QJsonArray &entries, QStringList &out, const VersionFeatures &features)
{
    for (const QJsonValue &entry : entries) {
        // Plain strings are always kept. Objects go through their rules, and their "value" may be
        // one string or an array appended in order. Numbers and other kinds are dropped.
        if (entry.isString()) {
            out.append(entry.toString());
            continue;
        }
        if (!entry.isObject())
            continue;
        const QJsonObject object = entry.toObject();
        if (!rulesAllow(object.value(QLatin1String("rules")).toArray(), features))
            continue;
        const QJsonValue value = object.value(QLatin1String("value"));
        if (value.isString())
            out.append(value.toString());
        else if (value.isArray())
            out.append(toStringList(value.toArray()));
    }
}

LibraryEntry libraryArtifact(const QString &name, const QJsonObject &download,
                             const QString &defaultPath)
{
    LibraryEntry entry;
    entry.name = name;
    // An empty or missing "path" falls back to defaultPath, which is normally the Maven path
    // derived from the name.
    entry.path = download.value(QLatin1String("path")).toString();
    if (entry.path.isEmpty())
        entry.path = defaultPath;
    entry.url = download.value(QLatin1String("url")).toString();
    entry.sha1 = download.value(QLatin1String("sha1")).toString();
    const double size = download.value(QLatin1String("size")).toDouble(0);
    // A missing or non-number size reads as 0. Values that are not finite or are too large for
    // qint64 also become 0 rather than reaching an undefined cast.
    entry.size = std::isfinite(size) && std::fabs(size) < 9.0e18 ? qint64(size) : 0;
    return entry;
}

void parseLibrary(const QJsonObject &versionObject, QList<LibraryEntry> &libraries,
                  const VersionFeatures &features, QStringList *unsafe)
{
    const QJsonArray array = versionObject.value(QLatin1String("libraries")).toArray();
    for (const QJsonValue &value : array) {
        const QJsonObject library = value.toObject();
        // The rules are judged once per library and cover both its artifact entry and its natives
        // entry.
        if (!rulesAllow(library.value(QLatin1String("rules")).toArray(), features))
            continue;
        const QString name = library.value(QLatin1String("name")).toString();
        if (name.isEmpty())
            continue;
        // Empty when the name has fewer than three pieces; the entry is then dropped below unless
        // its download object gives a path.
        const QString defaultPath = mavenArtifactPath(name);
        const QJsonObject downloads = library.value(QLatin1String("downloads")).toObject();
        const QStringList exclude = toStringList(library.value(QLatin1String("extract"))
                                                     .toObject()
                                                     .value(QLatin1String("exclude"))
                                                     .toArray());

        // A path from the file decides where a download is written and what goes on the class
        // path, so it has to stay below "libraries".
        if (downloads.contains(QLatin1String("artifact"))
            || !downloads.contains(QLatin1String("classifiers"))) {
            // An artifact entry is made when the file names an "artifact", or when there are no
            // "classifiers" at all, as with entries carrying only a name and perhaps "url". A
            // library with classifiers but no artifact yields natives alone.
            LibraryEntry entry = libraryArtifact(
                name, downloads.value(QLatin1String("artifact")).toObject(), defaultPath);
            const QString base = library.value(QLatin1String("url")).toString();
            if (entry.url.isEmpty() && !base.isEmpty()) {
                entry.url = base + (base.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                            + entry.path;
                entry.fromRepository = true;
                // Loader profiles give the artifact's digest and size beside its name.
                const LibraryEntry own = libraryArtifact(name, library, defaultPath);
                if (entry.sha1.isEmpty())
                    entry.sha1 = own.sha1;
                if (entry.size == 0)
                    entry.size = own.size;
            }
            // An empty path fails here just like one rejected by isSafeRelativePath, and both
            // report the library's name through unsafe.
            if (!entry.path.isEmpty() && isSafeRelativePath(entry.path)) {
                // A name whose classifier starts with "natives-" is marked natives even when the
                // library has no natives map.
                entry.natives = classifierOf(name).startsWith(QLatin1String("natives-"));
                entry.extractExclude = exclude;
                libraries.append(entry);
            } else {
                if (unsafe)
                    unsafe->append(name);
            }
        }

        const QJsonObject nativesMap = library.value(QLatin1String("natives")).toObject();
        QString classifier = nativesMap.value(osName()).toString();
        // The natives map is keyed by osName. ${arch} becomes "32" only on x86 and "64" on every
        // other architecture, so "natives-windows-${arch}" gives "natives-windows-64" on arm64 as
        // well.
        if (!nativesMap.isEmpty() && !classifier.isEmpty()) {
            classifier.replace(QLatin1String("${arch}"), cpuArchitecture() == QLatin1String("x86")
                                                             ? QStringLiteral("32")
                                                             : QStringLiteral("64"));
            // The classifier is appended to the library name. The path comes from the matching
            // "classifiers" download, or else from the Maven path of that longer name.
            const QString nativesName = name + QLatin1Char(':') + classifier;
            LibraryEntry entry = libraryArtifact(
                nativesName,
                downloads.value(QLatin1String("classifiers")).toObject().value(classifier).toObject(),
                mavenArtifactPath(nativesName));
            if (!entry.path.isEmpty() && isSafeRelativePath(entry.path)) {
                entry.natives = true;
                entry.extractExclude = exclude;
                libraries.append(entry);
            } else {
                if (unsafe)
                    unsafe->append(nativesName);
            }
        }
    }
}

VersionProfile resolveVersionProfile(const QString &gameDir, const QString &versionId,
                                     QString *error)
{
    // No features: every rule that lists a feature as true fails to match.
    return resolveVersionProfile(gameDir, versionId, VersionFeatures(), error);
}

VersionProfile resolveVersionProfile(const QString &gameDir, const QString &versionId,
                                     const VersionFeatures &features, QString *error)
{
    // An empty description makes the chain start from the version's own file.
    return resolveVersionProfile(gameDir, versionId, QJsonObject(), features, error);
}

VersionProfile resolveVersionProfile(const QString &gameDir, const QString &versionId,
                                     const QJsonObject &description,
                                     const VersionFeatures &features, QString *error)
{
    // Sets the error when one is wanted and returns a default profile, whose empty id makes
    // isUsable false.
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return VersionProfile();
    };

    // Step 1: read the chain, child first.
    QStringList visited;
    QList<QJsonObject> files;
    QString current = versionId;
    while (!current.isEmpty()) {
        // A repeated id fails at once, before the length check, so a loop such as A to B to A is
        // reported as a cycle.
        if (visited.contains(current))
            return fail(Localization::tr("version.error.inheritsCycle").arg(current));
        if (files.size() >= kMaxChainFiles)
            return fail(Localization::tr("common.error.inheritsChainTooLong").arg(versionId));
        // The id becomes a folder and file name: it must not lead out of "versions".
        if (!isSafeRelativePath(current))
            return fail(Localization::tr("version.error.invalidName").arg(current));
        // A given description stands in for the child's file. Its id is still checked and recorded
        // in visited, so step 6 looks for its jar too.
        if (files.isEmpty() && !description.isEmpty()) {
            files.append(description);
            visited.append(current);
            current = description.value(QLatin1String("inheritsFrom")).toString();
            continue;
        }
        const QString path = versionJsonPath(gameDir, current);
        QFile file(path);
        // Any read or parse failure returns the default profile; nothing merged so far is kept.
        if (!file.open(QIODevice::ReadOnly))
            return fail(Localization::tr("version.error.fileMissing").arg(QDir::toNativeSeparators(path)));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return fail(Localization::tr("version.error.fileCorrupt")
                            .arg(QDir::toNativeSeparators(path), parseError.errorString()));
        const QJsonObject object = document.object();
        files.append(object);
        visited.append(current);
        current = object.value(QLatin1String("inheritsFrom")).toString();
    }

    // Step 2: merge from the root ancestor to the child.
    VersionProfile profile;
    profile.id = versionId;
    // crbegin starts at the root, so a nearer file overrides: a root with mainClass A and a child
    // with B gives B. jvmArgs and "arguments" game entries append across the chain, while
    // "minecraftArguments" replaces every game argument collected before it.
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        const QJsonObject &file = *it;
        if (file.contains(QLatin1String("mainClass")))
            profile.mainClass = file.value(QLatin1String("mainClass")).toString();
        if (file.contains(QLatin1String("type")))
            profile.type = file.value(QLatin1String("type")).toString();
        if (file.contains(QLatin1String("assets")))
            profile.assets = file.value(QLatin1String("assets")).toString();
        if (file.contains(QLatin1String("assetIndex")))
            profile.assetIndexId = file.value(QLatin1String("assetIndex")).toObject()
                                       .value(QLatin1String("id")).toString();
        if (file.contains(QLatin1String("javaVersion"))) {
            int major = 0;
            // A majorVersion that is not a whole number keeps the earlier value, which is 8 when
            // no file sets one.
            if (readInt(file.value(QLatin1String("javaVersion")).toObject()
                            .value(QLatin1String("majorVersion")), &major))
                profile.javaMajor = major;
        }
        if (file.contains(QLatin1String("logging"))) {
            const QJsonObject client = file.value(QLatin1String("logging")).toObject()
                                           .value(QLatin1String("client")).toObject();
            // An empty "client" object leaves the logging fields of ancestors as they were.
            if (!client.isEmpty()) {
                profile.loggingArgument = client.value(QLatin1String("argument")).toString();
                const QString fileId = client.value(QLatin1String("file")).toObject()
                                           .value(QLatin1String("id")).toString();
                // The id names a file under "assets/log_configs"; anything else is ignored.
                if (!fileId.isEmpty() && isSafeRelativePath(fileId))
                    profile.loggingConfigPath = gameDir + QStringLiteral("/assets/log_configs/") + fileId;
            }
        }
        if (file.contains(QLatin1String("minecraftArguments"))) {
            static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
            profile.gameArgs = file.value(QLatin1String("minecraftArguments")).toString()
                                   .split(whiteSpace, Qt::SkipEmptyParts);
        }
        if (file.contains(QLatin1String("arguments"))) {
            const QJsonObject arguments = file.value(QLatin1String("arguments")).toObject();
            const QJsonArray game = arguments.value(QLatin1String("game")).toArray();
            filterArguments(arguments.value(QLatin1String("jvm")).toArray(), profile.jvmArgs, features);
            filterArguments(game, profile.gameArgs, features);
            // The two flags search the raw text of the whole "game" array, rule-guarded entries
            // included. They tell what the version can use, not what the current features enable.
            const QByteArray raw = QJsonDocument(game).toJson(QJsonDocument::Compact);
            if (raw.contains("quickPlayMultiplayer"))
                profile.quickPlayMultiplayer = true;
            if (raw.contains("resolution_width"))
                profile.customResolution = true;
        }
    }

    // Step 3: complete the fields. Asset ids name files under "assets": an id that could lead
    // elsewhere counts as absent.
    if (!profile.assetIndexId.isEmpty() && !isSafeRelativePath(profile.assetIndexId))
        profile.assetIndexId.clear();
    if (!profile.assets.isEmpty() && !isSafeRelativePath(profile.assets))
        profile.assets.clear();
    if (profile.assetIndexId.isEmpty())
        profile.assetIndexId = profile.assets;
    if (profile.assets.isEmpty())
        profile.assets = profile.assetIndexId;
    if (profile.type.isEmpty())
        profile.type = QStringLiteral("release");

    // Step 4: libraries, the child's first, one per group, artifact and classifier.
    QList<LibraryEntry> all;
    // files runs child first, so the child's libraries come first. Only the first entry per
    // libraryKey is kept, so a child's "g:a:2" replaces a parent's "g:a:1".
    for (const QJsonObject &file : files)
        parseLibrary(file, all, features, &profile.unsafeLibraries);
    QSet<QString> seen;
    for (const LibraryEntry &entry : all) {
        const QString key = libraryKey(entry.name);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        profile.libraries.append(entry);
    }
    chooseNatives(profile.libraries);

    // Step 5: default JVM arguments for versions that bring no class path of their own.
    if (!profile.jvmArgs.contains(QLatin1String("-cp"))
        && !profile.jvmArgs.contains(QLatin1String("-classpath"))) {
        // Only an exact "-cp" or "-classpath" element counts. A chain whose files bring no such
        // element, for example one with only "minecraftArguments", gets these templates, which are
        // filled at launch.
        profile.jvmArgs << QStringLiteral("-Djava.library.path=${natives_directory}")
                        << QStringLiteral("-Dminecraft.launcher.brand=${launcher_name}")
                        << QStringLiteral("-Dminecraft.launcher.version=${launcher_version}")
                        << QStringLiteral("-cp") << QStringLiteral("${classpath}");
    }

    // Step 6: the client jar, the nearest one that exists, else where the root's would be.
    for (const QString &id : visited) {
        // visited runs from the child to the root, so the first jar that exists is the nearest.
        // When none exists, the root's path is used so the profile still names one.
        const QString jar = versionJarPath(gameDir, id);
        if (QFileInfo::exists(jar)) {
            profile.clientJarPath = jar;
            break;
        }
    }
    if (profile.clientJarPath.isEmpty() && !visited.isEmpty())
        profile.clientJarPath = versionJarPath(gameDir, visited.constLast());

    // Step 7.
    if (profile.mainClass.isEmpty() && error)
        *error = Localization::tr("version.error.noMainClass").arg(versionId);
    // Without a main class the error is set but the merged profile is still returned; isUsable is
    // false for it.
    return profile;
}
