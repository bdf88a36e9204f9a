#pragma once

#include "LumorraPlatform/files/VolumeCapacity.h"

namespace lumorra::platform {

// statvfs(2): both readings are f_bavail x f_frsize, the space this user may write (Linux keeps no
// purgeable space that important use could claim).
class SystemVolumeCapacity final : public VolumeCapacity {
public:
    std::optional<std::int64_t> importantUsage(const std::filesystem::path& path) const override;
    std::optional<std::int64_t> available(const std::filesystem::path& path) const override;

    static const SystemVolumeCapacity& shared();

    // f_bavail x f_frsize of the volume holding `path`; a failed statvfs throws its core::FileError.
    static std::int64_t userWritableBytes(const std::filesystem::path& path);
};

}  // namespace lumorra::platform
