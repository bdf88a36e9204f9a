// Agent session resolution: a controller asks which agent session is in front on the shown display
// (or names one to bind); the session checks the request against its live state, runs at most one
// resolution at a time with a time budget, and answers with exactly one agent context.
#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"
#include "LumorraRemoteMac/agent/HostAgentSessionResolver.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionDiagnostics.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionPolicy.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <string>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
namespace Policy = protocol::RemoteAgentResolutionPolicy;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;
using protocol::RemoteAgentResolutionFailure;
using protocol::RemoteAgentResolveRequest;
using protocol::RemoteInputEvent;

namespace {

// Rejects a missing text as well as one that does not parse, so callers can pass an optional id
// without checking it first.
bool isUuid(const std::optional<std::string>& text) { return text && core::Uuid::fromText(*text).has_value(); }

// isDown carries three meanings here: true is an explicit request, false is a withdrawal, and an
// absent value is a request that is not explicit. Comparing the optional with true keeps the
// absent case out of the explicit one.
bool isExplicit(const RemoteInputEvent& event) { return event.isDown == true; }

// The id the bookkeeping knows a request by: the one inside its text, else the text itself.
std::optional<std::string> slotIdOf(const RemoteInputEvent& event) {
    // The completion, expiry and is-current paths compare this id with agentResolutionRequestId_,
    // so it has to yield the same id that resolveAgentSession stored there. The fallback to the
    // whole text covers binding requests, whose text may be the bare id.
    if (auto id = RemoteAgentResolveRequest::requestIdIn(event.text)) return id;
    return event.text;
}

// Treats an absent text and an empty one alike, because neither can address a reply.
bool isBlank(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

// Handles a withdrawal, or checks a request and either refuses it or gives it the single
// resolution slot. The checks run from the controller's claim through live session state to slot,
// cool-down and device. A request that passes them all is handed to startAgentResolution, and its
// answer comes later from the completion or expiry path.
asio::awaitable<void> MacRemoteSession::resolveAgentSession(protocol::RemoteInputEvent event,
                                                            std::optional<protocol::RemoteAgentBindingRequest> binding) {
    auto& diag = parts_->diag();
    if (event.isDown == false) {
        // A withdrawal names the very request that owns the slot.
        if (event.text != agentResolutionRequestId_ || !event.generation || *event.generation != generation_.rawValue)
            co_return;
        // Cancelling does not free the slot. The task still runs to completeAgentResolution, which
        // releases it, and until then a new request is refused as busy.
        if (agentResolutionTask_) agentResolutionTask_->cancel();
        if (!agentResolutionSettled_ && agentResolutionRequest_) {
            // Set so that the completion of the cancelled task finds the request already settled
            // and sends nothing. A withdrawal is only recorded as dropped; the controller gets no
            // reply to it.
            agentResolutionSettled_ = true;
            diag.log("agent resolution withdrawn by controller");
            recordAgentResolution(agentResolutionFields(*agentResolutionRequest_, std::nullopt, "dropped", std::nullopt,
                                                        std::nullopt, agentResolutionStarted_));
        }
        co_return;
    }

    diag.log("agent resolution request received");
    // Taken before the coordinator is asked, so the time spent in those awaits already counts
    // against the budget and shows up in elapsedMs.
    const core::UptimePoint now = parts_->clock().uptime();
    auto request = RemoteAgentResolveRequest::decode(event.text);
    std::optional<std::string> requestId =
        request ? std::optional<std::string>(request->requestId) : RemoteAgentResolveRequest::requestIdIn(event.text);
    // A binding request may carry its id as the plain text of the event. Without a binding such a
    // text is not accepted, and the request ends below as one without an id.
    if (!requestId && binding) requestId = event.text;
    // Both coordinator reads come before the checks on purpose. From here to startAgentResolution
    // nothing suspends, so on the session's strand the flags cannot change between check and use,
    // and two requests cannot both find the slot free. An await added further down would break
    // that.
    const std::uint64_t inputEpoch = co_await coordinator_->currentInputEpoch();
    const std::optional<std::string> activeDisplay = co_await coordinator_->activeDisplayId();
    // A controller that did not claim agent context gets neither a reply nor a journal entry, only
    // a log line.
    if (!claim_.supportsAgentContext) {
        diag.log("agent resolution skipped: invalid remote state");
        co_return;
    }

    // Holds the failure told to the controller and, where live state caused it, the reason kept
    // for the journal. The first matching branch wins, so a stopped session reports stopped even
    // if the generation differs too.
    std::optional<std::pair<RemoteAgentResolutionFailure, std::optional<AbandonReason>>> invalid;
    if (request && request->engine == RemoteAgentEngine::computer && !claim_.supportsComputerAgent)
        invalid = {RemoteAgentResolutionFailure::unsupported, std::nullopt};
    else if (stopped_)
        invalid = {RemoteAgentResolutionFailure::unavailable, AbandonReason::stopped};
    else if (transportOutageActive_)
        invalid = {RemoteAgentResolutionFailure::unavailable, AbandonReason::transportOutage};
    else if (!event.generation || *event.generation != generation_.rawValue)
        invalid = {RemoteAgentResolutionFailure::targetChanged, AbandonReason::generation};
    else if (!event.inputEpoch || *event.inputEpoch != inputEpoch)
        invalid = {RemoteAgentResolutionFailure::targetChanged, AbandonReason::inputEpoch};
    else if (!event.displayId || !activeDisplay || *event.displayId != *activeDisplay)
        invalid = {RemoteAgentResolutionFailure::targetChanged, AbandonReason::display};
    // Two cases end here: the live state contradicts the request, or the request has no usable id.
    // A request with a valid state but a malformed id is logged and otherwise ignored.
    if (invalid || !isUuid(requestId)) {
        diag.log("agent resolution skipped: invalid remote state");
        // Only a request that can be told apart is answered.
        if (invalid && isUuid(requestId))
            recordAgentResolution(sendAgentResolution(std::nullopt, event, invalid->first, invalid->second, std::nullopt, now));
        co_return;
    }

    // Input permission may be suspended, or the session may still be in the period before
    // agentObservationNotBefore_. Both are reported as unavailable, and neither touches the slot.
    if (inputPermissionSuspended_ || now < agentObservationNotBefore_) {
        refuseAgentResolution(event, RemoteAgentResolutionFailure::unavailable, now);
        co_return;
    }
    // Busy while a task is set, even one already settled but not yet released.
    if (agentResolutionTask_) {
        refuseAgentResolution(event, RemoteAgentResolutionFailure::busy, now);
        co_return;
    }
    // Stays zero when no probe has begun yet, so a first request starts at once.
    core::Duration wait = core::Duration::zero();
    if (agentResolutionLastStarted_) wait = Policy::cooldownWait(now - *agentResolutionLastStarted_, binding.has_value());
    // Inside the cool-down the two kinds of request part ways. If 200 ms remain, a request that is
    // not explicit is refused as busy, while an explicit one takes the slot and sleeps those 200
    // ms in runAgentResolution before probing.
    if (wait > core::Duration::zero() && !isExplicit(event)) {
        refuseAgentResolution(event, RemoteAgentResolutionFailure::busy, now);
        co_return;
    }
    // Without the local device id no context can name this host: no device is guessed.
    const std::optional<std::string> deviceId = parts_->agentProbe()->readDeviceId();
    if (isBlank(deviceId)) {
        refuseAgentResolution(event, RemoteAgentResolutionFailure::unavailable, now);
        co_return;
    }
    // A request may name the device it expects. If that is not this host, the target has changed;
    // a request that names no device passes.
    if (request && request->sourceDeviceId && *request->sourceDeviceId != *deviceId) {
        refuseAgentResolution(event, RemoteAgentResolutionFailure::targetChanged, now);
        co_return;
    }

    // A resolution pre-empts the observation loop.
    Task observation = std::move(agentObservationTask_);
    // Empties the mailbox and finishes the signals before cancelling the task that was moved out
    // above. The member is now empty, and the job carries the old task so that runAgentResolution
    // can wait for its end before it probes.
    agentFrames_->clear();
    if (agentObservationSignals_) agentObservationSignals_->finish();
    if (observation) observation->cancel();
    // Id, event and start time describe the owner of the slot. Withdrawal, expiry and abandonment
    // work from these members, so they must be set before the task starts.
    agentResolutionRequestId_ = requestId;
    agentResolutionRequest_ = event;
    agentResolutionStarted_ = now;
    agentResolutionHeldButtons_ = remoteHeldButtons_;
    // The flag stays true after an earlier request has ended, because releasing the slot does not
    // reset it. Without this line the new request would count as answered and its result would be
    // dropped.
    agentResolutionSettled_ = false;
    // The event can be moved here because the slot has its own copy by now. The job also carries
    // parts, which gives the coroutine clock, probe and resolvers without reaching into the
    // session.
    AgentResolutionJob job{.event = std::move(event),
                           .started = now,
                           .wait = wait,
                           .observation = std::move(observation),
                           .displayId = *activeDisplay,
                           .binding = std::move(binding),
                           .request = std::move(request),
                           .deviceId = *deviceId,
                           .parts = parts_};
    startAgentResolution(std::move(job));
}

// Answers a request that never took the slot. It leaves agentResolutionSettled_ and the slot
// members alone, so a resolution already running for another request keeps its state and still
// gives its own answer.
void MacRemoteSession::refuseAgentResolution(const protocol::RemoteInputEvent& event,
                                             protocol::RemoteAgentResolutionFailure failure, core::UptimePoint now) {
    recordAgentResolution(sendAgentResolution(std::nullopt, event, failure, std::nullopt, std::nullopt, now));
}

void MacRemoteSession::startAgentResolution(AgentResolutionJob job) {
    // Its own strand: the probe and the resolvers run outside the session.
    agentResolutionTask_ = std::make_shared<core::TaskGroup>(asio::make_strand(parts_->services().pool));
    // The session holds this task, so the lambda captures the session weakly; a strong capture
    // would let the two keep each other alive.
    agentResolutionTask_->spawn(
        [weak = weak_from_this(), job = std::move(job)]() { return runAgentResolution(weak, job); });
}

// Runs off the session's strand in stages: wait out the cool-down, wait for the observation loop
// to end, probe, resolve if needed, complete. It must not touch session members directly; each
// access goes through one of the static functions ending in Of, which hop to the strand. Errors in
// the stages are absorbed, so that completion is still reached while the session lives.
asio::awaitable<void> MacRemoteSession::runAgentResolution(std::weak_ptr<MacRemoteSession> weak, AgentResolutionJob job) {
    core::Clock* clock = &job.parts->clock();
    const bool explicitRequest = isExplicit(job.event);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The deadline counts from receipt of the request, not from the probe. If the cool-down takes
    // 300 ms and the observation loop needs another 200 ms to end, half a second of the budget is
    // gone before the probe begins.
    const Task timer =
        armAgentResolutionExpiry(executor, weak, job.event, job.started + Policy::explicitCopyBudget, clock);

    std::optional<RemoteAgentContext> context;
    std::optional<std::string> step;
    bool gone = false;
    try {
        if (job.wait > core::Duration::zero()) {
            try {
                co_await core::sleep(*clock, job.wait);
            } catch (...) {
                // A cancelled wait just ends early.
            }
        }
        // The loop was only told to cancel. Joining it keeps its work from overlapping with the
        // probe, and how it ended does not matter here.
        if (job.observation) {
            try {
                co_await job.observation->join();
            } catch (...) {
            }
        }
        // The two waits above swallow their exceptions, a cancellation among them, so it has to be
        // asked for explicitly before any probing starts.
        const bool cancelled = co_await taskCancelled();
        if (!cancelled && Policy::canBeginProbe(clock->uptime() - job.started, explicitRequest)) {
            if (auto self = weak.lock()) {
                // The cool-down clock moves only when a probe actually begins.
                co_await markAgentProbeStartedOf(std::move(self));
            } else {
                // With the session gone there is nobody to answer. The flag skips the probe here
                // and the completion further down.
                gone = true;
            }
            if (!gone) {
                const auto probe = job.parts->agentProbe();
                context = co_await probe->read(job.displayId, true, nullptr, job.binding);
                // The engine named by the request takes precedence; the probe's finding is used
                // only when the request did not decode.
                std::optional<RemoteAgentEngine> engine;
                if (job.request) engine = job.request->engine;
                else if (context) engine = context->engine;
                // A resolver runs only for an explicit request without a binding whose engine is
                // known. In the other cases the probe's context goes to completion as it is.
                if (explicitRequest && !job.binding && engine) {
                    std::optional<std::string> surface;
                    if (job.request) surface = job.request->surfaceId;
                    const auto target = protocol::RemoteAgentIdentityPolicy::explicitContext(
                        *engine, surface, job.deviceId, job.displayId, context);
                    // Without a target the probe's context is kept and goes to completion
                    // unchanged.
                    if (target) {
                        const auto& resolvers = job.parts->services().agentResolvers;
                        // Lets a resolver ask, in the middle of its work, whether the request
                        // still counts. It holds the session weakly, so a slow resolver does not
                        // keep it alive.
                        const HostAgentSessionResolver::IsCurrent isCurrent =
                            agentResolutionIsCurrentCallback(weak, job.event, job.started);
                        // From here only the resolver's answer counts. If no resolver is installed
                        // or it finds nothing, the context stays empty, and sendAgentResolution
                        // then reports an addressable request as unconfirmed instead of passing on
                        // the probe's guess.
                        context.reset();
                        switch (*engine) {
                            case RemoteAgentEngine::codex:
                                if (resolvers.codex) {
                                    // This resolver also returns the step it reached, which is
                                    // journaled even when no context was resolved.
                                    auto [resolved, reached] = co_await resolvers.codex(*target, isCurrent);
                                    context = std::move(resolved);
                                    step = std::move(reached);
                                } else {
                                    step = std::string(HostAgentSessionResolver::standInCodexStep);
                                }
                                break;
                            case RemoteAgentEngine::cursor:
                                if (resolvers.cursor) context = co_await resolvers.cursor(*target, std::nullopt, isCurrent);
                                break;
                            case RemoteAgentEngine::computer:
                                if (resolvers.lumorra) context = co_await resolvers.lumorra(*target, isCurrent);
                                break;
                            case RemoteAgentEngine::claude:
                            case RemoteAgentEngine::grok:
                                if (resolvers.grok) context = co_await resolvers.grok(*target, std::nullopt, true, isCurrent);
                                break;
                        }
                    }
                }
            }
        }
    } catch (...) {
        // A failed or cancelled probe or resolver found nothing; the completion below still runs.
        context.reset();
    }
    // Read without an await of an operation, which would throw once cancelled.
    const auto state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = state.cancelled() != asio::cancellation_type::none;
    // Completion releases the slot: a cancellation must not skip it.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    // Locked again because the session may have gone away during the probe. The strong reference
    // is moved into the completion call.
    auto self = gone ? nullptr : weak.lock();
    if (self) {
        try {
            co_await completeAgentResolutionOf(std::move(self), std::move(context), job.event, job.started,
                                               std::move(step), cancelled);
        } catch (...) {
        }
    }
    // The timer is stopped only after completion, so the deadline also covers a completion that is
    // waiting for the strand. Should both arrive, agentResolutionSettled_ lets just the first one
    // answer.
    timer->cancel();
}

asio::awaitable<void> MacRemoteSession::expireAgentResolutionAt(std::weak_ptr<MacRemoteSession> weak,
                                                                protocol::RemoteInputEvent event,
                                                                core::UptimePoint deadline, core::Clock* clock) {
    // A deadline that has already passed gives zero or less, and the expiry then goes ahead
    // without sleeping.
    const core::Duration remaining = deadline - clock->uptime();
    if (remaining > core::Duration::zero()) co_await core::sleep(*clock, remaining);
    // The session is locked only after the sleep, so a pending timer does not prolong its life.
    auto self = weak.lock();
    if (!self) co_return;
    co_await expireAgentResolutionOf(std::move(self), std::move(event));
}

MacRemoteSession::Task MacRemoteSession::armAgentResolutionExpiry(asio::any_io_executor executor,
                                                                  std::weak_ptr<MacRemoteSession> weak,
                                                                  protocol::RemoteInputEvent event,
                                                                  core::UptimePoint deadline, core::Clock* clock) {
    // The timer has a group separate from agentResolutionTask_. expireAgentResolution cancels that
    // task, and it would otherwise cancel the very coroutine that is delivering the expiry.
    auto timer = std::make_shared<core::TaskGroup>(std::move(executor));
    timer->spawn([weak = std::move(weak), event = std::move(event), deadline, clock]() {
        return expireAgentResolutionAt(weak, event, deadline, clock);
    });
    return timer;
}

// Hops to the strand because resolveAgentSession reads this time there to work out the cool-down.
// A job that is cancelled before it probes never gets here, so it does not lengthen the cool-down
// for the next request.
asio::awaitable<void> MacRemoteSession::markAgentProbeStartedOf(std::shared_ptr<MacRemoteSession> self) {
    return self->onStrand([self]() -> asio::awaitable<void> {
        self->agentResolutionLastStarted_ = self->parts_->clock().uptime();
        co_return;
    });
}

// The lambda holds the strong reference, which keeps the session alive until the work on its
// strand has ended.
asio::awaitable<void> MacRemoteSession::expireAgentResolutionOf(std::shared_ptr<MacRemoteSession> self,
                                                                protocol::RemoteInputEvent event) {
    return self->onStrand([self, event = std::move(event)]() { return self->expireAgentResolution(event); });
}

asio::awaitable<void> MacRemoteSession::completeAgentResolutionOf(std::shared_ptr<MacRemoteSession> self,
                                                                  std::optional<protocol::RemoteAgentContext> context,
                                                                  protocol::RemoteInputEvent input,
                                                                  core::UptimePoint started,
                                                                  std::optional<std::string> step, bool cancelled) {
    return self->onStrand([self, context = std::move(context), input = std::move(input), started,
                           step = std::move(step), cancelled]() {
        return self->completeAgentResolution(context, input, started, step, cancelled);
    });
}

namespace {
// agentResolutionIsCurrentOf is a plain function that returns an awaitable, so it needs a
// ready-made one to say no when the session is gone.
asio::awaitable<bool> answerFalse() { co_return false; }
}  // namespace

asio::awaitable<bool> MacRemoteSession::agentResolutionIsCurrentOf(std::weak_ptr<MacRemoteSession> weak,
                                                                   protocol::RemoteInputEvent event,
                                                                   core::UptimePoint started) {
    auto self = weak.lock();
    if (!self) return answerFalse();
    return self->onStrand(
        [self, event = std::move(event), started]() { return self->agentResolutionIsCurrent(event, started); });
}

// Packs the check into a callable without arguments for the resolvers. Each call locks the session
// anew, so the answer turns to false once the session is destroyed.
std::function<asio::awaitable<bool>()> MacRemoteSession::agentResolutionIsCurrentCallback(
    std::weak_ptr<MacRemoteSession> weak, protocol::RemoteInputEvent event, core::UptimePoint started) {
    return [weak = std::move(weak), event = std::move(event), started]() {
        return agentResolutionIsCurrentOf(weak, event, started);
    };
}

// Settles first and releases afterwards, because settling still needs the slot's id, task and
// start time. Both steps run on the session's strand.
asio::awaitable<void> MacRemoteSession::completeAgentResolution(std::optional<protocol::RemoteAgentContext> context,
                                                                protocol::RemoteInputEvent input,
                                                                core::UptimePoint started,
                                                                std::optional<std::string> step, bool cancelled) {
    const auto id = slotIdOf(input);
    try {
        co_await settleCompletedAgentResolution(std::move(context), input, started, std::move(step), cancelled);
    } catch (...) {
        // Nothing of the settling may keep the slot.
    }
    // Only the owner frees the slot; if another id is stored by now, these members belong to that
    // request. agentResolutionLastStarted_ is kept, since the cool-down must outlast the request.
    if (agentResolutionRequestId_ == id) {
        agentResolutionTask_.reset();
        agentResolutionRequestId_.reset();
        agentResolutionRequest_.reset();
        agentResolutionStarted_.reset();
        agentResolutionHeldButtons_.clear();
    }
}

// Decides which answer a finished job gives. The ranking is: already answered, out of time, stale
// state, cancelled, and only then the context that was found.
asio::awaitable<void> MacRemoteSession::settleCompletedAgentResolution(std::optional<protocol::RemoteAgentContext> context,
                                                                       protocol::RemoteInputEvent input,
                                                                       core::UptimePoint started,
                                                                       std::optional<std::string> step, bool cancelled) {
    const auto id = slotIdOf(input);
    // A withdrawal, expiry or abandonment may have answered while the job was still finishing.
    // Leaving here keeps it to one answer per request.
    if (agentResolutionSettled_ || agentResolutionRequestId_ != id) co_return;
    // The rule that limits the start of a probe also limits its result: a context that arrives
    // after the budget is discarded, and the request is settled as expired.
    if (!Policy::canBeginProbe(parts_->clock().uptime() - started, isExplicit(input))) {
        co_await expireAgentResolution(input);
        co_return;
    }
    const auto reason = co_await agentResolutionStaleReason(input);
    // The state may have moved on while the stale reason was read.
    if (agentResolutionSettled_ || agentResolutionRequestId_ != id) co_return;
    // The flag passed in was read before the hop to the strand. Asking the task again catches a
    // cancellation that arrived since then.
    cancelled = cancelled || (agentResolutionTask_ && agentResolutionTask_->cancelled());
    if (reason) {
        // Most stale reasons mean that the request no longer fits what is shown, hence
        // targetChanged. The exceptions below describe a session that cannot serve now, or a
        // request out of time.
        RemoteAgentResolutionFailure failure = RemoteAgentResolutionFailure::targetChanged;
        if (*reason == AbandonReason::stopped || *reason == AbandonReason::transportOutage ||
            *reason == AbandonReason::permissionSuspended)
            failure = RemoteAgentResolutionFailure::unavailable;
        else if (*reason == AbandonReason::expired)
            failure = RemoteAgentResolutionFailure::timedOut;
        settleOwnedAgentResolution(std::nullopt, input, failure, reason, std::nullopt, step);
    } else if (cancelled) {
        // Cancelled while the live state still matches: there is no abandon reason to name, so
        // only the failure is reported.
        settleOwnedAgentResolution(std::nullopt, input, RemoteAgentResolutionFailure::targetChanged, std::nullopt,
                                   std::nullopt, step);
    } else {
        // A context can carry a failure of its own, which is passed on. Without one,
        // sendAgentResolution decides whether the context is good enough to count as identified.
        std::optional<RemoteAgentResolutionFailure> failure;
        if (context) failure = context->resolutionFailure;
        settleOwnedAgentResolution(context, input, failure, std::nullopt, std::nullopt, step);
    }
}

// The caller must have checked that the request still owns the slot and is not settled; nothing is
// checked again here. It sets the flag first, then replies and journals, adding the resolver's
// step when there is one.
void MacRemoteSession::settleOwnedAgentResolution(const std::optional<protocol::RemoteAgentContext>& context,
                                                  const protocol::RemoteInputEvent& input,
                                                  std::optional<protocol::RemoteAgentResolutionFailure> failure,
                                                  std::optional<AbandonReason> abandon,
                                                  std::optional<std::string> cancelInput,
                                                  std::optional<std::string> step) {
    agentResolutionSettled_ = true;
    AgentFields fields = sendAgentResolution(context, input, failure, abandon, cancelInput, agentResolutionStarted_);
    if (step) fields["resolutionStep"] = protocol::RemoteAgentResolutionDiagnostics::step(*step);
    recordAgentResolution(fields);
}

// Compares the request with the session as it is now and returns the first mismatch, or nothing if
// it still fits. The coordinator is asked first, so the session's own flags are read after the
// last suspension. Callers must still recheck the slot, because it may have been settled
// meanwhile.
asio::awaitable<std::optional<MacRemoteSession::AbandonReason>> MacRemoteSession::agentResolutionStaleReason(
    protocol::RemoteInputEvent event) {
    const std::uint64_t inputEpoch = co_await coordinator_->currentInputEpoch();
    const std::optional<std::string> activeDisplay = co_await coordinator_->activeDisplayId();
    if (stopped_) co_return AbandonReason::stopped;
    if (transportOutageActive_) co_return AbandonReason::transportOutage;
    if (inputPermissionSuspended_) co_return AbandonReason::permissionSuspended;
    if (!event.generation || *event.generation != generation_.rawValue) co_return AbandonReason::generation;
    // A request stamped with input epoch 7 is stale as soon as the coordinator reports 8, even if
    // display and generation are unchanged.
    if (!event.inputEpoch || *event.inputEpoch != inputEpoch) co_return AbandonReason::inputEpoch;
    // Compares the optionals themselves, so a display that has since gone away counts as a change
    // too.
    if (event.displayId != activeDisplay) co_return AbandonReason::display;
    co_return std::nullopt;
}

// True only while the state still fits, the request owns the unsettled slot and budget remains.
// After a withdrawal or expiry the slot is still held, but the settled flag makes this false,
// which tells a resolver that its result is no longer wanted.
asio::awaitable<bool> MacRemoteSession::agentResolutionIsCurrent(protocol::RemoteInputEvent event,
                                                                 core::UptimePoint started) {
    const auto stale = co_await agentResolutionStaleReason(event);
    if (stale) co_return false;
    if (agentResolutionSettled_ || agentResolutionRequestId_ != slotIdOf(event)) co_return false;
    co_return Policy::canBeginProbe(parts_->clock().uptime() - started, isExplicit(event));
}

asio::awaitable<void> MacRemoteSession::expireAgentResolution(protocol::RemoteInputEvent event) {
    const auto stale = co_await agentResolutionStaleReason(event);
    // A concrete cause beats the clock: if the display changed before the deadline struck, the
    // reason is display and not expired.
    const AbandonReason reason = stale.value_or(AbandonReason::expired);
    // Checked after the await above, during which the request may have been answered or the slot
    // passed on.
    if (agentResolutionSettled_ || agentResolutionRequestId_ != slotIdOf(event)) co_return;
    // Asks the job to stop but leaves the slot taken. Requests that arrive before the job has
    // finished are still refused as busy.
    if (agentResolutionTask_) agentResolutionTask_->cancel();
    parts_->diag().log("agent resolution expired abandon=" + std::string(protocol::toWireText(reason)) +
                       " nativeSlotRetained=true");
    agentResolutionSettled_ = true;
    recordAgentResolution(sendAgentResolution(std::nullopt, event, protocol::failure(reason), reason, std::nullopt,
                                              agentResolutionStarted_));
}

// Ends the running resolution for a reason that comes from the session itself. It does not
// suspend, so cancelling and settling form one step on the strand. With no task set it does
// nothing, and a request that is already settled is only cancelled, not answered twice.
void MacRemoteSession::abandonAgentResolution(AbandonReason reason, std::optional<std::string> cancelInput) {
    if (!agentResolutionTask_) return;
    agentResolutionTask_->cancel();
    if (agentResolutionSettled_ || !agentResolutionRequest_) return;
    const auto failure = protocol::failure(reason);
    if (!failure) return;  // superseded: ends without a reply of its own
    agentResolutionSettled_ = true;
    recordAgentResolution(sendAgentResolution(std::nullopt, *agentResolutionRequest_, failure, reason, cancelInput,
                                              agentResolutionStarted_));
}

// Works out the outcome, logs it, queues the reply and returns the journal fields; recording them
// is left to the caller, which may add to them first. It does not change the slot or the settled
// flag, so it serves refused requests and the slot's owner alike.
MacRemoteSession::AgentFields MacRemoteSession::sendAgentResolution(
    const std::optional<protocol::RemoteAgentContext>& context, const protocol::RemoteInputEvent& input,
    std::optional<protocol::RemoteAgentResolutionFailure> failure, std::optional<AbandonReason> abandon,
    const std::optional<std::string>& cancelInput, std::optional<core::UptimePoint> started) {
    // The surface the reply is addressed to.
    std::optional<std::string> requestId;
    std::optional<RemoteAgentEngine> engine;
    std::optional<std::string> sourceDeviceId;
    std::optional<std::string> surfaceId;
    if (const auto request = RemoteAgentResolveRequest::decode(input.text)) {
        requestId = request->requestId;
        engine = request->engine;
        sourceDeviceId = request->sourceDeviceId;
        surfaceId = request->surfaceId;
    } else {
        requestId = slotIdOf(input);
    }
    // The context only fills gaps. What the request named stays in force, so a context for another
    // surface cannot redirect the reply and shows up below as a mismatch.
    if (context) {
        if (!engine) engine = context->engine;
        if (!sourceDeviceId) sourceDeviceId = context->sourceDeviceId;
        if (!surfaceId) surfaceId = context->surfaceId;
    }
    const std::optional<std::string>& displayId = input.displayId;
    // Only the first eight characters of the id go to the log, enough to match lines with one
    // another.
    std::string line = "agent resolution settled request=" + (requestId ? traceSafe(requestId->substr(0, 8)) : "unknown");

    // A reply needs engine, device, surface and display. If one is missing, or the controller did
    // not claim the computer agent, nothing is sent and the outcome is recorded as dropped,
    // whatever failure the caller passed in.
    if (!engine || (*engine == RemoteAgentEngine::computer && !claim_.supportsComputerAgent) || isBlank(sourceDeviceId) ||
        isBlank(surfaceId) || isBlank(displayId)) {
        parts_->diag().log(line + " outcome=dropped reason=unaddressable");
        return agentResolutionFields(input, engine, "dropped", abandon, cancelInput, started);
    }

    std::optional<RemoteAgentResolutionFailure> outcomeFailure = failure;
    std::optional<std::string> sessionId;
    // No context counts as the same target, so an empty result ends as unconfirmed and not as
    // targetChanged.
    const bool sameTarget = !context || (context->engine == *engine && context->sourceDeviceId == *sourceDeviceId &&
                                         context->displayId == *displayId && context->surfaceId == *surfaceId);
    // A result is identified only if it matches the target, lists no candidate engines and has a
    // session id. If the request names surface s1 and the context has s2, the outcome is
    // targetChanged and its session id is not passed on.
    if (!failure) {
        if (!sameTarget || (context && context->candidateEngines))
            outcomeFailure = RemoteAgentResolutionFailure::targetChanged;
        else if (context && context->sessionId)
            sessionId = context->sessionId;
        else
            outcomeFailure = RemoteAgentResolutionFailure::unconfirmed;
    }
    const std::string outcome = outcomeFailure ? std::string(protocol::toWireText(*outcomeFailure)) : "identified";
    AgentFields fields = agentResolutionFields(input, engine, outcome, abandon, cancelInput, started);

    line += " outcome=" + outcome;
    if (abandon) line += " abandon=" + std::string(protocol::toWireText(*abandon));
    if (cancelInput) line += " cancelInput=" + traceSafe(*cancelInput);
    if (const auto elapsed = fields.find("elapsedMs"); elapsed != fields.end()) line += " elapsedMs=" + elapsed->second;
    parts_->diag().log(line);

    // Carries either a session id or a failure, not both. The resolutionId repeats the request's
    // id so that the controller can match the reply to its request.
    RemoteAgentContext reply{.engine = *engine,
                             .sourceDeviceId = *sourceDeviceId,
                             .displayId = *displayId,
                             .surfaceId = *surfaceId,
                             .sessionId = outcomeFailure ? std::nullopt : sessionId,
                             .resolutionFailure = outcomeFailure,
                             .resolutionId = requestId};
    // Sent detached, so settling does not wait for the network. The coroutine gets the peer and
    // the reply as its own arguments and does not need the session afterwards.
    asio::co_spawn(strand(), sendAgentReply(peer_, std::move(reply)), asio::detached);
    return fields;
}

// Delivery is a best effort: an error ends here, since nobody awaits this coroutine and the
// request is already settled.
asio::awaitable<void> MacRemoteSession::sendAgentReply(std::shared_ptr<MacRemotePeer> peer,
                                                       protocol::RemoteAgentContext context) {
    try {
        protocol::RemoteHostMessage message{protocol::RemoteHostMessage::AgentContext{std::move(context)}};
        co_await peer->sendHostMessage(std::move(message));
    } catch (...) {
        // The journal already holds the outcome.
    }
}

// Builds the journal entry. Only the outcome is always present; the other keys are left out when
// their value is unknown, so a reader must not expect them.
MacRemoteSession::AgentFields MacRemoteSession::agentResolutionFields(const protocol::RemoteInputEvent& input,
                                                                      std::optional<protocol::RemoteAgentEngine> engine,
                                                                      std::string_view outcome,
                                                                      std::optional<AbandonReason> abandon,
                                                                      const std::optional<std::string>& cancelInput,
                                                                      std::optional<core::UptimePoint> started) const {
    AgentFields fields{{"resolutionOutcome", std::string(outcome)}};
    // A withdrawal passes no engine, so it is taken from the request text if that decodes.
    if (!engine) {
        if (const auto request = RemoteAgentResolveRequest::decode(input.text)) engine = request->engine;
    }
    if (engine) fields["engine"] = std::string(protocol::toWireText(*engine));
    if (abandon) fields["abandonReason"] = std::string(protocol::toWireText(*abandon));
    if (cancelInput) fields["cancelInput"] = *cancelInput;
    if (started) {
        // Cut down to whole milliseconds, so 1234.9 ms is recorded as 1234.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(parts_->clock().uptime() - *started);
        fields["elapsedMs"] = std::to_string(elapsed.count());
    }
    return fields;
}

// Files the entry under the session's current generation, not the one named in the request, which
// may differ when the request was refused for that very reason.
void MacRemoteSession::recordAgentResolution(const AgentFields& fields) const {
    parts_->connectionDiagnostics().recordAgentResolution(fields, generation_, true);
}

}  // namespace lumorra::host
