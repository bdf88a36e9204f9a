#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraNetwork/agent/NetworkAgentAccount.h"
#include "LumorraNetwork/cloud/NetworkControlClientProtocol.h"
#include "LumorraNetwork/peer/NetworkPeerConfig.h"
#include "LumorraNetwork/peer/NetworkPeerPorts.h"
#include "LumorraNetwork/peer/NetworkPeerProtocol.h"

#include <memory>

namespace lumorra::network {

// Everything the agent core asks of the machine.
class NetworkAgentPorts {
public:
    virtual ~NetworkAgentPorts() = default;

    // A new cloud client for the account (no token yet); fails when no signer can be had.
    virtual core::asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> control(NetworkAgentAccount account) = 0;
    // A new peer for one session; cannot fail (the engine's errors come later, through the peer).
    virtual core::asio::awaitable<std::shared_ptr<NetworkPeerProtocol>> makePeer(NetworkPeerConfig config,
                                                                                  NetworkPeerPorts ports) = 0;
    // Starts the menu-bar indicator; never fails.
    virtual core::asio::awaitable<void> launchIndicatorApp() = 0;
    virtual core::WallPoint now() = 0;
};

}  // namespace lumorra::network
