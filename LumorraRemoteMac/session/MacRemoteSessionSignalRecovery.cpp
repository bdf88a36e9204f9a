// Signalling recovery: a failed signalling socket only retires that socket; one recovery task then
// rebuilds signalling with back-off, fresh credentials, a socket of the session's own and a replay
// of the recorded offer, while the media peer keeps running.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/session/HostIceCredentialRefresh.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteSignalRecoveryPolicy;

namespace {

using Diagnostics = webrtc::WebRTCConnectionDiagnostics;

// The attempt number climbs 0, 1, 2 up to 6 and stays there, so a long outage keeps asking the
// policy for the delay of attempt 6.
constexpr std::int64_t kMaximumRecoveryAttempt = 6;
// A socket that stood this long was a success: the back-off starts again.
constexpr core::Duration kSocketLifetimeResettingBackoff = std::chrono::seconds(30);

// Rethrows the stored exception to get at its real type. What is not a std::exception is
// journalled as a core::Error with the fallback code, so it still leaves an entry.
void recordSignalingFailure(Diagnostics& journal, const std::exception_ptr& error,
                            const protocol::RemoteConnectionGeneration& generation, std::optional<int> closeCode) {
    std::optional<std::int64_t> code;
    if (closeCode) code = *closeCode;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        journal.recordSignalingFailure(failure, generation, Diagnostics::SignalFailurePhase::unknown, code, true);
    } catch (...) {
        const core::Error unknown{std::string(MacRemoteFailureDiagnostics::fallbackCode)};
        journal.recordSignalingFailure(unknown, generation, Diagnostics::SignalFailurePhase::unknown, code, true);
    }
}

// Recognises just the URL error for a cancelled request. recoverSignalTransport leaves such a
// failure out of the signalling journal, though it still logs the deferred line.
bool isCancelledRequest(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::URLError& failure) {
        return failure.urlCode() == core::URLErrorCode::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Used by the first read loop and by the keepalive. The close code is read before the socket is
// retired, and an endpoint failure is recorded even when the report turns out not to concern the
// current socket.
asio::awaitable<void> MacRemoteSession::handleSignalTransportFailure(std::exception_ptr error,
                                                                     std::shared_ptr<protocol::RemoteSignalSocket> task,
                                                                     const void* identity,
                                                                     protocol::RemoteConnectionGeneration generation,
                                                                     bool cancelKeepalive) {
    const std::optional<int> closeCode = task ? task->remoteCloseCode() : std::nullopt;
    // A refused or failed opening counts against the control-plane endpoint it was made to.
    if (const auto* web = dynamic_cast<const protocol::RemoteWebSocketSignalSocket*>(task.get()); web && endpoints_) {
        std::optional<std::string> url;
        if (!web->url().empty()) url = web->url();
        endpoints_->recordHandshakeFailure(error, web->responseStatus(), url);
    }
    // False means the report is dropped: nothing is journalled and no recovery begins.
    if (!invalidateSignalTransportIfCurrent(task, identity, generation, cancelKeepalive)) co_return;
    recordSignalingFailure(parts_->connectionDiagnostics(), error, generation_, closeCode);
    parts_->diag().log("signal transport unavailable; preserving current direct attempt code=" +
                       traceSafe(MacRemoteFailureDiagnostics::diagnosticCode(error)));
    startSignalRecovery();
}

void MacRemoteSession::startSignalRecovery() {
    // Recovery starts only for a live session without a socket, and one task at a time, so
    // repeated calls, such as one from each deferred send, change nothing.
    if (stopped_ || socket_ || signalRecoveryTask_) return;
    signalRecoveryTask_ = std::make_shared<core::TaskGroup>(strand());
    // The task gets a weak pointer and the bare address of its group. The address serves only for
    // the comparison at the end and is never dereferenced; a shared pointer to the group would
    // make the group own itself.
    signalRecoveryTask_->spawn([weak = weak_from_this(), group = signalRecoveryTask_.get()]() {
        return recoverSignalTransportOf(weak, group);
    });
}

asio::awaitable<void> MacRemoteSession::recoverSignalTransportOf(std::weak_ptr<MacRemoteSession> weak,
                                                                 const core::TaskGroup* group) {
    auto self = weak.lock();
    if (!self) co_return;
    try {
        co_await self->recoverSignalTransport();
    } catch (...) {
        // Every failure of a round is handled inside; nothing else is left to report.
    }
    // Only our own task is cleared: a finish may have replaced or cancelled it meanwhile.
    if (self->signalRecoveryTask_.get() == group) {
        auto finished = std::move(self->signalRecoveryTask_);
    }
}

// Sleeps in a child group that is published with a random id in signalRecoveryDelay_, so the wait
// can be reached apart from the task around it. A failed join and a cancelled caller both come out
// as the cancellation error, which ends recoverSignalTransport.
asio::awaitable<void> MacRemoteSession::waitForSignalRecovery(core::Duration delay) {
    const core::Uuid id = core::Uuid::random(parts_->random());
    auto child = std::make_shared<core::TaskGroup>(strand());
    child->spawn([clock = &parts_->clock(), delay]() { return core::sleep(*clock, delay); });
    signalRecoveryDelay_ = std::make_pair(id, child);
    std::exception_ptr failure;
    try {
        co_await child->join();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelled = co_await taskCancelled();
    // Clears the entry only if it is still this wait's own; the id protects one that was put there
    // meanwhile.
    if (signalRecoveryDelay_ && signalRecoveryDelay_->first == id) signalRecoveryDelay_.reset();
    if (failure || cancelled) {
        child->cancel();
        std::rethrow_exception(core::cancellationError());
    }
}

asio::awaitable<void> MacRemoteSession::replayDirectSignals(std::shared_ptr<protocol::RemoteSignalSocket> task) {
    const bool directReady = co_await peer_->isDirectTransportReady();
    const bool awaitingAnswer = co_await peer_->isAwaitingAnswer();
    // Replay is skipped only when the direct transport is ready and no answer is due. A ready
    // transport that still awaits an answer gets the recorded signals sent again.
    if (directReady && !awaitingAnswer) co_return;
    // Works from a copy, because each send suspends and the session may record new signals
    // meanwhile.
    const HostDirectSignalReplay snapshot = directSignalReplay_;
    const std::vector<protocol::RemoteSignalMessage> messages = snapshot.messages();
    for (const auto& message : messages) {
        // Checked before each message, so the rest of the replay is not written to a socket that
        // has been replaced since the last send.
        if (stopped_ || socket_ != task) std::rethrow_exception(core::cancellationError());
        if (directSignalReplay_.currentOffer() != snapshot.currentOffer()) co_return;  // a newer offer goes out itself
        // No delivery id: a replay is no new offer and waits for no receipt.
        protocol::RemoteSignalSocket::Message frame = protocol::RemoteSignalCodec::encode(message);
        co_await task->send(std::move(frame));
    }
}

asio::awaitable<void> MacRemoteSession::recoverSignalTransport() {
    auto& clock = parts_->clock();
    auto& journal = parts_->connectionDiagnostics();
    // Starts at 0 and feeds the back-off; the journal shows it one higher, so the first round is
    // recoveryAttempt 1.
    std::int64_t attempt = 0;
    while (true) {
        const bool cancelledBefore = co_await taskCancelled();
        if (cancelledBefore || stopped_) co_return;
        std::shared_ptr<protocol::RemoteSignalSocket> task;
        std::optional<core::ContinuousPoint> socketStarted;
        std::exception_ptr failure;
        try {
            // The delay comes first in every round, including the first one, ahead of the
            // credential request.
            co_await waitForSignalRecovery(RemoteSignalRecoveryPolicy::delay(attempt, parts_->random()));
            co_await checkRunning();
            journal.recordHostConnection({{"recoveryAttempt", std::to_string(attempt + 1)}}, generation_);
            if (!refreshSignalCredentials_) throw HostControlPlaneError::unavailable();
            auto refresh = refreshSignalCredentials_();
            const HostSessionSignalCredentials credentials = co_await std::move(refresh);
            co_await checkRunning();
            // The peer and the expiry time are brought up to date before the new socket opens, so
            // no signal from that socket is handled with the old servers in place.
            co_await peer_->updateIceServers(credentials.iceServers, generation_);
            iceCredentialsExpireAt_ = HostIceCredentialRefresh::turnCredentialsExpireAt(credentials.iceServers);
            co_await checkRunning();
            // Always a socket of our own: the room's socket is the runtime's.
            task = makeSignalTask(credentials.signalToken);
            ++signalSocketAttempt_;
            journal.recordHostConnection({{"socketAttempt", std::to_string(signalSocketAttempt_)}}, generation_);
            // Installed before the socket is opened, since replayDirectSignals and receiveSignals
            // give up when socket_ is not the socket they were handed.
            socket_ = task;
            signalSocketIdentity_ = task.get();
            task->resume();
            // Set only once the socket was started, so a round that failed earlier, for example in
            // the credential request, cannot reset the back-off.
            socketStarted = clock.continuous();
            startSignalKeepalive(task, generation_, true);
            // The recorded signals go out before the read loop begins; receiveSignals then holds
            // this round for as long as the socket works.
            co_await replayDirectSignals(task);
            if (transportOutageActive_) co_await scheduleDirectRetry();
            co_await receiveSignals(task);
        } catch (...) {
            failure = std::current_exception();
        }
        // A read loop that returned without an exception leads to a new round with the same
        // attempt number, so the back-off neither grows nor starts over.
        if (!failure) {
            // Someone else retired the socket (the keepalive, a send): this task opens the next one.
            const bool cancelled = co_await taskCancelled();
            if (stopped_ || cancelled) co_return;
            continue;
        }
        if (task) invalidateSignalTransportIfCurrent(task, task.get(), generation_, true);
        const bool cancelled = co_await taskCancelled();
        if (stopped_ || cancelled) co_return;
        // A failure after 45 seconds in attempt 4 sets it to 0, and the step at the end of the
        // loop makes the next wait use 1; after 10 seconds the next wait would use 5.
        if (socketStarted && clock.continuous() - *socketStarted >= kSocketLifetimeResettingBackoff) attempt = 0;
        if (core::isCancellation(failure)) co_return;
        const std::string code = MacRemoteFailureDiagnostics::publicCode(failure);
        if (RemoteSignalRecoveryPolicy::isTerminal(code)) {
            // Kept alive here: the finish would otherwise cancel the task that runs it.
            auto own = std::move(signalRecoveryTask_);
            co_await finishOnStrand(code, false, false);
            co_return;
        }
        if (!isCancelledRequest(failure)) recordSignalingFailure(journal, failure, generation_, std::nullopt);
        parts_->diag().log("signal recovery deferred attempt=" + std::to_string(attempt) +
                           " code=" + traceSafe(MacRemoteFailureDiagnostics::diagnosticCode(failure)));
        const bool cancelledAfter = co_await taskCancelled();
        if (cancelledAfter) co_return;
        attempt = std::min(attempt + 1, kMaximumRecoveryAttempt);
        if (stopped_) co_return;
    }
}

}  // namespace lumorra::host
