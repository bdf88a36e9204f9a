// Control readiness and input permission: when the controller may send input, how that is
// announced (and re-announced after an outage), and what happens when Accessibility trust changes.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

// Serves both as the finish code and as the reason in ControlUnavailable, so the two ways of
// telling the controller agree.
constexpr std::string_view accessibilityRevoked = "accessibility_revoked";

// One "input" scope is enough; a scope listed twice still counts as a single grant.
bool grantsInput(const HostClaimedSession& claim) { return std::ranges::count(claim.scopes, "input") > 0; }

// Reads the answer the permission service holds. The fresh check is made separately by
// refreshTrust, which keeps this one usable on the strand.
bool accessibilityTrusted(const MacRemoteSessionParts& parts) {
    const auto& permissions = parts.services().permissions;
    return permissions && permissions->accessibility();  // no permission service: not trusted
}

// Ends a superseded announcement as a cancellation rather than an error. That matters to the
// callers: the permission monitor carries on after a cancellation but ends the session on any
// other failure.
[[noreturn]] void cancelled() { std::rethrow_exception(core::cancellationError()); }

}  // namespace

// All three conditions must hold: input in the claim, no suspension in force, and Accessibility
// trusted.
bool MacRemoteSession::controlAvailable() const {
    return grantsInput(claim_) && !inputPermissionSuspended_ && accessibilityTrusted(*parts_);
}

// Announces control for one input epoch, or logs why it is withheld. A caller that already knows
// the epoch passes it in; otherwise the coordinator is asked. With a retry token the send is also
// tied to that recovery attempt.
asio::awaitable<void> MacRemoteSession::signalControlReadyIfAvailable(std::optional<std::uint64_t> inputEpoch,
                                                                      std::optional<HostRecoveryWatchdogToken> retryToken) {
    // Taken once for the whole run, so the log and the choice below agree. The send paths check
    // again on their own, since this answer can age across the awaits.
    const bool available = controlAvailable();
    std::uint64_t epoch = 0;
    if (inputEpoch) {
        epoch = *inputEpoch;
    } else {
        epoch = co_await coordinator_->currentInputEpoch();
    }
    // The closure borrows this frame's session, epoch and token, and chooses the route: a retry
    // has to prove that its attempt is still the current one before it may send.
    std::function<asio::awaitable<HostSignalDeliveryResult>()> send = [this, epoch, retryToken]() {
        if (retryToken) return sendRetriedControlReadyIfCurrent(*retryToken, epoch);
        return sendCurrentControlReady(epoch);
    };
    // Established either way: from now on losing the signalling socket no longer ends the attempt.
    std::function<asio::awaitable<void>()> markEstablished = [lifetime = signalLifetime_]() {
        return lifetime->markTransportEstablished();
    };
    co_await HostControlReadySignalOperation::run(available, send, markEstablished);
    // The session may have been stopped during the operation, so this comes before anything is
    // logged or reset.
    co_await checkRunning();
    if (!available) {
        // Named without asking for trust again: the first of the three conditions that failed.
        const char* reason = !grantsInput(claim_)         ? "no input in the claim"
                             : inputPermissionSuspended_ ? "input suspended"
                                                         : "accessibility not trusted";
        parts_->diag().log("controlReady withheld epoch=" + std::to_string(epoch) + ": " + reason);
        co_return;
    }
    const std::int64_t elapsed = elapsedMs();
    parts_->diag().log("controlReady signaled epoch=" + std::to_string(epoch) + " (t+" + std::to_string(elapsed) + "ms)");
    // A new control-ready starts with no button held; one left over from before the announcement
    // must not count as pressed.
    remoteHeldButtons_.clear();
    parts_->connectionDiagnostics().recordCaptureStage("host.controlReady", elapsed, generation_);
    if (privacy_) {
        // Runs detached on the pool, so privacy work does not delay the announcement. The copied
        // pointer keeps the privacy object alive, and an error there does not reach the session.
        asio::co_spawn(
            parts_->services().pool,
            [privacy = privacy_]() -> asio::awaitable<void> { co_await privacy->controlReady(); },
            [](std::exception_ptr) {});
    }
}

// Sends control-ready for exactly the given epoch, over the peer when the claim supports control
// availability and over signalling otherwise. An epoch that is no longer current ends in a
// cancellation, not in a late message.
asio::awaitable<HostSignalDeliveryResult> MacRemoteSession::sendCurrentControlReady(std::uint64_t inputEpoch) {
    // A control-ready of a superseded epoch, or one sent after input was suspended, must never arrive.
    const auto stillCurrent = [this, inputEpoch](std::uint64_t epoch) {
        return !stopped_ && !inputPermissionSuspended_ && epoch == inputEpoch;
    };
    // Asked anew although the caller passed an epoch: if the announcement is for 4 and the
    // coordinator has moved to 5, stillCurrent gives false and nothing is sent.
    std::uint64_t epoch = co_await coordinator_->currentInputEpoch();
    if (!stillCurrent(epoch) || !accessibilityTrusted(*parts_)) cancelled();
    if (!claim_.supportsControlAvailability) {
        protocol::RemoteSignalMessage message{protocol::RemoteSignalMessage::ControlReady{inputEpoch}};
        co_return co_await sendSignalOnStrand(std::move(message), std::nullopt);
    }
    if (claim_.supportsAdaptiveInput) {
        // The controller places its adapted pointer from this state before it sends any input.
        auto cursor = co_await coordinator_->currentCursorState();
        // Without a cursor state an adaptive controller could not place its pointer, so the
        // announcement fails instead of going out alone.
        if (!cursor) throw protocol::RemoteTransportError::adapterUnavailable();
        // Other work on the session can run during every co_await. The epoch is therefore read
        // again both before the cursor goes out and before control-ready follows it.
        epoch = co_await coordinator_->currentInputEpoch();
        if (!stillCurrent(epoch)) cancelled();
        co_await peer_->sendReliableCursorState(std::move(*cursor));
        epoch = co_await coordinator_->currentInputEpoch();
        if (!stillCurrent(epoch)) cancelled();
    }
    protocol::RemoteHostMessage message{protocol::RemoteHostMessage::ControlReady{inputEpoch}};
    co_await peer_->sendHostMessage(std::move(message));
    co_return HostSignalDeliveryResult::sent;
}

// Sends a repeated control-ready only while the retry still belongs to the present recovery.
asio::awaitable<HostSignalDeliveryResult> MacRemoteSession::sendRetriedControlReadyIfCurrent(HostRecoveryWatchdogToken token,
                                                                                             std::uint64_t inputEpoch) {
    const std::uint64_t epoch = co_await coordinator_->currentInputEpoch();
    // The outage must be over and be the one the token names, with the same attempt and input
    // epoch. A token for outage 3, attempt 2 is void once outage 4 has begun, or once attempt 3
    // has.
    const bool current = !stopped_ && !transportOutageActive_ && transportOutageEpoch_ == token.outage &&
                         recoveryAttempt_ == token.attempt && epoch == inputEpoch;
    if (!current) cancelled();
    // From here the ordinary path applies, with its own checks of epoch, suspension and trust.
    if (claim_.supportsControlAvailability) co_return co_await sendCurrentControlReady(inputEpoch);
    protocol::RemoteSignalMessage message{protocol::RemoteSignalMessage::ControlReady{inputEpoch}};
    // The fence travels with the message, so token and epoch are still at hand on the signalling
    // path. Both epochs in it are equal here, as the check above has just required.
    co_return co_await sendSignalOnStrand(std::move(message), MacControlReadyRetryFence{token, epoch, epoch});
}

// Runs one scheduled retry. The announcement goes back through signalControlReadyIfAvailable with
// the token, which leads it to sendRetriedControlReadyIfCurrent. Nothing is thrown to the
// scheduler's side, cancellation included.
asio::awaitable<void> MacRemoteSession::retryControlReady(HostRecoveryWatchdogToken token, std::uint64_t inputEpoch) {
    std::function<asio::awaitable<std::uint64_t>()> currentEpoch = [coordinator = coordinator_]() {
        return coordinator->currentInputEpoch();
    };
    std::function<asio::awaitable<void>(HostRecoveryWatchdogToken, std::uint64_t)> announce =
        [this](HostRecoveryWatchdogToken retryToken, std::uint64_t epoch) {
            return signalControlReadyIfAvailable(epoch, retryToken);
        };
    try {
        co_await HostControlReadyRetryOperation::run(token, inputEpoch, currentEpoch, announce);
    } catch (...) {
        // A retry that cannot go out is superseded by what follows: the next retry or a new outage.
    }
}

// Starts the periodic trust review, replacing one that is already running. A session without the
// input scope has nothing to suspend and gets no monitor.
void MacRemoteSession::startInputPermissionMonitor() {
    if (!grantsInput(claim_)) return;
    cancelTask(inputPermissionTask_);
    inputPermissionTask_ = std::make_shared<core::TaskGroup>(strand());
    // Only a weak reference goes in: a strong one would let the monitor keep alive the session
    // that owns its task.
    inputPermissionTask_->spawn([weak = weak_from_this(), sleep = hostContinuousSleep(parts_->clock())]() {
        return monitorInputPermission(weak, sleep);
    });
}

// Waits, refreshes the trust, then lets the session review it, until the task is cancelled, the
// session is gone or a review fails. The session is held strongly only during the review itself.
asio::awaitable<void> MacRemoteSession::monitorInputPermission(std::weak_ptr<MacRemoteSession> weak,
                                                               HostRecoverySleep sleep) {
    while (true) {
        // Checked on each round because a review that ended in a cancellation comes back here; if
        // the monitor itself was cancelled, this is where it stops.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
        try {
            co_await sleep(inputPermissionReviewInterval);
        } catch (...) {
            co_return;
        }
        // The fresh check talks to the system, so it runs on the blocking pool; every input event then
        // reads its answer.
        if (!co_await refreshTrust(weak)) co_return;
        // Locked only after the blocking check, during which the session may have gone away or the
        // task been cancelled.
        auto self = weak.lock();
        if (!self || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            co_return;
        }
        std::exception_ptr failure;
        try {
            co_await self->refreshInputPermission();
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancellation here can simply mean that an announcement was superseded, so the loop
        // goes on.
        if (!failure || core::isCancellation(failure)) continue;
        // Stands outside the handler because co_await is not allowed inside a catch block.
        co_await self->finishOnStrand(MacRemoteFailureDiagnostics::publicCode(failure), true, false);
        co_return;
    }
}

// The result says whether the monitor should go on, not whether trust was given: false means that
// the session is gone or the check was cancelled.
asio::awaitable<bool> MacRemoteSession::refreshTrust(std::weak_ptr<MacRemoteSession> weak) {
    std::shared_ptr<platform::HostPermissions> permissions;
    asio::any_io_executor blocking;
    {
        // The inner scope drops the strong reference before the blocking call, so a slow system
        // check does not prolong the session's life.
        auto self = weak.lock();
        if (!self) co_return false;
        permissions = self->parts_->services().permissions;
        blocking = self->parts_->services().blocking;
    }
    // With no permission service there is nothing to refresh, yet the review must still run; it
    // then finds the session untrusted.
    if (!permissions) co_return true;
    auto check = [permissions] { return permissions->refreshAccessibility(); };
    try {
        co_await core::blockingCall(blocking, check);
    } catch (...) {
        // Other errors are passed over, and the review works with the answer the service then
        // gives.
        if (core::isCancellation(std::current_exception())) co_return false;
    }
    co_return true;
}

// Brings the suspension in line with the current trust and tells the controller of the change. It
// acts only on a transition, so calling it repeatedly with unchanged trust sends nothing.
asio::awaitable<void> MacRemoteSession::refreshInputPermission() {
    if (stopped_ || !streamingStarted_ || !grantsInput(claim_) || inputPermissionReviewInProgress_) co_return;
    const bool trusted = accessibilityTrusted(*parts_);
    // The two flags are opposites when settled: trusted and not suspended, or untrusted and
    // suspended. Equal values mean a change. Trust lost gives false and false, trust regained
    // gives true and true.
    if (trusted != inputPermissionSuspended_) co_return;  // the state already follows the trust
    // Held across the awaits below, so a review that meets this one at a suspension point does nothing.
    inputPermissionReviewInProgress_ = true;
    // Set before the first await, so a control-ready already under way meets the suspension at its
    // next check and is called off.
    inputPermissionSuspended_ = !trusted;
    auto& diag = parts_->diag();
    std::exception_ptr failure;
    try {
        // A pending retry would announce control for an epoch this change is about to replace.
        co_await controlReadyRetryScheduler()->cancel();
        if (!trusted) {
            const auto epoch = co_await coordinator_->suspendInputPermission(generation_);
            // No epoch means that the coordinator made no change to announce, and the session may
            // have stopped during the await.
            if (epoch && !stopped_) {
                diag.log("input suspended: accessibility revoked epoch=" + std::to_string(*epoch));
                // Without control availability there is no ControlUnavailable message to send, so
                // losing the trust ends the session.
                if (!claim_.supportsControlAvailability) {
                    co_await finishOnStrand(std::string(accessibilityRevoked), true, false);
                } else if (!transportOutageActive_) {
                    // During an outage the reconnected sequence tells the controller instead.
                    protocol::RemoteHostMessage message{
                        protocol::RemoteHostMessage::ControlUnavailable{*epoch, std::string(accessibilityRevoked)}};
                    co_await peer_->sendHostMessage(std::move(message));
                }
            }
        } else {
            const auto epoch = co_await coordinator_->resumeInputPermission(generation_);
            if (epoch && !stopped_) {
                diag.log("input permission restored epoch=" + std::to_string(*epoch));
                // During an outage nothing is announced from here; control-ready is left to the
                // recovery.
                if (!transportOutageActive_) co_await signalControlReadyIfAvailable(*epoch, std::nullopt);
            }
        }
    } catch (...) {
        // Kept until the in-progress flag is cleared. Leaving early would block every later
        // review.
        failure = std::current_exception();
    }
    inputPermissionReviewInProgress_ = false;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lumorra::host
