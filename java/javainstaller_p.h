#pragma once

// What the two files of JavaInstaller share besides its header: the zip being extracted and
// the path rule of both roads.
#include "java/javainstaller.h"

#include "core/ziparchive.h"

#include <QString>

struct JavaInstaller::ZipState {
    Zip::Reader reader;
    int next = 0;
    int total = 0;
    QString lastPath;
};

// True when `path` (already cleaned) lies strictly inside `root` (already cleaned).
inline bool isInsideFolder(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/'));
}
