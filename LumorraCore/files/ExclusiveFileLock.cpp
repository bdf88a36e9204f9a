/*
 * Holds an exclusive flock on a file for the lifetime of an object. openLockFile opens, checks and
 * locks the file; the constructor waits for the lock, while tryTake returns null if another holder
 * has it. Closing the descriptor gives the lock up, and the file itself stays, so that later
 * takers lock the same file.
 */
#include "LumorraCore/files/ExclusiveFileLock.h"

#include "LumorraCore/files/FileError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace lumorra::core {

namespace {

// The descriptor, or -1 when `wait` is false and another holder has the lock.
int openLockFile(const std::filesystem::path& path, FileSystem& fs, bool wait) {
    // O_NOFOLLOW makes a symbolic link at path an error, and O_NONBLOCK keeps the open from
    // waiting on a special file before its type can be checked.
    const int fd = fs.open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(-fd, path);
    struct ::stat status {};
    const int statted = fs.fstat(fd, status);
    // Collected rather than thrown at once, so that one place closes the descriptor first.
    std::optional<FileError> refused;
    if (statted < 0) {
        refused = FileError::fromErrno(-statted, path);
    } else if (!S_ISREG(status.st_mode)) {
        refused = FileError(FileError::Kind::notRegular, path);
    } else if (status.st_uid != ::geteuid()) {
        refused = FileError(FileError::Kind::ownedByOther, path);
    } else {
        const int locked = fs.flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        if (locked == -EWOULDBLOCK) {
            fs.close(fd);
            return -1;
        }
        if (locked < 0) refused = FileError::fromErrno(-locked, path);
    }
    if (refused) {
        fs.close(fd);
        throw *refused;
    }
    return fd;
}

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, FileSystem& fs)
    : fs_(fs), fd_(openLockFile(path, fs, true)) {}

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::tryTake(const std::filesystem::path& path, FileSystem& fs) {
    const int fd = openLockFile(path, fs, false);
    if (fd < 0) return nullptr;
    return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(fs, fd));
}

ExclusiveFileLock::~ExclusiveFileLock() { fs_.close(fd_); }

}  // namespace lumorra::core
