#include "LumorraPlatform/files/SystemVolumeCapacity.h"

#include <sys/statvfs.h>

#include <limits>

namespace lumorra::platform {

namespace {
std::optional<std::int64_t> userWritableBytes(const std::filesystem::path& path) {
    struct ::statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0) return std::nullopt;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t blocks = facts.f_bavail;
    const std::uint64_t blockBytes = facts.f_frsize;
    if (blockBytes != 0 && blocks > most / blockBytes) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockBytes);
}
}  // namespace

std::optional<std::int64_t> SystemVolumeCapacity::importantUsage(const std::filesystem::path& path) const {
    return userWritableBytes(path);
}

std::optional<std::int64_t> SystemVolumeCapacity::available(const std::filesystem::path& path) const {
    return userWritableBytes(path);
}

const SystemVolumeCapacity& SystemVolumeCapacity::shared() {
    static const SystemVolumeCapacity capacity;
    return capacity;
}

}  // namespace lumorra::platform
