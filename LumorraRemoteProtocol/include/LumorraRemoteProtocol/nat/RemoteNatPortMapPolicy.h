#pragma once

#include <string_view>

namespace lumorra::protocol {

// Predicates over address text for NAT port mapping.
struct RemoteNatPortMapPolicy {
    RemoteNatPortMapPolicy() = delete;

    // A dotted quad (four non-empty decimal pieces, each at most 255, leading zeros allowed) in
    // 10/8, 172.16/12 or 192.168/16. Host names, IPv6 and malformed text are false.
    static bool isRfc1918(std::string_view address) noexcept;
};

}  // namespace lumorra::protocol
