// The platform layer's walk of a folder tree: statuses read, and deletions done, through folder
// handles that never follow a link, so nothing outside the tree is ever reached through one. The
// rules every system shares, and the Windows walk; the walk elsewhere is in platformtreeposix.cpp.
#include "core/platform.h"

#include "core/deletionwatch.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <vector>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <winioctl.h>
// The answer for a folder where a file was asked for; the MinGW-w64 headers lack its name.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#endif

namespace Platform {

FileStatus::Kind kindOfWindowsEntry(quint32 attributes, quint32 reparseTag)
{
    constexpr quint32 kDirectory = 0x10, kDevice = 0x40, kReparsePoint = 0x400;
    // A name surrogate stands for another named entity in the namespace: symbolic links, mount
    // points, and whatever tag of that class a driver brings (WSL links, ...).
    constexpr quint32 kNameSurrogate = 0x20000000;
    if ((attributes & kReparsePoint) && (reparseTag & kNameSurrogate))
        return FileStatus::Link;
    if (attributes & kDevice)
        return FileStatus::Other;
    return (attributes & kDirectory) ? FileStatus::Folder : FileStatus::File;
}

WindowsDeleteNext windowsDeleteAfter(quint32 extendedError)
{
    // ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER,
    // ERROR_CALL_NOT_IMPLEMENTED, ERROR_INVALID_LEVEL: the volume (FAT, a network share, an older
    // system) does not know the extended form. Anything else is the system's answer to the deletion.
    switch (extendedError) {
    case 0:
        return WindowsDeleteNext::Done;
    case 1:
    case 50:
    case 87:
    case 120:
    case 124:
        return WindowsDeleteNext::TryClassic;
    default:
        return WindowsDeleteNext::Fail;
    }
}

QString windowsLinkText(const QByteArray &data)
{
    constexpr quint32 kTagSymlink = 0xA000000C, kTagMountPoint = 0xA0000003;
    const auto word = [&](int at) { return int(qFromLittleEndian<quint16>(data.constData() + at)); };
    if (data.size() < 16)
        return QString();
    const quint32 tag = qFromLittleEndian<quint32>(data.constData());
    // Offsets and lengths in bytes, counted from the path buffer: after the four names' words,
    // and a symbolic link's flags.
    const int buffer = tag == kTagSymlink ? 20 : tag == kTagMountPoint ? 16 : -1;
    if (buffer < 0 || data.size() < buffer || data.size() < 8 + word(4)) // cut short of its own length
        return QString();
    const auto name = [&](int offsetAt) -> QString {
        const int offset = word(offsetAt), length = word(offsetAt + 2);
        if (length % 2 || buffer + offset + length > data.size())
            return QString();
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + buffer + offset), length / 2);
    };
    const QString print = name(12);
    QString text = print;
    if (text.isEmpty()) {
        text = name(8);
        if (text.startsWith(QLatin1String("\\??\\UNC\\")))
            text = QStringLiteral("\\\\") + text.mid(8);
        else if (text.startsWith(QLatin1String("\\??\\")))
            text = text.mid(4);
    }
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

#ifdef Q_OS_WIN

namespace {

using Visit = std::function<WalkStep(const QString &, const FileStatus &)>;

// Handles are opened on a reparse point itself, never on what it points to. A folder's handle is
// held without FILE_SHARE_DELETE while its entries are walked: nobody can rename or replace the
// folder meanwhile, so a name below it stays below it.
std::wstring longPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    return (native.startsWith(QLatin1String("\\\\")) ? native : QStringLiteral("\\\\?\\") + native).toStdWString();
}

HANDLE openNoFollow(const std::wstring &path, DWORD access)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// What cannot be opened because it is not there (any more) is no failure to read it.
bool isGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

qint64 windowsTimeNs(const LARGE_INTEGER &t) { return (t.QuadPart - 116444736000000000LL) * 100; }

QByteArray linkTextOfHandle(HANDLE handle)
{
    QByteArray data(16 * 1024, Qt::Uninitialized); // MAXIMUM_REPARSE_DATA_BUFFER_SIZE
    DWORD got = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &got, nullptr))
        return QByteArray();
    data.truncate(int(got));
    return windowsLinkText(data).toUtf8();
}

FileStatus statusOfHandle(HANDLE handle)
{
    FileStatus status;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandle(handle, &info)
        || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        || !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return status;
    status.kind = kindOfWindowsEntry(tag.FileAttributes, tag.ReparseTag);
    status.device = info.dwVolumeSerialNumber;
    status.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.size = status.kind == FileStatus::File ? (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
    status.modifiedNs = windowsTimeNs(basic.LastWriteTime);
    // A volume that keeps no change time (FAT, exFAT) reports none: its last write time stands in,
    // as Linux reports it there, so that no entry passes for unchanged since the year 1601.
    status.changedNs = windowsTimeNs(basic.ChangeTime.QuadPart ? basic.ChangeTime : basic.LastWriteTime);
    if (status.kind == FileStatus::Link)
        status.linkText = linkTextOfHandle(handle);
    return status;
}

// Deletes the entry `handle` was opened on (with DELETE access). The extended form takes the
// name away at once, even while a virus scanner or an indexer holds the file (the classic form
// leaves it "delete pending", and a restore's write at that name then fails), and deletes a
// read-only file as well; a volume that does not know that form gets the classic one.
bool deleteByHandle(HANDLE handle)
{
    // FileDispositionInfoEx and its flags, as the Windows 10 SDK names them; spelled out here so
    // that an older SDK builds this too.
    struct DispositionEx {
        ULONG Flags;
    };
    constexpr ULONG kDelete = 0x1, kPosixSemantics = 0x2, kIgnoreReadOnly = 0x10;
    constexpr auto kDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
    DispositionEx extended{kDelete | kPosixSemantics | kIgnoreReadOnly};
    if (SetFileInformationByHandle(handle, kDispositionInfoEx, &extended, sizeof extended))
        return true;
    const DWORD error = GetLastError();
    if (windowsDeleteAfter(quint32(error)) != WindowsDeleteNext::TryClassic) {
        SetLastError(error);
        return false;
    }
    FILE_DISPOSITION_INFO classic{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic) != 0;
}

// The full name of what `handle` stands for, as the system resolves it now (its volume's device
// name, long names); empty when the system cannot tell.
QString finalPathOf(HANDLE handle)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD got = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (got == 0)
            return QString();
        if (got < buffer.size())
            return QString::fromWCharArray(buffer.data(), int(got));
        buffer.resize(got + 1);
    }
}

// The folder at `path` held open for listing, without FILE_SHARE_DELETE, never through a reparse
// point, when it is still the folder `status` was read of; INVALID_HANDLE_VALUE with the last
// error set otherwise.
HANDLE holdFolder(const QString &path, const FileStatus &status)
{
    const HANDLE hold = openNoFollow(longPath(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    if (hold == INVALID_HANDLE_VALUE)
        return hold;
    const FileStatus now = statusOfHandle(hold);
    if (now.kind == FileStatus::Folder && now.device == status.device && now.inode == status.inode)
        return hold;
    CloseHandle(hold);
    SetLastError(ERROR_RETRY);
    return INVALID_HANDLE_VALUE;
}

using Entered = FolderEntered;

struct Walk {
    const Visit &visit;
    const Entered &entered;
    bool removeEmpty;
    WalkResult result;
    const FolderSeen *seen = nullptr;

    void unreadable(const QString &relative, DWORD error)
    {
        if (result.unreadable.isEmpty())
            result.unreadableError = qt_error_string(int(error));
        result.unreadable.append(relative.isEmpty() ? QStringLiteral(".") : relative);
    }

    // `self`: the folder's own handle, held open by the caller (with the right to read its attributes).
    bool folder(HANDLE self, const QString &absolute, const QString &prefix, const QStringList *skipTop)
    {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((longPath(absolute) + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (!isGone(error))
                unreadable(prefix.chopped(qMin(1, int(prefix.size()))), error);
            return true;
        }
        std::vector<QString> names;
        do {
            const QString name = QString::fromWCharArray(found.cFileName);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.push_back(name);
        } while (FindNextFileW(find, &found));
        const DWORD listed = GetLastError();
        FindClose(find);
        if (listed != ERROR_NO_MORE_FILES) {
            unreadable(prefix.chopped(qMin(1, int(prefix.size()))), listed);
            return true; // a part of the names only: none of them is touched
        }
        // Read once its names are listed, before anything in it changes. A volume below a folder
        // is reached through a mount point, which the walk never follows: every folder it goes
        // into lies on the root's volume, and no mount identity is needed.
        if (entered)
            entered(prefix.chopped(qMin(1, int(prefix.size()))), FolderStatus{statusOfHandle(self), QString()});
        // A deleting walk needs the right to delete; one that only reads asks for the
        // attributes alone, which a program holding the file open never refuses.
        const DWORD access = removeEmpty ? DELETE | FILE_READ_ATTRIBUTES : FILE_READ_ATTRIBUTES;
        for (const QString &name : names) {
            if (skipTop && skipTop->contains(name))
                continue;
            const QString path = absolute + QLatin1Char('/') + name;
            const HANDLE handle = openNoFollow(longPath(path), access);
            if (handle == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                if (!isGone(error))
                    unreadable(prefix + name, error); // held open by another program, or refused
                continue;
            }
            FileStatus status = statusOfHandle(handle);
            bool go = true;
            if (skipTop && status.kind == FileStatus::Folder && isSetAsideFolderName(name)) {
                // A private folder is the launcher's; a file or a link of such a name is not.
            } else if (status.kind == FileStatus::Folder && seen && *seen && !(*seen)(prefix + name, status)) {
                // Not gone into: its status, read with the handle held, is all that is heard of it.
            } else if (status.kind == FileStatus::Folder) {
                // An open for the attributes alone takes no part in sharing and holds nothing: a
                // reading walk holds the folder with a second handle that does, on the very entry
                // whose status was read.
                const HANDLE hold = removeEmpty ? handle : holdFolder(path, status);
                if (hold == INVALID_HANDLE_VALUE) {
                    const DWORD error = GetLastError();
                    if (!isGone(error))
                        unreadable(prefix + name, error); // refused, or another folder took the name
                } else {
                    go = folder(hold, path, prefix + name + QLatin1Char('/'), nullptr); // held open meanwhile
                    if (hold != handle)
                        CloseHandle(hold);
                    if (go && removeEmpty)
                        deleteByHandle(handle); // refused while anything is inside
                }
            } else if (status.kind == FileStatus::File || status.kind == FileStatus::Link) {
                const WalkStep step = visit(prefix + name, status);
                if (step == WalkStep::Stop) {
                    result.stopped = true;
                    go = false;
                } else if (step == WalkStep::Delete && statusOfHandle(handle) != status) {
                    // Written to, or its times set, since the visit heard it: not the entry proven.
                    result.kept.append(prefix + name);
                } else if (step == WalkStep::Delete) {
                    if (deleteByHandle(handle)) {
                        DeletionWatch::deleted(path);
                    } else {
                        result.failedPath = path;
                        result.error = qt_error_string(int(GetLastError()));
                        go = false;
                    }
                }
            } else if (status.kind == FileStatus::Missing) {
                unreadable(prefix + name, GetLastError());
            }
            CloseHandle(handle);
            if (!go)
                return false;
        }
        return true;
    }
};

} // namespace

QString FileStatus::linkTarget() const
{
    return QString::fromUtf8(linkText);
}

FileStatus fileStatus(const QString &path)
{
    const HANDLE handle = openNoFollow(longPath(path), FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return FileStatus();
    const FileStatus status = statusOfHandle(handle);
    CloseHandle(handle);
    return status;
}

WalkResult walkTree(const QString &root, const QStringList &skipTop, const Visit &visit, bool removeEmptyFolders,
                    const Entered &entered, const FolderSeen &seen)
{
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
    Walk walk{visit, entered, removeEmptyFolders, WalkResult(), &seen};
    // The root itself may be a link the user chose as the game folder: it is followed, once.
    const HANDLE handle = CreateFileW(longPath(absolute).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!isGone(error))
            walk.unreadable(QString(), error);
        return walk.result; // no folder, nothing to walk
    }
    if (!seen || seen(QString(), statusOfHandle(handle)))
        walk.folder(handle, absolute, QString(), &skipTop);
    CloseHandle(handle);
    return walk.result;
}

WalkResult walkBelow(const QString &root, const QString &relativeFolder, const QStringList &skipTop, const Visit &visit,
                     const FolderSeen &seen)
{
    const QStringList parts = relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return walkTree(root, skipTop, visit, false, {}, seen);
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
    const Entered none;
    Walk walk{visit, none, false, WalkResult(), &seen};
    if (parts.contains(QLatin1String(".")) || parts.contains(QLatin1String(".."))) {
        walk.result.absent = true; // no place below the root
        return walk.result;
    }
    // Every folder on the way is held open on itself (never through a reparse point), without
    // FILE_SHARE_DELETE, as the walk holds its folders: none of them can be renamed or replaced
    // while the folder below them is walked.
    std::vector<HANDLE> held;
    const HANDLE rootHandle = CreateFileW(longPath(absolute).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (rootHandle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (isGone(error))
            walk.result.absent = true;
        else
            walk.unreadable(QString(), error);
        return walk.result;
    }
    held.push_back(rootHandle);
    QString path = absolute;
    QString relative;
    for (int k = 0; k < parts.size(); ++k) {
        path += QLatin1Char('/') + parts.at(k);
        relative += parts.at(k);
        const HANDLE handle = openNoFollow(longPath(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (isGone(error))
                walk.result.absent = true;
            else
                walk.unreadable(relative, error);
            break;
        }
        held.push_back(handle);
        const FileStatus status = statusOfHandle(handle);
        if (status.kind != FileStatus::Folder) {
            walk.result.absent = true; // a file or a link stands there
            break;
        }
        if (k + 1 == parts.size() && (!seen || seen(relative, status)))
            walk.folder(handle, path, relative + QLatin1Char('/'), nullptr);
        relative += QLatin1Char('/');
    }
    for (auto handle = held.rbegin(); handle != held.rend(); ++handle)
        CloseHandle(*handle);
    return walk.result;
}

bool removeBelow(const QString &root, const QString &relativePath,
                 const std::function<bool(const FileStatus &status)> &confirm, QString *error)
{
    const QStringList parts = QDir::cleanPath(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QLatin1String("..")))
        return true;
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
    // Every folder on the way is held open on itself (never through a reparse point) until the
    // deletion is done, as the deleting walk holds its folders: with an access that takes part in
    // sharing and without FILE_SHARE_DELETE, so no other program can rename, replace or delete
    // any of them meanwhile (an open for the attributes alone would share with everyone). The
    // last name is then opened, and deleted only when the handle lies in the last folder held.
    std::vector<HANDLE> held;
    const DWORD holdAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
    // The root itself may be a link the user chose as the game folder: it is followed, once.
    QString path = absolute;
    HANDLE rootHandle = CreateFileW(longPath(absolute).c_str(), holdAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool reached = rootHandle != INVALID_HANDLE_VALUE;
    if (reached)
        held.push_back(rootHandle);
    for (int k = 0; k + 1 < parts.size() && reached; ++k) {
        path += QLatin1Char('/') + parts.at(k);
        const HANDLE handle = openNoFollow(longPath(path), holdAccess);
        reached = handle != INVALID_HANDLE_VALUE;
        if (reached) {
            held.push_back(handle);
            reached = statusOfHandle(handle).kind == FileStatus::Folder;
        }
    }
    bool ok = true;
    if (reached) {
        path += QLatin1Char('/') + parts.constLast();
        const HANDLE handle = openNoFollow(longPath(path), DELETE | FILE_READ_ATTRIBUTES);
        if (handle == INVALID_HANDLE_VALUE) {
            // Nothing there is done; a name the system would not open for deletion (held by a
            // program that shares no deletion, refused access) is a refusal, in its words.
            const DWORD refused = GetLastError();
            if (!isGone(refused)) {
                *error = qt_error_string(int(refused));
                ok = false;
            }
        } else {
            const FileStatus status = statusOfHandle(handle);
            // Where the name led: in the folder held last, or the deletion does not happen. When
            // the system cannot tell either path, nothing is deleted and that is a refusal too.
            const QString folder = finalPathOf(held.back());
            DWORD unknown = folder.isEmpty() ? GetLastError() : 0;
            const QString at = finalPathOf(handle);
            if (at.isEmpty() && !unknown)
                unknown = GetLastError();
            const int cut = at.lastIndexOf(QLatin1Char('\\'));
            const bool inPlace = !folder.isEmpty() && cut > 0
                                 && at.left(cut).compare(folder, Qt::CaseInsensitive) == 0;
            if (status.kind == FileStatus::Folder) {
                *error = qt_error_string(ERROR_DIRECTORY_NOT_SUPPORTED); // a folder is never a file's to delete
                ok = false;
            } else if (status.exists() && (folder.isEmpty() || at.isEmpty())) {
                *error = qt_error_string(int(unknown ? unknown : ERROR_INVALID_HANDLE));
                ok = false;
            } else if (status.exists() && !inPlace) {
                // The name led out of the folder held last (a link or a junction put on the way
                // since, or a rename): nothing is deleted, and that is a refusal, never a deletion
                // done.
                *error = qt_error_string(ERROR_ACCESS_DENIED);
                ok = false;
            } else if (status.exists() && confirm(status)
                       && statusOfHandle(handle) == status) { // else written to meanwhile: it stays
                if (deleteByHandle(handle)) {
                    DeletionWatch::deleted(path);
                } else {
                    *error = qt_error_string(int(GetLastError()));
                    ok = false;
                }
            }
            CloseHandle(handle);
        }
    }
    for (auto handle = held.rbegin(); handle != held.rend(); ++handle)
        CloseHandle(*handle);
    return ok;
}

bool holdSetAside(const QString &root, QString *error)
{
    // Deletions here act on their handle and need no folder.
    Q_UNUSED(root)
    Q_UNUSED(error)
    return true;
}

void releaseSetAside(const QString &root)
{
    Q_UNUSED(root)
}

QStringList putBackSetAside(const QString &root, QList<PutBackRenamed> *renamed)
{
    // Deletions here act on their handle and set nothing aside.
    Q_UNUSED(root)
    Q_UNUSED(renamed)
    return QStringList();
}

#endif

} // namespace Platform
