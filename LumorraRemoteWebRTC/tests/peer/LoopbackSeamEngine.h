#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerEngine.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::testing {

// A data-only engine over the framework seam, for tests that need a real connection before the media
// engine exists: it makes one connection per configure, opens channels, makes and applies descriptions,
// adds candidates, sends and closes. Transceiver requests are accepted and add nothing. It raises
// `localCandidate`, `connected` once "control" and "motion" are open, `receivedInput` and
// `dataChannelState` for "file" and "wallpaper-v1". Channels the other side opens are taken on as its
// own. An actor: seam callbacks arrive on its strand.
class LoopbackSeamEngine final : public WebRTCPeerEngine,
                                 public core::Actor,
                                 public std::enable_shared_from_this<LoopbackSeamEngine> {
public:
    using CandidateListener = std::function<void(const protocol::RemoteICECandidate&)>;

    LoopbackSeamEngine(core::asio::any_io_executor pool, std::shared_ptr<rtc::RtcPeerConnectionFactory> factory);
    ~LoopbackSeamEngine() override;

    // Asked on the strand before each send; true drops the message as a lossy network would (the send
    // succeeds). Set before the engine is used.
    std::function<bool(const std::string& channel)> dropsSend;

    // True once `connected` has been raised (on any thread).
    bool reachedConnected() const { return reachedConnected_.load(); }

    // Hands every local candidate gathered so far, and each later one, to `listener` (on the strand).
    core::asio::awaitable<void> forwardCandidates(CandidateListener listener);

    core::asio::awaitable<void> setEventHandler(EventHandler handler) override;
    core::asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> iceServers,
                                          Generation generation) override;
    core::asio::awaitable<void> addVideoTransceiver(WebRTCVideoDirection direction) override;
    core::asio::awaitable<void> openDataChannel(WebRTCDataChannelPolicy policy) override;
    core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override;
    core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) override;
    core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) override;
    core::asio::awaitable<void> restartIce() override;
    core::asio::awaitable<void> send(std::vector<std::uint8_t> payload, std::string channel) override;
    core::asio::awaitable<void> closeDataChannel(std::string channel) override;
    core::asio::awaitable<void> close() override;

private:
    class ConnectionObserver;
    class ChannelObserver;

    void raise(WebRTCPeerEngineEvent event);
    void channelState(const std::string& label, rtc::RtcDataChannelState state);
    void adoptChannel(std::shared_ptr<rtc::RtcDataChannel> channel);
    void closeConnection();

    std::shared_ptr<rtc::RtcPeerConnectionFactory> factory_;
    EventHandler handler_;
    Generation generation_;
    std::shared_ptr<ConnectionObserver> observer_;
    std::shared_ptr<rtc::RtcPeerConnection> connection_;
    std::map<std::string, std::shared_ptr<rtc::RtcDataChannel>> channels_;
    std::map<std::string, std::shared_ptr<ChannelObserver>> channelObservers_;
    std::vector<protocol::RemoteICECandidate> localCandidates_;
    CandidateListener candidateListener_;
    bool negotiationNeeded_ = false;
    std::shared_ptr<core::Promise<std::monostate>> negotiationWaiter_;
    bool controlOpen_ = false;
    bool motionOpen_ = false;
    bool connectedRaised_ = false;
    std::atomic<bool> reachedConnected_{false};
};

}  // namespace lumorra::webrtc::testing
