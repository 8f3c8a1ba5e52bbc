/*
 * Makes, once per process and under one mutex, a CA, a server certificate it signs and an
 * unrelated self-signed certificate, by running openssl in a temporary directory and loading the
 * PEM files back. A heap Material holds the directory, the parsed objects and the outcome;
 * material() builds it on first use and every public function goes through it, so whichever is
 * called first pays for generation. Once release() has freed it at teardown it is never rebuilt,
 * and the getters yield null objects.
 */
#include "testcerts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace {

// Owns the temporary directory, so the PEM files stay on disk as long as this object lives; ok and
// error record how make() ended.
struct Material
{
    QTemporaryDir dir;
    bool ok = false;
    QString error;
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QSslCertificate untrusted;
    QSslKey untrustedKey;
};

QMutex g_mutex;
Material *g_material = nullptr;
// Set once release() has run; stops material() from generating everything again during teardown.
bool g_released = false;
// Guards trustTestCa against appending to the default configuration more than once.
bool g_trusted = false;

// Runs openssl in workDir, waiting up to 10 s for it to start and 60 s for it to finish; on any
// failure it fills *error, which must not be null, and returns false.
bool runOpenssl(const QString &workDir, const QStringList &args, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    // Empty input, so a command that would prompt reads end of file instead of waiting until the
    // timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("could not start openssl: %1").arg(process.errorString());
        return false;
    }
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(1000);
        *error = QStringLiteral("openssl %1 did not finish").arg(args.join(QLatin1Char(' ')));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed (exit %2): %3")
                     .arg(args.join(QLatin1Char(' ')))
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool readFile(const QString &path, QByteArray *data, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *data = file.readAll();
    return true;
}

bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Loads <name>.crt and, when key is given, <name>.key from dir; parsing as EC fits because every
// key here comes from the ec -newkey options in make().
bool loadPair(const QString &dir, const QString &name, QSslCertificate *cert, QSslKey *key,
              QString *error)
{
    QByteArray pem;
    if (!readFile(dir + QLatin1Char('/') + name + QStringLiteral(".crt"), &pem, error))
        return false;
    *cert = QSslCertificate(pem, QSsl::Pem);
    if (cert->isNull()) {
        *error = QStringLiteral("cannot parse %1.crt").arg(name);
        return false;
    }
    // A null key pointer asks for the certificate alone, as for the CA, whose key is needed only
    // on disk for signing.
    if (!key)
        return true;
    if (!readFile(dir + QLatin1Char('/') + name + QStringLiteral(".key"), &pem, error))
        return false;
    *key = QSslKey(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (key->isNull()) {
        *error = QStringLiteral("cannot parse %1.key").arg(name);
        return false;
    }
    return true;
}

// Each openssl step reads files the one before wrote in the same directory, so the order CA,
// server request, signing, then untrusted is required; the first failure stops the chain.
bool make(Material *m, QString *error)
{
    if (!m->dir.isValid()) {
        *error = QStringLiteral("cannot create a temporary directory: %1").arg(m->dir.errorString());
        return false;
    }
    const QString dir = m->dir.path();
    // EC P-256 keys: fast to generate, supported by every TLS stack in use.
    const QStringList newKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                                QStringLiteral("-nodes")};
    // Shared by the server extensions file and the untrusted certificate, so both name the same
    // host and address.
    const QString san = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1");

    // 1. The CA.
    if (!runOpenssl(dir,
                    QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                      QStringLiteral("-out"), QStringLiteral("ca.crt"),
                                      QStringLiteral("-days"), QStringLiteral("30"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=Quillmarsh Test CA"),
                                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    error))
        return false;

    // 2. The server certificate, signed by the CA.
    if (!runOpenssl(dir,
                    QStringList{QStringLiteral("req"), QStringLiteral("-new")} + newKey
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                      QStringLiteral("-out"), QStringLiteral("server.csr"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                    error))
        return false;
    // The request carries no extensions; x509 -req gives the signed certificate its names and
    // usages only from this file via -extfile.
    const QByteArray extensions = san.toUtf8() + "\n"
                                  "basicConstraints=critical,CA:FALSE\n"
                                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                  "extendedKeyUsage=serverAuth\n";
    if (!writeFile(dir + QStringLiteral("/server.ext"), extensions, error))
        return false;
    // -CAcreateserial writes ca.srl beside ca.crt, so signing needs no serial file prepared in
    // advance.
    if (!runOpenssl(dir,
                    {QStringLiteral("x509"), QStringLiteral("-req"),
                     QStringLiteral("-in"), QStringLiteral("server.csr"),
                     QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                     QStringLiteral("-CAcreateserial"),
                     QStringLiteral("-days"), QStringLiteral("30"),
                     QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                     QStringLiteral("-out"), QStringLiteral("server.crt")},
                    error))
        return false;

    // 3. The untrusted one: self-signed, same names, so only its issuer is wrong.
    if (!runOpenssl(dir,
                    QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("untrusted.key"),
                                      QStringLiteral("-out"), QStringLiteral("untrusted.crt"),
                                      QStringLiteral("-days"), QStringLiteral("30"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                                      QStringLiteral("-addext"), san,
                                      QStringLiteral("-addext"), QStringLiteral("extendedKeyUsage=serverAuth")},
                    error))
        return false;

    // Stops at the first file that cannot be read or parsed, leaving its reason in *error.
    return loadPair(dir, QStringLiteral("ca"), &m->ca, nullptr, error)
           && loadPair(dir, QStringLiteral("server"), &m->server, &m->serverKey, error)
           && loadPair(dir, QStringLiteral("untrusted"), &m->untrusted, &m->untrustedKey, error);
}

// Certificates and keys must go while the TLS backend is still loaded, i.e. before the
// application object is gone, not in a static destructor.
void release()
{
    QMutexLocker lock(&g_mutex);
    delete g_material;
    g_material = nullptr;
    g_released = true;
}

Material *material()
{
    QMutexLocker lock(&g_mutex);
    // The mutex makes concurrent first calls generate only once; a failed attempt is kept as well,
    // so it is not retried.
    if (!g_material && !g_released) {
        g_material = new Material;
        g_material->ok = make(g_material, &g_material->error);
        // Teardown cleanup is registered only when an application object exists to run post
        // routines.
        if (QCoreApplication::instance())
            qAddPostRoutine(release);
    }
    return g_material;
}

} // namespace

namespace TestCerts {

bool ensure(QString *error)
{
    const Material *m = material();
    if (m && m->ok)
        return true;
    // A null material means release() already ran, for instance when this is called after the
    // application object was destroyed.
    if (error)
        *error = m ? m->error : QStringLiteral("test certificates already released");
    return false;
}

// Each getter goes through material(), generating on first use, and returns a default-constructed,
// null object unless generation succeeded.
#define QM_GETTER(type, name, member) \
    type name() \
    { \
        const Material *m = material(); \
        return m && m->ok ? m->member : type(); \
    }
QM_GETTER(QSslCertificate, caCertificate, ca)
QM_GETTER(QSslCertificate, serverCertificate, server)
QM_GETTER(QSslKey, serverKey, serverKey)
QM_GETTER(QSslCertificate, untrustedCertificate, untrusted)
QM_GETTER(QSslKey, untrustedKey, untrustedKey)
#undef QM_GETTER

QString directory()
{
    const Material *m = material();
    return m && m->ok ? m->dir.path() : QString();
}

QString caCertificatePath()
{
    const QString dir = directory();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/ca.crt");
}

// Generation happens in ensure() before the lock is taken here, since material() locks the same
// non-recursive mutex.
bool trustTestCa(QString *error)
{
    if (!ensure(error))
        return false;
    QMutexLocker lock(&g_mutex);
    if (g_trusted)
        return true;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    // contains() keeps the CA list free of a duplicate when the default already trusts the test
    // CA.
    if (!cas.contains(g_material->ca))
        cas.append(g_material->ca);
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
    g_trusted = true;
    return true;
}

} // namespace TestCerts
