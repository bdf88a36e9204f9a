#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// Which runtime copies may go.
struct AgentBridgeRuntimeRetention {
    AgentBridgeRuntimeRetention() = delete;

    // Every existing name, in ascending order, that does not begin with "." (a copy being assembled) and
    // is neither live, nor the launch agent's, nor an engine's (empty ids keep nothing).
    static std::vector<std::string> disposableVersionIDs(const std::vector<std::string>& existing,
                                                         const std::string& live,
                                                         const std::optional<std::string>& launchAgentReferenced,
                                                         const std::vector<std::string>& engineReferenced);
};

}  // namespace lumorra::mackit
