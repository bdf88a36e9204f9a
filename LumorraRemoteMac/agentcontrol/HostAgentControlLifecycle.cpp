// The running half of the coordinator: the end of a session, the cloud lease and its reports, the
// loops, the tick, a person's input and the system signals.
#include "LumorraRemoteMac/agentcontrol/HostAgentControlCoordinator.h"

#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/async/WeakLoop.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include <algorithm>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using nlohmann::json;
using protocol::AgentControlPhase;
using protocol::AgentControlReason;
using protocol::AgentControlState;

namespace {

bool terminal(AgentControlPhase phase) { return phase == AgentControlPhase::ending || phase == AgentControlPhase::ended; }

bool samePhaseAndReason(const AgentControlState& a, const AgentControlState& b) {
    return a.phase == b.phase && a.reason == b.reason;
}

}  // namespace

asio::awaitable<AgentControlState> HostAgentControlCoordinator::finish(AgentControlReason reason, bool reportToCloud) {
    // Runs to its end even when the caller (a loop being cancelled by this very teardown) is cancelled.
    auto self = shared_from_this();
    auto steps = finishSteps(self, reason, reportToCloud);
    co_return co_await core::shielded(strand(), std::move(steps));
}

asio::awaitable<AgentControlState> HostAgentControlCoordinator::finishSteps(
    std::shared_ptr<HostAgentControlCoordinator> self, AgentControlReason reason, bool reportToCloud) {
    auto& c = *self;
    const auto session = c.session_;
    if (!session) co_return emptyState();
    if (!co_await session->beginEnding(reason)) {
        const AgentControlState state = co_await session->state();
        if (state.phase == AgentControlPhase::ending) {
            auto waiter = std::make_shared<core::Promise<std::monostate>>();
            c.endWaiters_.push_back(waiter);
            (void)co_await waiter->get();
        }
        co_return co_await session->state();
    }
    const AgentControlState ending = co_await session->state();
    c.broadcast(ending);
    c.cancelLoops();
    c.deps_.monitor->stop();
    co_await c.stopInjector();
    co_await c.deps_.indicator->hide();
    co_await c.deps_.power->release();
    if (reportToCloud && !c.localOwner_ && c.sessionId_) {
        (void)co_await c.deps_.cloud->report(*c.sessionId_, "closed", std::nullopt,
                                             std::string(protocol::cloudCloseReason(reason)));
    }
    co_await session->finish();
    c.frames_.clear();
    c.frameOrder_.clear();
    c.localFrame_.reset();
    c.sessionConnections_.clear();
    const AgentControlState ended = co_await session->state();
    c.broadcast(ended);
    c.diag_->log("agent control session ended reason=" + std::string(protocol::toWireText(reason)));
    auto waiters = std::exchange(c.endWaiters_, {});
    for (const auto& waiter : waiters) waiter->setValue({});
    co_return ended;
}

asio::awaitable<void> HostAgentControlCoordinator::stopInjector() {
    injectorGeneration_.reset();
    injectorDisplayId_.reset();
    co_await deps_.injector->stop();
}

void HostAgentControlCoordinator::broadcast(const AgentControlState& state) {
    const json value = object(state);
    std::vector<Subscriber> kept;
    for (auto& subscriber : subscribers_) {
        Bytes body = reply(subscriber.id, json{{"event", "state"}, {"state", value}});
        if (!subscriber.writer->isOpen() || body.size() > protocol::AgentControlFrameLength::maximum) continue;
        // A send that fails closes the writer, which drops the subscription at the following event.
        sendInTurn(subscriber.writer, std::move(body));
        kept.push_back(std::move(subscriber));
    }
    subscribers_ = state.phase == AgentControlPhase::ended ? std::vector<Subscriber>{} : std::move(kept);
}

void HostAgentControlCoordinator::sendInTurn(const Writer& writer, Bytes body) {
    // The writer bounds each frame to its write bound, so a subscriber that stops reading costs the
    // coordinator nothing.
    auto send = [writer, body = std::move(body)]() mutable -> asio::awaitable<void> {
        (void)co_await writer->send(std::move(body));
    };
    asio::co_spawn(strand(), std::move(send), asio::detached);
}

asio::awaitable<bool> HostAgentControlCoordinator::checkCloudLease() {
    const auto session = session_;
    if (!session) co_return false;
    const AgentControlState state = co_await session->state();
    if (session_ != session || terminal(state.phase)) co_return false;

    if (const auto owner = localOwner_) {
        const std::string remoteAccess = co_await deps_.remoteAccess();
        if (session_ != session || localOwner_ != owner) co_return false;
        if (owner->isOpen() && deps_.leaseClock() < cloudLeaseExpiresAt_.value_or(0) && remoteAccess == "ready") {
            co_return true;
        }
        (void)co_await finish(AgentControlReason::accessLost, false);
        co_return false;
    }
    if (!cloudLeaseExpiresAt_) co_return false;
    if (deps_.leaseClock() >= *cloudLeaseExpiresAt_) {
        (void)co_await finish(AgentControlReason::accessLost, false);
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> HostAgentControlCoordinator::reportNow() {
    if (localOwner_ || !session_ || !sessionId_) co_return;
    const auto session = session_;
    const std::string id = *sessionId_;
    if (!co_await checkCloudLease()) co_return;

    const AgentControlState state = co_await session->state();
    std::string agentState;
    std::optional<std::string> agentReason;
    switch (state.phase) {
        case AgentControlPhase::active:
            agentState = "active";
            break;
        case AgentControlPhase::paused:
            agentState = "paused";
            agentReason = "person";
            break;
        case AgentControlPhase::needsHuman:
            agentState = "needs_human";
            if (state.reason) agentReason = std::string(protocol::toWireText(*state.reason));
            break;
        default:
            co_return;
    }
    const std::int64_t sentAt = deps_.leaseClock();
    const HostAgentReportResult result = co_await deps_.cloud->report(id, agentState, agentReason, std::nullopt);
    if (session_ != session || sessionId_ != id) co_return;
    if (!co_await checkCloudLease()) co_return;
    const AgentControlState after = co_await session->state();
    if (session_ != session || terminal(after.phase)) co_return;

    if (std::holds_alternative<HostAgentReportOk>(result)) {
        cloudLeaseExpiresAt_ = std::max(sentAt + cloudLeaseMs, cloudLeaseExpiresAt_.value_or(0));
    } else if (const auto* closed = std::get_if<HostAgentReportClosed>(&result)) {
        const auto reason = protocol::agentControlReasonFromWireText(closed->reason);
        (void)co_await finish(reason.value_or(AgentControlReason::linkDisabled), false);
    }
}

void HostAgentControlCoordinator::cancelLoops() {
    if (!loops_) return;
    loops_->cancel();
    loops_.reset();
}

void HostAgentControlCoordinator::startLoops() {
    cancelLoops();
    loops_ = std::make_unique<core::TaskGroup>(strand());
    std::weak_ptr<HostAgentControlCoordinator> weak = weak_from_this();
    core::Clock& timers = timers_;
    auto start = [&](core::Duration interval, std::function<asio::awaitable<void>(HostAgentControlCoordinator&)> run) {
        // Each pass sleeps first, so the first one comes one interval after the begin.
        std::function<asio::awaitable<void>()> pause = [&timers, interval] {
            return core::sleep(timers, interval, core::TimeBase::continuous);
        };
        std::function<asio::awaitable<bool>(HostAgentControlCoordinator&)> step =
            [run = std::move(run)](HostAgentControlCoordinator& c) -> asio::awaitable<bool> {
            co_await run(c);
            co_return true;
        };
        loops_->spawn([weak, pause, step] { return core::weakLoop<HostAgentControlCoordinator>(weak, pause, step); });
    };
    if (tickInterval_) start(*tickInterval_, [](HostAgentControlCoordinator& c) { return c.tick(); });
    if (reportInterval_) start(*reportInterval_, [](HostAgentControlCoordinator& c) { return c.reportNow(); });
}

asio::awaitable<void> HostAgentControlCoordinator::tick() {
    const auto session = session_;
    if (!session) co_return;
    if (co_await session->isTerminal()) co_return;
    if (!co_await checkCloudLease()) co_return;
    if (const auto reason = co_await session->idleOrExpired(deps_.clock())) {
        (void)co_await finish(*reason, true);
        co_return;
    }
    if (!deps_.permissions().isReady()) {
        (void)co_await finish(AgentControlReason::permissionLost, true);
        co_return;
    }
    co_await checkSignals();
}

asio::awaitable<void> HostAgentControlCoordinator::humanInput() {
    const auto session = session_;
    if (!session) co_return;
    const AgentControlState before = co_await session->state();
    co_await session->observeLocalInput(deps_.clock());
    const AgentControlState after = co_await session->state();
    if (before.phase == AgentControlPhase::active && after.phase == AgentControlPhase::paused) co_await stopInjector();
    if (samePhaseAndReason(before, after)) co_return;
    co_await deps_.indicator->update(after);
    broadcast(after);
    co_await reportNow();
}

asio::awaitable<void> HostAgentControlCoordinator::checkSignals() {
    const auto session = session_;
    if (!session) co_return;
    const auto needed = deps_.signals->needsHuman();
    if (!needed) co_return;
    const AgentControlState before = co_await session->state();
    co_await session->observeNeedsHuman(*needed);
    const AgentControlState after = co_await session->state();
    if (samePhaseAndReason(before, after)) co_return;
    if (before.phase == AgentControlPhase::active) co_await stopInjector();
    co_await deps_.indicator->update(after);
    broadcast(after);
    co_await reportNow();
}

asio::awaitable<void> HostAgentControlCoordinator::resumeFromIndicator() {
    const auto session = session_;
    if (!session || !co_await checkCloudLease()) co_return;
    const bool signalsClear = !deps_.signals->needsHuman();
    const auto result =
        co_await session->resume(HostAgentControlSession::ResumeOrigin::indicator, deps_.clock(), signalsClear);
    const auto* resumed = std::get_if<AgentControlState>(&result);
    if (!resumed) co_return;
    const AgentControlState state = *resumed;
    co_await deps_.indicator->update(state);
    broadcast(state);
    co_await reportNow();
}

asio::awaitable<std::shared_ptr<HostAgentControlSession>> HostAgentControlCoordinator::liveSession(
    const json& request) {
    if (!names(request)) co_return nullptr;
    const auto session = session_;
    if (!co_await checkCloudLease()) co_return nullptr;
    const AgentControlState state = co_await session->state();
    if (state.phase == AgentControlPhase::starting || terminal(state.phase)) co_return nullptr;
    co_return session;
}

asio::awaitable<std::optional<std::string>> HostAgentControlCoordinator::refusalBeforeAction(
    std::shared_ptr<HostAgentControlSession> session, std::uint64_t epoch) {
    if (!session || session != session_) co_return "session_not_active";
    if (!co_await checkCloudLease()) co_return "session_not_active";
    if (const auto needed = deps_.signals->needsHuman()) {
        co_await checkSignals();
        co_return *needed == AgentControlReason::secureInput ? "secure_input" : "needs_human";
    }
    const AgentControlState state = co_await session->state();
    if (state.phase != AgentControlPhase::active) co_return co_await stopCode(session, epoch);
    if (epoch != state.epoch) co_return "input_epoch_stale";
    co_return std::nullopt;
}

asio::awaitable<json> HostAgentControlCoordinator::actFailure(std::string code, std::int64_t applied,
                                                              std::shared_ptr<HostAgentControlSession> session) {
    const AgentControlState state = co_await session->state();
    co_return json{{"ok", false}, {"error", std::move(code)}, {"applied", applied}, {"state", object(state)}};
}

void HostAgentControlCoordinator::remember(HostAgentFrame frame) {
    std::string frameId = frame.frameId;
    frames_.insert_or_assign(frameId, std::move(frame));
    frameOrder_.push_back(std::move(frameId));
    while (frameOrder_.size() > rememberedFrames) {
        frames_.erase(frameOrder_.front());
        frameOrder_.pop_front();
    }
}

asio::awaitable<void> HostAgentControlCoordinator::acquireAct() {
    if (!actBusy_) {
        actBusy_ = true;
        co_return;
    }
    auto waiter = std::make_shared<core::Promise<std::monostate>>();
    actWaiters_.push_back(waiter);
    try {
        (void)co_await waiter->get();
    } catch (...) {
        // A waiter that gave up must not keep the lock it may just have been handed.
        const auto it = std::find(actWaiters_.begin(), actWaiters_.end(), waiter);
        if (it != actWaiters_.end()) {
            actWaiters_.erase(it);
        } else {
            releaseAct();
        }
        throw;
    }
}

void HostAgentControlCoordinator::releaseAct() {
    if (actWaiters_.empty()) {
        actBusy_ = false;
        return;
    }
    // The lock passes straight to the first waiter.
    const auto next = actWaiters_.front();
    actWaiters_.pop_front();
    next->setValue({});
}

}  // namespace lumorra::host
