#pragma once

#include "LumorraCore/json/JsonReader.h"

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
// The JSON string of an outcome; any other text is the reader's dataCorrupted.
RemoteAutoUnlockOutcome remoteAutoUnlockOutcomeFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
