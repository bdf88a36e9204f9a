// Agent observation: while the controller holds the observation lease, the session keeps telling it
// which agent is in front of the shown display. One loop per lease probes the foreground, paced by
// focus changes and a fallback timer, and publishes what changed, or the same again once 4 s old.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFocusObserver.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"

#include <boost/asio/strand.hpp>

#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteAgentContext;

namespace {

asio::awaitable<void> runStep(std::function<void()> step) {
    step();
    co_return;
}

// The focus observer lives on the main context; a failure to reach it changes nothing of the loop.
asio::awaitable<void> onMain(asio::any_io_executor main, std::function<void()> step) {
    return core::call(std::move(main), [step = std::move(step)]() { return runStep(step); });
}

std::function<void()> starting(std::shared_ptr<HostAgentFocusObserver> observer) {
    return [observer = std::move(observer)] { observer->start(); };
}

std::function<void()> stopping(std::shared_ptr<HostAgentFocusObserver> observer) {
    return [observer = std::move(observer)] { observer->stop(); };
}

}  // namespace

void MacRemoteSession::updateAgentObservation(bool enabled) {
    if (!claim_.supportsAgentContext || stopped_) return;
    if (!enabled) {
        stopAgentObservation();
        return;
    }
    // A resolution pre-empts observation: the controller renews the lease to resume it.
    if (agentObservationTask_ || agentResolutionTask_) return;
    const std::int64_t revision = ++agentObservationRevision_;
    // The fallback timer on a strand of its own: its cancellation is emitted where it runs.
    auto signals = HostAgentObservationSignals::create(asio::make_strand(parts_->services().pool), parts_->clock());
    agentObservationSignals_ = signals;
    // Its own strand: the probe runs outside the session.
    agentObservationTask_ = std::make_shared<core::TaskGroup>(asio::make_strand(parts_->services().pool));
    agentObservationTask_->spawn([weak = weak_from_this(), signals = std::move(signals), revision, parts = parts_]() {
        return runAgentObservation(weak, signals, revision, parts);
    });
}

void MacRemoteSession::suspendAgentObservation(AbandonReason reason) {
    agentObservationLease_.revoke();
    abandonAgentResolution(reason, std::nullopt);
    agentObservationNotBefore_ = parts_->clock().uptime() + agentObservationSuspension;
    // The time of the last publication stays: only the context is forgotten.
    stopAgentObservation();
}

void MacRemoteSession::stopAgentObservation() {
    agentFrames_->clear();
    if (agentObservationSignals_) agentObservationSignals_->finish();
    if (agentObservationTask_) agentObservationTask_->cancel();
    lastAgentContext_.reset();
}

asio::awaitable<void> MacRemoteSession::runAgentObservation(std::weak_ptr<MacRemoteSession> weak,
                                                            std::shared_ptr<HostAgentObservationSignals> signals,
                                                            std::int64_t revision,
                                                            std::shared_ptr<const MacRemoteSessionParts> parts) {
    const asio::any_io_executor main = parts->services().main;
    const auto observer = std::make_shared<HostAgentFocusObserver>(
        signals, HostAgentFocusObserver::Platform{main, parts->services().focusApplications,
                                                  parts->services().focusAccessibility});
    const bool cancelledBefore = co_await taskCancelled();
    if (!cancelledBefore) {
        try {
            auto start = onMain(main, starting(observer));
            co_await std::move(start);
        } catch (...) {
            // Cancelled on the way: the end below still stops it.
        }
        signals->startFallbackTimer();
        auto consuming = signals->consume(agentObservationHandler(weak, signals, revision, parts));
        co_await std::move(consuming);
    }
    // The end runs whatever ended the loop.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    signals->finish();
    try {
        auto stop = onMain(main, stopping(observer));
        co_await std::move(stop);
    } catch (...) {
    }
    auto self = weak.lock();
    if (!self) co_return;
    auto ending = endAgentObservationOf(std::move(self), revision);
    co_await std::move(ending);
}

std::function<asio::awaitable<bool>(std::uint64_t)> MacRemoteSession::agentObservationHandler(
    std::weak_ptr<MacRemoteSession> weak, std::shared_ptr<HostAgentObservationSignals> signals, std::int64_t revision,
    std::shared_ptr<const MacRemoteSessionParts> parts) {
    return [weak = std::move(weak), signals = std::move(signals), revision, parts = std::move(parts)](std::uint64_t focus) {
        return observeAgentContext(weak, signals, revision, parts, focus);
    };
}

asio::awaitable<bool> MacRemoteSession::observeAgentContext(std::weak_ptr<MacRemoteSession> weak,
                                                            std::shared_ptr<HostAgentObservationSignals> signals,
                                                            std::int64_t revision,
                                                            std::shared_ptr<const MacRemoteSessionParts> parts,
                                                            std::uint64_t focusRevision) {
    std::shared_ptr<HostAgentFrameMailbox> frames;
    std::optional<std::string> display;
    {
        auto self = weak.lock();
        if (!self) co_return false;
        frames = self->agentFrames_;  // set at build
        auto reading = agentObservationDisplayOf(std::move(self), revision);
        display = co_await std::move(reading);
    }
    if (!display) co_return false;

    core::Clock& clock = parts->clock();
    const core::UptimePoint started = clock.uptime();
    std::optional<RemoteAgentContext> context;
    try {
        auto probing = parts->agentProbe()->read(*display, false, frames, std::nullopt);
        context = co_await std::move(probing);
    } catch (...) {
        // A failed probe found nothing; a cancelled one is dropped below.
        context.reset();
    }
    const bool cancelled = co_await taskCancelled();
    if (cancelled || !signals->isCurrent(focusRevision)) co_return true;
    // A slow answer may be stale: the controller is told that nothing is known.
    if (clock.uptime() - started > agentObservationProbeLimit) context.reset();

    auto self = weak.lock();
    if (!self) co_return false;
    auto publishing = publishAgentContextOf(std::move(self), std::move(context), *display, revision, focusRevision, signals);
    co_await std::move(publishing);
    co_return true;
}

asio::awaitable<std::optional<std::string>> MacRemoteSession::agentObservationDisplayOf(std::shared_ptr<MacRemoteSession> self,
                                                                                        std::int64_t revision) {
    return self->onStrand([self, revision]() { return self->agentObservationDisplay(revision); });
}

asio::awaitable<void> MacRemoteSession::publishAgentContextOf(std::shared_ptr<MacRemoteSession> self,
                                                              std::optional<protocol::RemoteAgentContext> context,
                                                              std::string display, std::int64_t revision,
                                                              std::uint64_t focusRevision,
                                                              std::shared_ptr<HostAgentObservationSignals> signals) {
    return self->onStrand([self, context = std::move(context), display = std::move(display), revision, focusRevision,
                           signals = std::move(signals)]() {
        return self->publishAgentContext(context, display, revision, focusRevision, signals);
    });
}

asio::awaitable<void> MacRemoteSession::endAgentObservationOf(std::shared_ptr<MacRemoteSession> self,
                                                              std::int64_t revision) {
    return self->onStrand([self, revision]() -> asio::awaitable<void> {
        self->endAgentObservation(revision);
        co_return;
    });
}

void MacRemoteSession::endAgentObservation(std::int64_t revision) {
    // A loop that ends after another began leaves the newer one's fields alone.
    if (agentObservationRevision_ != revision) return;
    agentObservationTask_.reset();
    agentObservationSignals_.reset();
    lastAgentContext_.reset();
}

asio::awaitable<std::optional<std::string>> MacRemoteSession::agentObservationDisplay(std::int64_t revision) {
    if (stopped_ || revision != agentObservationRevision_) co_return std::nullopt;
    const core::UptimePoint now = parts_->clock().uptime();
    if (!agentObservationLease_.isActive(now) || transportOutageActive_ || now < agentObservationNotBefore_)
        co_return std::nullopt;
    auto reading = coordinator_->activeDisplayId();
    std::optional<std::string> active = co_await std::move(reading);
    co_return active;
}

asio::awaitable<void> MacRemoteSession::publishAgentContext(std::optional<protocol::RemoteAgentContext> context,
                                                            std::string display, std::int64_t revision,
                                                            std::uint64_t focusRevision,
                                                            std::shared_ptr<HostAgentObservationSignals> signals) {
    // The state may have moved on while the probe ran.
    auto reading = agentObservationDisplay(revision);
    const std::optional<std::string> current = co_await std::move(reading);
    if (!current || *current != display) co_return;
    const bool cancelled = co_await taskCancelled();
    if (cancelled || !signals->isCurrent(focusRevision)) co_return;

    const core::UptimePoint now = parts_->clock().uptime();
    const bool recent = lastAgentContextSentAt_ && now - *lastAgentContextSentAt_ < agentContextRepeatInterval;
    const bool unchanged = context == lastAgentContext_;
    if (unchanged && recent) co_return;
    lastAgentContextSentAt_ = now;
    lastAgentContext_ = context;

    std::optional<RemoteAgentContext> shaped;
    if (context) shaped = context->forClient(claim_.supportsTerminalCandidates, claim_.supportsComputerAgent);
    if (shaped) {
        shaped->observationSequence = agentObservationLease_.lastSequence;
        shaped->resolutionFailure.reset();
        shaped->resolutionId.reset();
    }
    try {
        protocol::RemoteHostMessage message{protocol::RemoteHostMessage::AgentContext{std::move(shaped)}};
        auto sending = peer_->sendHostMessage(std::move(message));
        co_await std::move(sending);
    } catch (...) {
        // A later run publishes again once the context changes or is 4 s old.
    }
}

}  // namespace lumorra::host
