#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentActionMapper.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentCloud.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentControlSession.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrame.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameSource.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentIndicatorPort.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentPowerHolding.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentSystemSignals.h"
#include "LumorraRemoteMac/control/HostAgentConnectionWriter.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/input/HostHumanInputMonitoring.h"
#include "LumorraRemoteMac/input/HostInputSession.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <variant>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The one agent-control session of the remote-host agent and the requests of its control socket: the
// envelope and op table, hello, begin of a cloud-leased or a connection-owned local session, the
// connections that keep a session alive, the cloud lease with its renewal by state reports, the tick
// that ends idle, overlong or unpermitted sessions, pauses for a person, and the one teardown order.
// All its state lives on its strand; every await lets other requests run, so begin and hello guard
// themselves against what changed meanwhile.
class HostAgentControlCoordinator final : public core::Actor,
                                          public std::enable_shared_from_this<HostAgentControlCoordinator> {
public:
    using Bytes = std::vector<std::uint8_t>;
    using MillisecondClock = std::function<std::int64_t()>;
    using Writer = std::shared_ptr<HostAgentConnectionWriter>;

    static constexpr std::int64_t cloudLeaseMs = 60000;
    static constexpr std::int64_t captureIntervalMs = 500;
    static constexpr std::int64_t actWallClockMs = 8000;
    static constexpr int maxWaitForActiveMs = 45000;
    static constexpr std::int64_t waitForActivePollMs = 100;
    static constexpr std::int64_t localFrameLifetimeMs = 30000;
    static constexpr std::int64_t actWaitSliceMs = 50;

    // Wall-clock milliseconds since 1970 and continuous (through sleep) milliseconds of the default clock.
    static std::int64_t wallMilliseconds();
    static std::int64_t monotonicLeaseTime();

    struct Dependencies {
        std::shared_ptr<HostAgentCloud> cloud;
        std::shared_ptr<HostAgentFrameSource> frames;
        std::shared_ptr<HostInputSession> injector;
        std::shared_ptr<HostAgentIndicatorPort> indicator;
        std::shared_ptr<HostHumanInputMonitoring> monitor;
        std::shared_ptr<HostAgentSystemSignals> signals;
        std::shared_ptr<HostAgentPowerHolding> power;
        std::function<platform::HostPermissionSnapshot()> permissions;
        // "ready", "paused", "off" or "needs_permission".
        std::function<core::asio::awaitable<std::string>()> remoteAccess;
        std::function<core::asio::awaitable<bool>()> humanSessionActive;
        MillisecondClock clock = &HostAgentControlCoordinator::wallMilliseconds;
        MillisecondClock leaseClock = &HostAgentControlCoordinator::monotonicLeaseTime;
        // Where the blocking grab and JPEG search run; none means the coordinator's pool.
        core::asio::any_io_executor blocking;
    };

    // What ending yields when there is no session.
    static const protocol::AgentControlState& emptyState();

    // Starts nothing. An absent interval means no such loop. `timers` paces the loops (continuous
    // base); `diag` takes the trace lines.
    static std::shared_ptr<HostAgentControlCoordinator> create(core::asio::any_io_executor pool, Dependencies dependencies,
                                                               std::optional<core::Duration> tickInterval,
                                                               std::optional<core::Duration> reportInterval,
                                                               core::Clock& timers = core::defaultClock(),
                                                               std::shared_ptr<HostDiagLog> diag = nullptr);

    // The reply body for one request frame; none when the operation wrote its own reply. Never fails
    // for any body.
    core::asio::awaitable<std::optional<Bytes>> handle(Bytes body, Writer writer);
    // A person's remote-desktop session was claimed: the agent session ends with remote_access_off.
    core::asio::awaitable<void> endForHumanClaim();
    core::asio::awaitable<void> endAll(protocol::AgentControlReason reason);
    // The id of a session that has not ended.
    core::asio::awaitable<std::optional<std::string>> activeSessionId();

    // The result with "v" 1 and "id", compact with sorted keys and "/" escaped; the fixed bad_frame text
    // when it cannot be written.
    static Bytes reply(const nlohmann::json& id, nlohmann::json result);
    static std::string sha256Hex(std::string_view text);
    // 43 bytes of the URL-safe Base64 alphabet.
    static bool isToken(std::string_view text) noexcept;
    // JSON null for a state that cannot be encoded.
    static nlohmann::json object(const protocol::AgentControlState& state);
    // The refusal for a session that cannot take input, read from its current state.
    static core::asio::awaitable<std::string> stopCode(std::shared_ptr<HostAgentControlSession> session,
                                                       std::uint64_t epoch);

    // The coordinator is created through create().
    struct Token {
        explicit Token() = default;
    };
    HostAgentControlCoordinator(Token, core::asio::any_io_executor pool, Dependencies dependencies,
                                std::optional<core::Duration> tickInterval, std::optional<core::Duration> reportInterval,
                                core::Clock& timers, std::shared_ptr<HostDiagLog> diag);
    ~HostAgentControlCoordinator() override;

private:
    friend struct HostAgentControlCoordinatorTestAccess;

    struct Subscriber {
        std::string id;
        Writer writer;
    };

    core::asio::awaitable<std::optional<Bytes>> handleHere(Bytes body, Writer writer);
    core::asio::awaitable<nlohmann::json> hello();
    core::asio::awaitable<nlohmann::json> begin(const nlohmann::json& request, Writer writer, bool local);
    core::asio::awaitable<nlohmann::json> beginAdmitted(const nlohmann::json& request, Writer writer, bool local);
    core::asio::awaitable<std::optional<std::string>> activeSessionIdHere();
    void track(const Writer& writer);
    // Whether the request's "sessionId" is the current session's id.
    bool names(const nlohmann::json& request) const;

    core::asio::awaitable<nlohmann::json> resume(const nlohmann::json& request);
    core::asio::awaitable<nlohmann::json> capture(const nlohmann::json& request);
    // Waits up to `waitMs` (at most maxWaitForActiveMs) while the session is paused or needs a person.
    core::asio::awaitable<void> waitForActive(std::shared_ptr<HostAgentControlSession> session, std::int64_t waitMs);
    core::asio::awaitable<nlohmann::json> act(const nlohmann::json& request);
    // The code that stopped an act and the number of actions carried out before it.
    struct ActRefusal {
        std::string code;
        std::int64_t applied = 0;
    };
    // The act from the frame lookup on, under the act lock; nothing when every action was carried out.
    core::asio::awaitable<std::optional<ActRefusal>> actLocked(std::shared_ptr<HostAgentControlSession> session,
                                                    std::string frameId, std::uint64_t epoch,
                                                    std::vector<protocol::AgentControlAction> actions);
    // Runs one wait action; it ends early once the session is no longer active.
    core::asio::awaitable<void> actWait(std::shared_ptr<HostAgentControlSession> session, std::int64_t ms);
    core::asio::awaitable<nlohmann::json> stateOp(const nlohmann::json& request);
    core::asio::awaitable<nlohmann::json> endOp(const nlohmann::json& request);
    // Nothing when the reply went out on `writer` itself.
    core::asio::awaitable<std::optional<Bytes>> subscribe(const nlohmann::json& request, const nlohmann::json& id,
                                                          Writer writer);

    // The current session when the request names it and it can take work.
    core::asio::awaitable<std::shared_ptr<HostAgentControlSession>> liveSession(const nlohmann::json& request);
    // The code that refuses an action under `epoch`, or nothing.
    core::asio::awaitable<std::optional<std::string>> refusalBeforeAction(
        std::shared_ptr<HostAgentControlSession> session, std::uint64_t epoch);
    static core::asio::awaitable<nlohmann::json> actFailure(std::string code, std::int64_t applied,
                                                            std::shared_ptr<HostAgentControlSession> session);
    static constexpr std::size_t rememberedFrames = 8;
    // Keeps the most recent frames (without their pictures) for later acts.
    void remember(HostAgentFrame frame);
    // Acts run one at a time, in the order they asked.
    core::asio::awaitable<void> acquireAct();
    void releaseAct();

    // The running half.
    core::asio::awaitable<protocol::AgentControlState> finish(protocol::AgentControlReason reason, bool reportToCloud);
    static core::asio::awaitable<protocol::AgentControlState> finishSteps(
        std::shared_ptr<HostAgentControlCoordinator> self, protocol::AgentControlReason reason, bool reportToCloud);
    core::asio::awaitable<bool> checkCloudLease();
    core::asio::awaitable<void> reportNow();
    core::asio::awaitable<void> tick();
    core::asio::awaitable<void> humanInput();
    core::asio::awaitable<void> checkSignals();
    core::asio::awaitable<void> resumeFromIndicator();
    void broadcast(const protocol::AgentControlState& state);
    // Starts the send as a task on the strand, so sends started in turn reach the writer in turn.
    void sendInTurn(const Writer& writer, Bytes body);
    void startLoops();
    void cancelLoops();
    core::asio::awaitable<void> stopInjector();
    // A task on the strand that runs `op` on the coordinator while it still exists.
    void spawnWeakly(std::function<core::asio::awaitable<void>(HostAgentControlCoordinator&)> op);

    core::asio::any_io_executor pool_;
    Dependencies deps_;
    std::optional<core::Duration> tickInterval_;
    std::optional<core::Duration> reportInterval_;
    core::Clock& timers_;
    std::shared_ptr<HostDiagLog> diag_;

    std::shared_ptr<HostAgentControlSession> session_;
    std::optional<std::string> sessionId_;
    std::optional<std::int64_t> cloudLeaseExpiresAt_;
    Writer localOwner_;
    std::string reasonText_;
    bool beginning_ = false;
    std::optional<protocol::RemoteConnectionGeneration> injectorGeneration_;
    std::optional<std::string> injectorDisplayId_;
    std::uint64_t generationCounter_ = 0;
    HostAgentActionMapper mapper_;
    // The one frame a local session may act on, with the display it was taken on.
    struct LocalFrame {
        std::string id;
        HostDisplayGeometry geometry;
        std::int64_t expiresAt = 0;  // lease clock
    };

    std::map<std::string, HostAgentFrame> frames_;
    // Oldest first.
    std::deque<std::string> frameOrder_;
    std::optional<LocalFrame> localFrame_;
    std::optional<std::int64_t> lastCaptureAt_;
    std::vector<Subscriber> subscribers_;
    std::unique_ptr<core::TaskGroup> loops_;
    bool actBusy_ = false;
    std::deque<std::shared_ptr<core::Promise<std::monostate>>> actWaiters_;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> endWaiters_;
    // By the writer's identity.
    std::map<const HostAgentConnectionWriter*, Writer> sessionConnections_;
};

}  // namespace lumorra::host
