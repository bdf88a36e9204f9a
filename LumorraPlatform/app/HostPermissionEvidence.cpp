/*
 * Tells whether a window is a titled one of another process.
 */
#include "LumorraPlatform/app/HostPermissionEvidence.h"

namespace lumorra::platform {

bool HostPermissionEvidence::isForeignTitledWindow(std::string_view owner, std::optional<std::string_view> title,
                                                   std::int32_t ownerPid, std::int32_t selfPid) {
    if (ownerPid == selfPid) return false;
    // The window server's windows do not count, under either spelling of its name.
    if (owner == "Window Server" || owner == "WindowServer") return false;
    return title && !title->empty();
}

}  // namespace lumorra::platform
