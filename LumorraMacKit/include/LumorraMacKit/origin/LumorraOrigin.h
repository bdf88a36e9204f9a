#pragma once

#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/NetworkOptions.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include <memory>
#include <string>
#include <vector>

namespace lumorra::protocol {
class RemoteControlPlaneEndpoints;
}

namespace lumorra::mackit {

class LumorraOriginBook;

// Where the cloud clients of the host get their connections: the origin trust applied over verified
// chains, never with verification switched off. Clients take the client or options by injection.
class LumorraOrigin {
public:
    // The process's one HTTP client: the system's anchors, the production policy and the shared book.
    // Built on first use, never destroyed.
    // Plain HTTP is refused on it except to a loopback host.
    static core::HttpClient& session();
    // The client for the hosts of `endpoints`: session() when the policy already covers them all, else
    // one client per set of hosts whose policy adds them (made once, never destroyed), so an override
    // endpoint is pinned like the service hosts.
    static core::HttpClient& session(const protocol::RemoteControlPlaneEndpoints& endpoints);
    // The same trust, for WebSocket clients.
    static core::NetworkOptions networkOptions();
    // The origin trust over the given anchors, policy and book (tests bring their own).
    static core::NetworkOptions networkOptions(LumorraOriginPolicy policy, std::shared_ptr<LumorraOriginBook> book,
                                               bool systemAnchors, std::vector<std::string> extraAnchorsPem = {});
};

}  // namespace lumorra::mackit
