#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumorra::platform {
class VolumeCapacity;
}

namespace lumorra::protocol {

// Where the transfer engine keeps received files and their partial data, and how it measures free space.
struct RemoteFileTransferStorage {
    // Free bytes on the volume that holds a folder; none when unknown.
    using CapacityFunction = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

    std::filesystem::path destination;  // completed incoming files
    std::filesystem::path partials;     // partial data and its sidecars between attempts
    CapacityFunction availableCapacity;
    // The folder below which both folders are the engine's own: each folder on the way to them is made
    // and opened one name at a time without following a link, so a link planted in place of one is
    // refused. For a folder not below it (or none given), the folder's own parent.
    std::filesystem::path anchor = {};

    // The standard measure: from the nearest existing ancestor of `url` (a folder not yet made is
    // measured on its parent's volume), the capacity for important use when it reads above 0, else the
    // plain capacity (a negative one as 0), else none.
    static std::optional<std::uint64_t> volumeAvailableCapacity(const std::filesystem::path& url);
    static std::optional<std::uint64_t> volumeAvailableCapacity(const std::filesystem::path& url,
                                                                const platform::VolumeCapacity& volumes);
};

}  // namespace lumorra::protocol
