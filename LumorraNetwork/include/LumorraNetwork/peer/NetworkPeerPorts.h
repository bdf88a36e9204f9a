#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraNetwork/peer/NetworkPeerEvent.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <functional>
#include <vector>

namespace lumorra::network {

// What a peer's owner gives it: each may be called from the peer's strand at any time and must be safe
// to call from any thread.
struct NetworkPeerPorts {
    // Delivers the message to the remote peer, in the order sent.
    std::function<core::asio::awaitable<void>(protocol::RemoteSignalMessage message)> sendSignal;
    // Relay servers for the session; a failure or an empty list means none.
    std::function<core::asio::awaitable<std::vector<protocol::RemoteICEServer>>()> requestRelay;
    // The owner's reaction; the peer waits for it before it goes on.
    std::function<core::asio::awaitable<void>(NetworkPeerEvent event)> event;
};

}  // namespace lumorra::network
