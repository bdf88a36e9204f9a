#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"

#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

namespace lumorra::mackit {

AgentBridgeAdoptionScope::AgentBridgeAdoptionScope(AgentBridgeServiceManager& manager, Recovery recovery)
    : manager_(manager) {
    manager_.acquireAdoptionLock();
    ++manager_.state().adoptionOperationDepth;
    if (recovery == Recovery::skip) return;
    try {
        manager_.recoverAutomaticAdoptions();
    } catch (...) {
        leave();
        throw;
    }
}

AgentBridgeAdoptionScope::~AgentBridgeAdoptionScope() { leave(); }

void AgentBridgeAdoptionScope::leave() noexcept {
    --manager_.state().adoptionOperationDepth;
    manager_.releaseAdoptionLockIfIdle();
}

}  // namespace lumorra::mackit
