#pragma once

#include <QByteArray>
#include <QString>

// The authlib-injector agent jar that Ely.by games start with. One copy lives in the runtime
// folder, next to the SHA-256 it was verified against when it was downloaded; a copy that is
// empty or does not match that digest counts as missing and is fetched again.
namespace AuthlibInjector {

QString jarPath(const QString &directory);    // <directory>/authlib-injector.jar
QString digestPath(const QString &jarPath);   // <jar>.sha256, the digest of the saved jar

// A non-empty jar whose SHA-256 equals the digest saved beside it.
bool isVerified(const QString &jarPath);

// Writes the jar and then its digest, each through an atomic save file. On failure `error`
// receives a translated message; nothing half-written is left behind.
bool save(const QString &jarPath, const QByteArray &jar, const QString &sha256, QString *error);

// A lower-case hexadecimal SHA-256 of `data`.
QString sha256Hex(const QByteArray &data);

} // namespace AuthlibInjector
