#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace lumorra::mackit {

// One engine's relay credential: the bearer token and the bridge's id at the relay (empty for grok).
struct BridgeCredential {
    std::string token;
    std::string bridgeId;

    bool operator==(const BridgeCredential&) const = default;

    // 1 to 8,192 bytes, each printable ASCII without space.
    static bool isValidToken(std::string_view token) noexcept;

    // {"token", "bridgeId"}, both required texts; anything else throws core::JsonReadError.
    nlohmann::json toJson() const;
    static BridgeCredential fromJson(const nlohmann::json& json);
};

}  // namespace lumorra::mackit
