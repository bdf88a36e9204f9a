/*
 * Records what a session sends to its media peer and plays back the failures, hooks and answers a
 * test has scripted. The methods are coroutines, so nothing is recorded until the returned
 * awaitable is awaited. Calls and the test's accessors share one mutex, which is never held across
 * a co_await or while a hook runs.
 */
#include "tests/session/FakePeer.h"

namespace lumorra::host::testing {

core::asio::awaitable<void> FakePeer::connect(protocol::RemoteTransportConfiguration configuration) {
    // The hook is copied under the lock and called after its release: std::mutex is not recursive,
    // so a hook that called connects() would otherwise deadlock.
    std::function<void()> hook;
    {
        std::scoped_lock hold(lock_);
        hook = onConnect_;
    }
    if (hook) hook();
    std::exception_ptr failure;
    {
        std::scoped_lock hold(lock_);
        // The attempt is recorded even when it is about to fail, whereas receive and
        // sendHostMessage record only what they accept. The failure is read after the hook, so a
        // hook can still script it for this call.
        connects_.push_back(std::move(configuration));
        failure = connectFailure_;
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
}

core::asio::awaitable<void> FakePeer::receive(protocol::RemoteSignalMessage message,
                                              protocol::RemoteConnectionGeneration) {
    std::exception_ptr failure;
    {
        std::scoped_lock hold(lock_);
        failure = receiveFailure_;
        if (!failure) received_.push_back(std::move(message));
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
}

core::asio::awaitable<void> FakePeer::offerInputRedundancy() {
    std::scoped_lock hold(lock_);
    ++inputRedundancyOffers_;
    co_return;
}

core::asio::awaitable<void> FakePeer::sendHostMessage(protocol::RemoteHostMessage message) {
    std::exception_ptr failure;
    {
        std::scoped_lock hold(lock_);
        failure = hostMessageFailure_;
        if (!failure) hostMessages_.push_back(std::move(message));
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
}

core::asio::awaitable<void> FakePeer::sendClipboard(std::vector<std::uint8_t> frame) {
    std::scoped_lock hold(lock_);
    clipboardFrames_.push_back(std::move(frame));
    co_return;
}

core::asio::awaitable<void> FakePeer::sendWallpaperFrame(std::vector<std::uint8_t> frame) {
    {
        std::scoped_lock hold(lock_);
        // Counts attempts, not stored frames: with a failure index of 2, attempts 0 and 1 are
        // stored, and attempt 2 and all later ones throw.
        const std::size_t index = wallpaperAttempts_++;
        if (!wallpaperFailAt_ || index < *wallpaperFailAt_) {
            wallpaperFrames_.push_back(std::move(frame));
            co_return;
        }
    }
    throw protocol::RemoteTransportError::closed();
}

core::asio::awaitable<void> FakePeer::sendFileFrame(std::vector<std::uint8_t> frame) {
    std::scoped_lock hold(lock_);
    fileFrames_.push_back(std::move(frame));
    co_return;
}

core::asio::awaitable<void> FakePeer::requestVideoReceiverFeedback() {
    std::scoped_lock hold(lock_);
    ++feedbackRequests_;
    co_return;
}

core::asio::awaitable<void> FakePeer::sendReliableCursorState(protocol::RemoteCursorState cursor) {
    std::function<void()> hook;
    {
        std::scoped_lock hold(lock_);
        hook = onReliableCursorState_;
    }
    if (hook) hook();  // outside the lock: the hook may read this peer
    std::scoped_lock hold(lock_);
    reliableCursorStates_.push_back(std::move(cursor));
    co_return;
}

core::asio::awaitable<void> FakePeer::close() {
    std::function<void()> hook;
    std::shared_ptr<core::Promise<std::monostate>> never;
    {
        std::scoped_lock hold(lock_);
        hook = onClose_;
        // The local shared_ptr keeps the promise alive for as long as this coroutine waits on it.
        if (hangOnClose_) never = never_;
    }
    if (hook) hook();  // outside the lock: the hook may read this peer
    {
        std::scoped_lock hold(lock_);
        // Counted before the possible hang, so a test can see that close was reached although it
        // does not finish.
        ++closes_;
    }
    if (never) {
        auto forever = never->get();
        co_await std::move(forever);
    }
}

core::asio::awaitable<bool> FakePeer::isDirectTransportReady() {
    std::scoped_lock hold(lock_);
    // A scripted value wins in both directions: a scripted false hides a connection raised by
    // events.
    co_return scriptedReady_.value_or(connectedByEvents_);
}

core::asio::awaitable<bool> FakePeer::isAwaitingAnswer() {
    std::scoped_lock hold(lock_);
    co_return awaitingAnswer_;
}

core::asio::awaitable<webrtc::WebRTCIceRestartRequestOutcome> FakePeer::retryFailedDirectConnection(
    bool peerReportedFailure) {
    std::scoped_lock hold(lock_);
    directRetries_.push_back(peerReportedFailure);
    auto outcome = webrtc::WebRTCIceRestartRequestOutcome::restarted;
    if (!retryOutcomes_.empty()) {
        // Outcomes are used up from the front, so scripting two of them leaves the third retry
        // with the default.
        outcome = retryOutcomes_.front();
        retryOutcomes_.erase(retryOutcomes_.begin());
    }
    co_return outcome;
}

core::asio::awaitable<void> FakePeer::updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                       protocol::RemoteConnectionGeneration) {
    std::scoped_lock hold(lock_);
    iceServerUpdates_.push_back(std::move(servers));
    co_return;
}

}  // namespace lumorra::host::testing
