// Transport outages and their recovery: the outage itself, the recovery attempt with its TURN
// credential refresh, the controller's restart requests, the direct retry schedule and the resource
// lease that ends a session whose peer stays unreachable.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraRemoteMac/session/HostIceCredentialRefresh.h"
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostSessionResourceLease.h"
#include "LumorraRemoteMac/session/MacRemoteFailureDiagnostics.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/nat/RemoteDirectRetryPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteDirectRetryPolicy;
using protocol::RemoteSignalRecoveryPolicy;

namespace {

constexpr std::string_view kUnreachableCode = "peer_unreachable_timeout";
constexpr std::int64_t kRestartRequestCountLimit = std::numeric_limits<std::int64_t>::max() - 1;

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

bool isRefreshTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostIceCredentialRefresh::Failure& failure) {
        return failure.kind() == HostIceCredentialRefresh::Failure::Kind::timedOut;
    } catch (...) {
        return false;
    }
}

}  // namespace

asio::awaitable<bool> MacRemoteSession::taskCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> MacRemoteSession::beginTransportOutageIfNeeded() {
    if (transportOutageActive_) co_return;
    // The outage is open before the first suspension, so an event arriving meanwhile finds it.
    transportOutageActive_ = true;
    ++transportOutageEpoch_;
    remoteHeldButtons_.clear();
    recoveryAttempt_ = 0;
    restartRequestsHandledForOutage_ = 0;
    lastRestartRequestHandledAt_.reset();
    co_await controlReadyRetryScheduler()->cancel();
    if (streamingStarted_) co_await coordinator_->markConnectionLost(generation_);
    co_await checkRunning();
    if (!transportOutageActive_) co_return;
    parts_->diag().log("session presentation reconnecting");
    if (eventHandler_) {
        auto report = eventHandler_(Event::reconnecting());
        co_await std::move(report);
    }
}

asio::awaitable<void> MacRemoteSession::armRecoveryAndRefreshCredentials() {
    ++recoveryAttempt_;
    const HostRecoveryWatchdogToken token{transportOutageEpoch_, recoveryAttempt_};
    co_await recoveryWatchdog()->arm(token, recoveryAttemptTimeout);

    auto& clock = parts_->clock();
    auto& journal = parts_->connectionDiagnostics();
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    if (!HostIceCredentialRefresh::shouldRefreshBeforeRestart(iceCredentialsExpireAt_, now,
                                                              iceCredentialRefreshMarginSeconds)) {
        journal.recordHostConnection({{"iceCredentialRefreshResult", "stillValid"}}, generation_);
        co_return;
    }

    const auto started = clock.uptime();
    auto record = [&](std::string_view result) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started).count();
        journal.recordHostConnection(
            {{"iceCredentialRefreshMs", std::to_string(ms)}, {"iceCredentialRefreshResult", std::string(result)}},
            generation_);
    };

    std::optional<HostSessionSignalCredentials> credentials;
    std::exception_ptr failure;
    try {
        auto refresh = HostIceCredentialRefresh::run(iceCredentialRefreshLimit, refreshSignalCredentials_, clock);
        credentials = co_await std::move(refresh);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!recoveryTimeoutApplies(token)) {
            record("cancelled");  // a newer attempt or the outage's end owns the ICE configuration now
            std::rethrow_exception(core::cancellationError());
        }
        try {
            co_await peer_->updateIceServers(credentials->iceServers, generation_);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        iceCredentialsExpireAt_ = HostIceCredentialRefresh::turnCredentialsExpireAt(credentials->iceServers);
        record("applied");
        if (!recoveryTimeoutApplies(token)) std::rethrow_exception(core::cancellationError());
        co_return;
    }
    if (core::isCancellation(failure)) {
        record("cancelled");
        std::rethrow_exception(failure);
    }
    if (RemoteSignalRecoveryPolicy::isTerminal(MacRemoteFailureDiagnostics::publicCode(failure))) {
        record("rejected");
        std::rethrow_exception(failure);
    }
    const std::string_view result = isRefreshTimeout(failure) ? "timedOut" : "unavailable";
    parts_->diag().log("ice credential refresh " + std::string(result) + "; retaining current configuration");
    record(result);
    if (!recoveryTimeoutApplies(token)) std::rethrow_exception(core::cancellationError());
}

asio::awaitable<void> MacRemoteSession::handleIceRestartRequest(std::optional<std::string> reason) {
    if (stopped_) co_return;
    const bool directReady = co_await peer_->isDirectTransportReady();
    if (stopped_) co_return;
    const bool confirmed =
        RemoteDirectRetryPolicy::confirmsFailure(view(reason), directSignalReplay_.currentOffer(), !directReady);

    const std::string hashedPrefix = std::string(RemoteDirectRetryPolicy::legacyFailureReason) + ":";
    if (!confirmed && (directReady || (reason && reason->starts_with(hashedPrefix)))) {
        // A controller that lost the offer: send it again, nothing of the media path is broken.
        const bool awaitingAnswer = co_await peer_->isAwaitingAnswer();
        if (!awaitingAnswer) co_return;
        parts_->diag().log("controller restart request: re-sending the unanswered offer");
        std::vector<protocol::RemoteSignalMessage> replay = directSignalReplay_.messages();
        for (auto& message : replay) {
            try {
                co_await sendSignalOnStrand(std::move(message), std::nullopt);
            } catch (...) {
                co_return;
            }
        }
        co_return;
    }

    std::exception_ptr failure;
    try {
        co_await beginTransportOutageIfNeeded();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (core::isCancellation(failure)) co_return;
        const std::string code = MacRemoteFailureDiagnostics::publicCode(failure);
        parts_->diag().log("controller ice restart request failed: " + code);
        co_await finishOnStrand(code, true, false);
        co_return;
    }

    const auto now = parts_->clock().uptime();
    if (lastRestartRequestHandledAt_ && now - *lastRestartRequestHandledAt_ < restartRequestInterval) co_return;
    if (restartRequestsHandledForOutage_ < kRestartRequestCountLimit) ++restartRequestsHandledForOutage_;
    lastRestartRequestHandledAt_ = now;
    if (confirmed) peerReportedDirectFailure_ = reason;
    co_await scheduleDirectRetry();
}

void MacRemoteSession::cancelDirectRetry() {
    directRetryToken_ = core::Uuid::random();
    cancelTask(directRetryTask_);
    directRetryIndex_ = 0;
    directRetryPending_ = false;
    peerReportedDirectFailure_.reset();
}

asio::awaitable<void> MacRemoteSession::scheduleDirectRetry() {
    if (stopped_ || !transportOutageActive_) co_return;
    if (directRetryTask_) {
        directRetryPending_ = true;
        co_return;
    }
    directRetryPending_ = false;
    const core::Uuid token = core::Uuid::random();
    directRetryToken_ = token;
    const core::Duration delay = RemoteDirectRetryPolicy::delay(directRetryIndex_);
    directRetryIndex_ = std::min(directRetryIndex_ + 1, directRetryIndexLimit);
    directRetryTask_ = std::make_shared<core::TaskGroup>(strand());
    directRetryTask_->spawn(
        [weak = weak_from_this(), sleep = hostContinuousSleep(parts_->clock()), delay, token]() {
            return directRetryAfter(weak, sleep, delay, token);
        });
}

asio::awaitable<void> MacRemoteSession::directRetryAfter(std::weak_ptr<MacRemoteSession> weak, HostRecoverySleep sleep,
                                                         core::Duration delay, core::Uuid token) {
    try {
        co_await sleep(delay);
    } catch (...) {
        co_return;
    }
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->performDirectRetry(token);
}

asio::awaitable<void> MacRemoteSession::performDirectRetry(core::Uuid token) {
    auto overtaken = [this, &token]() { return stopped_ || directRetryToken_ != token || !transportOutageActive_; };
    const bool cancelledBefore = co_await taskCancelled();
    if (cancelledBefore || overtaken()) co_return;

    std::exception_ptr failure;
    try {
        co_await armRecoveryAndRefreshCredentials();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !core::isCancellation(failure)) {
        const std::string code = MacRemoteFailureDiagnostics::publicCode(failure);
        if (RemoteSignalRecoveryPolicy::isTerminal(code)) co_await finishOnStrand(code, true, false);
    }

    const bool cancelledMeanwhile = co_await taskCancelled();
    if (!failure && !cancelledMeanwhile && !overtaken()) {
        std::exception_ptr retryFailure;
        try {
            const bool ready = co_await peer_->isDirectTransportReady();
            const bool confirmed = RemoteDirectRetryPolicy::confirmsFailure(
                view(peerReportedDirectFailure_), directSignalReplay_.currentOffer(), !ready);
            peerReportedDirectFailure_.reset();
            const auto outcome = co_await peer_->retryFailedDirectConnection(confirmed);
            parts_->diag().log("direct retry outcome=" + std::string(webrtc::toWireText(outcome)));
        } catch (...) {
            retryFailure = std::current_exception();
        }
        if (retryFailure && !core::isCancellation(retryFailure)) {
            co_await finishOnStrand(MacRemoteFailureDiagnostics::publicCode(retryFailure), true, false);
        }
    }

    if (directRetryToken_ != token) co_return;
    // Our own task: released here, it lets a pending request schedule the next one.
    auto finished = std::move(directRetryTask_);
    if (directRetryPending_) co_await scheduleDirectRetry();
}

void MacRemoteSession::startResourceLeaseMonitor() {
    cancelTask(resourceLeaseTask_);
    resourceLeaseTask_ = std::make_shared<core::TaskGroup>(strand());
    resourceLeaseTask_->spawn(
        [weak = weak_from_this(), sleep = hostContinuousSleep(parts_->clock()), clock = &parts_->clock()]() {
            return watchResourceLeases(weak, sleep, clock);
        });
}

asio::awaitable<void> MacRemoteSession::watchResourceLeases(std::weak_ptr<MacRemoteSession> weak,
                                                            HostRecoverySleep sleep, core::Clock* clock) {
    // The run's start counts as the beginning of unavailability.
    HostSessionResourceLease lease(clock->continuous());
    while (true) {
        const bool cancelled = co_await taskCancelled();
        if (cancelled) co_return;
        {
            auto self = weak.lock();
            if (!self) co_return;
            const bool done = co_await self->sampleResourceLease(lease);
            if (done) co_return;
        }
        try {
            co_await sleep(resourceLeaseSampleInterval);
        } catch (...) {
            co_return;
        }
    }
}

asio::awaitable<bool> MacRemoteSession::sampleResourceLease(HostSessionResourceLease& lease) {
    if (stopped_) co_return true;
    const bool ready = co_await peer_->isDirectTransportReady();
    const bool cancelled = co_await taskCancelled();
    if (stopped_ || cancelled) co_return true;
    if (!lease.observe(ready, parts_->clock().continuous())) co_return false;
    // Read once more: the transport may have come back while the lease ran out.
    const bool readyAgain = co_await peer_->isDirectTransportReady();
    if (readyAgain) co_return false;
    if (stopped_) co_return true;
    resourceLeaseTask_.reset();  // this task: the finish below must not cancel it
    parts_->connectionDiagnostics().recordHostConnection({{"terminalReason", std::string(kUnreachableCode)}},
                                                         generation_);
    co_await finishOnStrand(std::string(kUnreachableCode), true, false);
    co_return true;
}

}  // namespace lumorra::host
