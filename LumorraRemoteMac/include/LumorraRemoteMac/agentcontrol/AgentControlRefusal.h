#pragma once

#include <string_view>

namespace lumorra::host {

// Why the agent-control session refuses an act or a resume; the wire text is the reply's error code.
enum class AgentControlRefusal { pausedByPerson, needsHuman, epochStale, frameStale, notActive, personActive, notPaused };

std::string_view toWireText(AgentControlRefusal refusal) noexcept;

}  // namespace lumorra::host
