#pragma once

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The outcome of one auto-unlock request. A text outside these five does not decode.
enum class RemoteAutoUnlockOutcome {
    started,
    unlocked,
    credentialRejected,
    unavailable,
    timedOut,
};

std::string_view toWireText(RemoteAutoUnlockOutcome outcome) noexcept;
std::optional<RemoteAutoUnlockOutcome> remoteAutoUnlockOutcomeFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
