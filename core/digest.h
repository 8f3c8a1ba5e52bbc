#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// Hex digests as the catalogues and repositories give them: the one comparison and the one
// reading of a published digest file that every download uses.
namespace Digest {

// The data's digest as lower-case hex.
QString hex(const QByteArray &data, QCryptographicHash::Algorithm algorithm);

// Two hex digests name the same value: letter case is not significant; an empty text never
// matches.
bool sameHex(const QString &actual, const QString &expected);

// Exactly `length` hex digits, in either case.
bool isHex(const QString &text, int length);

// The digest of a ".sha1" / ".sha256" file a repository publishes beside an artifact: its
// first word ("<hex>" or "<hex>  <name>"), lower case; empty when that is not `hexLength` hex
// digits.
QString fromDigestFile(const QByteArray &body, int hexLength);

} // namespace Digest
