#include "LumorraRemoteProtocol/agent/AgentControlPhase.h"

#include <array>
#include <utility>

namespace lumorra::protocol {

namespace {

constexpr std::array<std::pair<AgentControlPhase, std::string_view>, 6> phases{{
    {AgentControlPhase::starting, "starting"},
    {AgentControlPhase::active, "active"},
    {AgentControlPhase::paused, "paused"},
    {AgentControlPhase::needsHuman, "needs_human"},
    {AgentControlPhase::ending, "ending"},
    {AgentControlPhase::ended, "ended"},
}};

}  // namespace

std::string_view toWireText(AgentControlPhase phase) noexcept {
    for (const auto& [value, text] : phases) {
        if (value == phase) return text;
    }
    return {};
}

std::optional<AgentControlPhase> agentControlPhaseFromWireText(std::string_view text) noexcept {
    for (const auto& [value, raw] : phases) {
        if (raw == text) return value;
    }
    return std::nullopt;
}

}  // namespace lumorra::protocol
