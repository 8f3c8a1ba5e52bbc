#pragma once

#include <QString>
#include <QStringList>

// The few places where the launcher depends on the operating system. Everything else asks
// here, so the Windows values can be checked on any machine by forcing them in tests.
namespace Platform {

enum class Os { Windows, Linux, MacOs };

Os currentOs();
// Tests only: answer as if running on `os` (and, when not empty, on that CPU architecture).
void force(Os os, const QString &cpuArchitecture = QString());
void resetForced();

// "windows", "linux" or "osx": the OS name of version rules and natives maps.
QString osKey();
// The CPU architecture as Qt reports it ("x86_64", "arm64", "i386", ...).
QString cpuArchitecture();
// Separator of class-path entries on a java command line.
QString classPathSeparator();
// File name of the java executable ("java.exe" on Windows).
QString javaExecutableName();
// File name of the java executable without a console window; empty where there is none.
QString windowlessJavaName();
// Folders whose subfolders are Java installations (S/bin/java): the vendor folders under the
// Program Files roots on Windows, the distribution's JVM folder elsewhere.
QStringList javaVendorFolders();
// Key of this machine in Mojang's Java runtime list.
QString mojangPlatformKey();
// Operating system and architecture names of the Adoptium API.
QString adoptiumOs();
QString adoptiumArchitecture();

// Forces what was written through `handle` (a C runtime descriptor, as QFileDevice::handle()
// gives it, of a file open for writing) to the disk: FlushFileBuffers on Windows, which
// refuses a handle without write access, fsync elsewhere. False when the system refused.
bool flushToDisk(int handle);

// Puts the file `from` in the place of `to` in one step (same folder, same volume); the old
// `to`, if any, is replaced. On Windows a target that another program (a virus scanner, the
// game) holds open for a moment is tried again for about a second, and paths longer than the
// classic 260 characters are passed in their long form. False when it could not be done;
// `to` then keeps what it held.
bool replaceFile(const QString &from, const QString &to);

// Starts a downloaded program on its own, without a shell and without waiting for it.
bool startProgram(const QString &path, QString *error = nullptr);
// Whether startProgram can run the launcher's published setup program, a Windows executable.
// Decided by the system the launcher was built for, not by force(): forcing another OS does
// not make this machine able to run it.
bool canStartSetupProgram();
// Whether this process runs as the superuser (effective user id 0). Never on Windows, where the
// question does not arise in this form. Decided by the running system, not by force().
bool runsAsRoot();
// Shows a folder in the desktop's file manager.
bool openFolder(const QString &path);

// Bytes available to this user on the volume that holds `path` (or, when it does not exist yet,
// its nearest existing parent); -1 when the system cannot tell. Every free-space rule asks here.
qint64 bytesAvailable(const QString &path);
// Tests only: answer `bytes` for `root` and every path below it, as if that volume were that
// full; a negative `bytes` takes the answer back. Safe to call while another thread asks.
void forceBytesAvailable(const QString &root, qint64 bytes);
void resetForcedBytesAvailable();

} // namespace Platform
