#pragma once

#include <QList>
#include <QString>
#include <optional>

// Package kind of a Java runtime; the numbers are stored, do not reorder.
enum class JavaKind { Java = 0, Jdk = 1, Jre = 2 };

// A Java runtime the launcher installed itself, recorded as "runtime.json" in its folder
// "<data root>/java/<sanitised id>".
struct ManagedJavaRuntime {
    QString id;        // catalogue entry id; the key of the runtime (not sanitised)
    QString kind;      // "java", "jdk" or "jre"
    int major = 0;
    QString version;
    QString javaPath;  // absolute path of the java executable, '/' separators
    qint64 size = 0;
};

// Letters, digits, '-', '.' and '_' stay, every other UTF-16 unit becomes '_';
// leading dots are dropped. May be empty.
QString sanitizeRuntimeId(const QString &id);
// Runtimes folder + "/" + sanitised id; empty when the id is unusable.
QString managedRuntimeDir(const QString &id);
// No value unless the record names exactly this id and its java executable exists.
std::optional<ManagedJavaRuntime> readManagedRuntime(const QString &id);
// Writes "runtime.json" atomically (compact JSON, java path relative to the folder).
bool writeManagedRuntime(const ManagedJavaRuntime &runtime, QString *error = nullptr);
// Valid records, higher major first, then the greater version text first.
QList<ManagedJavaRuntime> listManagedRuntimes();
// Deletes the runtime folder; a missing folder counts as removed.
bool removeManagedRuntime(const QString &id, QString *error = nullptr);
// The java executable in a "bin" folder below `dir` with the shortest path; empty when none.
QString findJavaExeUnder(const QString &dir);

std::optional<JavaKind> parseJavaKind(const QString &text);
QString javaKindName(JavaKind kind);
QString javaKindLabel(JavaKind kind);
