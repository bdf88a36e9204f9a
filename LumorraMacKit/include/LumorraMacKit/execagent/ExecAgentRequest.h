#pragma once

#include "LumorraMacKit/engines/BridgeExecAgent.h"

#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What the words after the first "--exec-agent" ask the exec agent to run.
struct ExecAgentRequest {
    enum class Kind { computerHarness, tui, hermesBridge, browserHost, bridge, notRequested, unsupported };

    Kind kind = Kind::notRequested;
    std::vector<std::string> arguments;  // tui: the terminal client's words
    std::string origin;                  // browserHost
    std::optional<BridgeExecAgent> agent;  // bridge

    bool operator==(const ExecAgentRequest&) const = default;
};

}  // namespace lumorra::mackit
