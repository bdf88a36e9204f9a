#pragma once

#include <optional>
#include <string>

namespace lumorra::protocol {

// The device an agent-control session was started from, as the service names it.
struct AgentControlParty {
    std::string deviceId;
    std::optional<std::string> name;
    bool operator==(const AgentControlParty&) const = default;
};

}  // namespace lumorra::protocol
