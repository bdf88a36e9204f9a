#pragma once

#include "LumorraPlatform/files/MountedVolumes.h"

#include <filesystem>
#include <string>

namespace lumorra::protocol {

// One mounted volume as the local file system offers it.
struct RemoteFileVolume {
    std::filesystem::path url;  // the mount point
    std::string name;
    bool isReadOnly = true;

    // The reported name, else the last component of the mount point; the reported flag, else read-only.
    static RemoteFileVolume from(const platform::MountedVolume& volume);

    bool operator==(const RemoteFileVolume&) const = default;
};

}  // namespace lumorra::protocol
