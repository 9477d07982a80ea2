/*
 * Guards saves and reads against targets that are not regular files, and makes a save report a
 * failed sync. A save runs through openForSave, the caller's own writes and commitToDisk, which
 * flushes, syncs, looks at the target again and only then renames. Failures come back as false,
 * with a phrase in `reason` unless that is null. The one shared state is the atomic sync function,
 * which setSyncFunction exchanges and commitToDisk calls.
 */
#include "files/checked_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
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

QString kindPhrase(mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "a special file";
    return QStringLiteral("it is %1, not a regular file").arg(QLatin1String(kind));
}

}  // namespace

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A null `sync` puts fdatasync back, so the stored pointer is never null and commitToDisk can call
// it unchecked.
SyncFunction setSyncFunction(SyncFunction sync) { return syncFunction.exchange(sync ? sync : &::fdatasync); }

QString nonRegularTarget(const QString& path) {
    struct stat st {};
    // Any failure of stat, not only a missing name, counts as no objection here.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return S_ISREG(st.st_mode) ? QString() : kindPhrase(st.st_mode);
}

bool sameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    const bool aExists = ::stat(QFile::encodeName(a).constData(), &sa) == 0;
    const bool bExists = ::stat(QFile::encodeName(b).constData(), &sb) == 0;
    // Device and inode are compared together, since inode numbers repeat across file systems.
    if (aExists || bExists) return aExists && bExists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const auto where = [](const QString& path) {
        const QFileInfo file(path);
        // The folder is resolved instead of the path itself, because canonicalFilePath is empty
        // for a file that does not exist. If the folder is missing too, the plain absolute path
        // has to do.
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
    };
    return where(a) == where(b);
}

bool openForSave(QSaveFile& file, QString* reason, QIODevice::OpenMode extra) {
    if (const QString why = nonRegularTarget(file.fileName()); !why.isEmpty()) {
        if (reason) *reason = why;
        return false;
    }
    if (file.open(QIODevice::WriteOnly | extra)) return true;
    if (reason) *reason = file.errorString();
    return false;
}

bool commitToDisk(QSaveFile& file, QString* reason) {
    const auto fail = [&](const QString& why) {
        file.cancelWriting();
        if (reason) *reason = why;
        return false;
    };
    // Cleared so that an old errno is not taken for the reason of a failed flush; if it stays 0,
    // Qt's text is used.
    errno = 0;
    if (!file.flush()) return fail(errno ? systemReason(errno) : file.errorString());
    if (file.handle() >= 0 && syncFunction.load()(file.handle()) != 0 && !syncUnsupported(errno))
        return fail(
            QStringLiteral("the data could not be written to the disk (%1)").arg(systemReason(errno)));
    // Asked again just before the rename: what was a new name at the open may be a node by now.
    if (const QString why = nonRegularTarget(file.fileName()); !why.isEmpty()) return fail(why);
    if (!file.commit()) {
        if (reason) *reason = file.errorString();
        return false;
    }
    return true;
}

bool openForReading(QFile& file, const QString& path, QString* reason, QIODevice::OpenMode extra) {
    // Opened without waiting and looked at through the descriptor itself, so that what is read is
    // the file that was looked at.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (reason) *reason = systemReason(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (reason) *reason = systemReason(error);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (reason) *reason = kindPhrase(st.st_mode);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here `file` owns the descriptor and closes it; only a failed open leaves it to be
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly | extra, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason) *reason = file.errorString();
        return false;
    }
    return true;
}

}  // namespace halvex::files
