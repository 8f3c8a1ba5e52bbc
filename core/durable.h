#pragma once

#include <QString>

class QFileDevice;

// Making what was written survive a crash or a power cut: the one home of fsync and its
// kin. Each returns false when the system refused; where a platform has no such call, the
// write itself counts as durable and true is returned.
namespace Durable {

// The file's data (fsync of the file), through the handle that wrote it: `file` must still be
// open for writing (Windows flushes only through a handle with write access). Qt's own buffer
// is flushed first.
bool syncFile(QFileDevice &file);
// The folder's entries, so a rename or removal in it is durable (fsync of the folder).
bool syncDirectory(const QString &dirPath);
// Everything written to the file system that holds `path` (syncfs), for work spread over
// thousands of files where one sync of each would cost too much.
bool syncFileSystem(const QString &path);

} // namespace Durable
