#pragma once

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// One remote endpoint to send punch datagrams to.
struct RemoteNatPunchTarget {
    std::string host;
    std::uint16_t port = 0;  // 1 to 65535
    std::string reason;      // "srflx", "extra", "linear-predict" or "random-near"

    bool operator==(const RemoteNatPunchTarget&) const = default;
};

}  // namespace lumorra::protocol
