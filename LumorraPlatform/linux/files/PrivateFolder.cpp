#include "LumorraPlatform/files/PrivateFolder.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumorra::platform {

namespace {

using core::FileError;

[[noreturn]] void fail(int error, const std::filesystem::path& path) { throw FileError::fromErrno(error, path); }

// Closes on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) fail(errno, path);
        if (written == 0) fail(EIO, path);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::optional<PrivateFolder> PrivateFolder::open(const std::filesystem::path& path, Options options,
                                                core::FileSystem& fs) {
    if (options.create) core::createPrivateDirectory(path, {.createParents = true, .durable = true}, fs);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !options.create) return std::nullopt;
        // With O_DIRECTORY a link may read as ENOTDIR; the refusal stands either way, only its name differs.
        struct ::stat status {};
        if (error == ENOTDIR && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            throw FileError(FileError::Kind::isLink, path, ELOOP);
        if (error == ENOTDIR) throw FileError(FileError::Kind::notDirectory, path, ENOTDIR);
        fail(error, path);
    }
    PrivateFolder folder(fd, path);
    struct ::stat status {};
    if (::fstat(fd, &status) != 0) fail(errno, path);
    if (status.st_uid != ::geteuid()) throw FileError(FileError::Kind::ownedByOther, path);
    if ((status.st_mode & 07777) != 0700) {
        if (options.resetMode) {
            if (::fchmod(fd, 0700) != 0) fail(errno, path);
        } else if ((status.st_mode & 022) != 0) {
            // Another user could put or swap items in it.
            throw FileError(FileError::Kind::permissionDenied, path);
        }
    }
    return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<struct ::stat> PrivateFolder::status(const std::string& name) const {
    struct ::stat status {};
    if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return status;
    if (errno == ENOENT) return std::nullopt;
    fail(errno, path_ / name);
}

std::optional<std::vector<std::uint8_t>> PrivateFolder::read(const std::string& name, std::size_t maximumBytes) const {
    const std::filesystem::path path = path_ / name;
    const Descriptor file{::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        // A socket cannot be opened at all; it is still "not a regular file".
        if (errno == ENXIO) throw FileError(FileError::Kind::notRegular, path, ENXIO);
        fail(errno, path);
    }
    struct ::stat status {};
    if (::fstat(file.fd, &status) != 0) fail(errno, path);
    if (S_ISREG(status.st_mode) && status.st_uid != ::geteuid()) throw FileError(FileError::Kind::ownedByOther, path);
    return core::readOpenRegularFile(file.fd, path, maximumBytes);
}

void PrivateFolder::write(const std::string& name, std::span<const std::uint8_t> bytes, mode_t mode,
                          bool replaceExisting) const {
    const std::filesystem::path path = path_ / name;
    const std::string temporary = "." + name + "." + core::Uuid::random().upperText() + ".tmp";
    const int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail(errno, path_ / temporary);
    try {
        const Descriptor file{fd};
        writeAll(fd, bytes, path);
        if (::fsync(fd) != 0) fail(errno, path);
    } catch (...) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        throw;
    }
    if (::renameat2(fd_, temporary.c_str(), fd_, name.c_str(), replaceExisting ? 0 : RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::unlinkat(fd_, temporary.c_str(), 0);
        fail(error, path);
    }
    // Without this the rename itself may not survive a power loss.
    if (::fsync(fd_) != 0) fail(errno, path_);
}

bool PrivateFolder::remove(const std::string& name) const {
    if (::unlinkat(fd_, name.c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        fail(errno, path_ / name);
    }
    // A removal that never reached the disk would bring the item back after a power loss.
    if (::fsync(fd_) != 0) fail(errno, path_);
    return true;
}

}  // namespace lumorra::platform
