#pragma once

#include <cstdint>

namespace lumorra::protocol {

// A UDP mapping that the gateway reported: the host-side port it forwards to, the port it opened on its
// public address, and how long it keeps the mapping.
struct RemoteNatPmpMapping {
    std::uint16_t internalPort = 0;
    std::uint16_t externalPort = 0;
    std::uint32_t lifetimeSeconds = 0;

    bool operator==(const RemoteNatPmpMapping&) const = default;
};

}  // namespace lumorra::protocol
