#pragma once

#include "LumorraRemoteProtocol/agent/AgentControlInitiator.h"
#include "LumorraRemoteProtocol/agent/AgentControlParty.h"

#include <optional>
#include <string>

namespace lumorra::host {

// An agent-control session the control plane confirmed: its id as the service returned it, the device
// it was started from and who started it, each absent when the service named none.
struct HostAgentClaimedSession {
    std::string sessionId;
    std::optional<protocol::AgentControlParty> source;
    std::optional<protocol::AgentControlInitiator> initiator;
    bool operator==(const HostAgentClaimedSession&) const = default;
};

}  // namespace lumorra::host
