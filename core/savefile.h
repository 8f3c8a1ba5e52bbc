#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writes `data` to `path` through a save file: the target keeps its old content until the new
// one is complete, so a crash or a full disk never leaves a truncated file. On failure `why`
// (when given) receives the system's reason. With `permissions`, the new file has them from
// before its first byte (an owner-only file is never readable by others, not even half-written).
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *why = nullptr,
                         QFileDevice::Permissions permissions = {});

// Whether a new file can be made beside `path` (the folder takes new files, the name is not too
// long): what an atomic file there needs. Downloads check it before they announce themselves, so
// a target that can never be written fails at once, without a start. Leaves nothing behind.
bool canCreateBeside(const QString &path, QString *why = nullptr);
