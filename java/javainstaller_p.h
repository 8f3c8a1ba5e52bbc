#pragma once

// What the two files of JavaInstaller share besides its header: the zip being extracted and
// the path rule of both roads.
#include "java/javainstaller.h"

#include <QString>

#include <archive.h>

struct JavaInstaller::ZipState {
    archive *reader = nullptr;
    int next = 0;
    int total = 0;
    QString lastPath;
    ~ZipState()
    {
        if (reader)
            archive_read_free(reader);
    }
};

// True when `path` (already cleaned) lies strictly inside `root` (already cleaned).
inline bool isInsideFolder(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/'));
}
