#include "tests/peer/ScriptedPeerEngine.h"

#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

namespace lumorra::webrtc::testing {

namespace asio = core::asio;

void ScriptedPeerEngine::hold(const std::string& call) { holds_.insert(call); }

void ScriptedPeerEngine::release(const std::string& call) {
    const auto held = waiting_.find(call);
    if (held == waiting_.end()) return;
    const auto promise = held->second;
    waiting_.erase(held);
    promise->setValue(std::monostate{});
}

void ScriptedPeerEngine::fail(const std::string& call, std::exception_ptr error) {
    failures_[call] = error ? error : std::make_exception_ptr(protocol::RemoteTransportError("scripted_" + call));
}

void ScriptedPeerEngine::failNext(const std::string& call) { failNext_.insert(call); }

bool ScriptedPeerEngine::raise(WebRTCPeerEngineEvent event) {
    if (!handler_) return false;
    handler_(std::move(event));
    return true;
}

asio::awaitable<void> ScriptedPeerEngine::perform(std::string call) {
    calls.push_back(call);
    if (holds_.erase(call) != 0) {
        auto promise = std::make_shared<core::Promise<std::monostate>>();
        waiting_[call] = promise;
        co_await promise->get();
    }
    if (const auto failure = failures_.find(call); failure != failures_.end()) std::rethrow_exception(failure->second);
    if (const auto once = failNext_.find(call); once != failNext_.end()) {
        failNext_.erase(once);
        throw protocol::RemoteTransportError("scripted_" + call);
    }
}

asio::awaitable<void> ScriptedPeerEngine::setEventHandler(EventHandler handler) {
    handler_ = std::move(handler);
    std::string call = "setEventHandler";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::configure(std::vector<protocol::RemoteICEServer> iceServers,
                                                    Generation generation) {
    configuredServers.push_back(std::move(iceServers));
    configuredGenerations.push_back(std::move(generation));
    std::string call = "configure";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::addVideoTransceiver(WebRTCVideoDirection direction) {
    std::string call = "addVideoTransceiver(" + std::string(toWireText(direction)) + ")";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::addAudioTransceiver(WebRTCVideoDirection direction) {
    std::string call = "addAudioTransceiver(" + std::string(toWireText(direction)) + ")";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::setLocalAudioMuted(bool muted) {
    std::string call = muted ? "setLocalAudioMuted(true)" : "setLocalAudioMuted(false)";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::openDataChannel(WebRTCDataChannelPolicy policy) {
    openedChannels.push_back(policy);
    std::string call = "openDataChannel(" + policy.label + ")";
    co_await perform(std::move(call));
}

asio::awaitable<protocol::RemoteSessionDescription> ScriptedPeerEngine::makeDescription(protocol::RemoteSDPType type) {
    std::string call = "makeDescription(" + type.rawValue + ")";
    co_await perform(std::move(call));
    co_return type.rawValue == protocol::RemoteSDPType::answer().rawValue ? answer : offer;
}

asio::awaitable<void> ScriptedPeerEngine::setRemoteDescription(protocol::RemoteSessionDescription description) {
    std::string call = "setRemoteDescription(" + description.type.rawValue + ")";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::addRemoteCandidate(protocol::RemoteICECandidate candidate) {
    std::string call = "addRemoteCandidate(" + candidate.candidate + ")";
    remoteCandidates.push_back(std::move(candidate));
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::restartIce() {
    std::string call = "restartIce";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::updateIceServers(std::vector<protocol::RemoteICEServer> iceServers,
                                                           Generation generation) {
    updatedServers.push_back(std::move(iceServers));
    updatedGenerations.push_back(std::move(generation));
    std::string call = "updateIceServers";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::updateNetworkPolicy(Generation generation) {
    updatedGenerations.push_back(std::move(generation));
    std::string call = "updateNetworkPolicy";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::enableVideoReceiverFeedback(Generation) {
    std::string call = "enableVideoReceiverFeedback";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::receiveVideoReceiverFeedback(protocol::RemoteVideoReceiverFeedback feedback,
                                                                       Generation) {
    std::string call = "receiveVideoReceiverFeedback(" + std::to_string(feedback.sequence) + ")";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::send(std::vector<std::uint8_t> payload, std::string channel) {
    sent.push_back(std::move(payload));
    std::string call = "send(" + channel + ")";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::closeDataChannel(std::string channel) {
    std::string call = "closeDataChannel(" + channel + ")";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::close() {
    std::string call = "close";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedPeerEngine::setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                                            std::optional<std::int64_t> viewportLongestEdge,
                                                            Generation generation) {
    std::string call = "setReceiverQuality(" + std::string(protocol::toWireText(preset)) + "," +
                       (viewportLongestEdge ? std::to_string(*viewportLongestEdge) : std::string("none")) + "," +
                       generation.rawValue + ")";
    co_await perform(std::move(call));
}

}  // namespace lumorra::webrtc::testing
