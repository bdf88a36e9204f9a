#pragma once

#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngine.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"

#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::webrtc::testing {

// A data-channel engine that does what the test says. Every call is recorded as a text, in order:
// "setEventHandler", "configure", "createChannel(<label>)", "makeDescription(<type>)",
// "setRemoteDescription(<type>)", "addRemoteCandidate(<candidate line>)", "updateIceServers", "restartIce",
// "send(<label>)", "bufferedAmount(<label>)", "remoteCertificate", "closeChannel(<label>)", "close". The same text
// names the call for `hold` and `fail`: a held call stays open until `release`; a failed call throws after it was
// recorded (and released). Calls run on the caller's executor.
//
// Events go through an unbounded DataChannelEventRelay on the executor given, as a real engine's do: one
// at a time, each handler call awaited, none kept while no handler is set; close() ends the relay.
class ScriptedDataChannelEngine final : public DataChannelEngine {
public:
    explicit ScriptedDataChannelEngine(core::asio::any_io_executor executor);

    std::vector<std::string> calls;
    std::vector<std::vector<protocol::RemoteICEServer>> configuredServers;
    std::vector<std::vector<protocol::RemoteICEServer>> updatedServers;
    std::vector<std::string> createdChannels;
    std::vector<protocol::RemoteSessionDescription> remoteDescriptions;
    std::vector<protocol::RemoteICECandidate> remoteCandidates;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;  // label and data of every send
    std::vector<std::string> closedChannels;

    // What makeDescription returns for each type.
    protocol::RemoteSessionDescription offer{protocol::RemoteSDPType::offer(), "v=0 scripted offer"};
    protocol::RemoteSessionDescription answer{protocol::RemoteSDPType::answer(), "v=0 scripted answer"};
    // What remoteCertificate returns.
    std::optional<std::vector<std::uint8_t>> certificate;
    // What bufferedAmount returns per label (0 for others).
    std::map<std::string, std::uint64_t> bufferedAmounts;

    // The next call with this text waits until release().
    void hold(const std::string& call);
    void release(const std::string& call);
    bool isHeld(const std::string& call) const { return waiting_.contains(call); }
    // Every call with this text throws `error` (DataChannelEngineError notConfigured by default).
    void fail(const std::string& call, std::exception_ptr error = nullptr);
    // Only the next call with this text throws `error`.
    void failNext(const std::string& call, std::exception_ptr error = nullptr);
    // Hands the event to the relay, as the engine's WebRTC side would; any thread.
    void emit(DataChannelEngineEvent event);
    bool closed() const { return closed_; }

    core::asio::awaitable<void> setEventHandler(EventHandler handler) override;
    core::asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> iceServers) override;
    core::asio::awaitable<void> createChannel(std::string label) override;
    core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override;
    core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) override;
    core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) override;
    core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> iceServers) override;
    core::asio::awaitable<void> restartIce() override;
    core::asio::awaitable<void> send(std::vector<std::uint8_t> data, std::string label) override;
    core::asio::awaitable<std::uint64_t> bufferedAmount(std::string label) override;
    core::asio::awaitable<std::optional<std::vector<std::uint8_t>>> remoteCertificate() override;
    core::asio::awaitable<void> closeChannel(std::string label) override;
    core::asio::awaitable<void> close() override;

private:
    core::asio::awaitable<void> perform(std::string call);

    DataChannelEventRelay relay_;
    bool closed_ = false;
    std::set<std::string> holds_;
    std::map<std::string, std::shared_ptr<core::Promise<std::monostate>>> waiting_;
    std::map<std::string, std::exception_ptr> failures_;
    std::multimap<std::string, std::exception_ptr> failNext_;
};

}  // namespace lumorra::webrtc::testing
