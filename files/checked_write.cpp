#include "files/checked_write.h"

#include <unistd.h>

#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace halvex::files {

namespace {

std::atomic<SyncFunction> syncFunction{&::fdatasync};

// File systems that cannot sync (some network and virtual ones) say so with these; their data are
// where the system keeps them and the save goes on, as QSaveFile itself would.
bool syncUnsupported(int error) { return error == EINVAL || error == ENOTSUP || error == EROFS; }

}  // namespace

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

SyncFunction setSyncFunction(SyncFunction sync) { return syncFunction.exchange(sync ? sync : &::fdatasync); }

bool commitToDisk(QSaveFile& file, QString* reason) {
    const auto fail = [&](const QString& why) {
        file.cancelWriting();
        if (reason) *reason = why;
        return false;
    };
    errno = 0;
    if (!file.flush()) return fail(errno ? systemReason(errno) : file.errorString());
    if (file.handle() >= 0 && syncFunction.load()(file.handle()) != 0 && !syncUnsupported(errno))
        return fail(
            QStringLiteral("the data could not be written to the disk (%1)").arg(systemReason(errno)));
    if (!file.commit()) {
        if (reason) *reason = file.errorString();
        return false;
    }
    return true;
}

}  // namespace halvex::files
