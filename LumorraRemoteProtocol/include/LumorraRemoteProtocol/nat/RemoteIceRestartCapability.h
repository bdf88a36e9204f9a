#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The feature text with which a host announces that it accepts ICE-restart requests.
struct RemoteIceRestartCapability {
    RemoteIceRestartCapability() = delete;

    static constexpr std::string_view restartRequestV1 = "ice.restartRequest.v1";

    static bool hostSupportsRestartRequest(const std::optional<std::vector<std::string>>& hostFeatures);
};

}  // namespace lumorra::protocol
