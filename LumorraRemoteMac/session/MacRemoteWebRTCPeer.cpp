#include "LumorraRemoteMac/session/MacRemoteWebRTCPeer.h"

#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include <utility>

namespace lumorra::host {

MacRemoteWebRTCPeer::MacRemoteWebRTCPeer(std::shared_ptr<webrtc::WebRTCPeer> peer) : peer_(std::move(peer)) {}

core::asio::awaitable<void> MacRemoteWebRTCPeer::connect(protocol::RemoteTransportConfiguration configuration) {
    return peer_->connect(std::move(configuration));
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::offerInputRedundancy() { return peer_->offerInputRedundancy(); }

core::asio::awaitable<void> MacRemoteWebRTCPeer::receive(protocol::RemoteSignalMessage message,
                                                         protocol::RemoteConnectionGeneration generation) {
    return peer_->receive(std::move(message), std::move(generation));
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::sendHostMessage(protocol::RemoteHostMessage message) {
    return peer_->sendHostMessage(std::move(message));
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::sendClipboard(std::vector<std::uint8_t> frame) {
    return peer_->sendClipboard(std::move(frame));
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::sendWallpaperFrame(std::vector<std::uint8_t> frame) {
    return peer_->sendWallpaperFrame(std::move(frame));
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::sendFileFrame(std::vector<std::uint8_t> frame) {
    return peer_->sendFileFrame(std::move(frame));
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::requestVideoReceiverFeedback() {
    return peer_->requestVideoReceiverFeedback();
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::sendReliableCursorState(protocol::RemoteCursorState cursor) {
    return peer_->sendReliableCursorState(std::move(cursor));
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::close() { return peer_->close(); }

core::asio::awaitable<bool> MacRemoteWebRTCPeer::isDirectTransportReady() { return peer_->isDirectTransportReady(); }

core::asio::awaitable<bool> MacRemoteWebRTCPeer::isAwaitingAnswer() { return peer_->isAwaitingAnswer(); }

core::asio::awaitable<webrtc::WebRTCIceRestartRequestOutcome> MacRemoteWebRTCPeer::retryFailedDirectConnection(
    bool peerReportedFailure) {
    return peer_->retryFailedDirectConnection(peerReportedFailure);
}

core::asio::awaitable<void> MacRemoteWebRTCPeer::updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                                  protocol::RemoteConnectionGeneration generation) {
    return peer_->updateIceServers(std::move(servers), std::move(generation));
}

}  // namespace lumorra::host
