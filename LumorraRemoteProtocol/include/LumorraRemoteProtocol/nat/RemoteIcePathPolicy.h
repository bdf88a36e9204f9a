#pragma once

#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <optional>
#include <string>

namespace lumorra::protocol {

// The path class of a selected candidate pair, and whether both of its addresses are private.
struct RemoteIcePathPolicy {
    RemoteIcePathPolicy() = delete;

    // Both addresses (local checked first; absent is not private) are ".local" names, RFC 1918 or
    // 169.254. IPv4, or link-local (fe80::/10) or unique-local (fc00::/7) IPv6; any letter case.
    static bool isPrivateHostPair(const std::optional<std::string>& localAddress,
                                  const std::optional<std::string>& remoteAddress);

    // From the candidate types alone (any letter case): a relay side over TCP or TLS gives tcpFallback,
    // another relay gives relay, two host candidates lan, any other host/srflx/prflx p2p.
    static std::optional<RemoteTransportPath> path(const std::optional<std::string>& localCandidateType,
                                                   const std::optional<std::string>& remoteCandidateType,
                                                   const std::optional<std::string>& localRelayProtocol,
                                                   const std::optional<std::string>& remoteRelayProtocol);
};

}  // namespace lumorra::protocol
