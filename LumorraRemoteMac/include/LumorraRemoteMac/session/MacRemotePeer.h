#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConfiguration.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerValues.h"

#include <cstdint>
#include <vector>

namespace lumorra::host {

// The calls a host session makes on its media peer. Production forwards them to the WebRTC peer
// (MacRemoteWebRTCPeer); tests script a fake.
class MacRemotePeer {
public:
    virtual ~MacRemotePeer() = default;

    // Opens the transport; the host makes its offer inside.
    virtual core::asio::awaitable<void> connect(protocol::RemoteTransportConfiguration configuration) = 0;
    // Announces input redundancy with every control-ready from now on.
    virtual core::asio::awaitable<void> offerInputRedundancy() = 0;
    // Applies a negotiation message from the controller; throws when it cannot.
    virtual core::asio::awaitable<void> receive(protocol::RemoteSignalMessage message,
                                                protocol::RemoteConnectionGeneration generation) = 0;
    virtual core::asio::awaitable<void> sendHostMessage(protocol::RemoteHostMessage message) = 0;
    virtual core::asio::awaitable<void> sendClipboard(std::vector<std::uint8_t> frame) = 0;
    // One chunk frame on the wallpaper channel.
    virtual core::asio::awaitable<void> sendWallpaperFrame(std::vector<std::uint8_t> frame) = 0;
    // One frame on the file channel.
    virtual core::asio::awaitable<void> sendFileFrame(std::vector<std::uint8_t> frame) = 0;
    // Asks the controller's video receiver for its feedback reports.
    virtual core::asio::awaitable<void> requestVideoReceiverFeedback() = 0;
    // The cursor state on the reliable channel, ahead of a control-ready.
    virtual core::asio::awaitable<void> sendReliableCursorState(protocol::RemoteCursorState cursor) = 0;
    // Never fails.
    virtual core::asio::awaitable<void> close() = 0;

    // Recovery of the media path. Ready means the ICE/DTLS transport is connected on any path, relay
    // included; awaiting an answer means the host's offer is out and not yet answered.
    virtual core::asio::awaitable<bool> isDirectTransportReady() = 0;
    virtual core::asio::awaitable<bool> isAwaitingAnswer() = 0;
    virtual core::asio::awaitable<webrtc::WebRTCIceRestartRequestOutcome> retryFailedDirectConnection(
        bool peerReportedFailure) = 0;
    virtual core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                         protocol::RemoteConnectionGeneration generation) = 0;
};

}  // namespace lumorra::host
