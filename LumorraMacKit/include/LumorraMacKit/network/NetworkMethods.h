#pragma once

#include "LumorraMacKit/network/NativeNetworkPathObserving.h"
#include "LumorraMacKit/network/NetworkSignedInMaintaining.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <functional>
#include <memory>

namespace lumorra::core {
class Runtime;
}

namespace lumorra::mackit {

// "network.setSignedIn" (the agent job's maintenance on or off) and "network.pathStatus" (the current
// path, and "network.pathChanged" events to the latest caller).
class NetworkMethods {
public:
    // Main-context providers, asked on each call that needs them.
    using Maintainer = std::function<std::shared_ptr<NetworkSignedInMaintaining>()>;
    using Installable = std::function<bool()>;
    using PathMonitor = std::function<std::shared_ptr<NativeNetworkPathObserving>()>;

    static NativeMethodTable handlers(Maintainer maintainer, Installable installable, PathMonitor pathMonitor);
    // The runtime's shared maintainer, the running bundle's place and the shared path monitor.
    static NativeMethodTable handlers(core::Runtime& runtime);
};

}  // namespace lumorra::mackit
