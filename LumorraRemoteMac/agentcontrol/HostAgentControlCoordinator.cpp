#include "LumorraRemoteMac/agentcontrol/HostAgentControlCoordinator.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentActionError.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameBudget.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"
#include "LumorraRemoteMac/control/HostControlRequestFields.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteProtocol/agent/AgentControlFeature.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"
#include "LumorraRemoteProtocol/agent/AgentControlWireError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace lumorra::host {

namespace asio = core::asio;
using nlohmann::json;
using protocol::AgentControlPhase;
using protocol::AgentControlReason;
using protocol::AgentControlState;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t defaultMaxSeconds = 900;
constexpr std::string_view badFrameText = R"({"ok":false,"error":"bad_frame"})";

json failure(std::string_view code) { return json{{"ok", false}, {"error", code}}; }

// The integer part of a JSON number, saturated to the 64-bit range.
std::int64_t integerPart(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    const double d = std::trunc(value.get<double>());
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// The server drops a body it cannot frame without a word, so the request would never be answered. An id
// echoed with its slashes escaped may not fit even then.
Bytes fitted(const json& id, Bytes reply) {
    constexpr std::size_t limit = protocol::AgentControlFrameLength::maximum;
    if (reply.size() <= limit) return reply;
    Bytes refusal = HostAgentControlCoordinator::reply(id, failure("frame_too_large"));
    return refusal.size() <= limit ? refusal : HostAgentControlCoordinator::reply(nullptr, failure("frame_too_large"));
}

bool terminal(AgentControlPhase phase) { return phase == AgentControlPhase::ending || phase == AgentControlPhase::ended; }

bool isVersionOne(const json& value) { return value.is_number() && integerPart(value) == 1; }

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A whole number from 0 to the largest 64-bit unsigned value.
std::optional<std::uint64_t> unsignedWhole(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signedValue = value.get<std::int64_t>();
        if (signedValue < 0) return std::nullopt;
        return static_cast<std::uint64_t>(signedValue);
    }
    if (!value.is_number_float()) return std::nullopt;
    const double d = value.get<double>();
    if (!(d >= 0) || d >= 18446744073709551616.0 || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::uint64_t>(d);
}

bool isKeyboard(const protocol::RemoteInputEvent& event) {
    return event.kind == protocol::RemoteInputKind::text() || event.kind == protocol::RemoteInputKind::keyboard();
}

}  // namespace

std::int64_t HostAgentControlCoordinator::wallMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(core::defaultClock().wall().time_since_epoch())
        .count();
}

std::int64_t HostAgentControlCoordinator::monotonicLeaseTime() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               core::defaultClock().continuous().time_since_epoch())
        .count();
}

const AgentControlState& HostAgentControlCoordinator::emptyState() {
    static const AgentControlState empty{.sessionId = {},
                                         .phase = AgentControlPhase::ended,
                                         .reason = std::nullopt,
                                         .epoch = 0,
                                         .startedAt = 0,
                                         .lastRequestAt = 0,
                                         .endsAt = 0,
                                         .source = {.deviceId = {}, .name = std::nullopt},
                                         .initiator = {.kind = {}, .label = {}},
                                         .frames = 0,
                                         .actions = 0};
    return empty;
}

std::shared_ptr<HostAgentControlCoordinator> HostAgentControlCoordinator::create(
    asio::any_io_executor pool, Dependencies dependencies, std::optional<core::Duration> tickInterval,
    std::optional<core::Duration> reportInterval, core::Clock& timers, std::shared_ptr<HostDiagLog> diag) {
    if (!diag) diag = HostDiag::shared();
    return std::make_shared<HostAgentControlCoordinator>(Token{}, std::move(pool), std::move(dependencies),
                                                         tickInterval, reportInterval, timers, std::move(diag));
}

HostAgentControlCoordinator::HostAgentControlCoordinator(Token, asio::any_io_executor pool, Dependencies dependencies,
                                                         std::optional<core::Duration> tickInterval,
                                                         std::optional<core::Duration> reportInterval,
                                                         core::Clock& timers, std::shared_ptr<HostDiagLog> diag)
    : core::Actor(pool),
      pool_(std::move(pool)),
      deps_(std::move(dependencies)),
      tickInterval_(tickInterval),
      reportInterval_(reportInterval),
      timers_(timers),
      diag_(std::move(diag)) {}

HostAgentControlCoordinator::~HostAgentControlCoordinator() = default;

Bytes HostAgentControlCoordinator::reply(const json& id, json result) {
    result["v"] = 1;
    result["id"] = id;
    try {
        return toBytes(core::writeCanonicalJson(result, {.slash = core::JsonSlash::escaped}));
    } catch (const std::exception&) {
        return toBytes(badFrameText);
    }
}

std::string HostAgentControlCoordinator::sha256Hex(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = core::Sha256::hash(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

bool HostAgentControlCoordinator::isToken(std::string_view text) noexcept {
    if (text.size() != 43) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

json HostAgentControlCoordinator::object(const AgentControlState& state) {
    try {
        json value = state.toJson();
        (void)core::writeCanonicalJson(value);  // text that has no JSON form reads as null
        return value;
    } catch (const std::exception&) {
        return nullptr;
    }
}

asio::awaitable<std::string> HostAgentControlCoordinator::stopCode(std::shared_ptr<HostAgentControlSession> session,
                                                                   std::uint64_t /*epoch*/) {
    const AgentControlState state = co_await session->state();
    switch (state.phase) {
        case AgentControlPhase::active:
            co_return "input_epoch_stale";
        case AgentControlPhase::paused:
            co_return "paused_by_person";
        case AgentControlPhase::needsHuman:
            co_return state.reason == AgentControlReason::secureInput ? "secure_input" : "needs_human";
        default:
            co_return "session_not_active";
    }
}

void HostAgentControlCoordinator::spawnWeakly(std::function<asio::awaitable<void>(HostAgentControlCoordinator&)> op) {
    std::weak_ptr<HostAgentControlCoordinator> weak = weak_from_this();
    auto task = [weak, op = std::move(op)]() -> asio::awaitable<void> {
        const auto self = weak.lock();
        if (!self) co_return;
        co_await op(*self);
    };
    asio::co_spawn(strand(), std::move(task), asio::detached);
}

// ---- requests ----

asio::awaitable<std::optional<Bytes>> HostAgentControlCoordinator::handle(Bytes body, Writer writer) {
    auto self = shared_from_this();
    return onStrand([self, body = std::move(body), writer = std::move(writer)]() mutable {
        return self->handleHere(std::move(body), std::move(writer));
    });
}

asio::awaitable<std::optional<Bytes>> HostAgentControlCoordinator::handleHere(Bytes body, Writer writer) {
    json request;
    try {
        request = core::parseStrictJson(std::span<const std::uint8_t>(body));
    } catch (const std::exception&) {
        request = nullptr;
    }
    if (!request.is_object()) {
        co_return toBytes(core::writeCanonicalJson(failure("bad_frame"), {.slash = core::JsonSlash::escaped}));
    }

    const json* version = requestMember(request, "v");
    const json* idValue = requestMember(request, "id");
    const json* opValue = requestMember(request, "op");
    const json id = idValue && idValue->is_string() ? *idValue : json(nullptr);
    if (!version || !isVersionOne(*version) || !idValue || !isBoundedText(*idValue, 64) || !opValue ||
        !opValue->is_string()) {
        co_return fitted(id, reply(id, failure("bad_request")));
    }
    const std::string op = opValue->get<std::string>();

    const bool admitsAnyConnection = op == "hello" || op == "begin" || op == "begin_local";
    if (localOwner_ && !admitsAnyConnection && writer != localOwner_) co_return reply(id, failure("owner_mismatch"));

    if (op == "subscribe" && writer) co_return co_await subscribe(request, id, std::move(writer));

    json result;
    if (op == "hello") {
        result = co_await hello();
    } else if (op == "begin" || op == "begin_local") {
        result = co_await begin(request, writer, op == "begin_local");
    } else if (op == "resume") {
        result = co_await resume(request);
    } else if (op == "capture") {
        result = co_await capture(request);
    } else if (op == "act") {
        result = co_await act(request);
    } else if (op == "state") {
        result = co_await stateOp(request);
    } else if (op == "end") {
        result = co_await endOp(request);
    } else {
        // Also subscribe without a connection to write events on.
        result = failure("bad_request");
    }

    if (writer && names(request)) track(writer);
    co_return fitted(id, reply(id, std::move(result)));
}

bool HostAgentControlCoordinator::names(const json& request) const {
    const json* named = requestMember(request, "sessionId");
    return session_ && sessionId_ && named && named->is_string() && named->get_ref<const std::string&>() == *sessionId_;
}

asio::awaitable<json> HostAgentControlCoordinator::resume(const json& request) {
    const auto session = co_await liveSession(request);
    if (!session) co_return failure("session_not_active");
    const std::int64_t now = deps_.clock();
    co_await session->noteRequest(now);
    const bool signalsClear = !deps_.signals->needsHuman();
    const auto result = co_await session->resume(HostAgentControlSession::ResumeOrigin::source, now, signalsClear);
    if (const auto* refusal = std::get_if<AgentControlRefusal>(&result)) {
        json refused = failure(toWireText(*refusal));
        const AgentControlState current = co_await session->state();
        refused["state"] = object(current);
        co_return refused;
    }
    const AgentControlState resumed = std::get<AgentControlState>(result);
    co_await deps_.indicator->update(resumed);
    broadcast(resumed);
    co_await reportNow();
    co_return json{{"ok", true}, {"state", object(resumed)}};
}

asio::awaitable<json> HostAgentControlCoordinator::capture(const json& request) {
    const auto session = co_await liveSession(request);
    if (!session) co_return failure("session_not_active");
    const std::int64_t now = deps_.clock();
    co_await session->noteRequest(now);
    // The slot is taken before the first suspension, so two captures cannot both pass.
    if (lastCaptureAt_ && now - *lastCaptureAt_ < captureIntervalMs) {
        co_return json{{"ok", false},
                       {"error", "capture_rate_limited"},
                       {"retryAfterMs", captureIntervalMs - (now - *lastCaptureAt_)}};
    }
    lastCaptureAt_ = now;

    co_await checkSignals();
    if (const json* wait = requestMember(request, "waitForActiveMs"); wait && wait->is_number()) {
        co_await waitForActive(session, integerPart(*wait));
    }

    const AgentControlState before = co_await session->state();
    if (terminal(before.phase) || session_ != session) {
        co_return json{{"ok", false}, {"error", "session_not_active"}, {"state", object(before)}};
    }

    std::string displayId;
    if (const json* named = requestMember(request, "displayId"); named && named->is_string()) {
        displayId = named->get<std::string>();
    } else {
        const std::vector<HostAgentDisplay> listed = deps_.frames->displays();
        const auto main = std::find_if(listed.begin(), listed.end(), [](const HostAgentDisplay& d) { return d.main; });
        if (main != listed.end()) {
            displayId = main->displayId;
        } else if (const std::vector<HostAgentDisplay> again = deps_.frames->displays(); !again.empty()) {
            displayId = again.front().displayId;
        }
    }
    const json* edgeValue = requestMember(request, "maxEdge");
    const std::int64_t maxEdge = HostAgentFrameBudget::clampedMaxEdge(
        edgeValue && edgeValue->is_number() ? std::optional<std::int64_t>(integerPart(*edgeValue)) : std::nullopt);

    std::vector<HostRect> blocked = co_await deps_.indicator->blockedRects();
    const bool secureInput = deps_.signals->secureInput();
    const std::optional<HostDisplayGeometry> geometryBefore = deps_.frames->geometry(displayId);
    const std::int64_t leaseNow = deps_.leaseClock();

    auto grab = [frames = deps_.frames, clock = deps_.clock, displayId, epoch = before.epoch, maxEdge,
                 blocked = std::move(blocked), secureInput]() -> std::variant<HostAgentFrame, std::string> {
        try {
            return frames->capture(displayId, epoch, maxEdge, blocked, secureInput, clock());
        } catch (const HostAgentFrameError& error) {
            return std::string(HostAgentFrameError::caseName(error.kind()));
        } catch (const std::exception&) {
            return std::string("capture_failed");
        }
    };
    const asio::any_io_executor blockingPool = deps_.blocking ? deps_.blocking : pool_;
    std::variant<HostAgentFrame, std::string> grabbed = co_await core::blockingCall(blockingPool, std::move(grab));
    if (const auto* code = std::get_if<std::string>(&grabbed)) {
        const AgentControlState current = co_await session->state();
        co_return json{{"ok", false}, {"error", *code}, {"state", object(current)}};
    }
    HostAgentFrame frame = std::move(std::get<HostAgentFrame>(grabbed));

    const AgentControlState after = co_await session->state();
    if (session_ != session || terminal(after.phase)) {
        co_return json{{"ok", false}, {"error", "session_not_active"}, {"state", object(after)}};
    }
    if (localOwner_) {
        const std::optional<HostDisplayGeometry> geometryAfter = deps_.frames->geometry(displayId);
        if (!geometryBefore || !geometryAfter || *geometryBefore != *geometryAfter) {
            co_return failure("display_changed");
        }
        localFrame_ = LocalFrame{frame.frameId, *geometryBefore, leaseNow + localFrameLifetimeMs};
    }
    co_await session->noteFrame();
    remember(frame.withoutPicture());
    const AgentControlState counted = co_await session->state();
    co_return json{{"ok", true}, {"frame", frame.object()}, {"state", object(counted)}};
}

asio::awaitable<void> HostAgentControlCoordinator::waitForActive(std::shared_ptr<HostAgentControlSession> session,
                                                                 std::int64_t waitMs) {
    if (waitMs <= 0) co_return;
    const std::int64_t deadline = deps_.leaseClock() + std::min<std::int64_t>(waitMs, maxWaitForActiveMs);
    while (deps_.leaseClock() < deadline) {
        const AgentControlState state = co_await session->state();
        if (state.phase != AgentControlPhase::paused && state.phase != AgentControlPhase::needsHuman) co_return;
        co_await core::sleep(timers_, std::chrono::milliseconds(waitForActivePollMs), core::TimeBase::continuous);
        co_await checkSignals();
    }
}

asio::awaitable<json> HostAgentControlCoordinator::act(const json& request) {
    const auto session = co_await liveSession(request);
    if (!session) co_return failure("session_not_active");
    co_await session->noteRequest(deps_.clock());

    const json* epochValue = requestMember(request, "epoch");
    const json* frameValue = requestMember(request, "frameId");
    const json* actionsValue = requestMember(request, "actions");
    const std::optional<std::uint64_t> epoch = epochValue ? unsignedWhole(*epochValue) : std::nullopt;
    std::optional<std::vector<protocol::AgentControlAction>> actions;
    std::string refusal;
    if (epoch && frameValue && frameValue->is_string() && actionsValue && actionsValue->is_array()) {
        try {
            actions = protocol::AgentControlAction::readList(core::JsonReader(*actionsValue));
            protocol::AgentControlAction::validate(*actions);
        } catch (const protocol::AgentControlWireError& error) {
            refusal = error.actionCode() == "forbidden_shortcut" ? "forbidden_shortcut" : "invalid_action";
        } catch (const std::exception&) {
            refusal = "invalid_action";
        }
    } else {
        refusal = "invalid_action";
    }
    if (!refusal.empty()) co_return co_await actFailure(std::move(refusal), 0, session);

    const std::size_t count = actions->size();
    std::string frameId = frameValue->get<std::string>();
    co_await acquireAct();
    std::optional<ActRefusal> refused;
    try {
        refused = co_await actLocked(session, std::move(frameId), *epoch, std::move(*actions));
    } catch (...) {
        releaseAct();
        throw;
    }
    releaseAct();
    if (refused) co_return co_await actFailure(std::move(refused->code), refused->applied, session);
    const AgentControlState done = co_await session->state();
    co_return json{{"ok", true}, {"applied", count}, {"state", object(done)}};
}

asio::awaitable<std::optional<HostAgentControlCoordinator::ActRefusal>> HostAgentControlCoordinator::actLocked(
    std::shared_ptr<HostAgentControlSession> session, std::string frameId, std::uint64_t epoch,
    std::vector<protocol::AgentControlAction> actions) {
    const auto remembered = frames_.find(frameId);
    if (remembered == frames_.end()) co_return ActRefusal{"frame_stale", 0};
    const HostAgentFrame frame = remembered->second;
    const bool local = localOwner_ != nullptr;
    // A local frame serves one act, whatever becomes of it.
    if (local) frames_.erase(remembered);

    if (const auto refused = co_await session->admitAct(epoch, frame.epoch, deps_.clock())) {
        co_return ActRefusal{std::string(toWireText(*refused)), 0};
    }
    const std::optional<HostDisplayGeometry> display = deps_.frames->geometry(frame.displayId);
    if (!display) co_return ActRefusal{"outside_display", 0};
    if (local) {
        const std::optional<LocalFrame> localFrame = std::exchange(localFrame_, std::nullopt);
        if (!localFrame || localFrame->id != frameId || deps_.leaseClock() >= localFrame->expiresAt) {
            co_return ActRefusal{"frame_stale", 0};
        }
        if (localFrame->geometry != *display) co_return ActRefusal{"display_changed", 0};
    }

    if (local || !injectorGeneration_ || injectorDisplayId_ != frame.displayId) {
        ++generationCounter_;
        const protocol::RemoteConnectionGeneration generation("agent-" + std::to_string(generationCounter_));
        co_await deps_.injector->begin(generation, *display);
        injectorGeneration_ = generation;
        injectorDisplayId_ = frame.displayId;
    }

    const std::int64_t deadline = deps_.leaseClock() + actWallClockMs;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto applied = static_cast<std::int64_t>(i);
        if (local && deps_.frames->geometry(frame.displayId) != display) {
            co_return ActRefusal{"display_changed", applied};
        }
        if (auto refused = co_await refusalBeforeAction(session, epoch)) {
            co_return ActRefusal{std::move(*refused), applied};
        }
        if (deps_.leaseClock() > deadline) co_return ActRefusal{"act_timeout", applied};

        const protocol::AgentControlAction& action = actions[i];
        if (const auto* wait = std::get_if<protocol::AgentControlAction::Wait>(&action.kind)) {
            co_await actWait(session, wait->ms);
            continue;
        }
        std::vector<protocol::RemoteInputEvent> events;
        std::string unmapped;
        try {
            events = mapper_.events(action, frame, *display);
        } catch (const HostAgentActionError& error) {
            unmapped = HostAgentActionError::caseName(error.kind());
        } catch (const std::exception&) {
            unmapped = "invalid_action";
        }
        if (!unmapped.empty()) co_return ActRefusal{std::move(unmapped), applied};
        if (!injectorGeneration_) {
            std::string stopped = co_await stopCode(session, epoch);
            co_return ActRefusal{std::move(stopped), applied};
        }
        const protocol::RemoteConnectionGeneration generation = *injectorGeneration_;
        for (protocol::RemoteInputEvent& event : events) {
            if (isKeyboard(event) && deps_.signals->secureInput()) {
                co_await checkSignals();
                co_return ActRefusal{"secure_input", applied};
            }
            std::optional<bool> posted;
            try {
                posted = co_await deps_.injector->apply(std::move(event), generation);
            } catch (const std::exception&) {
                posted.reset();
            }
            if (!posted) co_return ActRefusal{"invalid_action", applied};
            if (!*posted || injectorGeneration_ != generation) {
                std::string stopped = co_await stopCode(session, epoch);
            co_return ActRefusal{std::move(stopped), applied};
            }
        }
        co_await session->noteActions(1);
    }
    co_return std::nullopt;
}

asio::awaitable<void> HostAgentControlCoordinator::actWait(std::shared_ptr<HostAgentControlSession> session,
                                                           std::int64_t ms) {
    const std::int64_t end = deps_.leaseClock() + ms;
    for (std::int64_t now = deps_.leaseClock(); now < end; now = deps_.leaseClock()) {
        const AgentControlState state = co_await session->state();
        if (state.phase != AgentControlPhase::active) co_return;
        const std::int64_t slice = std::min(end - now, actWaitSliceMs);
        co_await core::sleep(timers_, std::chrono::milliseconds(slice), core::TimeBase::continuous);
    }
}

asio::awaitable<json> HostAgentControlCoordinator::stateOp(const json& request) {
    if (!names(request)) co_return failure("session_not_active");
    const auto session = session_;
    // A lease that ran out ends the session here, and the ended state is the answer.
    (void)co_await checkCloudLease();
    co_await session->noteRequest(deps_.clock());
    const AgentControlState current = co_await session->state();
    co_return json{{"ok", true}, {"state", object(current)}};
}

asio::awaitable<json> HostAgentControlCoordinator::endOp(const json& request) {
    const json* reasonValue = requestMember(request, "reason");
    const auto reason = reasonValue && reasonValue->is_string()
                            ? protocol::agentControlReasonFromWireText(reasonValue->get_ref<const std::string&>())
                            : std::nullopt;
    if (!reason || !protocol::ipcEndReasons().contains(*reason)) co_return failure("bad_request");
    if (!names(request)) co_return failure("session_not_active");
    const AgentControlState ended = co_await finish(*reason, true);
    co_return json{{"ok", true}, {"state", object(ended)}};
}

asio::awaitable<std::optional<Bytes>> HostAgentControlCoordinator::subscribe(const json& request, const json& id,
                                                                             Writer writer) {
    if (!names(request)) co_return reply(id, failure("session_not_active"));
    const auto session = session_;
    (void)co_await checkCloudLease();
    const AgentControlState state = co_await session->state();
    Bytes body = reply(id, json{{"ok", true}, {"state", object(state)}});
    // A state too large to frame would make every event too large as well.
    const bool fits = body.size() <= protocol::AgentControlFrameLength::maximum;
    sendInTurn(writer, fits ? std::move(body) : fitted(id, std::move(body)));
    // No suspension since the send was started: its reply leaves before the first event.
    if (fits && state.phase != AgentControlPhase::ended) {
        subscribers_.push_back({.id = id.get<std::string>(), .writer = std::move(writer)});
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> HostAgentControlCoordinator::activeSessionId() {
    auto self = shared_from_this();
    return onStrand([self] { return self->activeSessionIdHere(); });
}

asio::awaitable<std::optional<std::string>> HostAgentControlCoordinator::activeSessionIdHere() {
    const auto session = session_;
    const auto id = sessionId_;
    if (!session) co_return std::nullopt;
    const AgentControlState state = co_await session->state();
    if (state.phase == AgentControlPhase::ended) co_return std::nullopt;
    co_return id;
}

asio::awaitable<json> HostAgentControlCoordinator::hello() {
    const auto before = session_;
    const std::optional<std::string> active = co_await activeSessionIdHere();
    const std::string remoteAccess = co_await deps_.remoteAccess();
    if (session_ != before) co_return failure("state_changed");
    json features = json::array({protocol::AgentControlFeature::v1, "computer.use.local.v1"});
    co_return json{{"ok", true},
                   {"features", std::move(features)},
                   {"remoteAccess", remoteAccess},
                   {"activeSessionId", active ? json(*active) : json(nullptr)},
                   {"starting", beginning_}};
}

asio::awaitable<json> HostAgentControlCoordinator::begin(const json& request, Writer writer, bool local) {
    if (local && !(writer && writer->isOpen())) co_return failure("peer_required");

    const json* token = requestMember(request, "token");
    const json* sessionIdValue = requestMember(request, "sessionId");
    const json* reason = requestMember(request, "reason");
    const json* source = requestMember(request, "source");
    const json* initiator = requestMember(request, "initiator");
    const bool tokenValid = local || (token && token->is_string() && isToken(token->get_ref<const std::string&>()));
    const bool sourceValid = source && source->is_object() && requestMember(*source, "deviceId") &&
                             isBoundedText(*requestMember(*source, "deviceId"), 128);
    const bool initiatorValid = initiator && initiator->is_object() && requestMember(*initiator, "kind") &&
                                isBoundedText(*requestMember(*initiator, "kind"), 32) && requestMember(*initiator, "label") &&
                                isBoundedText(*requestMember(*initiator, "label"), 64);
    if (!tokenValid || !sessionIdValue || !isBoundedText(*sessionIdValue, 64) || !reason || !isBoundedText(*reason, 200) ||
        !sourceValid || !initiatorValid) {
        co_return failure("bad_request");
    }

    if (const auto current = session_) {
        const AgentControlState state = co_await current->state();
        if (state.phase != AgentControlPhase::ended || session_ != current) co_return failure("session_busy");
    }
    if (beginning_) co_return failure("session_busy");
    beginning_ = true;
    json result;
    try {
        result = co_await beginAdmitted(request, std::move(writer), local);
    } catch (...) {
        beginning_ = false;
        throw;
    }
    beginning_ = false;
    co_return result;
}

asio::awaitable<json> HostAgentControlCoordinator::beginAdmitted(const json& request, Writer writer, bool local) {
    const std::string requestedId = request.at("sessionId").get<std::string>();
    const json& sourceValue = request.at("source");
    const json& initiatorValue = request.at("initiator");
    const protocol::AgentControlParty requestedSource{
        .deviceId = sourceValue.at("deviceId").get<std::string>(),
        .name = requestMember(sourceValue, "name") && requestMember(sourceValue, "name")->is_string()
                    ? std::optional(requestMember(sourceValue, "name")->get<std::string>())
                    : std::nullopt};
    const protocol::AgentControlInitiator requestedInitiator{.kind = initiatorValue.at("kind").get<std::string>(),
                                                             .label = initiatorValue.at("label").get<std::string>()};
    const json* maxValue = requestMember(request, "maxSeconds");
    const std::int64_t maxSeconds = maxValue && maxValue->is_number() ? integerPart(*maxValue) : defaultMaxSeconds;

    if (co_await deps_.humanSessionActive()) co_return failure("session_busy");
    const std::string remoteAccess = co_await deps_.remoteAccess();
    if (remoteAccess != "ready") {
        co_return failure(remoteAccess == "needs_permission" ? "permission_missing" : "remote_access_off");
    }
    if (!deps_.permissions().isReady()) co_return failure("permission_missing");
    if (deps_.signals->locked()) co_return failure("screen_locked");

    std::weak_ptr<HostAgentControlCoordinator> weak = weak_from_this();
    const bool watching = deps_.monitor->start([weak] {
        if (const auto self = weak.lock()) self->spawnWeakly([](HostAgentControlCoordinator& c) { return c.humanInput(); });
    });
    if (!watching) {
        if (!local) {
            (void)co_await deps_.cloud->report(requestedId, "closed", std::nullopt, "permission_lost");
        }
        co_return failure("human_monitor_unavailable");
    }

    const std::int64_t leaseStart = deps_.leaseClock();
    protocol::AgentControlParty sessionSource = requestedSource;
    protocol::AgentControlInitiator sessionInitiator = requestedInitiator;
    if (!local) {
        const std::string digest = sha256Hex(request.at("token").get_ref<const std::string&>());
        const HostAgentClaimResult claim = co_await deps_.cloud->claim(requestedId, digest);
        if (const auto* failed = std::get_if<HostAgentClaimFailed>(&claim)) {
            deps_.monitor->stop();
            co_return failure(failed->code);
        }
        const auto& claimed = std::get<HostAgentClaimed>(claim);
        if (claimed.source && claimed.source->deviceId != requestedSource.deviceId) {
            deps_.monitor->stop();
            (void)co_await deps_.cloud->report(requestedId, "closed", std::nullopt, "stopped_by_target");
            co_return failure("agent_session_not_authorized");
        }
        if (claimed.source && claimed.source->name) sessionSource.name = claimed.source->name;
        if (claimed.initiator) sessionInitiator = *claimed.initiator;
        localOwner_.reset();
    } else {
        if (!writer->isOpen()) {
            deps_.monitor->stop();
            co_return failure("peer_required");
        }
        localOwner_ = writer;
    }

    auto session = std::make_shared<HostAgentControlSession>(pool_, requestedId, sessionSource, sessionInitiator,
                                                             maxSeconds, deps_.clock);
    session_ = session;
    sessionId_ = requestedId;
    cloudLeaseExpiresAt_ =
        local ? leaseStart + std::clamp<std::int64_t>(maxSeconds, 60, 3600) * 1000 : leaseStart + cloudLeaseMs;

    reasonText_ = request.at("reason").get<std::string>();
    injectorGeneration_.reset();
    injectorDisplayId_.reset();
    frames_.clear();
    frameOrder_.clear();
    localFrame_.reset();
    sessionConnections_.clear();
    lastCaptureAt_.reset();

    if (writer) track(writer);
    co_await deps_.power->hold();

    const AgentControlState starting = co_await session->state();
    std::function<void()> onResume = [weak] {
        if (const auto self = weak.lock()) {
            self->spawnWeakly([](HostAgentControlCoordinator& c) { return c.resumeFromIndicator(); });
        }
    };
    std::function<void()> onStop = [weak] {
        if (const auto self = weak.lock()) {
            self->spawnWeakly([](HostAgentControlCoordinator& c) -> asio::awaitable<void> {
                if (c.session_) (void)co_await c.finish(AgentControlReason::stoppedByTarget, true);
            });
        }
    };
    const bool showing = co_await deps_.indicator->show(starting, reasonText_, onResume, onStop);
    if (!showing) {
        (void)co_await finish(AgentControlReason::displayLost, true);
        co_return failure("display_lost");
    }
    if (!co_await checkCloudLease()) co_return failure("access_lost");

    co_await session->activate();
    const AgentControlState active = co_await session->state();
    co_await deps_.indicator->update(active);
    startLoops();
    diag_->log("agent control session started");

    json displays = json::array();
    for (const HostAgentDisplay& display : deps_.frames->displays()) {
        displays.push_back({{"displayId", display.displayId},
                            {"width", display.width},
                            {"height", display.height},
                            {"main", display.main}});
    }
    co_return json{{"ok", true}, {"state", object(active)}, {"displays", std::move(displays)}};
}

void HostAgentControlCoordinator::track(const Writer& writer) {
    if (!sessionId_ || sessionConnections_.contains(writer.get())) return;
    const HostAgentConnectionWriter* identity = writer.get();
    sessionConnections_.emplace(identity, writer);
    std::weak_ptr<HostAgentControlCoordinator> weak = weak_from_this();
    writer->onClose([weak, identity, id = *sessionId_] {
        const auto self = weak.lock();
        if (!self) return;
        self->spawnWeakly([identity, id](HostAgentControlCoordinator& c) -> asio::awaitable<void> {
            if (c.sessionId_ != id) co_return;
            if (c.sessionConnections_.erase(identity) == 0) co_return;
            if (c.sessionConnections_.empty() && c.session_) {
                (void)co_await c.finish(AgentControlReason::runtimeClosed, true);
            }
        });
    });
}

asio::awaitable<void> HostAgentControlCoordinator::endForHumanClaim() {
    return endAll(AgentControlReason::remoteAccessOff);
}

asio::awaitable<void> HostAgentControlCoordinator::endAll(AgentControlReason reason) {
    auto self = shared_from_this();
    return onStrand([self, reason]() -> asio::awaitable<void> {
        if (self->session_) (void)co_await self->finish(reason, true);
    });
}

}  // namespace lumorra::host
