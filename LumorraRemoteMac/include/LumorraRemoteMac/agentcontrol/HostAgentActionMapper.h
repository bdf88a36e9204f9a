#pragma once

#include "LumorraRemoteMac/agentcontrol/HostAgentFrame.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"
#include "LumorraRemoteMac/display/HostPoint.h"

#include "LumorraRemoteProtocol/agent/AgentControlAction.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Turns one agent action, aimed at pixels of a remembered frame, into the input events to post on the
// display as it is now. Every event takes the next sequence number; the counter never goes back, so
// numbers keep rising across acts and sessions. Mapping failures throw HostAgentActionError.
class HostAgentActionMapper {
public:
    static constexpr std::size_t maxChunkBytes = 1024;

    // The events of `action` in posting order; none for a wait. A drag's points are all checked
    // before anything is made.
    std::vector<protocol::RemoteInputEvent> events(const protocol::AgentControlAction& action,
                                                   const HostAgentFrame& frame, const HostDisplayGeometry& display);

    // Frame pixels to global display points: inside the frame, outside its blocked rectangles, then
    // inside the display's current points frame. The scale is the frame's, origin and bounds the display's.
    static HostPoint target(double x, double y, const HostAgentFrame& frame, const HostDisplayGeometry& display);
    protocol::RemoteInputEvent button(protocol::AgentControlButton button, bool down, HostPoint at,
                                      const HostDisplayGeometry& display,
                                      std::optional<std::uint8_t> clickCount = std::nullopt);
    // A single character without command, control or option is typed as text; otherwise a key down
    // with the modifiers and a key up with none.
    std::vector<protocol::RemoteInputEvent> keyEvents(const std::string& key,
                                                      const std::vector<protocol::AgentControlModifier>& modifiers);
    // Whole user-perceived characters, at most maxChunkBytes of UTF-8 each; a longer character alone.
    static std::vector<std::string> chunks(std::string_view text);
    static protocol::RemoteKeyModifiers flags(const std::vector<protocol::AgentControlModifier>& modifiers);

    std::uint64_t sequence = 0;

private:
    std::uint64_t next() { return ++sequence; }
    protocol::RemoteInputEvent absolute(HostPoint at, const HostDisplayGeometry& display,
                                        std::vector<protocol::RemotePointerButton> pressed = {});
};

}  // namespace lumorra::host
