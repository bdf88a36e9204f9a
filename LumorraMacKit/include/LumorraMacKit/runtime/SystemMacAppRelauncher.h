#pragma once

#include "LumorraMacKit/runtime/MacAppRelaunching.h"

namespace lumorra::mackit {

// The relauncher every agent hands the runtime; it has nothing to do until a relaunch is asked for.
class SystemMacAppRelauncher final : public MacAppRelaunching {};

}  // namespace lumorra::mackit
