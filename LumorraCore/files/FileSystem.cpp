/*
 * Puts Linux file calls behind an interface where a negative result is the negated errno, so
 * callers need not read errno themselves. PosixFileSystem implements the calls that a FileSystem
 * must supply, while the base class itself implements others, among them those relative to a
 * directory descriptor. On top of these, openBeneath and openFolderBelow reach a place under a
 * folder without following links below it; they report a link as -ELOOP and a path that leaves the
 * folder as -EXDEV. FileDescriptor owns one descriptor and closes it through its FileSystem.
 */
#include "LumorraCore/files/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

namespace lumorra::core {

namespace {

// Repeats a call for as long as it fails with EINTR. Another failure comes back negated, so EBADF
// (9) becomes -9. The system call must be the last thing the lambda does, because errno is read
// straight after it.
template <typename Call>
auto retryingInterrupts(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0) return result;
        if (errno != EINTR) return static_cast<decltype(result)>(-errno);
    }
}

// The argument must be the system call itself: a library call in between could overwrite errno.
int orErrno(int result) { return result < 0 ? -errno : result; }

// The components of a path that must stay beneath its folder; false for an absolute path or "..".
bool beneathComponents(const std::filesystem::path& path, std::vector<std::string>& names) {
    if (path.is_absolute()) return false;
    for (const auto& component : path) {
        const std::string name = component.string();
        // Empty components come from a trailing slash, so "a/./b/" yields a and b.
        if (name.empty() || name == ".") continue;
        // "a/../b" is refused as well: if a is a link, dropping the pair by text could name a
        // different place.
        if (name == "..") return false;
        names.push_back(name);
    }
    return true;
}

class PosixFileSystem final : public FileSystem {
public:
    int open(const std::filesystem::path& path, int flags, mode_t mode) override {
        return retryingInterrupts([&] { return ::open(path.c_str(), flags, mode); });
    }
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override {
        return retryingInterrupts([&] { return ::read(fd, buffer.data(), buffer.size()); });
    }
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override {
        return retryingInterrupts([&] { return ::write(fd, bytes.data(), bytes.size()); });
    }
    int fsync(int fd) override { return retryingInterrupts([&] { return ::fsync(fd); }); }
    // Never retried: Linux has released the descriptor even when close reports EINTR.
    int close(int fd) override { return orErrno(::close(fd)); }
    int fstat(int fd, struct ::stat& status) override { return orErrno(::fstat(fd, &status)); }
    int fchmod(int fd, mode_t mode) override { return orErrno(::fchmod(fd, mode)); }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to, RenameMode mode) override {
        // A plain rename puts the new file in the target's place in one step; an exchange needs
        // both names to exist.
        if (mode == RenameMode::replace) return orErrno(::rename(from.c_str(), to.c_str()));
        if (mode == RenameMode::exchange)
            return orErrno(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        // EEXIST for a taken target ends here; only EINVAL goes on to the fallback.
        if (errno != EINVAL) return -errno;
        // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
        if (::link(from.c_str(), to.c_str()) != 0) return -errno;
        ::unlink(from.c_str());
        return 0;
    }
    int unlink(const std::filesystem::path& path) override { return orErrno(::unlink(path.c_str())); }
    int mkdir(const std::filesystem::path& path, mode_t mode) override {
        return orErrno(::mkdir(path.c_str(), mode));
    }
    int flock(int fd, int operation) override { return retryingInterrupts([&] { return ::flock(fd, operation); }); }
    int ftruncate(int fd, off_t length) override {
        return retryingInterrupts([&] { return ::ftruncate(fd, length); });
    }
    int listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) override {
        DIR* directory = ::opendir(path.c_str());
        if (directory == nullptr) return -errno;
        // Cleared only once the folder is open: a failing opendir leaves the caller's list as it
        // was, a failing readdir leaves it empty.
        names.clear();
        for (;;) {
            // readdir returns null both at the end and on failure; only an errno set to 0
            // beforehand tells the two apart.
            errno = 0;
            const ::dirent* entry = ::readdir(directory);
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        // Saved now, because closedir may change errno.
        const int failure = errno;
        ::closedir(directory);
        if (failure != 0) {
            names.clear();
            return -failure;
        }
        return 0;
    }
    int lstat(const std::filesystem::path& path, struct ::stat& status) override {
        return orErrno(::lstat(path.c_str(), &status));
    }
};

// O_DIRECTORY reports a final link as ENOTDIR; a link is ELOOP whatever the flags.
long linkAsLoop(FileSystem& fs, int directory, const std::filesystem::path& path, int flags, long result) {
    if (result != -ENOTDIR || (flags & O_DIRECTORY) == 0) return result;
    struct ::stat status {};
    // AT_SYMLINK_NOFOLLOW makes the status describe the link itself. If the status cannot be read,
    // the ENOTDIR stands.
    const bool link = fs.fstatAt(directory, path, status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    return link ? -ELOOP : result;
}

}  // namespace

off_t FileSystem::lseek(int fd, off_t offset, int whence) {
    const off_t result = ::lseek(fd, offset, whence);
    // Not orErrno, which takes an int and would cut off large offsets.
    return result < 0 ? -errno : result;
}

ssize_t FileSystem::pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    return retryingInterrupts([&] { return ::pwrite(fd, bytes.data(), bytes.size(), offset); });
}

int FileSystem::openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode) {
    return retryingInterrupts([&] { return ::openat(directory, path.c_str(), flags, mode); });
}

// Lets the kernel enforce the limits during the lookup itself, and falls back to walking the path
// where the kernel has no openat2.
int FileSystem::openBeneath(int directory, const std::filesystem::path& path, int flags, mode_t mode) {
    struct ::open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    // Leaving the folder gives EXDEV, and a link in any component gives ELOOP; openBeneathStepwise
    // returns the same two codes.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long result = retryingInterrupts(
        [&] { return ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how); });
    if (result == -ENOSYS) return openBeneathStepwise(*this, directory, path, flags, mode);
    return static_cast<int>(linkAsLoop(*this, directory, path, flags, result));
}

int FileSystem::renameAt(int fromDirectory, const std::filesystem::path& from, int toDirectory,
                         const std::filesystem::path& to, RenameMode mode) {
    if (mode == RenameMode::replace)
        return orErrno(::renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()));
    if (mode == RenameMode::exchange)
        return orErrno(::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_EXCHANGE));
    if (::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return -errno;
    // linkat fails with EEXIST if the target exists, which keeps the no-replace rule. The old name
    // goes only after the new one is in place.
    if (::linkat(fromDirectory, from.c_str(), toDirectory, to.c_str(), 0) != 0) return -errno;
    ::unlinkat(fromDirectory, from.c_str(), 0);
    return 0;
}

int FileSystem::unlinkAt(int directory, const std::filesystem::path& path, int flags) {
    return orErrno(::unlinkat(directory, path.c_str(), flags));
}

int FileSystem::mkdirAt(int directory, const std::filesystem::path& path, mode_t mode) {
    return orErrno(::mkdirat(directory, path.c_str(), mode));
}

int FileSystem::fstatAt(int directory, const std::filesystem::path& path, struct ::stat& status, int flags) {
    return orErrno(::fstatat(directory, path.c_str(), &status, flags));
}

// Opens one component at a time, each relative to the folder before it. For "a/b/c" it opens a
// under directory, b under a, and then c with the caller's flags. The result belongs to the
// caller.
int openBeneathStepwise(FileSystem& fs, int directory, const std::filesystem::path& path, int flags, mode_t mode) {
    std::vector<std::string> names;
    if (!beneathComponents(path, names)) return -EXDEV;
    // A path such as "." names the folder itself, which already exists, so the creation flags are
    // dropped.
    if (names.empty()) return fs.openAt(directory, ".", flags & ~(O_CREAT | O_EXCL), 0);
    int current = directory;
    // The intermediate folder opened here, or -1. The caller's directory is never put in it, so it
    // is never closed.
    int owned = -1;
    for (std::size_t index = 0; index + 1 < names.size(); ++index) {
        // O_PATH needs no read permission on the intermediate folders, only the right to search
        // them.
        const int next = fs.openAt(current, names[index], O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (next == -ENOTDIR) {
            // O_PATH | O_NOFOLLOW would hand out a link itself; O_DIRECTORY refuses it as ENOTDIR.
            struct ::stat status {};
            const bool link = fs.fstatAt(current, names[index], status, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(status.st_mode);
            if (owned >= 0) fs.close(owned);
            return link ? -ELOOP : -ENOTDIR;
        }
        // The previous folder is no longer needed once the next open has been tried, whether that
        // worked or not.
        if (owned >= 0) fs.close(owned);
        if (next < 0) return next;
        owned = current = next;
    }
    const int last = static_cast<int>(
        linkAsLoop(fs, current, names.back(), flags, fs.openAt(current, names.back(), flags | O_NOFOLLOW, mode)));
    if (owned >= 0) fs.close(owned);
    return last;
}

// Walks from anchor down to folder and returns a descriptor that the caller must close. With
// makeMode, folders that do not exist are created on the way; without it they are an error.
int openFolderBelow(FileSystem& fs, const std::filesystem::path& anchor, const std::filesystem::path& folder,
                    std::optional<mode_t> makeMode) {
    // Worked out from the text alone: "/a/b/c" under "/a" gives "b/c". A folder outside the anchor
    // gives a leading "..", which is refused below, and a folder equal to the anchor gives ".", so
    // the anchor's own descriptor is returned.
    const std::filesystem::path relative = folder.lexically_normal().lexically_relative(anchor.lexically_normal());
    std::vector<std::string> names;
    if (relative.empty() || !beneathComponents(relative, names)) return -EXDEV;
    constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Without O_NOFOLLOW, unlike kFolder: the anchor itself may be a link, the folders below it
    // may not.
    int current = fs.open(anchor, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (current == -ENOENT && makeMode) {
        // The anchor is trusted as found, so a missing one is made by its path.
        std::filesystem::path prefix;
        for (const auto& part : anchor.lexically_normal()) {
            prefix /= part;
            // The result is not looked at, since most prefixes usually exist; the second open
            // shows whether the anchor is there.
            if (prefix != prefix.root_path()) fs.mkdir(prefix, *makeMode);
        }
        current = fs.open(anchor, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    }
    if (current < 0) return current;
    for (const auto& name : names) {
        if (makeMode) {
            // EEXIST is accepted whatever has the name; the open that follows refuses it if it is
            // not a folder.
            if (const int made = fs.mkdirAt(current, name, *makeMode); made < 0 && made != -EEXIST) {
                fs.close(current);
                return made;
            }
        }
        const int next = static_cast<int>(linkAsLoop(fs, current, name, kFolder, fs.openAt(current, name, kFolder, 0)));
        // Closed after the child is opened, because that open is relative to it. Just one
        // descriptor is held between rounds.
        fs.close(current);
        if (next < 0) return next;
        current = next;
    }
    return current;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // On self-assignment reset would close the very descriptor that is to be kept.
    if (this != &other) {
        reset();
        fs_ = other.fs_;
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept { return std::exchange(fd_, -1); }

// Returns the result of the close, or 0 if nothing was held, so a second call does nothing.
int FileDescriptor::reset() noexcept {
    if (fd_ < 0) return 0;
    // Emptied before the close: the system may hand the same number out again at once, and a
    // second close would hit someone else's file.
    const int fd = std::exchange(fd_, -1);
    try {
        return fs_->close(fd);
    } catch (...) {
        // An exception leaving a noexcept function would end the program, so it becomes an error
        // number.
        return -EIO;
    }
}

FileSystem& FileSystem::system() {
    // Built on first use, and only once even if several threads arrive together.
    static PosixFileSystem instance;
    return instance;
}

}  // namespace lumorra::core
