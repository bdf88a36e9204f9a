#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::core {

// The operations a FileSystem offers; a fault-injecting form counts and fails them by this name.
enum class FileOperation {
    open, read, write, fsync, close, fstat, fchmod, rename, unlink, mkdir, flock, ftruncate, listDirectory, lstat,
    lseek, pwrite, openAt, openBeneath, renameAt, unlinkAt, mkdirAt, fstatAt
};

enum class RenameMode {
    replace,    // like rename(2): whatever has the target's name is replaced in one step
    noReplace,  // fails with EEXIST when the target's name is taken
    exchange,   // both names must exist and trade places in one step (folders too)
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

    // The forms relative to an open folder (`directory`, or AT_FDCWD), so that a path checked once is
    // not walked again by name. Each default is the system call.
    // openat(2); O_NOFOLLOW is the caller's to add.
    virtual int openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode);
    // Opens the relative `path` strictly beneath `directory`: no component may be a link, "..", or
    // absolute. openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; where the kernel lacks it, a chain
    // of O_PATH | O_NOFOLLOW folder descriptors. A link on the way is ELOOP, an escape EXDEV.
    virtual int openBeneath(int directory, const std::filesystem::path& path, int flags, mode_t mode);
    // renameat2(2) of one name in `fromDirectory` to one in `toDirectory`; noReplace as for rename.
    virtual int renameAt(int fromDirectory, const std::filesystem::path& from, int toDirectory,
                         const std::filesystem::path& to, RenameMode mode);
    // unlinkat(2); AT_REMOVEDIR in `flags` removes an empty folder.
    virtual int unlinkAt(int directory, const std::filesystem::path& path, int flags);
    virtual int mkdirAt(int directory, const std::filesystem::path& path, mode_t mode);
    // fstatat(2); AT_SYMLINK_NOFOLLOW in `flags` for the entry itself.
    virtual int fstatAt(int directory, const std::filesystem::path& path, struct ::stat& status, int flags);

    // The real POSIX calls of this process.
    static FileSystem& system();
};

// The chain form of FileSystem::openBeneath, for kernels without openat2: every folder on the way is
// opened O_PATH | O_NOFOLLOW | O_DIRECTORY relative to the one before, the last name with `flags` and
// O_NOFOLLOW. Its result is what openBeneath gives.
int openBeneathStepwise(FileSystem& fs, int directory, const std::filesystem::path& path, int flags, mode_t mode);

// Opens the folder `folder` (O_RDONLY | O_DIRECTORY) for a store of this process's own below `anchor`:
// the anchor is opened as it is found (made by its path when missing), and every folder below it, one
// name at a time, is opened O_NOFOLLOW in the one before, after being made with `makeMode` where it is
// missing (the umask applies) unless `makeMode` is none. A link in place of any of them is ELOOP, anything else in the
// way ENOTDIR, a missing one not to be made ENOENT; a `folder` that is not beneath `anchor` is EXDEV.
int openFolderBelow(FileSystem& fs, const std::filesystem::path& anchor, const std::filesystem::path& folder,
                    std::optional<mode_t> makeMode);

// Owns one descriptor of a FileSystem and closes it there; move-only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    FileDescriptor(FileSystem& fs, int fd) noexcept : fs_(&fs), fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fs_(other.fs_), fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    // Closes now; the close's own result (0 when none was held).
    int reset() noexcept;

private:
    FileSystem* fs_ = nullptr;
    int fd_ = -1;
};

}  // namespace lumorra::core
