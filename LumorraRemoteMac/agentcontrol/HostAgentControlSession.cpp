#include "LumorraRemoteMac/agentcontrol/HostAgentControlSession.h"

#include <algorithm>
#include <limits>

namespace lumorra::host {

namespace {

using protocol::AgentControlPhase;
using protocol::AgentControlReason;
using protocol::AgentControlState;
using Phase = AgentControlPhase;

bool terminal(const AgentControlState& state) { return state.phase == Phase::ending || state.phase == Phase::ended; }

}  // namespace

HostAgentControlSession::HostAgentControlSession(core::asio::any_io_executor pool, std::string sessionId,
                                                 protocol::AgentControlParty source,
                                                 protocol::AgentControlInitiator initiator, std::int64_t maxSeconds,
                                                 MillisecondClock clock)
    : core::Actor(std::move(pool)), fields_(std::make_shared<Fields>()) {
    const std::int64_t now = clock();
    const std::int64_t length = std::clamp(maxSeconds, minimumSeconds, maximumSeconds) * 1000;
    fields_->current = AgentControlState{std::move(sessionId), Phase::starting, std::nullopt, 0, now, now, now + length,
                                         std::move(source), std::move(initiator), 0, 0};
    fields_->graceUntil = std::numeric_limits<std::int64_t>::min();
}

core::asio::awaitable<AgentControlState> HostAgentControlSession::state() const {
    return serially([f = fields_] { return f->current; });
}

core::asio::awaitable<bool> HostAgentControlSession::isTerminal() const {
    return serially([f = fields_] { return terminal(f->current); });
}

core::asio::awaitable<void> HostAgentControlSession::activate() {
    return serially([f = fields_] {
        if (f->current.phase != Phase::starting) return;
        f->current.phase = Phase::active;
        f->current.reason.reset();
        f->current.epoch = 1;
    });
}

core::asio::awaitable<void> HostAgentControlSession::observeLocalInput(std::int64_t at) {
    return serially([f = fields_, at] {
        auto& s = f->current;
        if (s.phase == Phase::paused || s.phase == Phase::needsHuman) {
            f->lastLocalInputAt = at;
        } else if (s.phase == Phase::active && at >= f->graceUntil) {
            f->lastLocalInputAt = at;
            s.phase = Phase::paused;
            s.reason = AgentControlReason::person;
            ++s.epoch;
        }
    });
}

core::asio::awaitable<void> HostAgentControlSession::observeNeedsHuman(AgentControlReason reason) {
    return serially([f = fields_, reason] {
        if (!protocol::needsHuman(reason)) return;
        auto& s = f->current;
        if (s.phase == Phase::needsHuman) {
            s.reason = reason;
        } else if (s.phase == Phase::active || s.phase == Phase::paused) {
            s.phase = Phase::needsHuman;
            s.reason = reason;
            ++s.epoch;
        }
    });
}

core::asio::awaitable<HostAgentControlSession::ResumeResult> HostAgentControlSession::resume(ResumeOrigin by,
                                                                                             std::int64_t at,
                                                                                             bool signalsClear) {
    return serially([f = fields_, by, at, signalsClear]() -> ResumeResult {
        auto& s = f->current;
        if (s.phase != Phase::paused && s.phase != Phase::needsHuman) return AgentControlRefusal::notPaused;
        if (!signalsClear) return AgentControlRefusal::needsHuman;
        if (by == ResumeOrigin::source && f->lastLocalInputAt && at - *f->lastLocalInputAt < sourceResumeQuietMs) {
            return AgentControlRefusal::personActive;
        }
        s.phase = Phase::active;
        s.reason.reset();
        ++s.epoch;
        if (by == ResumeOrigin::indicator) f->graceUntil = at + indicatorGraceMs;
        return s;
    });
}

core::asio::awaitable<std::optional<AgentControlRefusal>> HostAgentControlSession::admitAct(std::uint64_t epoch,
                                                                                            std::uint64_t frameEpoch,
                                                                                            std::int64_t) {
    return serially([f = fields_, epoch, frameEpoch]() -> std::optional<AgentControlRefusal> {
        const auto& s = f->current;
        switch (s.phase) {
            case Phase::paused: return AgentControlRefusal::pausedByPerson;
            case Phase::needsHuman: return AgentControlRefusal::needsHuman;
            case Phase::starting:
            case Phase::ending:
            case Phase::ended: return AgentControlRefusal::notActive;
            case Phase::active: break;
        }
        if (epoch != s.epoch) return AgentControlRefusal::epochStale;
        if (frameEpoch != epoch) return AgentControlRefusal::frameStale;
        return std::nullopt;
    });
}

core::asio::awaitable<void> HostAgentControlSession::noteRequest(std::int64_t at) {
    return serially([f = fields_, at] {
        if (!terminal(f->current)) f->current.lastRequestAt = std::max(f->current.lastRequestAt, at);
    });
}

core::asio::awaitable<void> HostAgentControlSession::noteFrame() {
    return serially([f = fields_] {
        if (!terminal(f->current)) ++f->current.frames;
    });
}

core::asio::awaitable<void> HostAgentControlSession::noteActions(std::int64_t count) {
    return serially([f = fields_, count] {
        if (!terminal(f->current) && count >= 1) f->current.actions += count;
    });
}

core::asio::awaitable<std::optional<AgentControlReason>> HostAgentControlSession::idleOrExpired(std::int64_t at) const {
    return serially([f = fields_, at]() -> std::optional<AgentControlReason> {
        const auto& s = f->current;
        if (terminal(s)) return std::nullopt;
        if (at >= s.endsAt) return AgentControlReason::maxDuration;
        if (at - s.lastRequestAt >= idleTimeoutMs) return AgentControlReason::idleTimeout;
        return std::nullopt;
    });
}

core::asio::awaitable<bool> HostAgentControlSession::beginEnding(AgentControlReason reason) {
    return serially([f = fields_, reason] {
        if (terminal(f->current)) return false;
        f->current.phase = Phase::ending;
        f->current.reason = reason;
        return true;
    });
}

core::asio::awaitable<void> HostAgentControlSession::finish() {
    return serially([f = fields_] {
        if (f->current.phase == Phase::ending) f->current.phase = Phase::ended;
    });
}

}  // namespace lumorra::host
