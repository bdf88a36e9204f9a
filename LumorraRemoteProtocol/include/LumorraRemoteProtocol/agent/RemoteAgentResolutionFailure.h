#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Why a session resolution failed; an agent context that answers a failed resolve request carries it.
enum class RemoteAgentResolutionFailure { busy, timedOut, unavailable, targetChanged, unsupported, unconfirmed, sendFailed };

// The wire text is the case name.
std::string_view toWireText(RemoteAgentResolutionFailure failure) noexcept;
std::optional<RemoteAgentResolutionFailure> remoteAgentResolutionFailureFromWireText(std::string_view text) noexcept;
// Any other text fails with the reader's dataCorrupted.
RemoteAgentResolutionFailure remoteAgentResolutionFailureFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
