#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManaging.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
AgentBridgeServiceManaging::~AgentBridgeServiceManaging() = default;

}  // namespace lumorra::mackit
