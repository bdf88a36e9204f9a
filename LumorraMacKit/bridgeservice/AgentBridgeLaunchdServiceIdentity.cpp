#include "LumorraMacKit/bridgeservice/AgentBridgeLaunchdServiceIdentity.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

bool AgentBridgeLaunchdServiceIdentity::sameJob(const AgentBridgeLaunchdServiceIdentity& other) const {
    return label == other.label && sourcePlist == other.sourcePlist && program == other.program &&
           arguments == other.arguments && environment == other.environment;
}

nlohmann::json AgentBridgeLaunchdServiceIdentity::toJson() const {
    nlohmann::json json = {{"label", label},
                           {"sourcePlist", sourcePlist},
                           {"program", program},
                           {"arguments", arguments},
                           {"environment", environment}};
    if (processID) json["processID"] = *processID;
    return json;
}

AgentBridgeLaunchdServiceIdentity AgentBridgeLaunchdServiceIdentity::fromJson(const nlohmann::json& json) {
    const core::JsonReader reader = core::JsonReader(json).object();
    AgentBridgeLaunchdServiceIdentity identity;
    identity.label = reader.required<std::string>("label");
    identity.sourcePlist = reader.required<std::string>("sourcePlist");
    identity.program = reader.required<std::string>("program");
    for (const core::JsonReader& argument : reader.field("arguments").elements()) {
        identity.arguments.push_back(argument.read<std::string>());
    }
    for (const auto& [name, value] : reader.field("environment").members()) {
        identity.environment[name] = value.read<std::string>();
    }
    identity.processID = reader.optional<std::int32_t>("processID");
    return identity;
}

}  // namespace lumorra::mackit
