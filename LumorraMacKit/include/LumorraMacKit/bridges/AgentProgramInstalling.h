#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/engines/AgentBridgeInstallPhase.h"
#include "LumorraMacKit/engines/AgentEngine.h"

#include <functional>

namespace lumorra::mackit {

// Makes sure an engine's command-line program is present.
class AgentProgramInstalling {
public:
    using Progress = std::function<void(const AgentBridgeInstallPhase&)>;
    virtual ~AgentProgramInstalling();

    // Main context; `progress` is called there. Returns when the program is present, and for an engine
    // that has no way of being installed.
    virtual core::asio::awaitable<void> ensureInstalled(AgentEngine engine, Progress progress) = 0;
};

}  // namespace lumorra::mackit
