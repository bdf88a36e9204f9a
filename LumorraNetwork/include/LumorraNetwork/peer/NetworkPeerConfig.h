#pragma once

#include "LumorraNetwork/identity/NetworkRole.h"
#include "LumorraNetwork/identity/NetworkSigner.h"
#include "LumorraNetwork/peer/NetworkPeerTiming.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <memory>
#include <string>
#include <vector>

namespace lumorra::network {

// The fixed settings of one peer session.
struct NetworkPeerConfig {
    std::string sessionId;
    NetworkRole role = NetworkRole::source;
    // This device's key: its keyId and sign() bind the session's DTLS certificate.
    std::shared_ptr<const NetworkSigner> signer;
    // What the remote device must present: its key identifier and public key text.
    std::string peerKeyId;
    std::string peerPublicKey;
    std::vector<protocol::RemoteICEServer> iceServers;
    // Escalate to the relay before negotiating.
    bool relayFirst = false;
    NetworkPeerTiming timing;
};

}  // namespace lumorra::network
