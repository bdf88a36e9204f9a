#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/display/HostRect.h"
#include "LumorraRemoteProtocol/agent/AgentControlState.h"

#include <functional>
#include <string>
#include <vector>

namespace lumorra::host {

// The on-screen sign that an agent is in control, with its Continue and Stop buttons.
class HostAgentIndicatorPort {
public:
    virtual ~HostAgentIndicatorPort() = default;

    // True when it is showing. The callbacks may be called from any thread and must return at once.
    virtual core::asio::awaitable<bool> show(protocol::AgentControlState state, std::string reason,
                                             std::function<void()> onResume, std::function<void()> onStop) = 0;
    virtual core::asio::awaitable<void> update(protocol::AgentControlState state) = 0;
    virtual core::asio::awaitable<void> hide() = 0;
    // Where an agent may not point: the indicator's own windows, in global points.
    virtual core::asio::awaitable<std::vector<HostRect>> blockedRects() = 0;
};

}  // namespace lumorra::host
