/*
 * Turns a refusal into a fixed text that callers can compare, one per reason.
 */
#include "LumorraRemoteMac/agentcontrol/AgentControlRefusal.h"

namespace lumorra::host {

std::string_view toWireText(AgentControlRefusal refusal) noexcept {
    switch (refusal) {
        case AgentControlRefusal::pausedByPerson: return "paused_by_person";
        case AgentControlRefusal::needsHuman: return "needs_human";
        case AgentControlRefusal::epochStale: return "input_epoch_stale";
        case AgentControlRefusal::frameStale: return "frame_stale";
        case AgentControlRefusal::notActive: return "session_not_active";
        case AgentControlRefusal::personActive: return "person_active";
        case AgentControlRefusal::notPaused: return "not_paused";
    }
    // Reached by a value without a case above, which gives an empty view. A new enumerator needs
    // its own case to get a text.
    return {};
}

}  // namespace lumorra::host
