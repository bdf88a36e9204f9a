/*
 * Stands in for a data-channel engine whose results, delays and errors a test scripts by the text
 * of the call. Each override stores its arguments, builds that text and awaits perform, which
 * records it, then holds or fails it as scripted. Events take a separate path, from emit through
 * the relay to the handler. No lock guards the records and scripts, so calls and test code have to
 * take turns on them.
 */
#include "LumorraRemoteWebRTC/testing/datachannel/ScriptedDataChannelEngine.h"

#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"

namespace lumorra::webrtc::testing {

namespace asio = core::asio;

namespace {

std::exception_ptr orDefault(std::exception_ptr error) {
    return error ? error : std::make_exception_ptr(DataChannelEngineError::notConfigured());
}

}  // namespace

ScriptedDataChannelEngine::ScriptedDataChannelEngine(asio::any_io_executor executor)
    : relay_(std::move(executor), std::nullopt, std::nullopt) {}

void ScriptedDataChannelEngine::hold(const std::string& call) { holds_.insert(call); }

// Does nothing when no call with this text is waiting, and does not cancel a hold that has yet to
// be reached. The entry is erased before the promise is set, so isHeld is already false when the
// call resumes.
void ScriptedDataChannelEngine::release(const std::string& call) {
    const auto held = waiting_.find(call);
    if (held == waiting_.end()) return;
    const auto promise = held->second;
    waiting_.erase(held);
    promise->setValue(std::monostate{});
}

// Stays in force for later calls; a second fail with the same text replaces the error.
void ScriptedDataChannelEngine::fail(const std::string& call, std::exception_ptr error) {
    failures_[call] = orDefault(std::move(error));
}

// Entries add up: two failNext calls with one text make two calls fail. While fail is set for that
// text it wins, and these entries stay unused.
void ScriptedDataChannelEngine::failNext(const std::string& call, std::exception_ptr error) {
    failNext_.emplace(call, orDefault(std::move(error)));
}

void ScriptedDataChannelEngine::emit(DataChannelEngineEvent event) { relay_.emit(std::move(event)); }

// The text must match exactly: a hold on "send(a)" leaves "send(b)" alone. Failures are looked up
// after the hold, so one scripted while the call is held still takes effect.
asio::awaitable<void> ScriptedDataChannelEngine::perform(std::string call) {
    calls.push_back(call);
    // Erasing consumes the hold, so a later call with the same text passes unless it is held
    // again.
    if (holds_.erase(call) != 0) {
        auto promise = std::make_shared<core::Promise<std::monostate>>();
        waiting_[call] = promise;
        co_await promise->get();
    }
    if (const auto failure = failures_.find(call); failure != failures_.end()) std::rethrow_exception(failure->second);
    if (const auto once = failNext_.find(call); once != failNext_.end()) {
        // Copied out first, because erasing the entry invalidates the iterator.
        const std::exception_ptr error = once->second;
        failNext_.erase(once);
        std::rethrow_exception(error);
    }
}

asio::awaitable<void> ScriptedDataChannelEngine::setEventHandler(EventHandler handler) {
    // The handler is in place before perform, so it receives events even while this call is held
    // or after it failed.
    relay_.setHandler(std::move(handler));
    std::string call = "setEventHandler";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedDataChannelEngine::configure(std::vector<protocol::RemoteICEServer> iceServers) {
    configuredServers.push_back(std::move(iceServers));
    std::string call = "configure";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedDataChannelEngine::createChannel(std::string label) {
    // Built before the label is moved into the list.
    std::string call = "createChannel(" + label + ")";
    createdChannels.push_back(std::move(label));
    co_await perform(std::move(call));
}

asio::awaitable<protocol::RemoteSessionDescription> ScriptedDataChannelEngine::makeDescription(
    protocol::RemoteSDPType type) {
    std::string call = "makeDescription(" + type.rawValue + ")";
    co_await perform(std::move(call));
    // Read after perform, so a description changed during a hold is the one returned. Every type
    // other than answer gets the offer.
    co_return type == protocol::RemoteSDPType::answer() ? answer : offer;
}

asio::awaitable<void> ScriptedDataChannelEngine::setRemoteDescription(protocol::RemoteSessionDescription description) {
    std::string call = "setRemoteDescription(" + description.type.rawValue + ")";
    remoteDescriptions.push_back(std::move(description));
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedDataChannelEngine::addRemoteCandidate(protocol::RemoteICECandidate candidate) {
    std::string call = "addRemoteCandidate(" + candidate.candidate + ")";
    remoteCandidates.push_back(std::move(candidate));
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedDataChannelEngine::updateIceServers(std::vector<protocol::RemoteICEServer> iceServers) {
    updatedServers.push_back(std::move(iceServers));
    std::string call = "updateIceServers";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedDataChannelEngine::restartIce() {
    std::string call = "restartIce";
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedDataChannelEngine::send(std::vector<std::uint8_t> data, std::string label) {
    std::string call = "send(" + label + ")";
    sent.emplace_back(std::move(label), std::move(data));
    co_await perform(std::move(call));
}

asio::awaitable<std::uint64_t> ScriptedDataChannelEngine::bufferedAmount(std::string label) {
    std::string call = "bufferedAmount(" + label + ")";
    co_await perform(std::move(call));
    const auto found = bufferedAmounts.find(label);
    co_return found == bufferedAmounts.end() ? 0 : found->second;
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> ScriptedDataChannelEngine::remoteCertificate() {
    std::string call = "remoteCertificate";
    co_await perform(std::move(call));
    co_return certificate;
}

asio::awaitable<void> ScriptedDataChannelEngine::closeChannel(std::string label) {
    std::string call = "closeChannel(" + label + ")";
    closedChannels.push_back(std::move(label));
    co_await perform(std::move(call));
}

asio::awaitable<void> ScriptedDataChannelEngine::close() {
    // Done before perform, so a held or failing close still counts as closed and has ended the
    // relay.
    closed_ = true;
    relay_.end();
    std::string call = "close";
    co_await perform(std::move(call));
}

}  // namespace lumorra::webrtc::testing
