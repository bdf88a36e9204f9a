/*
 * Converts agent control phases to wire text and back through one table and the shared lookup
 * helpers.
 */
#include "LumorraRemoteProtocol/agent/AgentControlPhase.h"

#include <array>
#include <utility>

#include "agent/AgentControlJson.h"

namespace lumorra::protocol {

namespace {

// Texts are spelled out because they can differ from the enumerator: needsHuman travels as
// needs_human.
constexpr std::array<std::pair<AgentControlPhase, std::string_view>, 6> phases{{
    {AgentControlPhase::starting, "starting"},
    {AgentControlPhase::active, "active"},
    {AgentControlPhase::paused, "paused"},
    {AgentControlPhase::needsHuman, "needs_human"},
    {AgentControlPhase::ending, "ending"},
    {AgentControlPhase::ended, "ended"},
}};

}  // namespace

std::string_view toWireText(AgentControlPhase phase) noexcept { return agentcontrol::textOf(phases, phase); }

// Unknown text gives nothing, which leaves the caller to decide what to do.
std::optional<AgentControlPhase> agentControlPhaseFromWireText(std::string_view text) noexcept {
    return agentcontrol::valueOf(phases, text);
}

}  // namespace lumorra::protocol
