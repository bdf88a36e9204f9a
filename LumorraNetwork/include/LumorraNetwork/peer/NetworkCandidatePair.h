#pragma once

#include <optional>
#include <string>

namespace lumorra::network {

// The selected ICE candidate pair as the data-channel engine reports it. Types as WebRTC names them
// ("host", "srflx", "prflx", "relay"); addresses dotted IPv4, IPv6 or ".local" names, absent when unknown.
struct NetworkCandidatePair {
    std::string localType;
    std::string remoteType;
    std::optional<std::string> localAddress = std::nullopt;
    std::optional<std::string> remoteAddress = std::nullopt;

    bool operator==(const NetworkCandidatePair&) const = default;
};

}  // namespace lumorra::network
