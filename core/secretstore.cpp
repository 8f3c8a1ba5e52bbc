/*
 * Each public call goes through run(), which builds one keychain job for the service, starts it
 * and waits in a local event loop until either the job's finished signal or a single-shot timer
 * quits the loop. A time-out, or any error other than a missing entry, clears m_reachable, so
 * every later call fails at once without creating a job.
 */
#include "core/secretstore.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

SecretStore::SecretStore(const QString &service) : m_service(service) {}

SecretStore::Status SecretStore::read(const QString &key, QString *value, QString *error)
{
    return run(Kind::Read, key, QString(), value, error);
}

SecretStore::Status SecretStore::write(const QString &key, const QString &value, QString *error)
{
    return run(Kind::Write, key, value, nullptr, error);
}

SecretStore::Status SecretStore::remove(const QString &key, QString *error)
{
    const Status status = run(Kind::Remove, key, QString(), nullptr, error);
    // Only removal turns NotFound into Ok; read keeps NotFound so its caller can tell an absent
    // entry from a found one.
    return status == Status::NotFound ? Status::Ok : status;
}

SecretStore::Status SecretStore::run(Kind kind, const QString &key, const QString &value,
                                     QString *readValue, QString *error)
{
    if (!m_reachable) {
        if (error)
            *error = QStringLiteral("the secret store is unavailable");
        return Status::Failed;
    }

    QKeychain::Job *job = nullptr;
    switch (kind) {
    case Kind::Read:
        job = new QKeychain::ReadPasswordJob(m_service);
        break;
    case Kind::Write: {
        auto *writeJob = new QKeychain::WritePasswordJob(m_service);
        writeJob->setTextData(value);
        job = writeJob;
        break;
    }
    case Kind::Remove:
        job = new QKeychain::DeletePasswordJob(m_service);
        break;
    }
    job->setKey(key);
    // The store must not fall back to unencrypted storage: a store that cannot keep the secret
    // fails instead.
    job->setInsecureFallback(false);
    // The job deletes itself once it has finished, also when that happens after our time-out.
    job->setAutoDelete(true);

    bool finished = false;
    QKeychain::Error jobError = QKeychain::NoError;
    QString jobErrorText;
    QString found;
    QEventLoop loop;
    // The loop is the context: a job that answers after the time-out reaches nobody.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *done) {
        finished = true;
        jobError = done->error();
        jobErrorText = done->errorString();
        if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(done))
            found = reader->textData();
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(m_timeoutMs);
    job->start();
    // A job that finishes inside start() has already run the handler, whose quit() came before
    // exec() and would be lost; the loop would then wait out the whole time-out.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        m_reachable = false;
        if (error)
            *error = QStringLiteral("the secret store did not answer within %1 ms").arg(m_timeoutMs);
        qWarning("Secret store did not answer within %d ms; passwords and tokens stay in the data files",
                 m_timeoutMs);
        return Status::Failed;
    }
    // The found text is copied out only on success, so a failed read leaves the caller's value
    // untouched; write and remove pass no value pointer.
    if (jobError == QKeychain::NoError) {
        if (readValue)
            *readValue = found;
        return Status::Ok;
    }
    // A missing entry is a real answer from the store, so reachability is kept.
    if (jobError == QKeychain::EntryNotFound)
        return Status::NotFound;

    // Any other error marks the store unreachable for the rest of the run; the log carries only
    // the error text, never a secret value.
    m_reachable = false;
    if (error)
        *error = jobErrorText;
    qWarning("Secret store unavailable (%s); passwords and tokens stay in the data files",
             qUtf8Printable(jobErrorText));
    return Status::Failed;
}
