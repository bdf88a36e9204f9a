#pragma once

#include "LumorraRemoteMac/input/HostEventPoster.h"

#include <cstdint>

namespace lumorra::host {

// Carried by every event the agent-control injector posts, so the human-input monitor can tell the
// agent's input from a person's. The poster's own constant, so the two can never drift apart.
inline constexpr std::int64_t HostAgentInputMark = HostEventPoster::agentControlMark;

}  // namespace lumorra::host
