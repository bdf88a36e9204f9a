#include "LumorraRemoteProtocol/transfer/RemoteFileTransferStorage.h"

#include "LumorraPlatform/files/SystemVolumeCapacity.h"

#include <iterator>
#include <system_error>

namespace lumorra::protocol {

std::optional<std::uint64_t> RemoteFileTransferStorage::volumeAvailableCapacity(const std::filesystem::path& url) {
    return volumeAvailableCapacity(url, platform::SystemVolumeCapacity::shared());
}

std::optional<std::uint64_t> RemoteFileTransferStorage::volumeAvailableCapacity(
    const std::filesystem::path& url, const platform::VolumeCapacity& volumes) {
    std::filesystem::path at = url;
    std::error_code error;
    while (!std::filesystem::exists(at, error) && std::distance(at.begin(), at.end()) >= 2) at = at.parent_path();

    if (const auto important = volumes.importantUsage(at); important && *important > 0)
        return static_cast<std::uint64_t>(*important);
    if (const auto plain = volumes.available(at)) return *plain < 0 ? 0 : static_cast<std::uint64_t>(*plain);
    return std::nullopt;
}

}  // namespace lumorra::protocol
