#include "LumorraCore/files/ExclusiveFileLock.h"

#include "LumorraCore/files/FileError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

namespace lumorra::core {

namespace {

int openLockFile(const std::filesystem::path& path, FileSystem& fs) {
    const int fd = fs.open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(-fd, path);
    struct ::stat status {};
    const int statted = fs.fstat(fd, status);
    std::optional<FileError> refused;
    if (statted < 0) {
        refused = FileError::fromErrno(-statted, path);
    } else if (!S_ISREG(status.st_mode)) {
        refused = FileError(FileError::Kind::notRegular, path);
    } else if (status.st_uid != ::geteuid()) {
        refused = FileError(FileError::Kind::ownedByOther, path);
    } else {
        const int locked = fs.flock(fd, LOCK_EX);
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
    : fs_(fs), fd_(openLockFile(path, fs)) {}

ExclusiveFileLock::~ExclusiveFileLock() { fs_.close(fd_); }

}  // namespace lumorra::core
