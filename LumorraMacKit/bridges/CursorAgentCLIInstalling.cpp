#include "LumorraMacKit/bridges/CursorAgentCLIInstalling.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
CursorAgentCLIInstalling::~CursorAgentCLIInstalling() = default;

}  // namespace lumorra::mackit
