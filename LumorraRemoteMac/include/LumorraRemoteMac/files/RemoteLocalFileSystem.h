#pragma once

#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace lumorra::host {

// The protected-location rules of the host's local file system: folders into which nothing that comes
// from a peer may be written. Every test looks at a location in two forms, standardized
// (core::standardizedPath) and with its symbolic links resolved, and counts a hit in either; paths are
// compared in Unicode lower case. The tests keep no state, never throw and may run on any thread.
struct RemoteLocalFileSystem {
    // The home folder standardized, and its resolved form as a second entry when that differs.
    static std::vector<std::filesystem::path> homeVariants(const std::filesystem::path& home);

    // True when nothing may be written inside `folder`: system folders, the shared root of `paths`, the
    // product's private state and the sensitive folders of its home, code bundles inside an application
    // folder, and the running app's own bundle (only when its resolved path ends in ".app"; none switches
    // that rule off).
    static bool isForbiddenWriteDirectory(const std::filesystem::path& folder, const platform::PlatformPaths& paths,
                                          const std::optional<std::filesystem::path>& ownBundle);
};

}  // namespace lumorra::host
