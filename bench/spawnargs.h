#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// An argument vector for posix_spawn that owns its strings: `data()` stays valid while the
// object lives.
class SpawnArgs
{
public:
    explicit SpawnArgs(const QStringList &args)
    {
        for (const QString &a : args)
            m_storage.push_back(a.toLocal8Bit());
        for (QByteArray &a : m_storage)
            m_argv.push_back(a.data());
        m_argv.push_back(nullptr);
    }
    char *const *data() { return m_argv.data(); }
    const char *program() const { return m_argv.front(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_argv;
};
