/*
 * Reads session records from a JSON list and finds the one session running on the focused
 * terminal. records filters the entries and keeps one per pid; sessionId then matches those pids
 * against the ones on the terminal. Input that is not a strict JSON list of objects gives no
 * records, and more than one distinct session gives no answer.
 */
#include "LumorraRemoteProtocol/agent/RemoteGrokSessionIdentity.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace lumorra::protocol {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kNewSession = "new";

std::optional<std::string> sessionIdOf(const Json& entry) {
    const Json* id = nullptr;
    // "session_id" wins if it is a string, and "sessionId" is tried only otherwise. A blank
    // "session_id" therefore ends in no id, with no second attempt.
    for (const char* key : {"session_id", "sessionId"}) {
        const auto member = entry.find(key);
        if (member != entry.end() && member->is_string()) {
            id = &*member;
            break;
        }
    }
    if (!id) return std::nullopt;
    const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(id->get_ref<const std::string&>());
    if (trimmed.empty() || trimmed == kNewSession) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::int32_t> pidFromText(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars takes a "-" but no "+": a second sign after "+" must not slip through.
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number in range: "+12" gives 12, while "12a", " 12" and an empty
    // text give nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int32_t> pidOf(const Json& entry) {
    const auto member = entry.find("pid");
    if (member == entry.end()) return std::nullopt;
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    switch (member->type()) {
    // The JSON library stores parsed negative integers as signed and the others as unsigned, so
    // both cases are needed.
    case Json::value_t::number_integer: {
        const auto value = member->get<std::int64_t>();
        if (value < kMin || value > kMax) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    case Json::value_t::number_unsigned: {
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(kMax)) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    case Json::value_t::number_float: {
        // Fractions are cut toward zero, so 12.9 becomes 12. The finite and range tests must
        // precede the cast, which is undefined for values that do not fit.
        const double value = std::trunc(member->get<double>());
        if (!std::isfinite(value) || value < kMin || value > kMax) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    case Json::value_t::string:
        return pidFromText(member->get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

}  // namespace

std::vector<RemoteGrokSessionIdentity::Record> RemoteGrokSessionIdentity::records(std::span<const std::uint8_t> json) {
    Json list;
    try {
        list = core::parseStrictJson(json);
    } catch (const core::StrictJsonError&) {
        return {};
    }
    // One entry that is no object voids the whole list, even beyond maximumEntries. The helpers
    // rely on this when they look up members.
    if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const Json& e) { return e.is_object(); }))
        return {};

    std::vector<Record> result;
    std::set<std::int32_t> takenPids;
    // The limit counts entries examined, so skipped ones use it up too.
    const std::size_t count = std::min(list.size(), maximumEntries);
    for (std::size_t i = 0; i < count; ++i) {
        auto id = sessionIdOf(list[i]);
        if (!id) continue;
        const auto pid = pidOf(list[i]);
        if (!pid || *pid < 1) continue;
        // The first usable entry for a pid wins. An entry without a valid id was skipped earlier
        // and does not claim its pid.
        if (!takenPids.insert(*pid).second) continue;
        result.push_back({std::move(*id), *pid});
    }
    return result;
}

std::optional<std::string> RemoteGrokSessionIdentity::sessionId(const std::optional<std::string>& focusedTTY,
                                                                const std::vector<Record>& records,
                                                                const std::vector<std::int32_t>& pidsOnTTY) {
    // Only the form of the terminal name is checked; the caller must pass the pids that belong to
    // that terminal.
    if (!focusedTTY || !core::trimmedWhiteSpaceByCodePoint(*focusedTTY).starts_with("/dev/")) return std::nullopt;
    std::set<std::int32_t> pids;
    for (std::int32_t pid : pidsOnTTY)
        if (pid > 0) pids.insert(pid);
    if (pids.empty()) return std::nullopt;

    // The views point into records, which outlives this set; the result is copied out on return.
    std::set<std::string_view> ids;
    for (const Record& record : records) {
        if (pids.contains(record.pid) && !record.sessionId.empty() && record.sessionId != kNewSession)
            ids.insert(record.sessionId);
    }
    // Two processes sharing a session still count as one, whereas two different sessions are
    // ambiguous.
    if (ids.size() != 1) return std::nullopt;
    return std::string(*ids.begin());
}

}  // namespace lumorra::protocol
