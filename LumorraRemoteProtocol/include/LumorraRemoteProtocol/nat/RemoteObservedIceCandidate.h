#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// A punched endpoint as a server-reflexive UDP candidate, and the port of a UDP candidate line.
struct RemoteObservedIceCandidate {
    RemoteObservedIceCandidate() = delete;

    // "candidate:obs 1 UDP 1677729535 <host> <port> typ srflx raddr 0.0.0.0 rport 0", mid "0", index 0.
    static RemoteICECandidate udp(const std::string& host, std::uint16_t port);

    // The sixth white-space separated piece as a non-zero decimal port, when the third is "udp" in any
    // letter case; absent for anything else.
    static std::optional<std::uint16_t> udpPort(std::string_view candidateLine) noexcept;
};

}  // namespace lumorra::protocol
