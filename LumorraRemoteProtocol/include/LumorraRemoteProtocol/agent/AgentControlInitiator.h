#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <string>

namespace lumorra::protocol {

// Who started an agent-control session: a kind of initiator and a label to show for it.
struct AgentControlInitiator {
    std::string kind;
    std::string label;
    bool operator==(const AgentControlInitiator&) const = default;

    // {"kind", "label"}, both required.
    nlohmann::json toJson() const;
    static AgentControlInitiator read(const core::JsonReader& reader);
};

}  // namespace lumorra::protocol
