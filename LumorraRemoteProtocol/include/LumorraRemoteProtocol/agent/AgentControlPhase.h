#pragma once

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The phase of an agent-control session; `ending` and `ended` are terminal.
enum class AgentControlPhase { starting, active, paused, needsHuman, ending, ended };

std::string_view toWireText(AgentControlPhase phase) noexcept;
std::optional<AgentControlPhase> agentControlPhaseFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
