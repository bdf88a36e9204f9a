#pragma once

#include "tunnel/NativeTunnelDependencies.h"

#include "LumorraCore/async/Runtime.h"

#include <memory>

namespace lumorra::mackit {

// The serving runtime's one tunnel wiring: one installer, one probe HTTP client. Made on first use and
// kept by the runtime's main context, so a later runtime (a test) gets its own.
struct SharedNativeTunnel {
    SharedNativeTunnel() = delete;

    static NativeTunnelDependencies value(core::Runtime& runtime);
};

}  // namespace lumorra::mackit
