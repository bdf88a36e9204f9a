#include "LumorraPlatform/files/SystemVolumeCapacity.h"

#include "LumorraCore/files/FileError.h"

#include <sys/statvfs.h>

#include <cerrno>

#include <limits>

namespace lumorra::platform {

namespace {
std::optional<std::int64_t> readableBytes(const std::filesystem::path& path) {
    try {
        return SystemVolumeCapacity::userWritableBytes(path);
    } catch (const core::FileError&) {
        return std::nullopt;
    }
}
}  // namespace

std::int64_t SystemVolumeCapacity::userWritableBytes(const std::filesystem::path& path) {
    struct ::statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0) throw core::FileError::fromErrno(errno, path);
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t blocks = facts.f_bavail;
    const std::uint64_t blockBytes = facts.f_frsize;
    if (blockBytes != 0 && blocks > most / blockBytes) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockBytes);
}

std::optional<std::int64_t> SystemVolumeCapacity::importantUsage(const std::filesystem::path& path) const {
    return readableBytes(path);
}

std::optional<std::int64_t> SystemVolumeCapacity::available(const std::filesystem::path& path) const {
    return readableBytes(path);
}

const SystemVolumeCapacity& SystemVolumeCapacity::shared() {
    static const SystemVolumeCapacity capacity;
    return capacity;
}

}  // namespace lumorra::platform
