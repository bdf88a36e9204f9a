#include "LumorraMacKit/network/NativeNetworkPathObserving.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
NativeNetworkPathObserving::~NativeNetworkPathObserving() = default;

}  // namespace lumorra::mackit
