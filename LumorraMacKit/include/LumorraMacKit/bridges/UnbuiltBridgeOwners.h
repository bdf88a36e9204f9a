#pragma once

#include "LumorraMacKit/engines/BridgeCredentialStoring.h"
#include "LumorraMacKit/engines/BridgeOwnerNotBuiltError.h"
#include "LumorraMacKit/bridges/BridgeLaunchAgentOperations.h"
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgentOperations.h"

#include <memory>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The launch agents the installer is built from where this build has none of its own. Each fails every
// call that would act (never a success); an operation that cannot fail, and an account change's suspend
// or resume (no job of theirs was ever installed), answers that nothing is there.
struct UnbuiltBridgeOwners {
    UnbuiltBridgeOwners() = delete;

    // `owner` names the agent in its errors ("kimi launch agent").
    static std::shared_ptr<BridgeLaunchAgentOperations> launchAgent(std::string owner);
    static std::shared_ptr<GrokBridgeLaunchAgentOperations> grokLaunchAgent();
};

}  // namespace lumorra::mackit
