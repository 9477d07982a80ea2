#pragma once
// Writes that say when they fail, and that replace nothing but a regular file.
//
// QSaveFile::commit syncs the new file to the disk but ignores a failed sync, so a file whose data
// never reached the disk would replace the old one and the save be reported as done. commitToDisk
// syncs first and keeps the old file when the sync fails.
//
// A save writes a temporary file beside its target and renames it over the target. Over a device
// (/dev/null), a FIFO, a socket or a folder that rename would put a regular file in place of the
// node, so a save into one is refused: openForSave before anything is written, commitToDisk again
// just before the rename.
//
// Readers of outside files open them with openForReading, which refuses anything but a regular file
// without waiting (opening a FIFO for reading would wait for a writer that may never come).

#include <QIODevice>
#include <QString>

class QFile;
class QSaveFile;

namespace halvex::files {

// Why a save may not replace `path`: it exists (a link followed) and is not a regular file, as a
// phrase such as "it is a device, not a regular file". Empty for a regular file or a new name.
QString nonRegularTarget(const QString& path);

// Opens `file` for writing (WriteOnly | `extra`) once its target is a regular file or a new name.
// False with the reason (nonRegularTarget's phrase, or the system's) in `reason`.
bool openForSave(QSaveFile& file, QString* reason, QIODevice::OpenMode extra = {});

// Flushes `file`, syncs its data to the disk and puts it in place of the old file. On failure (the
// target became something else than a regular file included) the old file stays, the new one is
// dropped, and `reason` receives the reason.
bool commitToDisk(QSaveFile& file, QString* reason);

// Opens the regular file `path` for reading (ReadOnly | `extra`) into `file`. A folder, a device, a
// FIFO or a socket is refused at once with nonRegularTarget's phrase; a failed open with the system's
// reason.
bool openForReading(QFile& file, const QString& path, QString* reason, QIODevice::OpenMode extra = {});

// Whether two paths name one file: for two that exist, one inode (a hard link or a link to it
// included); for two that do not, one name in one folder (the folders' links resolved). A path that
// exists and one that does not are two files.
bool sameFile(const QString& a, const QString& b);

// The system's reason for the last failed call (strerror of errno).
QString systemReason(int error);

// The call that syncs a file's data (fdatasync). Tests put a failing one in its place; returns the
// previous one.
using SyncFunction = int (*)(int fd);
SyncFunction setSyncFunction(SyncFunction sync);

}  // namespace halvex::files
