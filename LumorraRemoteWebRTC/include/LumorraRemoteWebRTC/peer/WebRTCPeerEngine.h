#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoReceiverFeedback.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerValues.h"
#include "LumorraRemoteWebRTC/stats/WebRTCPeerEngineEvent.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The media engine under a WebRTCPeer: one peer connection at a time, its transceivers and data
// channels. An implementation is an actor; the peer awaits every call. A thrown error is a failure of
// that step. The optional operations have defaults: the audio, mute, network-policy and receiver-quality
// ones do nothing, the ICE-server update and receiver feedback ones fail with
// RemoteTransportError::adapterUnavailable().
class WebRTCPeerEngine {
public:
    // Safe to call from any thread; events reach it one at a time, in the order they were raised.
    using EventHandler = std::function<void(WebRTCPeerEngineEvent)>;
    using Generation = protocol::RemoteConnectionGeneration;

    virtual ~WebRTCPeerEngine() = default;

    // Replaces the handler; events raised before still reach the handler installed when they were raised.
    virtual core::asio::awaitable<void> setEventHandler(EventHandler handler) = 0;
    virtual core::asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> iceServers,
                                                  Generation generation) = 0;
    virtual core::asio::awaitable<void> addVideoTransceiver(WebRTCVideoDirection direction) = 0;
    virtual core::asio::awaitable<void> addAudioTransceiver(WebRTCVideoDirection direction);
    virtual core::asio::awaitable<void> setLocalAudioMuted(bool muted);
    virtual core::asio::awaitable<void> setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                                           std::optional<std::int64_t> viewportLongestEdge,
                                                           Generation generation);
    // RemoteTransportError::closed() without a peer connection, adapterUnavailable() when the framework
    // makes no channel.
    virtual core::asio::awaitable<void> openDataChannel(WebRTCDataChannelPolicy policy) = 0;
    // Makes an offer or answer, applies it as the local description and returns it.
    virtual core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) = 0;
    virtual core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) = 0;
    virtual core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) = 0;
    virtual core::asio::awaitable<void> restartIce() = 0;
    virtual core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> iceServers,
                                                         Generation generation);
    virtual core::asio::awaitable<void> updateNetworkPolicy(Generation generation);
    virtual core::asio::awaitable<void> enableVideoReceiverFeedback(Generation generation);
    virtual core::asio::awaitable<void> receiveVideoReceiverFeedback(protocol::RemoteVideoReceiverFeedback feedback,
                                                                     Generation generation);
    // RemoteTransportError::closed() or dataChannelBackpressure() when the message cannot go out.
    virtual core::asio::awaitable<void> send(std::vector<std::uint8_t> payload, std::string channel) = 0;
    // Never fails; a label without a channel does nothing.
    virtual core::asio::awaitable<void> closeDataChannel(std::string channel) = 0;
    // Never fails: ends the peer connection and everything held for it.
    virtual core::asio::awaitable<void> close() = 0;
};

}  // namespace lumorra::webrtc
