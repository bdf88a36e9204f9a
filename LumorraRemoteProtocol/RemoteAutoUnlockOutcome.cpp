/*
 * Maps auto-unlock outcomes to their wire text and back through one shared table, so the two
 * directions cannot drift apart.
 */
#include "LumorraRemoteProtocol/RemoteAutoUnlockOutcome.h"

#include <array>
#include <utility>

namespace lumorra::protocol {

namespace {
using Outcome = RemoteAutoUnlockOutcome;
constexpr std::array<std::pair<Outcome, std::string_view>, 5> kTexts{{
    {Outcome::started, "started"},
    {Outcome::unlocked, "unlocked"},
    {Outcome::credentialRejected, "credentialRejected"},
    {Outcome::unavailable, "unavailable"},
    {Outcome::timedOut, "timedOut"},
}};
}  // namespace

std::string_view toWireText(RemoteAutoUnlockOutcome outcome) noexcept {
    for (const auto& [value, text] : kTexts)
        if (value == outcome) return text;
    // A value that is not in the table gives an empty view, not an error.
    return {};
}

std::optional<RemoteAutoUnlockOutcome> remoteAutoUnlockOutcomeFromWireText(std::string_view text) noexcept {
    // The match is exact, so "timedout" gives nothing.
    for (const auto& [value, name] : kTexts)
        if (name == text) return value;
    return std::nullopt;
}

}  // namespace lumorra::protocol
