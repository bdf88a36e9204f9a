#include "LumorraMacKit/tunnel/TunnelAgentInstalling.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
TunnelAgentInstalling::~TunnelAgentInstalling() = default;

}  // namespace lumorra::mackit
