#include "LumorraCore/files/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace lumorra::core {

namespace {

template <typename Call>
auto retryingInterrupts(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0) return result;
        if (errno != EINTR) return static_cast<decltype(result)>(-errno);
    }
}

int orErrno(int result) { return result < 0 ? -errno : result; }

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
        if (mode == RenameMode::replace) return orErrno(::rename(from.c_str(), to.c_str()));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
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
        names.clear();
        for (;;) {
            errno = 0;
            const ::dirent* entry = ::readdir(directory);
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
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

}  // namespace

off_t FileSystem::lseek(int fd, off_t offset, int whence) {
    const off_t result = ::lseek(fd, offset, whence);
    return result < 0 ? -errno : result;
}

ssize_t FileSystem::pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    return retryingInterrupts([&] { return ::pwrite(fd, bytes.data(), bytes.size(), offset); });
}

FileSystem& FileSystem::system() {
    static PosixFileSystem instance;
    return instance;
}

}  // namespace lumorra::core
