/*
 * Decides from gathered evidence whether the two local ports are contested: by sharing one number,
 * by a listener of another user, or by a listener whose pid differs from the known gateway
 * process.
 */
#include "LumorraMacKit/tunnel/VarnicleLocalEvidence.h"

namespace lumorra::mackit {

bool VarnicleLocalEvidence::hasPortConflict() const {
    if (gatewayPort == pluginPort) return true;
    if (gatewayListener && gatewayListener->ownedByCurrentUser == false) return true;
    if (pluginListener && pluginListener->ownedByCurrentUser == false) return true;
    // The ownership checks above need no pid, so they count even when the gateway process was not
    // found.
    if (!gatewayProcessPID) return false;
    // A listener whose pid is unknown is not held against it.
    const auto otherProcess = [&](const std::optional<TunnelListenerEvidence>& listener) {
        return listener && listener->pid && *listener->pid != *gatewayProcessPID;
    };
    return otherProcess(gatewayListener) || otherProcess(pluginListener);
}

}  // namespace lumorra::mackit
