#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The feature text with which a host announces that it accepts "controlReadyRequest" messages.
struct RemoteControlReadyRequestCapability {
    RemoteControlReadyRequestCapability() = delete;

    static constexpr std::string_view controlReadyRequestV1 = "control.readyRequest.v1";

    // Exact membership; no list is no support.
    static bool hostSupportsControlReadyRequest(const std::optional<std::vector<std::string>>& hostFeatures);
};

}  // namespace lumorra::protocol
