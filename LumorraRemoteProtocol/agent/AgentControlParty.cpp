/*
 * Writes a party's device ID and optional name to JSON and reads them back; without a name the key
 * is left out.
 */
#include "LumorraRemoteProtocol/agent/AgentControlParty.h"

namespace lumorra::protocol {

nlohmann::json AgentControlParty::toJson() const {
    nlohmann::json object{{"deviceId", deviceId}};
    if (name) object["name"] = *name;
    return object;
}

AgentControlParty AgentControlParty::read(const core::JsonReader& reader) {
    return {reader.required<std::string>("deviceId"), reader.optional<std::string>("name")};
}

}  // namespace lumorra::protocol
