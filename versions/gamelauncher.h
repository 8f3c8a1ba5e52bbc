#pragma once

#include "core/records.h"
#include "versions/versionfiles.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

// "<gameDir>/libraries/" + the library's path.
QString libraryFilePath(const QString &gameDir, const LibraryEntry &library);
// Replaces every "${key}" (case-sensitive) of the table by its value.
QString substitutePlaceholders(const QString &text, const QHash<QString, QString> &table);

// Whether a version is installed in a game directory: its description resolves to a launchable
// one (parents included) and none of the files a launch needs is missing. This is the one rule
// behind every "installed" the user meets (the version picker's mark, a build's installation
// check, Play): a download or a loader installation cut short leaves a description behind
// without its files, and such a version is not installed.
struct VersionInstallCheck {
    VersionProfile profile;  // resolved with the features asked for; not usable when it could not be
    QString error;           // why it could not be resolved, when the resolution said so
    QStringList missing;     // missing files in native form, at most the limit asked for
    bool installed() const { return profile.isUsable() && missing.isEmpty(); }
};
VersionInstallCheck checkVersionInstall(const QString &gameDir, const QString &versionId,
                                        int missingLimit = 1, const VersionFeatures &features = {});
inline bool versionInstalled(const QString &gameDir, const QString &versionId)
{
    return checkVersionInstall(gameDir, versionId).installed();
}

// Starts the game from a resolved version: checks files, extracts natives, picks Java, builds
// the command line and runs the process, reporting its output line by line and its end.
class GameLauncher : public QObject
{
    Q_OBJECT

public:
    explicit GameLauncher(QObject *parent = nullptr);
    ~GameLauncher() override;

    // True once the game process has started; otherwise `error` receives a translated text.
    bool launch(const LaunchRequest &request, const VersionProfile &profile,
                QString *error = nullptr);
    // The same with Java already chosen (chooseJavaInBackground): `java` is run, or the
    // windowless executable beside it, and nothing is searched or probed here.
    bool launchWithJava(const LaunchRequest &request, const VersionProfile &profile,
                        const QString &java, QString *error = nullptr);
    // Kills the running game; the end is reported through gameFinished.
    void stop();
    bool isRunning() const;

    // Missing game files in native form, at most `limit` entries. Reads only request.gameDir.
    static QStringList missingFiles(const LaunchRequest &request, const VersionProfile &profile,
                                    int limit);

    // How long launch() waits for the process to start (15000 ms unless changed).
    void setStartTimeoutMs(int ms) { m_startTimeoutMs = ms; }
    int startTimeoutMs() const { return m_startTimeoutMs; }

    // What every shown copy of the command line and of the output carries for the token.
    static QString maskText();

signals:
    void progress(const QString &message);
    void output(const QString &line);
    void gameStarted(const QString &commandLine);
    void gameFinished(int exitCode, bool crashed);

private:
    friend class TestGameLauncher;

    // launch and launchWithJava: `chosenJava` null means pick Java here.
    bool start(const LaunchRequest &request, const VersionProfile &profile,
               const QString *chosenJava, QString *error);
    bool extractNatives(const LaunchRequest &request, const VersionProfile &profile,
                        const QString &nativesDir, QString *error);
    QStringList buildCommandLine(const LaunchRequest &request, const VersionProfile &profile,
                                 const QString &nativesDir) const;
    static bool isNativeLibrary(const QString &fileName);
    // The display copy: the value after "--accessToken" and every other occurrence of the
    // token hidden.
    static QStringList maskedArguments(const QStringList &arguments, const QString &token);
    QString maskLine(const QString &line) const;

    void readOutput();
    void flushPartialLine();
    void handleFinished(int exitCode, QProcess::ExitStatus status);

    QPointer<QProcess> m_process;
    QByteArray m_pending;   // output after the last line feed, waiting for the rest of its line
    QString m_token;        // access token of the running game, hidden in its output
    int m_startTimeoutMs = 15000;
};
