#pragma once

#include "LumorraRemoteProtocol/session/RemoteSessionLifecycleAction.h"
#include "LumorraRemoteProtocol/session/RemoteSessionLifecycleEvent.h"

#include <set>
#include <string_view>

namespace lumorra::protocol {

// What the controller does at the moments of its interface's life.
struct RemoteSessionLifecyclePolicy {
    std::set<RemoteSessionLifecycleAction> actions(RemoteSessionLifecycleEvent event, bool transportAvailable) const;
    // Exactly RemoteSignalRecoveryPolicy::isRecoverableEndReason.
    bool shouldReconnect(std::string_view closeReason) const noexcept;
    // Only the seven transient failures after which a session resumes by itself.
    bool shouldAutoResumeAfterForeground(std::string_view failureReason) const noexcept;
};

}  // namespace lumorra::protocol
