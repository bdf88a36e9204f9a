#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteProtocol/agent/AgentControlInitiator.h"
#include "LumorraRemoteProtocol/agent/AgentControlParty.h"
#include "LumorraRemoteProtocol/agent/AgentControlPhase.h"
#include "LumorraRemoteProtocol/agent/AgentControlReason.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// An agent-control session as agents see it. Times are milliseconds since 1970.
struct AgentControlState {
    std::string sessionId;
    AgentControlPhase phase = AgentControlPhase::starting;
    std::optional<AgentControlReason> reason;
    std::uint64_t epoch = 0;
    std::int64_t startedAt = 0;
    std::int64_t lastRequestAt = 0;
    std::int64_t endsAt = 0;
    AgentControlParty source;
    AgentControlInitiator initiator;
    std::int64_t frames = 0;
    std::int64_t actions = 0;

    bool operator==(const AgentControlState&) const = default;

    // All eleven keys; "reason" is null when absent.
    nlohmann::json toJson() const;
    // Every key but "reason" is required; "reason" may be missing or null.
    static AgentControlState read(const core::JsonReader& reader);
};

}  // namespace lumorra::protocol
