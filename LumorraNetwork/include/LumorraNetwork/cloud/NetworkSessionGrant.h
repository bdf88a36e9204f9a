#pragma once

#include "LumorraNetwork/cloud/NetworkPeerInfo.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <string>
#include <vector>

namespace lumorra::network {

// A session the cloud created with another device of the account.
struct NetworkSessionGrant {
    std::string sessionId;
    std::vector<protocol::RemoteICEServer> iceServers;
    NetworkPeerInfo target;

    bool operator==(const NetworkSessionGrant&) const = default;
};

}  // namespace lumorra::network
