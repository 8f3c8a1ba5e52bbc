// Test TLS material, made once per test process with the system `openssl`.
//
// - A CA (basicConstraints CA:TRUE) and a server certificate signed by it for
//   DNS:localhost and IP:127.0.0.1 (serverAuth). HttpsServer uses it by default.
// - An independent self-signed "untrusted" certificate for the same names, never added
//   to any trust store: a client must refuse it.
//
// Everything lives in a temporary directory kept for the life of the process.
// The getters return null objects when making the material failed; call ensure() first
// to learn why.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace TestCerts {

// Makes all certificates and keys (first call only). Returns false and sets *error
// (openssl's output included) when openssl is missing or fails; later calls give the
// same answer.
bool ensure(QString *error = nullptr);

QSslCertificate caCertificate();
QSslCertificate serverCertificate();
QSslKey serverKey();
QSslCertificate untrustedCertificate();
QSslKey untrustedKey();

// PEM files on disk, e.g. for a child process that needs to trust the test CA.
QString caCertificatePath();
QString directory();

// Adds the test CA to QSslConfiguration::defaultConfiguration() so that every
// QNetworkAccessManager request made afterwards trusts HttpsServer. Idempotent.
// The process then trusts the existing default CA list plus the test CA; system roots are
// not loaded on demand any more, which is what a test that never leaves the machine wants.
// Requests whose QSslConfiguration was copied before this call do not see the CA.
bool trustTestCa(QString *error = nullptr);

} // namespace TestCerts
