#pragma once

#include <QString>

// The operating system's secret store (Credential Manager on Windows, the Secret Service on
// Linux) behind a small synchronous interface. Each call runs a local event loop until the
// store answers or the time-out passes. Once the store has failed or timed out it is treated
// as unreachable for the rest of the run, so a missing or locked store costs at most one wait.
// Nothing here ever logs a secret value.
class SecretStore
{
public:
    enum class Status {
        Ok,       // done; for `read` the value was found
        NotFound, // the store answered that it holds no such entry
        Failed,   // the store failed, refused or did not answer in time
    };

    explicit SecretStore(const QString &service = QStringLiteral("Quillmarsh"));

    QString service() const { return m_service; }

    Status read(const QString &key, QString *value, QString *error = nullptr);
    Status write(const QString &key, const QString &value, QString *error = nullptr);
    // Removing an entry that does not exist counts as done.
    Status remove(const QString &key, QString *error = nullptr);

    // False once a call has failed or timed out in this run; calls then fail at once.
    bool reachable() const { return m_reachable; }

    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    enum class Kind { Read, Write, Remove };
    Status run(Kind kind, const QString &key, const QString &value, QString *readValue, QString *error);

    QString m_service;
    int m_timeoutMs = 5000;
    bool m_reachable = true;
};
