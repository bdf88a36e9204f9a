#include "LumorraMacKit/tunnel/VarnicleProbing.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
VarnicleProbing::~VarnicleProbing() = default;

}  // namespace lumorra::mackit
