/*
 * Builds the value for `pi`, taking its engine and label from the shared lookups, not from
 * literals.
 */
#include "LumorraMacKit/bridges/BridgeExecAgent.h"

#include "LumorraMacKit/bridges/AgentEngine.h"

namespace lumorra::mackit {

BridgeExecAgent BridgeExecAgent::pi() {
    return {credentialEngine(AgentEngine::pi), "pi-bridge", legacyServiceLabel(AgentEngine::pi)};
}

}  // namespace lumorra::mackit
