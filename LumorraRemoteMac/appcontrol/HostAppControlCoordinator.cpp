#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"
#include "LumorraRemoteMac/control/HostControlRequestFields.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>

namespace lumorra::host {

namespace asio = core::asio;
using nlohmann::json;

namespace {

using Bytes = HostAppControlCoordinator::Bytes;

constexpr std::string_view encodingText = R"({"ok":false,"error":"encoding"})";

json failure(std::string_view code) { return json{{"ok", false}, {"error", code}}; }

[[noreturn]] void fail(std::string code) { throw HostAppControlError(std::move(code)); }

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Present text of 1 to `most` user-perceived characters.
bool textOfLength(const json* value, std::size_t most) { return value && isBoundedText(*value, most); }

}  // namespace

const char* HostAppControlCoordinator::text(Phase phase) {
    switch (phase) {
        case Phase::active:
            return "active";
        case Phase::pausedHuman:
            return "paused_human";
        case Phase::needsHuman:
            return "needs_human";
    }
    return "active";
}

double HostAppControlCoordinator::uptimeSeconds() {
    return std::chrono::duration<double>(core::defaultClock().uptime().time_since_epoch()).count();
}

asio::awaitable<void> HostAppControlCoordinator::continuousSleep(double seconds) {
    if (!(seconds > 0)) co_return;
    const auto wait = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds));
    co_await core::sleep(wait, core::TimeBase::continuous);
}

std::shared_ptr<HostAppControlCoordinator> HostAppControlCoordinator::create(
    asio::any_io_executor main, std::shared_ptr<HostAppControlBackend> backend, SecondsClock clock, bool multiSession,
    std::shared_ptr<HostAppHumanSignalSource> signals, Sleep sleep) {
    return std::make_shared<HostAppControlCoordinator>(Token{}, std::move(main), std::move(backend), std::move(clock),
                                                       multiSession, std::move(signals), std::move(sleep));
}

HostAppControlCoordinator::HostAppControlCoordinator(Token, asio::any_io_executor main,
                                                     std::shared_ptr<HostAppControlBackend> backend, SecondsClock clock,
                                                     bool multiSession,
                                                     std::shared_ptr<HostAppHumanSignalSource> signals, Sleep sleep)
    : multiSession(multiSession),
      main_(std::move(main)),
      backend_(std::move(backend)),
      clock_(clock ? std::move(clock) : SecondsClock(&HostAppControlCoordinator::uptimeSeconds)),
      sleep_(sleep ? std::move(sleep) : Sleep(&HostAppControlCoordinator::continuousSleep)),
      signals_(multiSession ? std::move(signals) : nullptr) {}

bool HostAppControlCoordinator::recognizes(std::span<const std::uint8_t> body) {
    json parsed;
    try {
        parsed = core::parseStrictJson(body);
    } catch (const std::exception&) {
        return false;
    }
    if (!parsed.is_object()) return false;
    const json* op = requestMember(parsed, "op");
    return op && op->is_string() && op->get_ref<const std::string&>().starts_with("app_");
}

Bytes HostAppControlCoordinator::reply(const json& id, json result) {
    result["v"] = 1;
    result["id"] = id;
    try {
        std::string text = core::writeCanonicalJson(result);
        if (text.size() <= maxReplyBytes) return toBytes(text);
        // The socket would drop it without a word; the agent gets a failure it can match instead.
        json refusal = failure("encoding");
        refusal["v"] = 1;
        refusal["id"] = id;
        text = core::writeCanonicalJson(refusal);
        if (text.size() <= maxReplyBytes) return toBytes(text);
    } catch (const std::exception&) {
    }
    return toBytes(encodingText);
}

asio::awaitable<Bytes> HostAppControlCoordinator::handle(Bytes body, Writer writer) {
    auto self = shared_from_this();
    auto op = [self, body = std::move(body), writer = std::move(writer)]() -> asio::awaitable<Bytes> {
        co_return co_await self->handleHere(body, writer);
    };
    auto called = core::call(main_, std::move(op));
    co_return co_await std::move(called);
}

asio::awaitable<Bytes> HostAppControlCoordinator::handleHere(Bytes body, Writer writer) {
    json request;
    try {
        request = core::parseStrictJson(std::span<const std::uint8_t>(body));
    } catch (const std::exception&) {
        request = json::object();
    }
    if (!request.is_object()) request = json::object();

    const json* idValue = requestMember(request, "id");
    const json id = idValue ? *idValue : json(nullptr);
    const std::optional<std::int64_t> version = requestInteger(requestMember(request, "v"));
    const json* opValue = requestMember(request, "op");
    if (version != 1 || !textOfLength(idValue, maxRequestIdCharacters) || !opValue || !opValue->is_string()) {
        co_return reply(id, failure("bad_request"));
    }
    if (!writer || !writer->isOpen()) co_return reply(id, failure("peer_required"));
    if (!connections_.contains(writer.get())) {
        if (connections_.size() >= maxConnections) co_return reply(id, failure("capacity"));
        track(writer);
    }

    std::string op = opValue->get<std::string>();
    json result;
    try {
        result = co_await execute(std::move(request), std::move(op), writer);
    } catch (const HostAppControlError& error) {
        result = failure(error.code());
    } catch (const std::exception&) {
        result = failure("app_control_unavailable");
    }
    co_return reply(id, std::move(result));
}

void HostAppControlCoordinator::track(const Writer& writer) {
    const HostAgentConnectionWriter* key = writer.get();
    Connection connection;
    connection.writer = writer;
    connections_.emplace(key, std::move(connection));
    // The record holds the writer, so its address names no other connection until the record is gone.
    std::weak_ptr<HostAppControlCoordinator> weak = weak_from_this();
    asio::any_io_executor main = main_;
    writer->onClose([weak, key, main] {
        asio::post(main, [weak, key] {
            const auto self = weak.lock();
            if (!self) return;
            self->connections_.erase(key);
            self->updateSignals();
        });
    });
}

asio::awaitable<json> HostAppControlCoordinator::execute(json request, std::string op, Writer writer) {
    const auto entry = connections_.find(writer.get());
    if (entry == connections_.end()) fail("peer_required");
    Connection& connection = entry->second;
    pruneExpired(connection);

    if (op == "app_hello") co_return hello(connection);
    if (op == "app_targets") co_return targets(connection, request);
    if (op == "app_capture_many") co_return captureMany(connection, request);
    if (op == "app_act_many") co_return co_await actMany(std::move(request), std::move(writer));
    if (op == "app_receipts") co_return receipts(connection, request);

    const json* sessionValue = requestMember(request, "sessionId");
    if (!textOfLength(sessionValue, maxSessionIdCharacters)) fail("session_id_required");
    const std::string sessionId = sessionValue->get<std::string>();
    if (op == "app_begin") co_return begin(connection, sessionId, request);

    const auto found = connection.sessions.find(sessionId);
    if (found == connection.sessions.end()) fail("owner_mismatch");
    Session& session = found->second;
    if (op == "app_end") {
        connection.sessions.erase(found);
        updateSignals();
        co_return json{{"ok", true}, {"state", {{"phase", "ended"}}}};
    }
    if (!backend_->validate(*session.target)) {
        session.frame.reset();
        fail("target_changed");
    }
    if (op == "app_capture") co_return capture(connection, session, request);
    if (session.phase == Phase::needsHuman) fail("application_changed_focus");
    if (op == "app_act") co_return act(session, request);
    fail("bad_request");
}

void HostAppControlCoordinator::pruneExpired(Connection& connection) {
    const double now = clock_();
    std::erase_if(connection.sessions, [now](const auto& item) { return !(item.second.expires > now); });
    updateSignals();
}

HostAppControlCoordinator::Session* HostAppControlCoordinator::findSession(const HostAgentConnectionWriter* writer,
                                                                         const std::string& id) {
    const auto connection = connections_.find(writer);
    if (connection == connections_.end()) return nullptr;
    const auto session = connection->second.sessions.find(id);
    return session == connection->second.sessions.end() ? nullptr : &session->second;
}

json HostAppControlCoordinator::receiptAnswer(const Receipt& receipt, const std::string& itemKey,
                                              const std::string& sessionId) {
    if (receipt.answer && receipt.answer->is_object()) return *receipt.answer;
    return json{{"itemKey", itemKey}, {"sessionId", sessionId}, {"result", "pending"}};
}

std::string HostAppControlCoordinator::humanSignalText() const {
    return signals_ ? signals_->humanSignal() : std::string("none");
}

std::size_t HostAppControlCoordinator::sessionCount() const {
    std::size_t count = 0;
    for (const auto& [key, connection] : connections_) count += connection.sessions.size();
    return count;
}

json HostAppControlCoordinator::state(const Session& session) const {
    json object{{"phase", text(session.phase)}, {"epoch", session.epoch}};
    if (multiSession) object["humanSignal"] = humanSignalText();
    return object;
}

json HostAppControlCoordinator::hello(const Connection& connection) const {
    std::vector<const Session*> ordered;
    for (const auto& [id, session] : connection.sessions) ordered.push_back(&session);
    std::sort(ordered.begin(), ordered.end(), [](const Session* a, const Session* b) { return a->order < b->order; });

    json result{{"ok", true}, {"starting", false}};
    result["activeSessionId"] = ordered.empty() ? json(nullptr) : json(ordered.back()->id);
    if (!multiSession) return result;
    result["multi"] = 1;
    result["humanSignal"] = humanSignalText();
    json sessions = json::array();
    for (const Session* session : ordered) {
        json item = state(*session);
        item["sessionId"] = session->id;
        item["pid"] = session->pid ? json(*session->pid) : json(nullptr);
        sessions.push_back(std::move(item));
    }
    result["sessions"] = std::move(sessions);
    result["limits"] = {{"sessionsPerConnection", maxSessionsPerConnection},
                        {"sessionsPerHost", maxSessionsPerHost},
                        {"batchItems", maxBatchItems}};
    return result;
}

json HostAppControlCoordinator::targets(Connection& connection, const json& request) {
    const std::optional<std::string> app = requestText(requestMember(request, "app"));
    std::vector<std::shared_ptr<HostAppControlTarget>> listed = backend_->targets(app);
    if (listed.size() > maxTargets) listed.resize(maxTargets);

    std::map<std::string, std::shared_ptr<HostAppControlTarget>> table;
    json metadata = json::array();
    for (auto& target : listed) {
        if (!target) continue;
        metadata.push_back(target->metadata);
        // Ids are unique within a listing; should one repeat, the first keeps it.
        table.emplace(target->id, std::move(target));
    }
    connection.targets = std::move(table);
    connection.listedAt = clock_();
    return json{{"ok", true},
                {"targets", std::move(metadata)},
                {"backgroundInput", "accessibility_only"},
                {"limitation",
                 "Only running applications and browser tabs exposed by accessibility are listed. No foreground or "
                 "desktop fallback."}};
}

json HostAppControlCoordinator::begin(Connection& connection, const std::string& sessionId, const json& request) {
    if (!multiSession) {
        if (!connection.sessions.empty()) fail("session_busy");
    } else {
        if (connection.sessions.contains(sessionId)) fail("session_busy");
        if (connection.sessions.size() >= maxSessionsPerConnection || sessionCount() >= maxSessionsPerHost) {
            fail("surface_capacity");
        }
    }
    const std::optional<std::string> targetId = requestText(requestMember(request, "targetId"));
    if (!targetId) fail("target_not_listed");
    const auto listed = connection.targets.find(*targetId);
    if (listed == connection.targets.end() || !(clock_() - connection.listedAt <= listingSeconds)) {
        fail("target_not_listed");
    }
    const std::shared_ptr<HostAppControlTarget> target = listed->second;
    if (!backend_->validate(*target)) fail("target_changed");

    std::int64_t seconds = defaultSeconds;
    if (const auto given = requestInteger(requestMember(request, "maxSeconds"))) {
        if (*given < minSeconds || *given > maxSeconds) fail("invalid_duration");
        seconds = *given;
    }

    ++nextOrder_;
    Session session;
    session.id = sessionId;
    session.target = target;
    session.pid = multiSession ? target->processIdentifier() : std::nullopt;
    session.expires = clock_() + static_cast<double>(seconds);
    session.order = nextOrder_;
    Session& stored = connection.sessions.insert_or_assign(sessionId, std::move(session)).first->second;
    updateSignals();

    if (stored.pid && signals_ && signals_->frontmostProcess() == stored.pid) {
        lastHuman_[*stored.pid] = clock_();
        stored.phase = Phase::pausedHuman;
    }
    return json{{"ok", true}, {"target", target->metadata}, {"state", state(stored)}};
}

json HostAppControlCoordinator::capture(Connection& connection, Session& session, const json& request) {
    session.frame.reset();
    std::int64_t edge = defaultEdge;
    if (const auto given = requestInteger(requestMember(request, "maxEdge"))) {
        if (*given < minEdge || *given > maxEdge) fail("invalid_capture");
        edge = *given;
    }
    const std::optional<std::string> query = requestText(requestMember(request, "query"));
    if (query && core::graphemeCount(*query) > maxQueryCharacters) fail("invalid_query");
    const json* screenshotValue = requestMember(request, "screenshot");
    const bool screenshot = screenshotValue && screenshotValue->is_boolean() && screenshotValue->get<bool>();

    resumeIfQuiet(connection, session.id);
    json frame = observe(connection, session.id, "full", screenshot, edge, query);
    return json{{"ok", true}, {"target", session.target->metadata}, {"frame", std::move(frame)},
                {"state", state(session)}};
}

json HostAppControlCoordinator::observe(Connection& connection, const std::string& sessionId,
                                        const std::string& detail, bool screenshot, std::int64_t maxEdge,
                                        const std::optional<std::string>& query) {
    const auto found = connection.sessions.find(sessionId);
    if (found == connection.sessions.end()) fail("owner_mismatch");
    const HostAgentConnectionWriter* key = connection.writer.get();
    // The target is held here: the backend's wait may let the session go.
    const std::shared_ptr<HostAppControlTarget> target = found->second.target;
    std::shared_ptr<HostAppControlObservation> observation = backend_->observe(*target, screenshot, maxEdge, query);
    if (!observation) fail("app_control_unavailable");

    const auto again = connections_.find(key);
    if (again == connections_.end()) fail("session_not_active");
    const auto still = again->second.sessions.find(sessionId);
    if (still == again->second.sessions.end()) fail("session_not_active");
    Session& session = still->second;

    Frame frame{.id = core::Uuid::random().upperText(),
                .epoch = session.epoch,
                .expires = clock_() + frameSeconds,
                .observation = observation};
    json object;
    if (detail == "compact") {
        Compacted compacted = compact(observation->fields, session.lastCompact);
        session.lastCompact = std::move(compacted.table);
        object = std::move(compacted.object);
    } else {
        object = observation->fields.is_object() ? observation->fields : json::object();
    }
    object["frameId"] = frame.id;
    object["epoch"] = frame.epoch;
    if (multiSession) object["detail"] = detail;
    session.frame = std::move(frame);
    return object;
}

bool HostAppControlCoordinator::isBackgroundAction(const json& action) {
    if (!action.is_object()) return false;
    const json* kind = requestMember(action, "kind");
    const json* element = requestMember(action, "elementId");
    return kind && kind->is_string() && (*kind == "press" || *kind == "set_value") && element && element->is_string();
}

bool HostAppControlCoordinator::frameFits(const Session& session, const std::optional<std::string>& frameId,
                                          std::optional<std::int64_t> epoch) const {
    return session.frame && frameId == session.frame->id && epoch == session.epoch &&
           epoch == session.frame->epoch && !(clock_() > session.frame->expires);
}

json HostAppControlCoordinator::act(Session& session, const json& request) {
    const json* actions = requestMember(request, "actions");
    if (!actions || !actions->is_array() || actions->size() != 1 || !isBackgroundAction(actions->front())) {
        fail("background_action_required");
    }
    if (session.phase == Phase::pausedHuman) fail("human_active");
    if (!frameFits(session, requestText(requestMember(request, "frameId")),
                   requestInteger(requestMember(request, "epoch")))) {
        fail("frame_stale");
    }
    // Consumed even when the action then fails.
    const Frame frame = std::move(*session.frame);
    session.frame.reset();

    json result = backend_->apply(actions->front(), *session.target, *frame.observation);
    if (!result.is_object()) result = json::object();
    const json* focusChanged = requestMember(result, "focusChanged");
    if (focusChanged && focusChanged->is_boolean() && focusChanged->get<bool>()) session.phase = Phase::needsHuman;
    result["ok"] = true;
    result["state"] = state(session);
    return result;
}

json HostAppControlCoordinator::receipts(Connection& connection, const json& request) {
    if (!multiSession) fail("bad_request");
    const json& items = batchItems(request);
    for (const json& item : items) {
        if (!requestText(requestMember(item, "sessionId")) || !requestText(requestMember(item, "itemKey"))) {
            fail("invalid_batch");
        }
    }
    json results = json::array();
    for (const json& item : items) {
        const std::string sessionId = item["sessionId"].get<std::string>();
        const std::string itemKey = item["itemKey"].get<std::string>();
        const auto found = connection.sessions.find(sessionId);
        if (found == connection.sessions.end()) {
            results.push_back(
                {{"itemKey", itemKey}, {"sessionId", sessionId}, {"result", "rejected"}, {"code", "owner_mismatch"}});
            continue;
        }
        const Session& session = found->second;
        const auto receipt = session.receipts.find(itemKey);
        json result;
        if (receipt == session.receipts.end()) {
            result = {{"itemKey", itemKey}, {"sessionId", sessionId}, {"found", false}};
        } else {
            result = receiptAnswer(receipt->second, itemKey, sessionId);
            result["found"] = true;
        }
        result["state"] = state(session);
        results.push_back(std::move(result));
    }
    return json{{"ok", true}, {"results", std::move(results)}};
}

void HostAppControlCoordinator::updateSignals() {
    if (!signals_) return;
    const std::size_t count = sessionCount();
    if (count == 0 && signalsRunning_) {
        signalsRunning_ = false;
        signals_->stop();
    } else if (count >= 1 && !signalsRunning_) {
        signalsRunning_ = true;
        std::weak_ptr<HostAppControlCoordinator> weak = weak_from_this();
        signals_->start([weak](std::int32_t pid) {
            if (const auto self = weak.lock()) self->humanTouched(pid);
        });
    }
}

void HostAppControlCoordinator::humanTouched(std::int32_t pid) {
    lastHuman_[pid] = clock_();
    for (auto& [key, connection] : connections_) {
        for (auto& [id, session] : connection.sessions) {
            if (session.pid != pid || session.phase != Phase::active) continue;
            session.phase = Phase::pausedHuman;
            ++session.epoch;
            session.frame.reset();
        }
    }
}

void HostAppControlCoordinator::resumeIfQuiet(Connection& connection, const std::string& sessionId) {
    const auto found = connection.sessions.find(sessionId);
    if (found == connection.sessions.end()) return;
    Session& session = found->second;
    if (session.phase != Phase::pausedHuman || !session.pid) return;
    if (signals_) {
        const std::optional<std::int32_t> front = signals_->frontmostProcess();
        if (front && *front == *session.pid) return;
    }
    const auto last = lastHuman_.find(*session.pid);
    const double touched = last == lastHuman_.end() ? -std::numeric_limits<double>::infinity() : last->second;
    if (!(clock_() - touched >= quietSeconds)) return;
    session.phase = Phase::active;
    ++session.epoch;
    session.frame.reset();
}

void HostAppControlCoordinator::endAll() {
    for (auto& [key, connection] : connections_) connection.sessions.clear();
    lastHuman_.clear();
    updateSignals();
}

}  // namespace lumorra::host
