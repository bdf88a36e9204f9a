#pragma once

#include "LumorraMacKit/network/NetworkAgentMaintainer.h"

#include <memory>

namespace lumorra::core {
class Runtime;
}

namespace lumorra::mackit {

// The serving runtime's one agent maintainer: the user's home, the app's executable, the launch control
// tool, the agent's status over its local socket and the host trace log. Kept by the main context, so it
// ends with the runtime.
struct SharedNetworkMaintainer {
    SharedNetworkMaintainer() = delete;

    static std::shared_ptr<NetworkAgentMaintainer> value(core::Runtime& runtime);
    // The options it is made with.
    static NetworkAgentMaintainer::Options options(core::Runtime& runtime);
};

}  // namespace lumorra::mackit
