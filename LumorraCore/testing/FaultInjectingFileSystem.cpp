#include "LumorraCore/testing/FaultInjectingFileSystem.h"

namespace lumorra::testing {

using core::FileOperation;

static_assert(static_cast<int>(FileOperation::pwrite) + 1 == 16, "operationCount must cover every operation");

FaultInjectingFileSystem::FaultInjectingFileSystem(core::FileSystem& inner) : inner_(inner) {}

void FaultInjectingFileSystem::inject(FaultPoint point, int error) {
    point_ = point;
    error_ = error;
}

int FaultInjectingFileSystem::count(FileOperation operation) const {
    return counts_.at(static_cast<std::size_t>(operation));
}

std::vector<FaultPoint> FaultInjectingFileSystem::faultPoints() const {
    std::vector<FaultPoint> points;
    for (std::size_t op = 0; op < operationCount; ++op) {
        for (int k = 1; k <= counts_[op]; ++k) {
            for (auto fault : {Fault::fail, Fault::crash}) {
                points.push_back({static_cast<FileOperation>(op), k, fault});
            }
        }
    }
    return points;
}

int FaultInjectingFileSystem::admit(FileOperation operation) {
    int occurrence = ++counts_.at(static_cast<std::size_t>(operation));
    if (crashed_) return -EIO;
    if (!point_ || point_->operation != operation || point_->occurrence != occurrence) return 0;
    if (point_->fault == Fault::crash) {
        crashed_ = true;
        return -EIO;
    }
    return -error_;
}

int FaultInjectingFileSystem::open(const std::filesystem::path& path, int flags, mode_t mode) {
    if (int refused = admit(FileOperation::open)) return refused;
    return inner_.open(path, flags, mode);
}

ssize_t FaultInjectingFileSystem::read(int fd, std::span<std::uint8_t> buffer) {
    if (int refused = admit(FileOperation::read)) return refused;
    return inner_.read(fd, buffer);
}

ssize_t FaultInjectingFileSystem::write(int fd, std::span<const std::uint8_t> bytes) {
    if (int refused = admit(FileOperation::write)) return refused;
    return inner_.write(fd, bytes);
}

int FaultInjectingFileSystem::fsync(int fd) {
    if (int refused = admit(FileOperation::fsync)) return refused;
    return inner_.fsync(fd);
}

int FaultInjectingFileSystem::close(int fd) {
    int refused = admit(FileOperation::close);
    int closed = inner_.close(fd);
    return refused ? refused : closed;
}

int FaultInjectingFileSystem::fstat(int fd, struct ::stat& status) {
    if (int refused = admit(FileOperation::fstat)) return refused;
    return inner_.fstat(fd, status);
}

int FaultInjectingFileSystem::fchmod(int fd, mode_t mode) {
    if (int refused = admit(FileOperation::fchmod)) return refused;
    return inner_.fchmod(fd, mode);
}

int FaultInjectingFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                     core::RenameMode mode) {
    if (int refused = admit(FileOperation::rename)) return refused;
    return inner_.rename(from, to, mode);
}

int FaultInjectingFileSystem::unlink(const std::filesystem::path& path) {
    if (int refused = admit(FileOperation::unlink)) return refused;
    return inner_.unlink(path);
}

int FaultInjectingFileSystem::mkdir(const std::filesystem::path& path, mode_t mode) {
    if (int refused = admit(FileOperation::mkdir)) return refused;
    return inner_.mkdir(path, mode);
}

int FaultInjectingFileSystem::flock(int fd, int operation) {
    if (int refused = admit(FileOperation::flock)) return refused;
    return inner_.flock(fd, operation);
}

int FaultInjectingFileSystem::ftruncate(int fd, off_t length) {
    if (int refused = admit(FileOperation::ftruncate)) return refused;
    return inner_.ftruncate(fd, length);
}

int FaultInjectingFileSystem::listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) {
    if (int refused = admit(FileOperation::listDirectory)) return refused;
    return inner_.listDirectory(path, names);
}

int FaultInjectingFileSystem::lstat(const std::filesystem::path& path, struct ::stat& status) {
    if (int refused = admit(FileOperation::lstat)) return refused;
    return inner_.lstat(path, status);
}

off_t FaultInjectingFileSystem::lseek(int fd, off_t offset, int whence) {
    if (int refused = admit(FileOperation::lseek)) return refused;
    return inner_.lseek(fd, offset, whence);
}

ssize_t FaultInjectingFileSystem::pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    if (int refused = admit(FileOperation::pwrite)) return refused;
    return inner_.pwrite(fd, bytes, offset);
}

}  // namespace lumorra::testing
