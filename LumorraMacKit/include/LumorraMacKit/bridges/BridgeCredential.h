#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// One stored bridge relay credential.
struct BridgeCredential {
    std::string token;
    std::string bridgeId;
    std::optional<std::string> boundDeviceId;

    bool operator==(const BridgeCredential&) const = default;

    // 1 to 8,192 bytes, each printable ASCII without space.
    static bool isValidToken(std::string_view token) noexcept;
};

}  // namespace lumorra::mackit
