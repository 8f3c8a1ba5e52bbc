/*
 * Turns data into lower-case hex digests, compares digests and checks hex shape; fromDigestFile
 * builds on isHex to accept or reject the word it pulls from a published digest file.
 */
#include "core/digest.h"

#include <QList>

namespace Digest {

QString hex(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

bool sameHex(const QString &actual, const QString &expected, Qt::CaseSensitivity sensitivity)
{
    return !expected.isEmpty() && actual.compare(expected, sensitivity) == 0;
}

bool isHex(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QString fromDigestFile(const QByteArray &body, int hexLength)
{
    // Takes the first space-separated word, then its part before any tab, so "ABC1  name" and
    // "abc1\tname" both yield the hex alone; an empty body yields an empty word, which fails isHex
    // for any positive length.
    const QByteArray word = body.trimmed().split(' ').value(0).split('\t').value(0).trimmed();
    const QString text = QString::fromLatin1(word).toLower();
    return isHex(text, hexLength) ? text : QString();
}

} // namespace Digest
