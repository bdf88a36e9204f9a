#pragma once

#include "LumorraRemoteProtocol/nat/RemoteNatProfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The payload of a NAT punch signal. Its coding checks only types; the signalling codec applies the
// limits.
struct RemoteNatPunchPayload {
    std::string generation;
    RemoteNatProfile profile;
    std::vector<std::uint16_t> extraMappedPorts;
    std::string token;  // 16 bytes as 32 hexadecimal digits
    std::optional<std::string> observedHost = std::nullopt;
    std::optional<std::uint16_t> observedPort = std::nullopt;

    // {"generation","profile","extraMappedPorts","token"} required; "observedHost", "observedPort"
    // only when present.
    nlohmann::json toJson() const;
    static RemoteNatPunchPayload fromJson(const core::JsonReader& reader);

    // The token's 16 bytes when it is exactly 32 hexadecimal digits in either letter case.
    std::optional<std::vector<std::uint8_t>> tokenBytes() const;

    bool operator==(const RemoteNatPunchPayload&) const = default;
};

}  // namespace lumorra::protocol
