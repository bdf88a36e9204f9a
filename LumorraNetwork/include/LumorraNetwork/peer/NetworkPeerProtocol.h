#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraNetwork/peer/NetworkPath.h"
#include "LumorraNetwork/peer/NetworkStream.h"
#include "LumorraNetwork/peer/NetworkStreamOpen.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::network {

// A stream this side opened, with the path class the remote side answered with.
struct NetworkOpenedStream {
    std::shared_ptr<NetworkStream> stream;
    NetworkPath path = NetworkPath::direct;
};

// The operations through which the agent core uses one peer session. Failures are NetworkPeerError.
class NetworkPeerProtocol {
public:
    virtual ~NetworkPeerProtocol() = default;

    virtual core::asio::awaitable<void> start() = 0;
    // One signalling message from the remote peer; never throws.
    virtual core::asio::awaitable<void> receive(protocol::RemoteSignalMessage message) = 0;
    // Source only: opens one stream and waits for the remote answer.
    virtual core::asio::awaitable<NetworkOpenedStream> openStream(NetworkStreamOpen open) = 0;
    virtual core::asio::awaitable<void> networkChanged() = 0;
    // Closes the peer with this reason and tells the remote peer.
    virtual core::asio::awaitable<void> close(std::string reason) = 0;
    virtual core::asio::awaitable<std::optional<NetworkPath>> path() = 0;
    virtual core::asio::awaitable<std::size_t> streamCount() = 0;
    // Whether a new stream may be opened on it: false once it closes. While its link is lost (the engine
    // failed, or stayed disconnected past the grace) it answers once the recovery is decided: true when the
    // link is connected again, false when the peer gave the session up.
    virtual core::asio::awaitable<bool> usable() = 0;
};

}  // namespace lumorra::network
