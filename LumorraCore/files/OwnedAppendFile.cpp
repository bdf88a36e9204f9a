#include "LumorraCore/files/OwnedAppendFile.h"

#include "LumorraCore/files/DurableFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::core {

bool isOwnedSingleLinkFile(const struct ::stat& status) noexcept {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

int openOwnedFileForAppend(const std::filesystem::path& path, FileSystem& fs) {
    // O_NONBLOCK: opening a planted FIFO must not wait for a reader.
    const int fd = fs.open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return fd;
    struct ::stat status {};
    int refused = fs.fstat(fd, status);
    if (refused == 0 && !isOwnedSingleLinkFile(status)) refused = -EPERM;
    if (refused == 0) return fd;
    fs.close(fd);
    return refused;
}

bool appendToOwnedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       FileSystem& fs) noexcept {
    try {
        const int fd = openOwnedFileForAppend(path, fs);
        if (fd < 0) return false;
        const bool written = writeAll(fs, fd, bytes) == 0;
        // The bytes are with the system once write returned; a failing close loses nothing more.
        fs.close(fd);
        return written;
    } catch (...) {
        return false;
    }
}

}  // namespace lumorra::core
