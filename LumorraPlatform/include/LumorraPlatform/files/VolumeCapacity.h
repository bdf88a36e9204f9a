#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumorra::platform {

// Free space of the volume that holds a path, in the two readings the file-transfer code asks for:
// the space available for important use (what the system would free up for the user) and the plain
// available space. Either is none when it cannot be read; a reading may be negative.
class VolumeCapacity {
public:
    virtual ~VolumeCapacity() = default;
    virtual std::optional<std::int64_t> importantUsage(const std::filesystem::path& path) const = 0;
    virtual std::optional<std::int64_t> available(const std::filesystem::path& path) const = 0;
};

}  // namespace lumorra::platform
