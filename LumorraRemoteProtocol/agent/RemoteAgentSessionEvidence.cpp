/*
 * Accepts a registration as belonging to a process only when both times are present, finite and
 * positive and the process started no later than it was registered.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentSessionEvidence.h"

#include <cmath>

namespace lumorra::protocol::RemoteAgentSessionEvidence {

bool matchesProcess(std::optional<double> registeredAt, std::optional<double> processStartedAt) noexcept {
    if (!registeredAt || !processStartedAt) return false;
    if (!std::isfinite(*registeredAt) || !std::isfinite(*processStartedAt)) return false;
    return *registeredAt > 0 && *processStartedAt > 0 && *processStartedAt <= *registeredAt;
}

}  // namespace lumorra::protocol::RemoteAgentSessionEvidence
