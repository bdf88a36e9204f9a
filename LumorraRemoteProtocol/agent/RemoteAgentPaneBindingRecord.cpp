/*
 * Converts a pane binding to and from a JSON object with four keys, all required on reading.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentPaneBindingRecord.h"

namespace lumorra::protocol {

RemoteAgentPaneBindingRecord RemoteAgentPaneBindingRecord::fromJson(const core::JsonReader& reader) {
    // Values go in by position, so this order must follow the order of the fields.
    return {reader.required<std::string>("sourceDeviceId"), reader.required<std::string>("surfaceId"),
            remoteAgentEngineFromJson(reader.field("engine")), reader.required<std::string>("sessionId")};
}

nlohmann::json RemoteAgentPaneBindingRecord::toJson() const {
    return {{"sourceDeviceId", sourceDeviceId},
            {"surfaceId", surfaceId},
            {"engine", toWireText(engine)},
            {"sessionId", sessionId}};
}

}  // namespace lumorra::protocol
