#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::host {

// The bearer token of one session's signalling connection, its expiry and a fresh list of STUN and
// TURN servers in the service's order.
struct HostSessionSignalCredentials {
    std::string signalToken;
    std::int64_t signalTokenExpiresAt = 0;  // milliseconds since 1970-01-01 00:00 UTC
    std::vector<protocol::RemoteICEServer> iceServers;
    bool operator==(const HostSessionSignalCredentials&) const = default;
};

}  // namespace lumorra::host
