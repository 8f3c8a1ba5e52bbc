#pragma once

// Small helpers shared by the storage tests (header only: each test file is its own program).

#include "core/datastore.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/capability.h>

// Everything a store reported: the gathered start-up warnings plus every `launchError`.
struct StoreMessages {
    explicit StoreMessages(LauncherDataStore &store) : errors(&store, &LauncherDataStore::launchError), m_store(store) {}
    QStringList all()
    {
        QStringList list = m_store.startupWarnings();
        for (const QList<QVariant> &args : errors)
            list.append(args.at(0).toString());
        return list;
    }
    QSignalSpy errors;

private:
    LauncherDataStore &m_store;
};

// The permission bits of a file, as `ls -l` shows them (-1 when it does not exist).
inline int fileMode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

inline QJsonDocument parseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonDocument();
    return QJsonDocument::fromJson(file.readAll());
}

// Runs this test program again as a helper process: `--child <mode> <args...>`, with `env`
// changes applied (an empty value removes the variable). Returns the standard output lines.
inline QStringList runChild(const QStringList &args, const QList<QPair<QString, QString>> &env,
                            int *exitCode = nullptr, int timeoutMs = 60000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &entry : env) {
        if (entry.second.isEmpty())
            environment.remove(entry.first);
        else
            environment.insert(entry.first, entry.second);
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + args);
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// While alive, the test process obeys file permission bits even when it runs as root (it gives
// up the capabilities that bypass them for the current thread, and takes them back after).
class FilePermissionsEnforced
{
public:
    FilePermissionsEnforced()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_active = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FilePermissionsEnforced()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};
