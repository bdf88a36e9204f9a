#pragma once

#include "LumorraRemoteMac/agentcontrol/HostAgentDisplay.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// The displays agent control can show an agent.
class HostAgentFrameSource {
public:
    virtual ~HostAgentFrameSource() = default;

    virtual std::vector<HostAgentDisplay> displays() = 0;
    // None for a display that is not there.
    virtual std::optional<HostDisplayGeometry> geometry(const std::string& displayId) = 0;
};

}  // namespace lumorra::host
