/*
 * Filters diagnostic fields down to known keys with known kinds of value, so that free text does
 * not pass. sanitized() tests each pair through allowed(), which hands engine, reason and input
 * labels to their own types and checks the rest against fixed lists or as numbers. step() instead
 * replaces an unlisted name.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionDiagnostics.h"

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionAbandonReason.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionInputPolicy.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

namespace lumorra::protocol {

namespace {

constexpr std::array<std::string_view, 3> kNumericKeys{"elapsedMs", "resolutionAttempt", "replyMs"};

bool isOneOf(std::span<const std::string_view> set, std::string_view text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// A base-10 signed 64-bit integer (optional "+" or "-", then digits only) that is not negative.
bool isNonNegativeInteger(std::string_view text) {
    std::string_view digits = text;
    // One sign is removed for the digit test alone; "+-5" leaves "-5" and fails.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // from_chars takes a minus but no plus; the range check is the signed 64-bit one either way.
    const std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // Minus is parsed with the number, so "-0" passes as 0 and "-5" fails; a value above the
    // 64-bit range gives an error and fails too.
    return error == std::errc{} && end == parsed.data() + parsed.size() && value >= 0;
}

bool allowed(const std::string& key, const std::string& value) {
    if (key == "engine") return remoteAgentEngineFromWireText(value).has_value();
    if (key == "resolutionOutcome") return isOneOf(RemoteAgentResolutionDiagnostics::outcomes, value);
    if (key == "resolutionStep") return isOneOf(RemoteAgentResolutionDiagnostics::steps, value);
    if (key == "abandonReason") return remoteAgentResolutionAbandonReasonFromWireText(value).has_value();
    // Kinds that can cancel but have no label, such as the released state, are dropped here.
    if (key == "cancelInput") return RemoteAgentResolutionInputPolicy::cancelInputLabel(RemoteInputKind(value)).has_value();
    if (isOneOf(kNumericKeys, key)) return isNonNegativeInteger(value);
    return false;
}

}  // namespace

std::string RemoteAgentResolutionDiagnostics::step(std::string_view name) {
    return std::string(isOneOf(steps, name) ? name : std::string_view("other"));
}

std::map<std::string, std::string> RemoteAgentResolutionDiagnostics::sanitized(
    const std::map<std::string, std::string>& fields) {
    std::map<std::string, std::string> kept;
    // A field that fails is left out without notice, and the others stay.
    for (const auto& [key, value] : fields)
        if (allowed(key, value)) kept.emplace(key, value);
    return kept;
}

}  // namespace lumorra::protocol
