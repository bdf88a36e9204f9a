#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::protocol {

// One datagram to send, or the reply that proved a path.
struct RemoteNatPunchDatagram {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const RemoteNatPunchDatagram&) const = default;
};

}  // namespace lumorra::protocol
