#pragma once
// Writes that say when they fail. QSaveFile::commit syncs the new file to the disk but ignores a
// failed sync, so a file whose data never reached the disk would replace the old one and the save be
// reported as done. commitToDisk syncs first and keeps the old file when the sync fails.

#include <QString>

class QSaveFile;

namespace halvex::files {

// Flushes `file`, syncs its data to the disk and puts it in place of the old file. On failure the old
// file stays, the new one is dropped, and `reason` receives the system's reason.
bool commitToDisk(QSaveFile& file, QString* reason);

// The system's reason for the last failed call (strerror of errno).
QString systemReason(int error);

// The call that syncs a file's data (fdatasync). Tests put a failing one in its place; returns the
// previous one.
using SyncFunction = int (*)(int fd);
SyncFunction setSyncFunction(SyncFunction sync);

}  // namespace halvex::files
