#pragma once

#include <cstdint>
#include <string>

namespace lumorra::host {

// A challenge of the control plane, as it answered; the proof procedure checks it before signing.
struct HostAuthenticationChallenge {
    std::string id;
    std::string challenge;
    std::int64_t expiresAt = 0;  // milliseconds since 1970-01-01 00:00 UTC
    bool operator==(const HostAuthenticationChallenge&) const = default;
};

}  // namespace lumorra::host
