#pragma once

#include <string_view>

namespace lumorra::protocol {

// Predicates over address text for NAT port mapping.
struct RemoteNatPortMapPolicy {
    RemoteNatPortMapPolicy() = delete;

    // A dotted quad (four non-empty decimal pieces, each at most 255, leading zeros allowed) in
    // 10/8, 172.16/12 or 192.168/16. Host names, IPv6 and malformed text are false.
    static bool isRfc1918(std::string_view address) noexcept;

    // A dotted quad that is routable on the public internet: not 0/8, not 224/3 and above (multicast,
    // reserved, broadcast), not loopback, RFC 1918, carrier-grade NAT (100.64/10), link-local
    // (169.254/16), 192.0.0/24 or benchmarking (198.18/15). Documentation ranges count as public.
    static bool isPublicIPv4(std::string_view address) noexcept;

    // Whether a local candidate is worth mapping on the gateway: a private (RFC 1918) UDP host
    // candidate. Protocol and type compare without regard to case.
    static bool shouldMap(std::string_view address, std::string_view protocolName,
                          std::string_view candidateType);
};

}  // namespace lumorra::protocol
