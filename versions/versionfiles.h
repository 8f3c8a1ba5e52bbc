#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// One library of a resolved version: a class-path jar or a natives jar.
struct LibraryEntry {
    QString name;                // Maven coordinate "group:artifact:version[:classifier][@ext]"
    QString path;                // jar path below "<gameDir>/libraries", '/' separators
    QString url;                 // download URL; may be empty
    QString sha1;                // as the version file gives it; may be empty
    qint64 size = 0;             // bytes as the version file gives it; 0 when absent
    bool natives = false;        // extracted before launch, kept off the class path
    bool fromRepository = false; // the URL was formed from a Maven repository base ("url")
    QStringList extractExclude;  // entry-path prefixes that extraction skips
};

// One installed game version with its "inheritsFrom" chain merged into one launch description.
struct VersionProfile {
    QString id;                  // the version that was asked for (the child end of the chain)
    QString mainClass;
    QString type;                // "release" when no file of the chain names one
    QString assetIndexId;
    QString assets;
    QString clientJarPath;       // full path of the client jar that goes on the class path
    int javaMajor = 8;
    QStringList jvmArgs;         // templates; placeholders are filled at launch
    QStringList gameArgs;
    QList<LibraryEntry> libraries;
    QString loggingArgument;     // template whose "${path}" is the logging configuration
    QString loggingConfigPath;   // "<gameDir>/assets/log_configs/<file id>"
    QStringList unsafeLibraries; // names left out because their path would leave "libraries"
    bool quickPlayMultiplayer = false;
    bool customResolution = false;

    // Callers test this before using a profile; a failed resolution is never usable.
    bool isUsable() const { return !id.isEmpty() && !mainClass.isEmpty(); }
};

// Feature names that count as enabled in argument and library rules
// (the Play road passes "has_custom_resolution" when a window size is set).
using VersionFeatures = QSet<QString>;

// Reads "<gameDir>/versions/<id>/<id>.json" and its parents and merges them. Reads only local
// files. On failure `error` (when given) receives a translated text and the profile is the
// default one; a chain without a main class returns the filled, unusable profile.
VersionProfile resolveVersionProfile(const QString &gameDir, const QString &versionId,
                                     const VersionFeatures &features = {},
                                     QString *error = nullptr);
VersionProfile resolveVersionProfile(const QString &gameDir, const QString &versionId,
                                     QString *error);
// The same for a version whose own description is given (not yet saved); its parents are read
// from their files.
VersionProfile resolveVersionProfile(const QString &gameDir, const QString &versionId,
                                     const QJsonObject &description,
                                     const VersionFeatures &features, QString *error);

// Appends the allowed entries of one version file's "libraries" array; the names of entries
// left out for an unsafe path go to `unsafe` when given.
void parseLibrary(const QJsonObject &versionObject, QList<LibraryEntry> &libraries,
                  const VersionFeatures &features = {}, QStringList *unsafe = nullptr);
// One entry from a download object ("artifact" or one of "classifiers").
LibraryEntry libraryArtifact(const QString &name, const QJsonObject &download,
                             const QString &defaultPath);
// "group:artifact:version[:classifier][@ext]" -> "group/as/dirs/artifact/version/file.ext";
// empty for fewer than three pieces.
QString mavenArtifactPath(const QString &coordinate);
// The natives classifier this machine prefers ("natives-windows", "natives-linux-arm64", ...).
QString nativesClassifier();
// The architecture name that version rules compare against ("x86" for i386/i686).
QString cpuArchitecture();
bool rulesAllow(const QJsonArray &rules, const VersionFeatures &features = {});
bool ruleMatches(const QJsonObject &rule, const VersionFeatures &features = {});
// Appends the allowed argument strings of an "arguments" "jvm" or "game" array.
void filterArguments(const QJsonArray &entries, QStringList &out,
                     const VersionFeatures &features = {});
