#pragma once

#include "LumorraMacKit/runtime/MacRemoteHostRecycling.h"

namespace lumorra::mackit {

// The recycler every agent hands the runtime; it does nothing, since nothing calls it.
class SystemMacRemoteHostRecycler final : public MacRemoteHostRecycling {};

}  // namespace lumorra::mackit
