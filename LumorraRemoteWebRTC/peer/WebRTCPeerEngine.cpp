#include "LumorraRemoteWebRTC/peer/WebRTCPeerEngine.h"

#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

namespace lumorra::webrtc {

namespace asio = core::asio;

asio::awaitable<void> WebRTCPeerEngine::addAudioTransceiver(WebRTCVideoDirection) { co_return; }

asio::awaitable<void> WebRTCPeerEngine::setLocalAudioMuted(bool) { co_return; }

asio::awaitable<void> WebRTCPeerEngine::setReceiverQuality(protocol::RemoteVideoQualityPreset,
                                                           std::optional<std::int64_t>, Generation) {
    co_return;
}

asio::awaitable<void> WebRTCPeerEngine::updateIceServers(std::vector<protocol::RemoteICEServer>, Generation) {
    throw protocol::RemoteTransportError::adapterUnavailable();
    co_return;
}

asio::awaitable<void> WebRTCPeerEngine::updateNetworkPolicy(Generation) { co_return; }

asio::awaitable<void> WebRTCPeerEngine::enableVideoReceiverFeedback(Generation) {
    throw protocol::RemoteTransportError::adapterUnavailable();
    co_return;
}

asio::awaitable<void> WebRTCPeerEngine::receiveVideoReceiverFeedback(protocol::RemoteVideoReceiverFeedback,
                                                                     Generation) {
    throw protocol::RemoteTransportError::adapterUnavailable();
    co_return;
}

}  // namespace lumorra::webrtc
