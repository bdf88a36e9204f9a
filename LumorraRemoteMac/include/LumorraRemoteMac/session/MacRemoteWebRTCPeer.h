#pragma once

#include "LumorraRemoteMac/session/MacRemotePeer.h"

#include <memory>

namespace lumorra::webrtc {
class WebRTCPeer;
}

namespace lumorra::host {

// The session's peer calls, forwarded to a WebRTC peer unchanged.
class MacRemoteWebRTCPeer final : public MacRemotePeer {
public:
    explicit MacRemoteWebRTCPeer(std::shared_ptr<webrtc::WebRTCPeer> peer);

    core::asio::awaitable<void> connect(protocol::RemoteTransportConfiguration configuration) override;
    core::asio::awaitable<void> offerInputRedundancy() override;
    core::asio::awaitable<void> receive(protocol::RemoteSignalMessage message,
                                        protocol::RemoteConnectionGeneration generation) override;
    core::asio::awaitable<void> sendHostMessage(protocol::RemoteHostMessage message) override;
    core::asio::awaitable<void> sendClipboard(std::vector<std::uint8_t> frame) override;
    core::asio::awaitable<void> sendWallpaperFrame(std::vector<std::uint8_t> frame) override;
    core::asio::awaitable<void> sendFileFrame(std::vector<std::uint8_t> frame) override;
    core::asio::awaitable<void> requestVideoReceiverFeedback() override;
    core::asio::awaitable<void> sendReliableCursorState(protocol::RemoteCursorState cursor) override;
    core::asio::awaitable<void> close() override;
    core::asio::awaitable<bool> isDirectTransportReady() override;
    core::asio::awaitable<bool> isAwaitingAnswer() override;
    core::asio::awaitable<webrtc::WebRTCIceRestartRequestOutcome> retryFailedDirectConnection(
        bool peerReportedFailure) override;
    core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                 protocol::RemoteConnectionGeneration generation) override;

    const std::shared_ptr<webrtc::WebRTCPeer>& peer() const noexcept { return peer_; }

private:
    const std::shared_ptr<webrtc::WebRTCPeer> peer_;
};

}  // namespace lumorra::host
