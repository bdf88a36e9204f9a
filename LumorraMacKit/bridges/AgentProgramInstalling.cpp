#include "LumorraMacKit/bridges/AgentProgramInstalling.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
AgentProgramInstalling::~AgentProgramInstalling() = default;

}  // namespace lumorra::mackit
