#pragma once

#include "LumorraRemoteProtocol/nat/RemoteNatKind.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The NAT classification of one side, as it travels inside a punch payload.
struct RemoteNatProfile {
    RemoteNatKind kind = RemoteNatKind::unknown;
    std::string mappedAddress;
    std::vector<std::uint16_t> mappedPorts;
    std::uint16_t localPort = 0;
    std::optional<std::int64_t> step = std::nullopt;

    // {"kind","mappedAddress","mappedPorts","localPort"} required, "step" only when present; types only.
    nlohmann::json toJson() const;
    static RemoteNatProfile fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteNatProfile&) const = default;
};

}  // namespace lumorra::protocol
