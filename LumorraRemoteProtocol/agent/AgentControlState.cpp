/*
 * Converts the agent control state to a JSON object and back under the same keys. toJson() writes
 * the phase and the reason as wire text and lets source and initiator write themselves; read()
 * takes the keys in the same order and turns that text back into enum values.
 */
#include "LumorraRemoteProtocol/agent/AgentControlState.h"

#include "agent/AgentControlJson.h"

namespace lumorra::protocol {

nlohmann::json AgentControlState::toJson() const {
    // Both arms of the reason are built as json so that the conditional has one type; the key
    // stays present, holding null, when there is no reason.
    return {
        {"sessionId", sessionId},
        {"phase", toWireText(phase)},
        {"reason", reason ? nlohmann::json(toWireText(*reason)) : nlohmann::json(nullptr)},
        {"epoch", epoch},
        {"startedAt", startedAt},
        {"lastRequestAt", lastRequestAt},
        {"endsAt", endsAt},
        {"source", source.toJson()},
        {"initiator", initiator.toJson()},
        {"frames", frames},
        {"actions", actions},
    };
}

AgentControlState AgentControlState::read(const core::JsonReader& reader) {
    AgentControlState state;
    state.sessionId = reader.required<std::string>("sessionId");
    state.phase = agentcontrol::readRaw(reader.field("phase"), agentControlPhaseFromWireText);
    if (const auto reason = reader.optionalField("reason")) {
        state.reason = agentcontrol::readRaw(*reason, agentControlReasonFromWireText);
    }
    state.epoch = reader.required<std::uint64_t>("epoch");
    state.startedAt = reader.required<std::int64_t>("startedAt");
    state.lastRequestAt = reader.required<std::int64_t>("lastRequestAt");
    state.endsAt = reader.required<std::int64_t>("endsAt");
    state.source = AgentControlParty::read(reader.field("source"));
    state.initiator = AgentControlInitiator::read(reader.field("initiator"));
    state.frames = reader.required<std::int64_t>("frames");
    state.actions = reader.required<std::int64_t>("actions");
    return state;
}

}  // namespace lumorra::protocol
