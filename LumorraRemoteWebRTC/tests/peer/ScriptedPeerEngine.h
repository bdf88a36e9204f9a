#pragma once

#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerEngine.h"

#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::webrtc::testing {

// An engine that does what the test says. Every call is recorded as a text ("configure",
// "addVideoTransceiver(sendOnly)", "openDataChannel(control)", "makeDescription(offer)",
// "closeDataChannel(file)", "close", "setLocalAudioMuted(true)", "setRemoteDescription(answer)",
// "addRemoteCandidate(<candidate text>)", ...), in order; the same text names the
// call for `hold` and `fail`. A held call stays open, on the caller's executor, until `release`; a failed
// call throws after it was recorded (and released). Calls run on the caller's executor.
class ScriptedPeerEngine final : public WebRTCPeerEngine {
public:
    std::vector<std::string> calls;
    std::vector<WebRTCDataChannelPolicy> openedChannels;
    std::vector<std::vector<protocol::RemoteICEServer>> configuredServers;
    std::vector<Generation> configuredGenerations;
    std::vector<std::vector<protocol::RemoteICEServer>> updatedServers;
    std::vector<Generation> updatedGenerations;  // of both updates, in order
    std::vector<protocol::RemoteICECandidate> remoteCandidates;  // every addRemoteCandidate, in order
    std::vector<std::vector<std::uint8_t>> sent;  // every send's payload, in order
    protocol::RemoteSessionDescription offer{protocol::RemoteSDPType::offer(), "v=0 scripted offer"};
    protocol::RemoteSessionDescription answer{protocol::RemoteSDPType::answer(), "v=0 scripted answer"};

    // The next call with this text waits until release().
    void hold(const std::string& call);
    void release(const std::string& call);
    // True while a call with this text is held open.
    bool isHeld(const std::string& call) const { return waiting_.contains(call); }
    // Every call with this text throws `error` (RemoteTransportError by default).
    void fail(const std::string& call, std::exception_ptr error = nullptr);
    // Only the next call with this text throws.
    void failNext(const std::string& call);
    // Hands `event` to the handler installed last; false when there is none.
    bool raise(WebRTCPeerEngineEvent event);

    core::asio::awaitable<void> setEventHandler(EventHandler handler) override;
    core::asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> iceServers,
                                          Generation generation) override;
    core::asio::awaitable<void> addVideoTransceiver(WebRTCVideoDirection direction) override;
    core::asio::awaitable<void> addAudioTransceiver(WebRTCVideoDirection direction) override;
    core::asio::awaitable<void> setLocalAudioMuted(bool muted) override;
    core::asio::awaitable<void> openDataChannel(WebRTCDataChannelPolicy policy) override;
    core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override;
    core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) override;
    core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) override;
    core::asio::awaitable<void> restartIce() override;
    // Recorded as "updateIceServers" (the list in `updatedServers`) and "updateNetworkPolicy".
    core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> iceServers,
                                                 Generation generation) override;
    core::asio::awaitable<void> updateNetworkPolicy(Generation generation) override;
    // Recorded as "enableVideoReceiverFeedback" and "receiveVideoReceiverFeedback(<sequence>)".
    core::asio::awaitable<void> enableVideoReceiverFeedback(Generation generation) override;
    core::asio::awaitable<void> receiveVideoReceiverFeedback(protocol::RemoteVideoReceiverFeedback feedback,
                                                             Generation generation) override;
    core::asio::awaitable<void> send(std::vector<std::uint8_t> payload, std::string channel) override;
    core::asio::awaitable<void> closeDataChannel(std::string channel) override;
    core::asio::awaitable<void> close() override;

    // Receiver quality: recorded as "setReceiverQuality(<preset>,<edge or none>,<generation>)".
    core::asio::awaitable<void> setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                                   std::optional<std::int64_t> viewportLongestEdge,
                                                   Generation generation) override;

private:
    core::asio::awaitable<void> perform(std::string call);

    EventHandler handler_;
    std::set<std::string> holds_;
    std::map<std::string, std::shared_ptr<core::Promise<std::monostate>>> waiting_;
    std::map<std::string, std::exception_ptr> failures_;
    std::multiset<std::string> failNext_;
};

}  // namespace lumorra::webrtc::testing
