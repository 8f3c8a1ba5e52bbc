#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// Hex digests as the catalogues and repositories give them: the one comparison and the one
// reading of a published digest file that every download uses.
namespace Digest {

// The data's digest as lower-case hex.
QString hex(const QByteArray &data, QCryptographicHash::Algorithm algorithm);

// Two hex digests name the same value; an empty expected text never matches. Letter case is
// not significant unless a format fixes it (the authlib-injector metadata gives lower case
// and is held to it).
bool sameHex(const QString &actual, const QString &expected,
             Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive);

// Exactly `length` hex digits, in either case.
bool isHex(const QString &text, int length);

// The digest of a ".sha1" / ".sha256" file a repository publishes beside an artifact: its
// first word ("<hex>" or "<hex>  <name>"), lower case; empty when that is not `hexLength` hex
// digits.
QString fromDigestFile(const QByteArray &body, int hexLength);

} // namespace Digest
