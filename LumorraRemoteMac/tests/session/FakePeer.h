#pragma once

#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::host::testing {

// A media peer for session tests: the test raises its events (as the WebRTC peer would, through the
// handler the session gave it) and reads back what the session sent. A scripted failure makes every
// send of that kind throw.
class FakePeer final : public MacRemotePeer {
public:
    explicit FakePeer(protocol::RemoteTransportEventHandler eventHandler) : eventHandler_(std::move(eventHandler)) {}

    // Readiness follows the connection events raised here unless a test scripts it.
    void emit(protocol::RemoteTransportEvent event) {
        using Kind = protocol::RemoteTransportEvent::Kind;
        const auto& kind = event.kind();
        {
            std::scoped_lock hold(lock_);
            if (kind == Kind::connected() || kind == Kind::reconnected()) connectedByEvents_ = true;
            if (kind == Kind::disconnected() || kind == Kind::recoveryRequired()) connectedByEvents_ = false;
        }
        eventHandler_(std::move(event));
    }

    void scriptDirectTransportReady(std::optional<bool> ready) {
        std::scoped_lock hold(lock_);
        scriptedReady_ = ready;
    }
    void setAwaitingAnswer(bool awaiting) {
        std::scoped_lock hold(lock_);
        awaitingAnswer_ = awaiting;
    }
    // Each direct retry answers with the next scripted outcome, then "restarted".
    void scriptRetryOutcomes(std::vector<webrtc::WebRTCIceRestartRequestOutcome> outcomes) {
        std::scoped_lock hold(lock_);
        retryOutcomes_ = std::move(outcomes);
    }
    // The peerReportedFailure argument of each direct retry, in order.
    std::vector<bool> directRetries() const {
        std::scoped_lock hold(lock_);
        return directRetries_;
    }
    std::vector<std::vector<protocol::RemoteICEServer>> iceServerUpdates() const {
        std::scoped_lock hold(lock_);
        return iceServerUpdates_;
    }

    void failHostMessagesWith(std::exception_ptr error) {
        std::scoped_lock hold(lock_);
        hostMessageFailure_ = std::move(error);
    }

    // Runs inside close(), before it is counted: lets a test see what was released before the peer.
    void onClose(std::function<void()> hook) {
        std::scoped_lock hold(lock_);
        onClose_ = std::move(hook);
    }
    // close() then waits until it is cancelled, as a stuck teardown would.
    void hangOnClose() {
        std::scoped_lock hold(lock_);
        hangOnClose_ = true;
    }
    // Runs inside connect(), before it is recorded.
    void onConnect(std::function<void()> hook) {
        std::scoped_lock hold(lock_);
        onConnect_ = std::move(hook);
    }
    void failConnectWith(std::exception_ptr error) {
        std::scoped_lock hold(lock_);
        connectFailure_ = std::move(error);
    }

    void failReceivesWith(std::exception_ptr error) {
        std::scoped_lock hold(lock_);
        receiveFailure_ = std::move(error);
    }
    std::vector<protocol::RemoteSignalMessage> received() const {
        std::scoped_lock hold(lock_);
        return received_;
    }
    std::vector<protocol::RemoteTransportConfiguration> connects() const {
        std::scoped_lock hold(lock_);
        return connects_;
    }
    int inputRedundancyOffers() const {
        std::scoped_lock hold(lock_);
        return inputRedundancyOffers_;
    }
    std::vector<protocol::RemoteHostMessage> hostMessages() const {
        std::scoped_lock hold(lock_);
        return hostMessages_;
    }
    std::vector<std::vector<std::uint8_t>> clipboardFrames() const {
        std::scoped_lock hold(lock_);
        return clipboardFrames_;
    }
    std::vector<std::vector<std::uint8_t>> fileFrames() const {
        std::scoped_lock hold(lock_);
        return fileFrames_;
    }
    // The wallpaper frames sent; the frame with index `failAt` (0-based) and every later one throw.
    std::vector<std::vector<std::uint8_t>> wallpaperFrames() const {
        std::scoped_lock hold(lock_);
        return wallpaperFrames_;
    }
    void failWallpaperFramesFrom(std::size_t failAt) {
        std::scoped_lock hold(lock_);
        wallpaperFailAt_ = failAt;
    }
    int feedbackRequests() const {
        std::scoped_lock hold(lock_);
        return feedbackRequests_;
    }
    int closes() const {
        std::scoped_lock hold(lock_);
        return closes_;
    }
    // Cursor states sent reliably, and a hook run inside each such send before it is recorded.
    std::vector<protocol::RemoteCursorState> reliableCursorStates() const {
        std::scoped_lock hold(lock_);
        return reliableCursorStates_;
    }
    void onReliableCursorState(std::function<void()> hook) {
        std::scoped_lock hold(lock_);
        onReliableCursorState_ = std::move(hook);
    }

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

private:
    const protocol::RemoteTransportEventHandler eventHandler_;
    mutable std::mutex lock_;
    std::exception_ptr hostMessageFailure_;
    std::exception_ptr connectFailure_;
    std::exception_ptr receiveFailure_;
    std::vector<protocol::RemoteSignalMessage> received_;
    std::function<void()> onClose_;
    bool hangOnClose_ = false;
    std::shared_ptr<core::Promise<std::monostate>> never_ = std::make_shared<core::Promise<std::monostate>>();
    std::function<void()> onConnect_;
    std::vector<protocol::RemoteTransportConfiguration> connects_;
    int inputRedundancyOffers_ = 0;
    std::vector<protocol::RemoteHostMessage> hostMessages_;
    std::vector<std::vector<std::uint8_t>> clipboardFrames_;
    std::vector<std::vector<std::uint8_t>> fileFrames_;
    int feedbackRequests_ = 0;
    std::vector<std::vector<std::uint8_t>> wallpaperFrames_;
    std::optional<std::size_t> wallpaperFailAt_;
    std::size_t wallpaperAttempts_ = 0;
    int closes_ = 0;
    std::vector<protocol::RemoteCursorState> reliableCursorStates_;
    std::function<void()> onReliableCursorState_;
    bool connectedByEvents_ = false;
    std::optional<bool> scriptedReady_;
    bool awaitingAnswer_ = false;
    std::vector<webrtc::WebRTCIceRestartRequestOutcome> retryOutcomes_;
    std::vector<bool> directRetries_;
    std::vector<std::vector<protocol::RemoteICEServer>> iceServerUpdates_;
};

}  // namespace lumorra::host::testing
