#pragma once

#include "LumorraPlatform/files/MountedVolumes.h"

#include <functional>

namespace lumorra::platform {

// The mount table of /proc/self/mountinfo. Kernel pseudo file systems (proc, sysfs, cgroup, tmpfs, ...)
// are hidden. A volume's name is the last component of its mount point ("/" has none); it is read-only
// when statvfs reports ST_RDONLY, and that flag is absent when statvfs fails.
class SystemMountedVolumes final : public MountedVolumes {
public:
    // The read-only flag of a mount point, or none when it cannot be read.
    using ReadOnlyQuery = std::function<std::optional<bool>(const std::filesystem::path&)>;

    SystemMountedVolumes();
    SystemMountedVolumes(std::filesystem::path mountInfo, ReadOnlyQuery readOnly);

    std::vector<MountedVolume> mountedVolumes() const override;

    static std::optional<bool> statvfsReadOnly(const std::filesystem::path& mountPoint);

private:
    std::filesystem::path mountInfo_;
    ReadOnlyQuery readOnly_;
};

}  // namespace lumorra::platform
