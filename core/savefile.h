#pragma once

#include <QByteArray>
#include <QString>

// Writes `data` to `path` through a save file: the target keeps its old content until the new
// one is complete, so a crash or a full disk never leaves a truncated file. On failure `why`
// (when given) receives the system's reason.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *why = nullptr);
