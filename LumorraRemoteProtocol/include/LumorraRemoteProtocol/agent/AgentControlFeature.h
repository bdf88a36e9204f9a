#pragma once

#include <string_view>

// The feature text with which a host says it offers agent computer control.
namespace lumorra::protocol::AgentControlFeature {

inline constexpr std::string_view v1 = "agent.control.v1";

}  // namespace lumorra::protocol::AgentControlFeature
