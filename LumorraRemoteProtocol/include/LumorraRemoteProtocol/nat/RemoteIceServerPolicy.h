#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// Which STUN and TURN servers a peer connection uses, how a refreshed list replaces the current one,
// and which paths count as direct.
struct RemoteIceServerPolicy {
    RemoteIceServerPolicy() = delete;

    // A TURN REST lease read from a username "<expiry>:<scope>".
    struct Lease {
        double expiry = 0;  // whole seconds since 1970
        std::string scope;
        bool operator==(const Lease&) const = default;
    };

    // Current credentials are kept only while they have more than this left.
    static constexpr std::chrono::seconds leaseKeepMargin{120};

    // Per server its STUN/STUNS URLs (scheme in any case), without credentials; servers left with no
    // URL are dropped.
    static std::vector<RemoteICEServer> directOnly(const std::vector<RemoteICEServer>& servers);

    // Per server its STUN entry, then its TURN/TURNS URLs when it has both a username and a credential.
    static std::vector<RemoteICEServer> connectionServers(const std::vector<RemoteICEServer>& servers);

    // The normalised proposed list, in which a server keeps the current credentials of the same URLs
    // when they share the scope, expire earlier than the proposed ones and are not about to expire.
    static std::vector<RemoteICEServer> refreshedServers(const std::vector<RemoteICEServer>& current,
                                                         const std::vector<RemoteICEServer>& proposed,
                                                         std::chrono::system_clock::time_point now);

    // lan and p2p.
    static bool isDirectPath(const std::optional<RemoteTransportPath>& path);

    static std::optional<Lease> restLease(const std::optional<std::string>& username);
};

}  // namespace lumorra::protocol
