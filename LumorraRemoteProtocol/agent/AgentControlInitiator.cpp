/*
 * Writes an initiator's kind and label to JSON and reads them back; both are required, and kind
 * accepts any text.
 */
#include "LumorraRemoteProtocol/agent/AgentControlInitiator.h"

namespace lumorra::protocol {

nlohmann::json AgentControlInitiator::toJson() const { return {{"kind", kind}, {"label", label}}; }

AgentControlInitiator AgentControlInitiator::read(const core::JsonReader& reader) {
    return {reader.required<std::string>("kind"), reader.required<std::string>("label")};
}

}  // namespace lumorra::protocol
