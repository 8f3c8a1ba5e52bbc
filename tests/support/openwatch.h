#pragma once

#include <QString>
#include <QStringList>

// Watches how the files of one folder (not its subfolders) are closed, through inotify: which
// were opened without write access, which with it. Shows whether code that writes a file opens
// it again afterwards only to read it.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &dir);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool isValid() const { return m_watch >= 0; }
    // File names, one per close since the watch began (read at each call and kept).
    QStringList closedReadOnly();
    QStringList closedAfterWriting();

private:
    void drain();

    int m_fd = -1;
    int m_watch = -1;
    QStringList m_readOnly;
    QStringList m_written;
};
