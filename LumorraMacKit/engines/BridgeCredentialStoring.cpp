#include "LumorraMacKit/engines/BridgeCredentialStoring.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
BridgeCredentialStoring::~BridgeCredentialStoring() = default;

}  // namespace lumorra::mackit
