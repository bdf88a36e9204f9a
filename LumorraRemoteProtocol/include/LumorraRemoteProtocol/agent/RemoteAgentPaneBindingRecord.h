#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::protocol {

// A terminal pane of one Mac tied to the agent session a controller bound it to.
struct RemoteAgentPaneBindingRecord {
    std::string sourceDeviceId;  // the account device id of the Mac that made the binding
    std::string surfaceId;       // the pane's surface id, exactly as the terminal reported it
    RemoteAgentEngine engine = RemoteAgentEngine::claude;
    std::string sessionId;

    // Every member required; unknown members are ignored.
    static RemoteAgentPaneBindingRecord fromJson(const core::JsonReader& reader);
    nlohmann::json toJson() const;

    bool operator==(const RemoteAgentPaneBindingRecord&) const = default;
};

}  // namespace lumorra::protocol
