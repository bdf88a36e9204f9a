#pragma once

#include "LumorraRemoteProtocol/agent/AgentControlReason.h"

#include <optional>

namespace lumorra::host {

// What the system says about whether a person must take over.
class HostAgentSystemSignals {
public:
    virtual ~HostAgentSystemSignals() = default;

    virtual bool locked() = 0;
    virtual bool secureInput() = 0;
    // screenLocked, secureInput or systemDialog while one holds; none otherwise.
    virtual std::optional<protocol::AgentControlReason> needsHuman() = 0;
};

}  // namespace lumorra::host
