#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
MacRemoteLockAgentServing::~MacRemoteLockAgentServing() = default;

}  // namespace lumorra::mackit
