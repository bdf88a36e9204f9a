#pragma once

#include "LumorraRemoteMac/agentcontrol/HostAgentDisplay.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrame.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include <cstdint>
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
    // Grabs and encodes the display: blocks, so it is called off the coordinator. `blocked` is in
    // global points. Throws HostAgentFrameError (display_lost for an id that names no display).
    virtual HostAgentFrame capture(const std::string& displayId, std::uint64_t epoch, std::int64_t maxEdge,
                                   const std::vector<HostRect>& blocked, bool secureInput, std::int64_t now) = 0;
};

}  // namespace lumorra::host
