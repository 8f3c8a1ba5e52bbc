/*
 * Keeps one verified authlib-injector jar in a folder and, for AuthService, fetches a new one when
 * the saved copy does not verify. ensureAuthlibInjector checks the saved copy; otherwise it reads
 * the artifact metadata, requires an HTTPS link with a SHA-256, and hands over to
 * downloadInjector. That step checks the downloaded body against the digest before save writes the
 * jar and then its digest. Each branch shown ends in one call of the callback, with either the jar
 * path or a translated error.
 */
#include "auth/authlibinjector.h"
#include "core/savefile.h"
#include "auth/authservice.h"

#include "core/digest.h"
#include "core/localization.h"
#include "core/network.h"
#include "core/transfer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace AuthlibInjector {

QString jarPath(const QString &directory)
{
    return directory + QStringLiteral("/authlib-injector.jar");
}

// For example "runtime/authlib-injector.jar" gets its digest in
// "runtime/authlib-injector.jar.sha256".
QString digestPath(const QString &jarPath) { return jarPath + QStringLiteral(".sha256"); }

QString sha256Hex(const QByteArray &data)
{
    return Digest::hex(data, QCryptographicHash::Sha256);
}

bool isVerified(const QString &jarPath)
{
    QFile digestFile(digestPath(jarPath));
    if (!digestFile.open(QIODevice::ReadOnly))
        return false;
    // At most 256 bytes are read and the newline written by save is trimmed; anything other than
    // 64 characters, the length of a hex SHA-256, counts as unverified.
    const QString expected = QString::fromLatin1(digestFile.read(256)).trimmed();
    if (expected.size() != 64)
        return false;

    QFile jar(jarPath);
    // An empty or unreadable jar is never verified, whatever the digest file says.
    if (jar.size() <= 0 || !jar.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The jar is hashed from the file as it is read rather than loaded whole first; a read failure
    // counts as unverified.
    if (!hash.addData(&jar))
        return false;
    return Digest::sameHex(QString::fromLatin1(hash.result().toHex()), expected, Qt::CaseSensitive);
}

namespace {

bool saveFile(const QString &path, const QByteArray &data, QString *error)
{
    if (writeFileAtomically(path, data))
        return true;
    if (error)
        *error = Localization::tr("common.error.saveFailed").arg(QDir::toNativeSeparators(path));
    return false;
}

} // namespace

bool save(const QString &jarPath, const QByteArray &jar, const QString &sha256, QString *error)
{
    // The jar is written first; if that fails, && stops and the digest file is not touched. The
    // digest is stored with a trailing newline, which isVerified trims.
    return saveFile(jarPath, jar, error)
           && saveFile(digestPath(jarPath), sha256.toLatin1() + '\n', error);
}

} // namespace AuthlibInjector

void AuthService::ensureAuthlibInjector(const QString &directory, InjectorCallback callback)
{
    // A failure to create the folder shows up as a failed save below.
    QDir().mkpath(directory);
    const QString jarPath = AuthlibInjector::jarPath(directory);
    // A verified copy answers at once, before this call returns, with no network request.
    if (AuthlibInjector::isVerified(jarPath)) {
        callback(jarPath, QString());
        return;
    }

    emit progress(Localization::tr("auth.ely.progress.downloadingInjector"));
    // The base's trailing slash is dropped before the path is added, so ".../api/" and ".../api"
    // both give ".../api/artifact/latest.json".
    const QUrl metadataUrl(m_endpoints.authlibInjector.toString(QUrl::StripTrailingSlash)
                           + QStringLiteral("/artifact/latest.json"));
    fetch(metadataUrl, [this, jarPath, callback = std::move(callback)](const TransferOutcome &outcome) {
        if (outcome.result != TransferOutcome::Done) {
            qCWarning(lcAuth) << "authlib-injector metadata request failed:" << outcome.reason;
            callback(QString(), Localization::tr("auth.ely.error.injectorInfoFailed").arg(outcome.reason));
            return;
        }
        // A body that is not a JSON object gives an empty object, which ends as the missing-URL
        // error below.
        const QJsonObject metadata = QJsonDocument::fromJson(outcome.body).object();
        const QString downloadUrl = metadata.value(QLatin1String("download_url")).toString();
        const QString sha256 = metadata.value(QLatin1String("checksums"))
                                   .toObject()
                                   .value(QLatin1String("sha256"))
                                   .toString();
        if (downloadUrl.isEmpty()) {
            callback(QString(), Localization::tr("auth.ely.error.injectorNoUrl"));
            return;
        }
        // The agent runs inside the game with its sign-in: take it only over HTTPS and only
        // with a digest to check it against.
        const QUrl url(downloadUrl);
        if (!Net::isHttps(url) || sha256.isEmpty()) {
            qCWarning(lcAuth) << "authlib-injector metadata offers no HTTPS link with a SHA-256";
            callback(QString(), Localization::tr("auth.ely.error.injectorUnverified"));
            return;
        }
        downloadInjector(url, sha256, jarPath, callback);
    });
}

void AuthService::downloadInjector(const QUrl &url, const QString &sha256, const QString &jarPath,
                                   InjectorCallback callback)
{
    fetch(url, [sha256, jarPath, callback = std::move(callback)](const TransferOutcome &outcome) {
        if (outcome.result != TransferOutcome::Done) {
            qCWarning(lcAuth) << "authlib-injector download failed:" << outcome.reason;
            callback(QString(),
                     Localization::tr("auth.ely.error.injectorDownloadFailed").arg(outcome.reason));
            return;
        }
        // The metadata gives the digest in lower case, and only that form is accepted.
        const QByteArray &jar = outcome.body;
        // On a mismatch nothing is written, so a previously saved jar and digest stay as they
        // were.
        if (!Digest::sameHex(AuthlibInjector::sha256Hex(jar), sha256, Qt::CaseSensitive)) {
            qCWarning(lcAuth) << "authlib-injector download does not match its SHA-256";
            callback(QString(), Localization::tr("auth.ely.error.injectorChecksum"));
            return;
        }
        QString error;
        // The digest stored is the one from the metadata, which has just been shown equal to the
        // jar's own.
        if (!AuthlibInjector::save(jarPath, jar, sha256, &error)) {
            callback(QString(), error);
            return;
        }
        callback(jarPath, QString());
    });
}

// One small body in memory, one try.
void AuthService::fetch(const QUrl &url, std::function<void(const TransferOutcome &)> done)
{
    TransferJob job;
    job.url = url;
    job.attempts = 1;
    m_transfers->start(job, std::move(done));
}
