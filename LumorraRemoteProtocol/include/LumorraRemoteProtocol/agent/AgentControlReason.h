#pragma once

#include <optional>
#include <set>
#include <string_view>

namespace lumorra::protocol {

// Why an agent-control session is paused, needs a person or ends.
enum class AgentControlReason {
    person,
    screenLocked,
    secureInput,
    systemDialog,
    stoppedBySource,
    stoppedByTarget,
    linkDisabled,
    accessLost,
    stopAll,
    remoteAccessOff,
    permissionLost,
    idleTimeout,
    maxDuration,
    hostRestarted,
    signedOut,
    displayLost,
    runtimeClosed,
};

std::string_view toWireText(AgentControlReason reason) noexcept;
std::optional<AgentControlReason> agentControlReasonFromWireText(std::string_view text) noexcept;

// The reasons only a person can clear: the screen lock, secure keyboard entry, a system prompt.
bool needsHuman(AgentControlReason reason) noexcept;
// The reasons an agent may give when it ends a session itself.
const std::set<AgentControlReason>& ipcEndReasons();
// The text reported to the cloud when a session closes for `reason`.
std::string_view cloudCloseReason(AgentControlReason reason) noexcept;

}  // namespace lumorra::protocol
