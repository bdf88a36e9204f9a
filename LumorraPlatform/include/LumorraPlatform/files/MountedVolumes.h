#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// One mounted volume as the system describes it; a value the system could not give is absent.
struct MountedVolume {
    std::filesystem::path mountPoint;
    std::optional<std::string> name;
    std::optional<bool> isReadOnly;

    bool operator==(const MountedVolume&) const = default;
};

// The mounted volumes a person would browse, hidden (system) volumes left out, in mount order.
class MountedVolumes {
public:
    virtual ~MountedVolumes() = default;
    // Never throws: a table that cannot be read gives no volumes.
    virtual std::vector<MountedVolume> mountedVolumes() const = 0;
};

}  // namespace lumorra::platform
