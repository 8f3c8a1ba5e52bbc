/*
 * Prepares and runs a game version as a child Java process. start() first checks that the client
 * jar, libraries and asset index are present, then unpacks native libraries from the natives jars
 * into the version's natives folder. It then picks a Java runtime, builds the command line by
 * filling the profile's ${...} templates from one table, and starts the process. The process's
 * merged output is split into lines, and each line is emitted with the access token masked.
 * m_process, m_pending and m_token belong to the current game and are cleared when it finishes or
 * fails to start.
 */
#include "versions/gamelauncher.h"

#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/ziparchive.h"
#include "java/javadetection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace {

// Native libraries are a few megabytes; an entry claiming more than this is not read.
constexpr qint64 kMaxNativeEntryBytes = 256LL * 1024 * 1024;

// Tokens shorter than this are placeholders such as the offline "0", not secrets, and hiding
// every occurrence of them would garble the output.
constexpr int kMinMaskedTokenLength = 8;

// Used for every path that is shown to the user or passed to the game.
QString nativePath(const QString &path) { return QDir::toNativeSeparators(path); }

} // namespace

QString libraryFilePath(const QString &gameDir, const LibraryEntry &library)
{
    // library.path is relative to the game folder's libraries directory.
    return gameDir + QStringLiteral("/libraries/") + library.path;
}

QString substitutePlaceholders(const QString &text, const QHash<QString, QString> &table)
{
    // One pass over the template: an inserted value is never scanned again, so a player name or
    // folder holding "${...}" stays as typed, whatever order the table is walked in.
    QString out;
    int from = 0;
    for (;;) {
        // For example, "--user ${auth_player_name}" with "Steve" in the table gives "--user
        // Steve". A "${" with no later "}" ends the loop, and the rest is copied unchanged.
        const int start = text.indexOf(QLatin1String("${"), from);
        const int end = start < 0 ? -1 : text.indexOf(QLatin1Char('}'), start + 2);
        if (end < 0)
            break;
        const auto it = table.constFind(text.mid(start + 2, end - start - 2));
        // An unknown key keeps its "${" and scanning resumes right after it. So "${a}${b}", with
        // only b known, gives "${a}" followed by b's value, and the caller can still see the
        // unfilled placeholder.
        if (it == table.constEnd()) {
            out += QStringView(text).mid(from, start + 2 - from);
            from = start + 2;
            continue;
        }
        out += QStringView(text).mid(from, start - from);
        out += *it;
        from = end + 1;
    }
    // Copies the tail after the last replaced placeholder.
    out += QStringView(text).mid(from);
    return out;
}

GameLauncher::GameLauncher(QObject *parent)
    : QObject(parent)
{
}

GameLauncher::~GameLauncher()
{
    // The process is a child and dies with us (Qt kills a game still running); its last
    // signals must not reach a half-destroyed launcher.
    if (m_process)
        m_process->disconnect(this);
}

VersionInstallCheck checkVersionInstall(const QString &gameDir, const QString &versionId, int missingLimit,
                                        const VersionFeatures &features)
{
    VersionInstallCheck check;
    // A failed resolve leaves its reason in check.error and skips the file check.
    check.profile = resolveVersionProfile(gameDir, versionId, features, &check.error);
    if (check.profile.isUsable()) {
        LaunchRequest request;
        request.gameDir = gameDir;
        request.versionId = versionId;
        // At least one missing file is reported even when the limit asked for is 0 or negative.
        check.missing = GameLauncher::missingFiles(request, check.profile, qMax(1, missingLimit));
    }
    return check;
}

// The same replacement text is used in shown command lines and in output lines.
QString GameLauncher::maskText() { return QStringLiteral("<скрыт>"); }

bool GameLauncher::isRunning() const
{
    // m_process is null between games.
    return m_process && m_process->state() != QProcess::NotRunning;
}

void GameLauncher::stop()
{
    // Cleanup follows in handleFinished when the process reports its end.
    if (isRunning())
        m_process->kill();
}

QStringList GameLauncher::missingFiles(const LaunchRequest &request, const VersionProfile &profile,
                                       int limit)
{
    const QString gameDir = request.gameDir;
    // A missing game folder is reported as the only entry.
    if (!QFileInfo(gameDir).isDir())
        return {nativePath(gameDir)};
    QStringList missing;
    // The limit caps only the list; every check still runs.
    auto add = [&missing, limit](const QString &path) {
        if (missing.size() < limit)
            missing.append(nativePath(path));
    };
    if (!QFileInfo::exists(profile.clientJarPath))
        add(profile.clientJarPath);
    for (const LibraryEntry &library : profile.libraries) {
        const QString path = libraryFilePath(gameDir, library);
        if (!QFileInfo::exists(path))
            add(path);
    }
    // Assets are checked only when the profile names an index. The objects folder is checked only
    // once the index exists, and its contents are not checked.
    if (!profile.assetIndexId.isEmpty()) {
        const QString index = gameDir + QStringLiteral("/assets/indexes/") + profile.assetIndexId
                              + QStringLiteral(".json");
        const QString objects = gameDir + QStringLiteral("/assets/objects");
        if (QFileInfo::exists(index)) {
            if (!QFileInfo(objects).isDir())
                add(objects);
        } else {
            add(index);
        }
    }
    return missing;
}

bool GameLauncher::isNativeLibrary(const QString &fileName)
{
    static const QStringList suffixes{QStringLiteral(".dll"), QStringLiteral(".so"),
                                      QStringLiteral(".dylib"), QStringLiteral(".jnilib")};
    // Catches versioned shared objects: "libfoo.so.1.2" matches, "libfoo.so.x" does not.
    static const QRegularExpression versioned(QStringLiteral("\\.so(\\.\\d+)+$"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (const QString &suffix : suffixes) {
        if (fileName.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return versioned.match(fileName).hasMatch();
}

bool GameLauncher::extractNatives(const LaunchRequest &request, const VersionProfile &profile,
                                  const QString &nativesDir, QString *error)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(nativesDir)) {
        if (error)
            *error = Localization::tr("launch.error.createFolderFailed").arg(nativePath(nativesDir));
        return false;
    }
    for (const LibraryEntry &library : profile.libraries) {
        // Only libraries flagged as natives are opened.
        if (!library.natives)
            continue;
        const QString jar = libraryFilePath(request.gameDir, library);
        auto readFailed = [&] {
            if (error)
                *error = Localization::tr("launch.error.nativeReadFailed").arg(nativePath(jar));
            return false;
        };
        Zip::Reader reader;
        if (!reader.open(jar))
            return readFailed();

        Zip::Entry entry;
        while (reader.next(&entry)) {
            if (entry.kind != Zip::Entry::File)
                continue;
            const QString &path = entry.path;
            // Skips manifest and signature entries of the jar.
            if (path.startsWith(QLatin1String("META-INF/")))
                continue;
            bool excluded = false;
            for (const QString &prefix : library.extractExclude) {
                if (path.startsWith(prefix)) {
                    excluded = true;
                    break;
                }
            }
            // Entries are flattened into the natives folder by file name; a name that is
            // absolute, climbs up or carries a drive letter is not a library of this jar.
            if (excluded || !isSafeRelativePath(path))
                continue;
            // "linux/x64/liblwjgl.so" becomes "liblwjgl.so"; entries that are not native libraries
            // are skipped.
            const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            if (!isNativeLibrary(fileName))
                continue;

            const QString target = nativesDir + QLatin1Char('/') + fileName;
            auto extractFailed = [&] {
                if (error)
                    *error = Localization::tr("launch.error.extractFailed")
                                 .arg(fileName, nativePath(nativesDir));
                return false;
            };
            // A declared size above 256 MiB fails the whole extraction.
            if (entry.size > kMaxNativeEntryBytes)
                return extractFailed();
            const QFileInfo existing(target);
            // A file of the declared size is kept as it is. An entry of unknown size (negative) is
            // always extracted again; contents are never compared.
            if (existing.exists() && entry.size >= 0 && existing.size() == entry.size)
                continue;
            qint64 written = 0;
            // The running count covers entries whose declared size is missing or too small: once
            // more than the limit has been written, the callback returns false and the entry
            // fails.
            const bool extracted = reader.extractTo(target, [&written](qint64 bytes) {
                written += bytes;
                return written <= kMaxNativeEntryBytes;
            });
            if (!extracted)
                return extractFailed();
        }
        // The loop also ends on a read error, so only an archive read to its end counts as done.
        if (!reader.atEnd())
            return readFailed();
    }
    return true;
}

QStringList GameLauncher::buildCommandLine(const LaunchRequest &request,
                                           const VersionProfile &profile,
                                           const QString &nativesDir) const
{
    const QString gameDir = request.gameDir;
    const QString separator = Platform::classPathSeparator();

    QStringList classPath;
    // Natives jars stay off the class path, and the client jar goes last.
    for (const LibraryEntry &library : profile.libraries) {
        if (!library.natives)
            classPath.append(nativePath(libraryFilePath(gameDir, library)));
    }
    classPath.append(nativePath(profile.clientJarPath));

    const QString assetsRoot = gameDir + QStringLiteral("/assets");
    // Legacy asset layouts read from assets/virtual/legacy instead of the assets root.
    const bool legacyAssets =
        profile.assets == QLatin1String("legacy") || profile.assets == QLatin1String("pre-1.6");
    QHash<QString, QString> table;
    table.insert(QStringLiteral("auth_player_name"), request.playerName);
    table.insert(QStringLiteral("auth_uuid"), request.uuid);
    table.insert(QStringLiteral("auth_access_token"), request.accessToken);
    table.insert(QStringLiteral("auth_session"),
                 QStringLiteral("token:%1:%2").arg(request.accessToken, request.uuid));
    // An empty xuid or client id is filled with "0".
    table.insert(QStringLiteral("auth_xuid"), request.xuid.isEmpty() ? QStringLiteral("0") : request.xuid);
    table.insert(QStringLiteral("clientid"),
                 request.clientId.isEmpty() ? QStringLiteral("0") : request.clientId);
    table.insert(QStringLiteral("user_type"), request.userType);
    table.insert(QStringLiteral("user_properties"), QStringLiteral("{}"));
    table.insert(QStringLiteral("version_name"), profile.id);
    table.insert(QStringLiteral("version_type"), profile.type);
    table.insert(QStringLiteral("game_directory"), nativePath(gameDir));
    table.insert(QStringLiteral("assets_root"), nativePath(assetsRoot));
    table.insert(QStringLiteral("assets_index_name"), profile.assetIndexId);
    table.insert(QStringLiteral("game_assets"),
                 nativePath(legacyAssets ? assetsRoot + QStringLiteral("/virtual/legacy") : assetsRoot));
    table.insert(QStringLiteral("natives_directory"), nativePath(nativesDir));
    table.insert(QStringLiteral("library_directory"), nativePath(gameDir + QStringLiteral("/libraries")));
    table.insert(QStringLiteral("classpath"), classPath.join(separator));
    table.insert(QStringLiteral("classpath_separator"), separator);
    table.insert(QStringLiteral("primary_jar"), nativePath(profile.clientJarPath));
    table.insert(QStringLiteral("launcher_name"), request.launcherName);
    table.insert(QStringLiteral("launcher_version"), request.launcherVersion);
    table.insert(QStringLiteral("resolution_width"), QString::number(request.windowWidth));
    table.insert(QStringLiteral("resolution_height"), QString::number(request.windowHeight));

    const QString placeholderStart = QStringLiteral("${");
    const QString clientJarName = QFileInfo(profile.clientJarPath).fileName();
    const QString ignoreList = QStringLiteral("-DignoreList=");

    QStringList args;
    // The injector agent comes first, ahead of the memory flags and every other JVM argument.
    if (!request.injectorPath.isEmpty()) {
        args << QStringLiteral("-javaagent:%1=%2").arg(nativePath(request.injectorPath), request.injectorServer)
             << QStringLiteral("-Dauthlibinjector.side=client");
    }
    // Memory flags are added only for positive values.
    if (request.minMemoryMb > 0)
        args << QStringLiteral("-Xms%1M").arg(request.minMemoryMb);
    if (request.maxMemoryMb > 0)
        args << QStringLiteral("-Xmx%1M").arg(request.maxMemoryMb);
    // The user's own JVM arguments come before the profile's.
    args << request.jvmArgs;

    for (const QString &templ : profile.jvmArgs) {
        QString arg = substitutePlaceholders(templ, table);
        // A template still holding "${" after substitution names something the table lacks, and it
        // is left out entirely.
        if (arg.contains(placeholderStart))
            continue;
        // The client jar is appended to -DignoreList unless one item is a prefix of its name. For
        // "-DignoreList=bootstraplauncher" and "client.jar" the argument becomes
        // "-DignoreList=bootstraplauncher,client.jar".
        if (!clientJarName.isEmpty() && arg.startsWith(ignoreList)) {
            const QStringList items = arg.mid(ignoreList.size()).split(QLatin1Char(','), Qt::SkipEmptyParts);
            bool covered = false;
            for (const QString &item : items) {
                if (clientJarName.startsWith(item)) {
                    covered = true;
                    break;
                }
            }
            if (!covered)
                arg += QLatin1Char(',') + clientJarName;
        }
        args << arg;
    }

    // The logging argument is added only when its config file exists. Its ${path} is filled from a
    // table of its own.
    if (!profile.loggingArgument.isEmpty() && QFileInfo::exists(profile.loggingConfigPath)) {
        QHash<QString, QString> logging;
        logging.insert(QStringLiteral("path"), nativePath(profile.loggingConfigPath));
        args << substitutePlaceholders(profile.loggingArgument, logging);
    }

    // The main class divides JVM arguments from game arguments.
    args << profile.mainClass;

    for (const QString &templ : profile.gameArgs) {
        const QString arg = substitutePlaceholders(templ, table);
        if (!arg.contains(placeholderStart))
            args << arg;
    }

    // Size flags are added only when both sizes are set, the profile has no resolution feature of
    // its own, and the templates did not already produce --width.
    if (request.windowWidth >= 1 && request.windowHeight >= 1 && !profile.customResolution
        && !args.contains(QLatin1String("--width"))) {
        args << QStringLiteral("--width") << QString::number(request.windowWidth)
             << QStringLiteral("--height") << QString::number(request.windowHeight);
    }
    if (request.fullscreen && !args.contains(QLatin1String("--fullscreen")))
        args << QStringLiteral("--fullscreen");

    if (!request.serverUrl.isEmpty()) {
        // Quick play receives the address exactly as given.
        if (profile.quickPlayMultiplayer) {
            args << QStringLiteral("--quickPlayMultiplayer") << request.serverUrl;
        } else {
            QString host = request.serverUrl;
            QString port = QStringLiteral("25565");
            // Split at the last colon: "example.org:25570" gives host "example.org" and port
            // 25570. No colon gives port 25565. A leading colon (":25570") is taken whole as the
            // host, with the default port.
            const int colon = request.serverUrl.lastIndexOf(QLatin1Char(':'));
            if (colon >= 1) {
                host = request.serverUrl.left(colon);
                // "host:" names no port: the host alone, with the default port.
                const QString given = request.serverUrl.mid(colon + 1);
                if (!given.isEmpty())
                    port = given;
            }
            args << QStringLiteral("--server") << host << QStringLiteral("--port") << port;
        }
    }
    return args;
}

QStringList GameLauncher::maskedArguments(const QStringList &arguments, const QString &token)
{
    QStringList shown = arguments;
    // The value after --accessToken is masked whatever its length.
    const int flag = shown.indexOf(QLatin1String("--accessToken"));
    if (flag >= 0 && flag + 1 < shown.size())
        shown[flag + 1] = maskText();
    // The token also travels inside other arguments (the legacy "token:<token>:<uuid>" session
    // among them); none of them may show it.
    if (token.size() >= kMinMaskedTokenLength) {
        for (QString &arg : shown)
            arg.replace(token, maskText());
    }
    return shown;
}

QString GameLauncher::maskLine(const QString &line) const
{
    // Short tokens are left unmasked here as in maskedArguments, so both views agree.
    if (m_token.size() < kMinMaskedTokenLength)
        return line;
    QString shown = line;
    return shown.replace(m_token, maskText());
}

bool GameLauncher::launch(const LaunchRequest &request, const VersionProfile &profile,
                          QString *error)
{
    // Without a chosen Java, start() looks one up for the profile's major version.
    return start(request, profile, nullptr, error);
}

bool GameLauncher::launchWithJava(const LaunchRequest &request, const VersionProfile &profile,
                                  const QString &java, QString *error)
{
    return start(request, profile, &java, error);
}

bool GameLauncher::start(const LaunchRequest &request, const VersionProfile &profile,
                         const QString *chosenJava, QString *error)
{
    // Writes the reason only when a place for it was given; always returns false.
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (isRunning())
        return fail(Localization::tr("common.error.gameRunning"));

    emit progress(Localization::tr("launch.progress.checkingFiles"));
    // At most 12 files are listed, and the count in the message is of the listed files.
    const QStringList missing = missingFiles(request, profile, 12);
    if (!missing.isEmpty())
        return fail(Localization::tr("launch.error.filesMissing")
                        .arg(QString::number(missing.size()), missing.join(QLatin1Char('\n'))));

    emit progress(Localization::tr("launch.progress.extractingNatives"));
    // Each version extracts into its own natives folder.
    const QString nativesDir =
        request.gameDir + QStringLiteral("/versions/") + profile.id + QStringLiteral("/natives");
    QString stepError;
    if (!extractNatives(request, profile, nativesDir, &stepError))
        return fail(stepError);

    QString java;
    if (chosenJava) {
        java = *chosenJava;
    } else {
        emit progress(Localization::tr("launch.progress.lookingForJava").arg(profile.javaMajor));
        java = resolveJavaForLaunch(request.gameDir, profile.javaMajor, request.javaPath, &stepError);
    }
    // Fails with the lookup's reason when no Java was found.
    if (java.isEmpty())
        return fail(stepError);

    const QStringList arguments = buildCommandLine(request, profile, nativesDir);
    const QString program = javawPath(java);

    // A game that ended before is released here at the latest.
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    auto *process = new QProcess(this);
    m_process = process;
    // Leftover partial output and the previous token are dropped before the new game.
    m_pending.clear();
    m_token = request.accessToken;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(request.gameDir);
    // Error output is merged into standard output, so readOutput sees both in order.
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, &GameLauncher::readOutput);
    connect(process, &QProcess::finished, this, &GameLauncher::handleFinished);

    // Masked before starting, while the token is at hand.
    const QStringList shown = maskedArguments(arguments, request.accessToken);
    process->start(QIODevice::ReadWrite);
    // On a failed start the process is cut off first, so its finished signal never reaches
    // handleFinished; it is killed if still starting, and the token is cleared.
    if (!process->waitForStarted(m_startTimeoutMs)) {
        const QString reason = process->errorString();
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning)
            process->kill();
        process->deleteLater();
        m_process = nullptr;
        m_token.clear();
        return fail(Localization::tr("launch.error.startFailed").arg(nativePath(program), reason));
    }
    // Listeners receive the program and the masked arguments, never the token.
    emit gameStarted(nativePath(program) + QLatin1Char(' ') + shown.join(QLatin1Char(' ')));
    return true;
}

void GameLauncher::readOutput()
{
    if (!m_process)
        return;
    m_pending += m_process->readAllStandardOutput();
    // Only complete lines go out; the rest waits for the next read or the end of the game.
    const int lastFeed = m_pending.lastIndexOf('\n');
    if (lastFeed < 0)
        return;
    // For pending "a\nb\nc", "a" and "b" are emitted and "c" waits in m_pending.
    const QByteArray complete = m_pending.left(lastFeed);
    m_pending.remove(0, lastFeed + 1);
    const QList<QByteArray> pieces = complete.split('\n');
    for (const QByteArray &piece : pieces) {
        // Blank lines are dropped; trimming also removes the '\r' of CRLF output.
        if (piece.isEmpty())
            continue;
        emit output(maskLine(QString::fromLocal8Bit(piece).trimmed()));
    }
}

void GameLauncher::flushPartialLine()
{
    // Emits trailing output that never ended with a newline.
    const QByteArray rest = m_pending;
    m_pending.clear();
    if (!rest.isEmpty())
        emit output(maskLine(QString::fromLocal8Bit(rest).trimmed()));
}

void GameLauncher::handleFinished(int exitCode, QProcess::ExitStatus status)
{
    QProcess *process = m_process;
    // Ignores the end of any process other than the current one.
    if (!process || sender() != process)
        return;
    // Remaining output is drained before the partial line, so lines keep their order.
    readOutput();
    flushPartialLine();
    // Cleared before the signal, so isRunning() is already false for its listeners.
    m_process = nullptr;
    m_token.clear();
    process->disconnect(this);
    process->deleteLater();
    // The second argument is true only for a crash exit, whatever the exit code.
    emit gameFinished(exitCode, status == QProcess::CrashExit);
}
