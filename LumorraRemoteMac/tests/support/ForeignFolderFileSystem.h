/*
 * Makes a folder look owned by someone else without changing its real owner, which would need
 * privileges. Opening marks a descriptor whose path ends in the chosen name, fstat() replaces the
 * owner on marked descriptors, and closing removes the mark. All other results come from the real
 * file system, so lstat() by path still shows the true owner.
 */
#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumorra::testing {

namespace fs = std::filesystem;
namespace core = lumorra::core;

// The real file system, except that descriptors opened on a folder of one name (by its path or beneath
// another descriptor) report `owner` as its owner, another user by default.
class ForeignFolderFileSystem final : public core::FileSystem {
public:
    explicit ForeignFolderFileSystem(fs::path foreign, uid_t owner = ::geteuid() + 1)
        : foreign_(std::move(foreign)), owner_(owner) {}

    int open(const fs::path& path, int flags, mode_t mode) override {
        const int fd = real().open(path, flags, mode);
        // Only the last path component is compared, after normalising. With a foreign folder of
        // "/a/keys", both "/b/keys" and "/b/x/../keys" are marked.
        if (fd >= 0) foreignFds_[fd] = path.lexically_normal().filename() == foreign_.lexically_normal().filename();
        return fd;
    }
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override { return real().read(fd, buffer); }
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override { return real().write(fd, bytes); }
    int fsync(int fd) override { return real().fsync(fd); }
    int close(int fd) override {
        // The mark goes before the real close, because the system may hand out the same number
        // again as soon as it is free.
        foreignFds_.erase(fd);
        return real().close(fd);
    }
    int fstat(int fd, struct ::stat& status) override {
        const int result = real().fstat(fd, status);
        // Looking up a descriptor that was not opened here adds it as unmarked, so it keeps its
        // real owner.
        if (result == 0 && foreignFds_[fd]) status.st_uid = owner_;
        return result;
    }
    int fchmod(int fd, mode_t mode) override { return real().fchmod(fd, mode); }
    int rename(const fs::path& from, const fs::path& to, core::RenameMode mode) override {
        return real().rename(from, to, mode);
    }
    int unlink(const fs::path& path) override { return real().unlink(path); }
    int mkdir(const fs::path& path, mode_t mode) override { return real().mkdir(path, mode); }
    int flock(int fd, int operation) override { return real().flock(fd, operation); }
    int ftruncate(int fd, off_t length) override { return real().ftruncate(fd, length); }
    int listDirectory(const fs::path& path, std::vector<std::string>& names) override {
        return real().listDirectory(path, names);
    }
    int lstat(const fs::path& path, struct ::stat& status) override { return real().lstat(path, status); }

private:
    static core::FileSystem& real() { return core::FileSystem::system(); }
    fs::path foreign_;
    uid_t owner_;
    std::map<int, bool> foreignFds_;
};

}  // namespace lumorra::testing
