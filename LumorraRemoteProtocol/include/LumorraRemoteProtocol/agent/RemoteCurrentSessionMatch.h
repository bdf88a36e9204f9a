#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"

#include <optional>
#include <string_view>

// A controller's reading of a resolve reply against the context it asked about.
namespace lumorra::protocol::RemoteCurrentSessionMatch {

// The reply to `requestId` for the target's engine, device, display and surface, neither a candidate
// context; a failed reply has finished too.
bool finished(const RemoteAgentContext& context, const RemoteAgentContext& target, std::string_view requestId);

// A finished reply without failure whose session is a real one for its engine.
bool accepts(const RemoteAgentContext& context, const RemoteAgentContext& target, std::string_view requestId);

// Whether a session row keyed `key` of the device `sourceDeviceId` is the context's real session.
bool matchesRow(std::string_view key, const std::optional<std::string>& sourceDeviceId,
                const RemoteAgentContext& context);

}  // namespace lumorra::protocol::RemoteCurrentSessionMatch
