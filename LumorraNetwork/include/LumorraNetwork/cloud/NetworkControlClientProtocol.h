/*
 * Coroutine interface through which the agent core gets tokens, peers, sessions and relay servers
 * from the cloud without depending on the HTTP client that implements it.
 */
#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraNetwork/cloud/NetworkPeerInfo.h"
#include "LumorraNetwork/cloud/NetworkSessionGrant.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <string>
#include <vector>

namespace lumorra::network {

// The cloud operations the agent core uses. Failures are NetworkCloudError, or a signer's own error.
class NetworkControlClientProtocol {
public:
    virtual ~NetworkControlClientProtocol() = default;

    virtual core::asio::awaitable<std::string> token() = 0;
    virtual core::asio::awaitable<std::vector<NetworkPeerInfo>> directory() = 0;
    virtual core::asio::awaitable<NetworkSessionGrant> createSession(std::string target) = 0;
    // Looks servers up by session id alone, so it needs no NetworkSessionGrant at hand.
    virtual core::asio::awaitable<std::vector<protocol::RemoteICEServer>> relay(std::string sessionId) = 0;
    // Yields only the request; opening the WebSocket is left to the caller.
    virtual core::asio::awaitable<core::WebSocketRequest> agentSocketRequest() = 0;
};

}  // namespace lumorra::network
