#pragma once

#include "LumorraMacKit/bridges/BridgeCredentialEngine.h"

#include <string>

namespace lumorra::mackit {

// The exec-agent form of a bridge job.
struct BridgeExecAgent {
    BridgeCredentialEngine engine;
    std::string name;
    std::string label;

    // The pi bridge: "pi-bridge", "ai.lumorra.pi-bridge".
    static BridgeExecAgent pi();
};

}  // namespace lumorra::mackit
