#pragma once

#include "LumorraCore/async/Asio.h"

namespace lumorra::mackit {

// The runtime's agent computer-control service, as a person's claim needs it.
class MacAgentComputerControl {
public:
    virtual ~MacAgentComputerControl() = default;

    // Ends an active agent computer-control session (reason "remote access off") and reports the end;
    // does nothing when none is active.
    virtual core::asio::awaitable<void> endForHumanClaim() = 0;
};

}  // namespace lumorra::mackit
