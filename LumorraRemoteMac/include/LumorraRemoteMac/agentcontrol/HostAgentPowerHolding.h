#pragma once

#include "LumorraCore/async/Asio.h"

namespace lumorra::host {

// Keeps the display awake while an agent session runs.
class HostAgentPowerHolding {
public:
    virtual ~HostAgentPowerHolding() = default;

    virtual core::asio::awaitable<void> hold() = 0;
    virtual core::asio::awaitable<void> release() = 0;
};

}  // namespace lumorra::host
