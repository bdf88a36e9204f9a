#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionFailure.h"

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Why the host gave up an open agent resolution.
enum class RemoteAgentResolutionAbandonReason {
    input,
    stopped,
    transportOutage,
    permissionSuspended,
    expired,
    generation,
    inputEpoch,
    display,
    superseded,
};

inline constexpr std::array<RemoteAgentResolutionAbandonReason, 9> allRemoteAgentResolutionAbandonReasons{
    RemoteAgentResolutionAbandonReason::input,
    RemoteAgentResolutionAbandonReason::stopped,
    RemoteAgentResolutionAbandonReason::transportOutage,
    RemoteAgentResolutionAbandonReason::permissionSuspended,
    RemoteAgentResolutionAbandonReason::expired,
    RemoteAgentResolutionAbandonReason::generation,
    RemoteAgentResolutionAbandonReason::inputEpoch,
    RemoteAgentResolutionAbandonReason::display,
    RemoteAgentResolutionAbandonReason::superseded,
};

// The raw value is the case name.
std::string_view toWireText(RemoteAgentResolutionAbandonReason reason) noexcept;
std::optional<RemoteAgentResolutionAbandonReason> remoteAgentResolutionAbandonReasonFromWireText(
    std::string_view text) noexcept;

// The failure the controller is answered with; none for superseded, which ends without a reply.
std::optional<RemoteAgentResolutionFailure> failure(RemoteAgentResolutionAbandonReason reason) noexcept;

}  // namespace lumorra::protocol
