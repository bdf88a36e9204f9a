#pragma once

#include <cstdint>
#include <string>

namespace lumorra::host {

// The bearer token of the host's signalling room and its expiry.
struct HostRoomSignalCredentials {
    std::string signalToken;
    std::int64_t signalTokenExpiresAt = 0;  // milliseconds since 1970-01-01 00:00 UTC
    bool operator==(const HostRoomSignalCredentials&) const = default;
};

}  // namespace lumorra::host
