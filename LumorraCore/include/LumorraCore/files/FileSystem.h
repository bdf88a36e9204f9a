#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace lumorra::core {

// The operations a FileSystem offers; a fault-injecting form counts and fails them by this name.
enum class FileOperation {
    open, read, write, fsync, close, fstat, fchmod, rename, unlink, mkdir, flock, ftruncate, listDirectory, lstat,
    lseek, pwrite
};

enum class RenameMode {
    replace,    // like rename(2): whatever has the target's name is replaced in one step
    noReplace,  // fails with EEXIST when the target's name is taken
};

// The file system calls that the file helpers make, so that tests can fail or stop them at any point.
// Each result is what the system call returns on success; a failure is reported as -errno, never
// as -1 with errno set. Descriptors are plain POSIX descriptors.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
    virtual ssize_t read(int fd, std::span<std::uint8_t> buffer) = 0;
    virtual ssize_t write(int fd, std::span<const std::uint8_t> bytes) = 0;
    virtual int fsync(int fd) = 0;
    // Releases the descriptor even when it reports a failure.
    virtual int close(int fd) = 0;
    virtual int fstat(int fd, struct ::stat& status) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to, RenameMode mode) = 0;
    virtual int unlink(const std::filesystem::path& path) = 0;
    virtual int mkdir(const std::filesystem::path& path, mode_t mode) = 0;
    // flock(2): an advisory lock of the open file description (LOCK_EX, LOCK_NB, LOCK_UN, ...).
    virtual int flock(int fd, int operation) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    // The names in a directory, "." and ".." left out, in the order the system lists them.
    virtual int listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) = 0;
    // lstat(2): the status of the entry at `path` itself, a link not followed.
    virtual int lstat(const std::filesystem::path& path, struct ::stat& status) = 0;
    // lseek(2): the new offset. The default is the system call on the descriptor.
    virtual off_t lseek(int fd, off_t offset, int whence);
    // pwrite(2): writes at `offset` without moving the file position; the bytes written. The default is
    // the system call on the descriptor.
    virtual ssize_t pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset);

    // The real POSIX calls of this process.
    static FileSystem& system();
};

}  // namespace lumorra::core
