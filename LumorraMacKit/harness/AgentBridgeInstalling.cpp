#include "LumorraMacKit/harness/AgentBridgeInstalling.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
AgentBridgeInstalling::~AgentBridgeInstalling() = default;

}  // namespace lumorra::mackit
