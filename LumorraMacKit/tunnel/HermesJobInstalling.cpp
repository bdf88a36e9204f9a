#include "LumorraMacKit/tunnel/HermesJobInstalling.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
HermesJobInstalling::~HermesJobInstalling() = default;

}  // namespace lumorra::mackit
