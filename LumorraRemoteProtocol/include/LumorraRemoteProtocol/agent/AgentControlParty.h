#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <optional>
#include <string>

namespace lumorra::protocol {

// The device an agent-control session was started from, as the service names it.
struct AgentControlParty {
    std::string deviceId;
    std::optional<std::string> name;
    bool operator==(const AgentControlParty&) const = default;

    // {"deviceId", "name"}; "name" only when present.
    nlohmann::json toJson() const;
    static AgentControlParty read(const core::JsonReader& reader);
};

}  // namespace lumorra::protocol
