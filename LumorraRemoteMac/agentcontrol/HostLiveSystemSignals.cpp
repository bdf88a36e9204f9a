/*
 * Collects the live state that tells whether a person has to step in. needsHuman() reads the
 * window list, lock state and secure input state afresh on each call and hands them to
 * HostSystemDialogPolicy, which holds the rules.
 */
#include "LumorraRemoteMac/agentcontrol/HostLiveSystemSignals.h"

#include "LumorraRemoteMac/agentcontrol/HostSystemDialogPolicy.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <utility>

namespace lumorra::host {

// Both pointers are dereferenced without a check by the methods below, so neither may be null.
HostLiveSystemSignals::HostLiveSystemSignals(std::shared_ptr<platform::WindowServer> windowServer,
                                             std::shared_ptr<platform::SecureInputProbe> secureInput)
    : windowServer_(std::move(windowServer)), secureInput_(std::move(secureInput)) {}

bool HostLiveSystemSignals::locked() {
    return protocol::RemoteLockScreenInputPolicy::isScreenLocked(windowServer_->sessionDictionary());
}

bool HostLiveSystemSignals::secureInput() { return secureInput_->secureInputEnabled(); }

std::optional<protocol::AgentControlReason> HostLiveSystemSignals::needsHuman() {
    const auto windows = windowServer_->windowList();
    const bool isLocked = locked();
    const bool isSecure = secureInput();
    return HostSystemDialogPolicy::needsHuman(isLocked, isSecure, windows, windowServer_->modalPanelLevel());
}

}  // namespace lumorra::host
