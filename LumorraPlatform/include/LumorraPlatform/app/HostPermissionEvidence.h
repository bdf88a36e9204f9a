#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::platform {

// The system's own permission check can lag behind what the process can really do, so each
// permission also counts as granted when there is direct evidence that it works.
struct HostPermissionEvidence {
    HostPermissionEvidence() = delete;

    static bool screenRecordingGranted(bool preflight, bool readsForeignWindowTitle) {
        return preflight || readsForeignWindowTitle;
    }
    static bool accessibilityGranted(bool trusted, bool systemWideQuerySucceeded) {
        return trusted || systemWideQuerySucceeded;
    }
    // A titled window of another program, which only a process allowed to record the screen can read.
    // The window server's own windows carry titles for everyone, so they prove nothing.
    static bool isForeignTitledWindow(std::string_view owner, std::optional<std::string_view> title,
                                      std::int32_t ownerPid, std::int32_t selfPid);
};

}  // namespace lumorra::platform
