#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraRemoteMac/agentcontrol/AgentControlRefusal.h"
#include "LumorraRemoteProtocol/agent/AgentControlState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumorra::host {

// The one agent-control session: its record and every phase change (activation, pauses for a person,
// needs-a-person, resume with its quiet and grace rules, admission of an act, counters, expiry, end).
// It keeps no time of its own: times are passed in or read from the millisecond clock it was given.
class HostAgentControlSession : private core::Actor {
public:
    enum class ResumeOrigin { indicator, source };
    using MillisecondClock = std::function<std::int64_t()>;
    using ResumeResult = std::variant<protocol::AgentControlState, AgentControlRefusal>;

    static constexpr std::int64_t idleTimeoutMs = 120000;
    static constexpr std::int64_t sourceResumeQuietMs = 3000;
    static constexpr std::int64_t indicatorGraceMs = 1000;
    static constexpr std::int64_t minimumSeconds = 60;
    static constexpr std::int64_t maximumSeconds = 3600;

    // `pool`: the executor the session's strand runs on. The length is `maxSeconds` within 60 to 3600.
    HostAgentControlSession(core::asio::any_io_executor pool, std::string sessionId, protocol::AgentControlParty source,
                            protocol::AgentControlInitiator initiator, std::int64_t maxSeconds, MillisecondClock clock);

    using core::Actor::strand;

    core::asio::awaitable<protocol::AgentControlState> state() const;
    core::asio::awaitable<bool> isTerminal() const;
    core::asio::awaitable<void> activate();
    core::asio::awaitable<void> observeLocalInput(std::int64_t at);
    core::asio::awaitable<void> observeNeedsHuman(protocol::AgentControlReason reason);
    core::asio::awaitable<ResumeResult> resume(ResumeOrigin by, std::int64_t at, bool signalsClear);
    // Nothing when the act may go ahead. The time does not affect the answer.
    core::asio::awaitable<std::optional<AgentControlRefusal>> admitAct(std::uint64_t epoch, std::uint64_t frameEpoch,
                                                                       std::int64_t at);
    core::asio::awaitable<void> noteRequest(std::int64_t at);
    core::asio::awaitable<void> noteFrame();
    core::asio::awaitable<void> noteActions(std::int64_t count);
    // maxDuration (checked first), idleTimeout, or nothing.
    core::asio::awaitable<std::optional<protocol::AgentControlReason>> idleOrExpired(std::int64_t at) const;
    // Whether the session moved to ending; a session already ending keeps its first reason.
    core::asio::awaitable<bool> beginEnding(protocol::AgentControlReason reason);
    core::asio::awaitable<void> finish();

private:
    struct Fields {
        protocol::AgentControlState current;
        std::optional<std::int64_t> lastLocalInputAt;
        std::int64_t graceUntil;
    };

    template <class Fn>
    auto serially(Fn fn) const {
        auto shared = std::make_shared<Fn>(std::move(fn));
        return onStrand([shared] { return core::detail::runPlain(shared); });
    }

    std::shared_ptr<Fields> fields_;
};

}  // namespace lumorra::host
