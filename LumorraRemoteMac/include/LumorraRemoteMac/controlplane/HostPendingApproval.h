#pragma once

#include <string>
#include <vector>

namespace lumorra::host {

// A session that waits for the user's approval before the controller may have it.
struct HostPendingApproval {
    std::string id;
    std::string hostId;
    std::string controllerDeviceId;
    std::vector<std::string> scopes;
    std::string expiresAt;  // kept as the service's text, not parsed
    bool operator==(const HostPendingApproval&) const = default;
};

}  // namespace lumorra::host
