#pragma once

#include <string>

namespace lumorra::protocol {

// Who started an agent-control session: a kind of initiator and a label to show for it.
struct AgentControlInitiator {
    std::string kind;
    std::string label;
    bool operator==(const AgentControlInitiator&) const = default;
};

}  // namespace lumorra::protocol
