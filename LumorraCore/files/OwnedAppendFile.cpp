/*
 * Opens a file for appending and keeps it only if it is a regular file of the effective user with
 * a single name. Both forms of openOwnedFileForAppend share one check on the open descriptor;
 * appendToOwnedFile adds the write and turns every failure into false.
 */
#include "LumorraCore/files/OwnedAppendFile.h"

#include "LumorraCore/files/DurableFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::core {

bool isOwnedSingleLinkFile(const struct ::stat& status) noexcept {
    // A link count above 1 means that the same file is also reachable under another name.
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

namespace {

// O_NONBLOCK: opening a planted FIFO must not wait for a reader.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Takes over the result of an open: an error passes through, a refused descriptor is closed.
// Checking the descriptor, not the path, means that the file checked is the file written to.
int keptWhenOwned(int fd, FileSystem& fs) {
    if (fd < 0) return fd;
    struct ::stat status {};
    int refused = fs.fstat(fd, status);
    if (refused == 0 && !isOwnedSingleLinkFile(status)) refused = -EPERM;
    if (refused == 0) return fd;
    fs.close(fd);
    return refused;
}

}  // namespace

int openOwnedFileForAppend(const std::filesystem::path& path, FileSystem& fs) {
    // 0600 applies only if the open creates the file; an existing one keeps its mode.
    return keptWhenOwned(fs.open(path, kAppendFlags, 0600), fs);
}

int openOwnedFileForAppend(int folder, const std::filesystem::path& name, FileSystem& fs) {
    return keptWhenOwned(fs.openAt(folder, name, kAppendFlags, 0600), fs);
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
