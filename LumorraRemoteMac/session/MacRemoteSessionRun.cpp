// The session's run from start-up to its end, the early capture start, the file-only connection mark
// and the capture events.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/session/HostIceCredentialRefresh.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"
#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"
#include "LumorraRemoteMac/session/MacCaptureEventRelay.h"
#include "LumorraRemoteMac/session/MacPrivacyEnvironmentRelay.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <exception>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

// Takes the shared pointer by value, so the coroutine's own frame keeps the capture alive while
// the warm-up runs on the pool, even after the session that spawned it is gone.
asio::awaitable<void> prewarmCapture(std::shared_ptr<HostDisplayCapture> capture) { co_await capture->prewarm(); }

}  // namespace

asio::awaitable<void> MacRemoteSession::deliverTransportEvent(std::weak_ptr<MacRemoteSession> weak,
                                                              protocol::RemoteTransportEvent event) {
    // The relay drains its queue on the session's strand, so the event is handled right here, to its end.
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->handleTransportEvent(std::move(event));
}

asio::awaitable<void> MacRemoteSession::deliverCaptureEvent(std::weak_ptr<MacRemoteSession> weak,
                                                            HostCaptureRuntimeEvent event) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->handleCaptureEvent(std::move(event));
}

// Decides which early capture failures are final for the session. With
// remote_screen_recording_denied, startCaptureEarly finishes the session; with a code outside this
// list it logs the failure and the connection attempt goes on.
bool MacRemoteSession::endsSessionWhenEarlyCaptureFails(std::string_view code) {
    return code == "remote_screen_recording_denied" || code == "remote_capture_entitlement_missing" ||
           code == "remote_screen_recording_stopped_by_user";
}

asio::awaitable<void> MacRemoteSession::run() {
    return onStrand([this]() { return runOnStrand(); });
}

asio::awaitable<void> MacRemoteSession::runOnStrand() {
    auto self = shared_from_this();  // the runtime awaits run(); the end completes even if it lets go
    std::exception_ptr failure;
    try {
        co_await runSteps();
    } catch (...) {
        // A handler cannot contain co_await, so the exception is kept here and the end is run
        // after the catch block.
        failure = std::current_exception();
    }
    // The end runs whole even when the caller was cancelled.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    if (failure) {
        if (core::isCancellation(failure)) {
            co_await finishOnStrand("cancelled", true, false);
        } else {
            parts_->diag().log("session run error: " + MacRemoteFailureDiagnostics::diagnosticCode(failure));
            co_await finishOnStrand(MacRemoteFailureDiagnostics::publicCode(failure), true, false);
        }
    }
    // The finish may have been started elsewhere, so run waits for that completion too, and its
    // caller can take the return as the end of the session.
    co_await finishCompletion_->waitUntilFinishedIgnoringCancellation();
}

// Called after suspensions, because the session can be stopped or the caller cancelled while a
// step waits. Throwing the cancellation error unwinds runSteps, and runOnStrand then takes its
// cancelled branch.
asio::awaitable<void> MacRemoteSession::checkRunning() const {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (stopped_ || state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(core::cancellationError());
}

asio::awaitable<void> MacRemoteSession::runSteps() {
    auto& diag = parts_->diag();
    auto& journal = parts_->connectionDiagnostics();
    const bool fileOnly = claim_.isFileOnly();
    diag.log("session run claim=" + traceSafe(claim_.id));
    runStarted_ = parts_->clock().uptime();
    journal.recordHostConnection({{"stage", "host.accepted"}}, generation_);

    startResourceLeaseMonitor();

    // A file-only claim needs no screen, so the warm-up, the mute clean-up, the authorisation,
    // early capture and input redundancy are all skipped for it.
    if (!fileOnly) {
        // Holds only the capture: a session that ends meanwhile is not kept.
        asio::co_spawn(parts_->services().pool, prewarmCapture(displayCapture_), [](std::exception_ptr) {});
        parts_->restoreStaleMute();
    }
    if (privacy_) {
        // The capture stores the observer, so it holds the relay weakly and a late environment
        // change finds nothing to call. The install runs on the capture's own strand and is
        // awaited, which puts the observer in place before the later steps.
        std::weak_ptr<MacPrivacyEnvironmentRelay> weakRelay = privacyRelay_;
        std::function<void()> observer = [weakRelay] {
            if (auto relay = weakRelay.lock()) relay->environmentChanged();
        };
        auto capture = displayCapture_;
        auto install = [capture, observer]() { return capture->setSourceObserver(observer); };
        co_await core::call(capture->strand(), install);
    }
    installRelayHandlers();

    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           parts_->clock().wall().time_since_epoch())
                           .count();
    // The expiry is compared in milliseconds of wall time and the limit itself counts as expired:
    // with signalTokenExpiresAt 5000, a clock at 4999 passes and one at 5000 throws rejected,
    // which ends the session before a socket is chosen.
    if (!(static_cast<std::int64_t>(nowMs) < claim_.signalTokenExpiresAt)) throw HostControlPlaneError::rejected();
    co_await checkRunning();

    if (!fileOnly) {
        co_await coordinator_->authorize(generation_);
        co_await checkRunning();
        // Capture starts only after authorize has returned and is not awaited, so a slow capture
        // start does not hold up signalling.
        startEarlyCapture();
    }

    const bool roomSocket = persistentSignal_ != nullptr;
    auto socket = roomSocket ? persistentSignal_ : makeSignalTask(claim_.signalToken);
    journal.recordHostConnection(
        {{"roomReused", roomSocket ? "1" : "0"}, {"socketAttempt", std::to_string(signalSocketAttempt_)}}, generation_);
    // Both members are set before anything is read or sent: receiveSignals stops as soon as
    // socket_ is not its own socket, and a failure report is matched against
    // signalSocketIdentity_.
    socket_ = socket;
    signalSocketIdentity_ = socket.get();
    // The room's socket belongs to the runtime and gets a join message for this session; a socket
    // made here names the session in its URL and only needs opening.
    if (roomSocket) {
        co_await sendRoomJoin(socket);
    } else {
        socket->resume();  // not awaited: a socket that never opens fails its first read
    }
    startSignalKeepalive(socket, generation_, false);
    co_await checkRunning();

    if (!fileOnly && claim_.supportsInputRedundancy) co_await peer_->offerInputRedundancy();
    iceCredentialsExpireAt_ = HostIceCredentialRefresh::turnCredentialsExpireAt(claim_.iceServers);
    protocol::RemoteTransportConfiguration configuration;
    configuration.sessionId = claim_.id;
    configuration.role = protocol::RemoteRole::host();
    configuration.generation = generation_;
    configuration.iceServers = claim_.iceServers;
    configuration.opensFileChannel = fileTransfer_ != nullptr;
    configuration.sendsMedia = !fileOnly;
    co_await peer_->connect(std::move(configuration));
    co_await checkRunning();

    std::exception_ptr readFailure;
    try {
        // Returns quietly when the session stopped or the socket was retired, and throws when a
        // read, a decode or the peer's handling fails. A cancellation goes on to runOnStrand;
        // other failures are handed over to retire the socket and start recovery, so losing
        // signalling here does not by itself end the session.
        co_await receiveSignals(socket);
    } catch (...) {
        readFailure = std::current_exception();
    }
    if (readFailure) {
        if (core::isCancellation(readFailure)) std::rethrow_exception(readFailure);
        co_await handleSignalTransportFailure(readFailure, socket, socket.get(), generation_, true);
    }

    // Only finish ends the signalling lifetime, so this finish only waits for the one already begun.
    if (!stopped_) co_await signalLifetime_->waitUntilFinished();
    co_await finishOnStrand("signal_channel_closed", false, false);
}

void MacRemoteSession::installRelayHandlers() {
    // The session holds both relays, so a shared pointer in their handlers would form a cycle that
    // keeps the session alive; the weak one lets it end.
    std::weak_ptr<MacRemoteSession> weak = weak_from_this();
    relay_->setHandler([weak](protocol::RemoteTransportEvent event) { return deliverTransportEvent(weak, std::move(event)); });
    captureRelay_->setHandler([weak](HostCaptureRuntimeEvent event) { return deliverCaptureEvent(weak, std::move(event)); });
}

void MacRemoteSession::startEarlyCapture() {
    // Runs on the pool, away from the session's strand, and gets copies of what it needs, with the
    // session itself passed only as a weak pointer.
    asio::co_spawn(parts_->services().pool,
                   startCaptureEarly(weak_from_this(), coordinator_, parts_->services().diag, profile_, generation_),
                   [](std::exception_ptr) {});
}

asio::awaitable<void> MacRemoteSession::startCaptureEarly(std::weak_ptr<MacRemoteSession> weak,
                                                          std::shared_ptr<HostSessionCoordinator> coordinator,
                                                          std::shared_ptr<HostDiagLog> diag,
                                                          protocol::RemoteQualityProfile profile,
                                                          protocol::RemoteConnectionGeneration generation) {
    std::exception_ptr failure;
    try {
        co_await coordinator->startCapture(profile, std::move(generation));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        diag->log("capture warmed before ice");
        co_return;
    }
    if (core::isCancellation(failure)) co_return;  // the session's end called the start off
    const std::string code = MacRemoteFailureDiagnostics::publicCode(failure);
    diag->log("early capture failed: " + code);
    if (!endsSessionWhenEarlyCaptureFails(code)) co_return;
    if (auto self = weak.lock()) co_await self->finish(code, true, false);
}

asio::awaitable<void> MacRemoteSession::markFileOnlyConnected() {
    return onStrand([this]() { return markFileOnlyConnectedOnStrand(); });
}

asio::awaitable<void> MacRemoteSession::markFileOnlyConnectedOnStrand() {
    auto self = shared_from_this();
    // The flag is set below before the first suspension, so a second call, even one that comes in
    // while the first waits, returns here and does not report the connection again.
    if (fileOnlyConnected_) co_return;
    cancelDirectRetry();
    transportOutageActive_ = false;
    fileOnlyConnected_ = true;
    parts_->diag().log("file-only peer connected (t+" + std::to_string(elapsedMs()) + "ms)");
    stateReporter_->enqueue(generation_, "connected", std::nullopt, std::nullopt);
    co_await checkRunning();
    co_await signalControlReadyIfAvailable(std::nullopt, std::nullopt);
    co_await checkRunning();
    co_await reportConnected();
}

asio::awaitable<void> MacRemoteSession::handleCaptureEvent(HostCaptureRuntimeEvent event) {
    return onStrand([this, event = std::move(event)]() { return handleCaptureEventOnStrand(event); });
}

asio::awaitable<void> MacRemoteSession::handleCaptureEventOnStrand(HostCaptureRuntimeEvent event) {
    auto self = shared_from_this();
    auto& journal = parts_->connectionDiagnostics();
    // An interruption is taken as temporary: it is journalled with its attempt and suspends agent
    // observation, but leaves the session up. Recovery suspends the observation as well; only a
    // stop ends the session, under the stop's own code.
    if (const auto* interrupted = std::get_if<HostCaptureRuntimeEvent::Interrupted>(&event.value)) {
        journal.recordCapture(true, interrupted->attempt, generation_);
        suspendAgentObservation(AbandonReason::display);
        parts_->diag().log("capture interrupted code=" + traceSafe(interrupted->code) +
                           " attempt=" + std::to_string(interrupted->attempt));
    } else if (std::holds_alternative<HostCaptureRuntimeEvent::Recovered>(event.value)) {
        journal.recordCapture(false, 0, generation_);
        suspendAgentObservation(AbandonReason::display);
        parts_->diag().log("capture recovered");
    } else {
        // std::get throws when the variant holds something else, so a new kind of capture event
        // needs its own branch above.
        const auto& stopped = std::get<HostCaptureRuntimeEvent::Stopped>(event.value);
        co_await finishOnStrand(stopped.code, true, true);
    }
}

}  // namespace lumorra::host
