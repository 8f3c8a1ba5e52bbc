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

// A file written whole beside `path` (as "<path>.staged") and made durable now, put in place later
// by one rename: for a write whose slow part (the sync) must come before a last check, so that
// nothing but the rename follows that check. Dropped unless committed; the target keeps its old
// content until the commit. The sync of the folder after the rename is the caller's.
class StagedFile
{
public:
    explicit StagedFile(const QString &path);
    // Where the content for `path` is staged.
    static QString pathFor(const QString &path) { return path + QStringLiteral(".staged"); }
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Writes `data` and syncs it; false (with the system's reason in `why`, when given) when the
    // volume refused, and nothing is staged then.
    bool write(const QByteArray &data, QString *why = nullptr);
    bool staged() const { return m_staged; }
    // The rename over the target; false when nothing is staged or the system refused it (the
    // staged file is dropped then, and the target keeps what it held).
    bool commit();
    void drop();

private:
    QString m_path;
    QString m_temp;
    bool m_staged = false;
};

// Whether a new file can be made beside `path` (the folder takes new files, the name is not too
// long): what an atomic file there needs. Downloads check it before they announce themselves, so
// a target that can never be written fails at once, without a start. Leaves nothing behind.
bool canCreateBeside(const QString &path, QString *why = nullptr);
