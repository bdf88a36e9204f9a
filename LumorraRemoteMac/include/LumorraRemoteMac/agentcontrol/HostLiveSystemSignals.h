#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/input/SecureInputProbe.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentSystemSignals.h"

#include <memory>

namespace lumorra::host {

// The system's own answers, observed afresh on every call; no state. Any thread.
class HostLiveSystemSignals final : public HostAgentSystemSignals {
public:
    HostLiveSystemSignals(std::shared_ptr<platform::WindowServer> windowServer,
                          std::shared_ptr<platform::SecureInputProbe> secureInput);

    // From the session dictionary; none, a missing entry or a non-boolean is not locked.
    bool locked() override;
    bool secureInput() override;
    // Reads the window list first, every time, then the two flags.
    std::optional<protocol::AgentControlReason> needsHuman() override;

private:
    std::shared_ptr<platform::WindowServer> windowServer_;
    std::shared_ptr<platform::SecureInputProbe> secureInput_;
};

}  // namespace lumorra::host
