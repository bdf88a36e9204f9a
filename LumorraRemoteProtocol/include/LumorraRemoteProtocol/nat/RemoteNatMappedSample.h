#pragma once

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// One STUN observation: the public endpoint a server saw for a local UDP port.
struct RemoteNatMappedSample {
    std::string destinationHost;  // the server asked; carried, never examined
    std::string mappedAddress;    // dotted decimal
    std::uint16_t mappedPort = 0;
    std::uint16_t localPort = 0;

    bool operator==(const RemoteNatMappedSample&) const = default;
};

}  // namespace lumorra::protocol
