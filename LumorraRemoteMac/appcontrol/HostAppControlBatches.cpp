// The batch operations: observations of several sessions in one request, and background actions on several
// sessions with receipts for retries, one shared settle wait and postconditions read until they hold or the
// batch runs out of time.
#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/control/HostControlRequestFields.h"

#include <algorithm>
#include <exception>
#include <set>
#include <span>

namespace lumorra::host {

namespace asio = core::asio;
using nlohmann::json;

namespace {

using C = HostAppControlCoordinator;

[[noreturn]] void fail(std::string code) { throw HostAppControlError(std::move(code)); }

// Only a literal true counts: a missing member, the number 1 and the text "true" all give false.
bool isTrue(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

// Text of 1 to `most` characters under `key`; "invalid_batch" otherwise.
std::string batchText(const json& item, const char* key, std::size_t most) {
    const json* value = requestMember(item, key);
    if (!value || !isBoundedText(*value, most)) fail("invalid_batch");
    return value->get<std::string>();
}

}  // namespace

// The result refers into the request, which must therefore outlive it. An error here refuses the
// whole batch, unlike the later ones that are reported for single items.
const json& C::batchItems(const json& request) {
    const json* items = requestMember(request, "items");
    if (!items || !items->is_array() || items->empty() || items->size() > maxBatchItems) fail("invalid_batch");
    for (const json& item : *items) {
        if (!item.is_object()) fail("invalid_batch");
    }
    return *items;
}

// Canonical JSON does not depend on the order of an object's members, so a retry is recognised
// even if its sender wrote them in another order. An item that cannot be written this way is
// hashed as empty text instead of throwing.
std::string C::digest(const json& item) {
    std::string text;
    try {
        text = core::writeCanonicalJson(item);
    } catch (const std::exception&) {
        text.clear();
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return core::hexEncode(core::Sha256::hash(std::span<const std::uint8_t>(bytes, text.size())));
}

// Only a malformed itemKey or sessionId throws here and refuses the batch. Other bad fields are
// left unset or, for expect, kept as the error itself, so that actRefusal() can reject this one
// item while the rest go on.
C::ActItem C::parseActItem(const json& item) {
    ActItem parsed;
    parsed.itemKey = batchText(item, "itemKey", maxItemKeyCharacters);
    parsed.sessionId = batchText(item, "sessionId", maxSessionIdCharacters);

    const json* settle = requestMember(item, "settleMs");
    // A missing settleMs gives the default. One that is present but unusable or out of range
    // leaves settle unset, which later ends in invalid_item. A value of 250 becomes 0.25 seconds.
    const std::optional<std::int64_t> settleMs = settle ? requestInteger(settle) : defaultSettleMs;
    if (settleMs && *settleMs >= 0 && *settleMs <= maxSettleMs) parsed.settle = static_cast<double>(*settleMs) / 1000;

    // Without a text here the item is observed; a word other than the two below leaves the choice
    // unset and the item is refused.
    const std::optional<std::string> observe = requestText(requestMember(item, "observe"));
    if (!observe || *observe == "compact") {
        parsed.observe = true;
    } else if (*observe == "none") {
        parsed.observe = false;
    }

    parsed.epoch = requestInteger(requestMember(item, "epoch"));
    parsed.frameId = requestText(requestMember(item, "frameId"));
    if (const json* action = requestMember(item, "action"); action && action->is_object()) parsed.action = *action;
    try {
        if (std::optional<HostAppExpect> expect = HostAppExpect::parse(requestMember(item, "expect"))) {
            parsed.expect = std::move(*expect);
        }
    } catch (const HostAppControlError& error) {
        parsed.expect = error;
    }
    // Taken over the whole item as received, so a retry that changes just the settle time or the
    // expectation under the same key is a conflict, not a duplicate.
    parsed.digest = digest(item);
    return parsed;
}

// Checks the entire batch before it touches a session: ids must differ, and the full and
// screenshot items must stay within their limits. After that, a failure belongs to one item and is
// written into its result, in request order.
json C::captureMany(Connection& connection, const json& request) {
    if (!multiSession) fail("bad_request");
    const json& items = batchItems(request);
    std::set<std::string> ids;
    std::size_t full = 0;
    std::size_t screenshots = 0;
    for (const json& item : items) {
        if (!ids.insert(batchText(item, "sessionId", maxSessionIdCharacters)).second) fail("invalid_batch");
        if (requestText(requestMember(item, "detail")) == "full") ++full;
        if (isTrue(requestMember(item, "screenshot"))) ++screenshots;
    }
    if (full > maxBatchFull || screenshots > maxBatchScreenshots) fail("invalid_batch");

    const double deadline = clock_() + batchSeconds;
    json results = json::array();
    for (std::size_t index = 0; index < items.size(); ++index) {
        const json& item = items[index];
        // Present and known to be text, because batchText() accepted it in the loop above.
        const std::string id = item.at("sessionId").get<std::string>();
        json result{{"sessionId", id}};
        try {
            const auto found = connection.sessions.find(id);
            if (found == connection.sessions.end()) fail("owner_mismatch");
            // The first item is exempt from the deadline. An observation already running is not
            // interrupted, so a batch may end somewhat later than its deadline.
            if (index > 0 && !(clock_() < deadline)) fail("batch_deadline");
            const std::string detail = requestText(requestMember(item, "detail")).value_or("compact");
            const std::int64_t edge = requestInteger(requestMember(item, "maxEdge")).value_or(defaultEdge);
            const std::optional<std::string> query = requestText(requestMember(item, "query"));
            // Tested before the frame is dropped, so an item with bad settings leaves the
            // session's earlier frame in use.
            if ((detail != "compact" && detail != "full") || edge < minEdge || edge > maxEdge ||
                (query && core::graphemeCount(*query) > maxQueryCharacters)) {
                fail("invalid_capture");
            }
            // From here an earlier frame id of this session is stale, whatever follows.
            found->second.frame.reset();
            // An own reference keeps the target alive if the session goes away during the backend
            // calls. The session is looked up again after them for the same reason.
            const std::shared_ptr<HostAppControlTarget> target = found->second.target;
            if (!backend_->validate(*target)) fail("target_changed");
            resumeIfQuiet(connection, id);
            json frame = observe(connection, id, detail, isTrue(requestMember(item, "screenshot")), edge, query);
            result["ok"] = true;
            result["frame"] = std::move(frame);
            if (detail == "full") result["target"] = target->metadata;
        } catch (const HostAppControlError& error) {
            result["ok"] = false;
            result["error"] = error.code();
        } catch (const std::exception&) {
            result["ok"] = false;
            result["error"] = "capture_failed";
        }
        if (const auto still = connection.sessions.find(id); still != connection.sessions.end()) {
            result["state"] = state(still->second);
        }
        results.push_back(std::move(result));
    }
    return json{{"ok", true}, {"results", std::move(results)}, {"humanSignal", humanSignalText()}};
}

// Returns the code of the first reason not to act, or nothing if the action may go ahead. The
// order decides which code is reported and puts the tests on the item and session before those
// that ask the application. It is not a pure test: a failed validation drops the session's frame.
std::optional<std::string> C::actRefusal(const ActItem& item, Session& session, double deadline, bool first) {
    if (!item.action || !isBackgroundAction(*item.action)) return "background_action_required";
    if (const auto* error = std::get_if<HostAppControlError>(&item.expect)) return error->code();
    if (!item.settle || !item.observe) return "invalid_item";
    if (session.phase == Phase::needsHuman) return "application_changed_focus";
    if (session.phase == Phase::pausedHuman) return "human_active";
    if (!first && !(clock_() < deadline)) return "batch_deadline";
    if (!backend_->validate(*session.target)) {
        session.frame.reset();
        return "target_changed";
    }
    // The postcondition test below dereferences the frame and relies on this one having passed.
    if (!frameFits(session, item.frameId, item.epoch)) return "frame_stale";
    // A postcondition that already holds proves nothing about the action.
    if (const auto* expect = std::get_if<HostAppExpect>(&item.expect);
        expect && backend_->evaluate(*expect, *session.target, session.frame->observation.get()) ==
                      HostAppExpectReading::met) {
        // If a value is expected to be "on" and already reads "on", the check would succeed even
        // after a press that did nothing.
        return "verify_not_discriminative";
    }
    if (session.receipts.size() >= maxReceiptsPerSession) return "receipt_capacity";
    return std::nullopt;
}

// Works in passes: act on each item in order, wait once and poll the expectations, then observe
// and complete the receipts. A session can end or be begun again during a wait, so no pointer to
// one may be kept across a co_await; same() looks it up anew. The parameters are taken by value
// because the coroutine still needs them after it has been suspended.
asio::awaitable<json> C::actMany(json request, Writer writer) {
    if (!multiSession) fail("bad_request");
    std::vector<ActItem> items;
    for (const json& value : batchItems(request)) items.push_back(parseActItem(value));
    std::set<std::string> keys;
    std::set<std::string> ids;
    for (const ActItem& item : items) {
        // Parsing and this test are over before the first action, so a malformed batch changes
        // nothing. With one item for each session, no item can use up the frame of another.
        if (!keys.insert(item.itemKey).second || !ids.insert(item.sessionId).second) fail("invalid_batch");
    }

    const double deadline = clock_() + batchSeconds;
    // `writer` is held until the reply, so its address names this connection throughout.
    const HostAgentConnectionWriter* key = writer.get();
    const std::size_t count = items.size();
    // Written by item index in every pass.
    std::vector<json> results;
    for (const ActItem& item : items) results.push_back({{"itemKey", item.itemKey}, {"sessionId", item.sessionId}});
    // Set for items that are settled in the first pass without a new attempt: no session, a
    // duplicate or a conflict. Items refused by actRefusal() are not marked and can still be given
    // a state and a frame.
    std::vector<bool> finished(count, false);
    // The begin order of each item's session: one ended and begun again under its id during a wait is
    // another session, and gets nothing of this batch.
    std::vector<std::int64_t> orders(count, 0);
    // Set only where this batch wrote the receipt. An item refused earlier has none, so its key
    // can be used again.
    std::vector<bool> receipted(count, false);
    const auto same = [this, key, &items, &orders](std::size_t index) -> Session* {
        Session* session = findSession(key, items[index].sessionId);
        return session && session->order == orders[index] ? session : nullptr;
    };
    const auto reject = [&results](std::size_t index, const std::string& code) {
        results[index]["result"] = "rejected";
        results[index]["code"] = code;
    };
    struct Applied {
        std::size_t index;
        std::shared_ptr<HostAppControlObservation> observation;  // of the frame the action consumed
        // Points into items, which does not change after parsing, so it stays valid across the
        // waits.
        const HostAppExpect* expect;
    };
    std::vector<Applied> applied;

    for (std::size_t index = 0; index < count; ++index) {
        const ActItem& item = items[index];
        Session* session = findSession(key, item.sessionId);
        if (!session) {
            reject(index, "owner_mismatch");
            finished[index] = true;
            continue;
        }
        orders[index] = session->order;
        // Looked up before actRefusal(), so a retry gets its earlier answer even though the frame
        // is used up or the session has been paused since.
        if (const auto receipt = session->receipts.find(item.itemKey); receipt != session->receipts.end()) {
            if (receipt->second.digest == item.digest) {
                results[index] = receiptAnswer(receipt->second, item.itemKey, item.sessionId);
                results[index]["duplicate"] = true;
            } else {
                reject(index, "operation_conflict");
            }
            finished[index] = true;
            continue;
        }
        if (const std::optional<std::string> refusal = actRefusal(item, *session, deadline, index == 0)) {
            reject(index, *refusal);
            continue;
        }
        // Written before the action and before each wait, so that a retry arriving meanwhile finds
        // it and does not act a second time. The empty answer marks the item as still in progress.
        session->receipts[item.itemKey] = Receipt{.digest = item.digest, .answer = std::nullopt};
        receipted[index] = true;
        // Each frame serves one action, whatever the action's outcome.
        const Frame frame = std::move(*session->frame);
        // Moving the frame out leaves the optional engaged, so it takes this reset to make the
        // frame count as gone.
        session->frame.reset();
        const std::shared_ptr<HostAppControlTarget> target = session->target;
        const HostAppExpect* expect = std::get_if<HostAppExpect>(&item.expect);

        json outcome;
        std::optional<std::string> failure;
        try {
            outcome = backend_->apply(*item.action, *target, *frame.observation);
        } catch (const HostAppControlError& error) {
            failure = error.code();
        } catch (...) {
            // An unexpected exception does not tell whether the action took place, so the outcome
            // is unknown rather than rejected.
            failure = "result_unknown";
        }
        if (failure) {
            const bool unknown = *failure == "result_unknown";
            results[index]["result"] = unknown ? "unknown" : "rejected";
            results[index]["code"] = *failure;
            if (unknown && expect) results[index]["postcondition"] = "unknown";
            continue;
        }
        if (!outcome.is_object()) outcome = json::object();
        const json* delivery = requestMember(outcome, "delivery");
        const bool focusChanged = isTrue(requestMember(outcome, "focusChanged"));
        results[index]["result"] = "applied";
        results[index]["delivery"] = delivery ? *delivery : json("accessibility");
        results[index]["focusChanged"] = focusChanged;
        // The session is looked up again because it may have gone during apply(). In this phase
        // actRefusal() turns down further actions with application_changed_focus.
        if (Session* again = same(index); again && focusChanged) again->phase = Phase::needsHuman;
        applied.push_back(Applied{.index = index, .observation = frame.observation, .expect = expect});
    }

    double settle = 0;
    // Items share one wait as long as the longest: 200 ms and 500 ms take 500 ms together, not
    // 700. The settle time can be dereferenced because actRefusal() lets no item through without
    // it.
    for (const Applied& entry : applied) settle = std::max(settle, *items[entry.index].settle);
    if (settle > 0) {
        // Cut to what is left of the batch: with 0.3 s remaining, a settle time of 0.5 s waits 0.3
        // s. The lower bound covers a deadline already passed.
        auto waited = sleep_(std::max(0.0, std::min(settle, deadline - clock_())));
        co_await std::move(waited);
    }

    // The waitMs of each expectation runs from here, after the settle wait.
    const double checkStart = clock_();
    std::vector<const Applied*> pending;
    for (const Applied& entry : applied) {
        // These pointers lead into applied, which must not grow from here on.
        if (entry.expect) pending.push_back(&entry);
    }
    // Each expectation is read at least once, even past the deadline. With a waitMs of 0 that
    // first reading is also the last.
    while (!pending.empty()) {
        std::vector<const Applied*> still;
        for (const Applied* entry : pending) {
            json& result = results[entry->index];
            Session* session = same(entry->index);
            if (!session) {
                result["postcondition"] = "unknown";
                continue;
            }
            const std::shared_ptr<HostAppControlTarget> target = session->target;
            const HostAppExpectReading reading = backend_->evaluate(*entry->expect, *target, entry->observation.get());
            if (reading == HostAppExpectReading::met) {
                result["postcondition"] = wireText(reading);
            } else if (clock_() - checkStart >= static_cast<double>(entry->expect->waitMs) / 1000) {
                // The item has had its full wait, so its last reading stands, be it notMet or
                // unknown.
                result["postcondition"] = wireText(reading);
            } else if (!(clock_() < deadline)) {
                // The batch ran out before the item's own wait did. The condition might still have
                // come true, so the answer is unknown instead of the last reading.
                result["postcondition"] = wireText(HostAppExpectReading::unknown);
            } else {
                still.push_back(entry);
            }
        }
        pending = std::move(still);
        if (pending.empty()) break;
        auto waited = sleep_(pollSeconds);
        co_await std::move(waited);
    }

    for (std::size_t index = 0; index < count; ++index) {
        if (finished[index]) continue;
        const ActItem& item = items[index];
        json& result = results[index];
        Session* session = same(index);
        // Items refused by actRefusal() are observed too while their session is active, which
        // gives the caller a fresh frame for another try.
        if (session && item.observe == true && session->phase == Phase::active) {
            const std::shared_ptr<HostAppControlTarget> target = session->target;
            if (!(clock_() < deadline)) {
                result["observeSkipped"] = "batch_deadline";
            } else if (!backend_->validate(*target)) {
                session->frame.reset();
                result["observeSkipped"] = "target_changed";
            } else {
                try {
                    // at() throws if the connection is gone, which ends below as capture_failed. A
                    // failed observation leaves the result of the action as it was.
                    result["frame"] = observe(connections_.at(key), item.sessionId, "compact", false, defaultEdge,
                                              std::nullopt);
                } catch (const HostAppControlError& error) {
                    result["observeSkipped"] = error.code();
                } catch (const std::exception&) {
                    result["observeSkipped"] = "capture_failed";
                }
            }
            session = same(index);  // the backend's wait may have let it go
        }
        if (!session) continue;
        result["state"] = state(*session);
        // Only the receipt this batch wrote: one of the same key without an answer may belong to another
        // batch that is still waiting.
        const auto receipt = session->receipts.find(item.itemKey);
        if (receipted[index] && receipt != session->receipts.end() && !receipt->second.answer) {
            json answer = result;
            // A receipt can be answered much later, when this frame would be stale, so the stored
            // answer leaves it out.
            answer.erase("frame");
            answer.erase("observeSkipped");
            receipt->second.answer = std::move(answer);
        }
    }
    co_return json{{"ok", true}, {"results", json(std::move(results))}, {"humanSignal", humanSignalText()}};
}

}  // namespace lumorra::host
