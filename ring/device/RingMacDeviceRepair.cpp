// Repair, migration and recovery.

#include "ring/device/RingMacDevice.h"

namespace lumorra::ring {

void RingMacDevice::repairCommand(const std::string&, const nlohmann::json& params, const DonePtr&) {
    requireAccount(params);
    throw RingFailure("ring_invalid");
}

bool RingMacDevice::repairDisconnected() {
    // Read before the flag is cleared below, since the caller needs to know whether a recovery was
    // under way.
    const bool recovering = recoveryRequested_;
    if (migration_.busy()) {
        migrationToken_ = freshUuid();
        // The link went away in the middle of an exchange, so its outcome is recorded as unknown
        // rather than as success or failure.
        migration_.phase = std::string(RingMigrationPhase::uncertain);
        migration_.code.reset();
        migration_.endpoint.reset();
    }
    if (recoveryRequested_) {
        ports_->disconnect();
        recoveryReady_ = recoveryRequested_ = false;
        // Without a target, ready() turns away any session that still arrives for this ring.
        target_.reset();
        migration_.phase = std::string(migration_.phase == RingMigrationPhase::eraseArmed
                                           ? RingMigrationPhase::eraseCheck
                                           : RingMigrationPhase::uncertain);
        migration_.code.reset();
        migration_.endpoint.reset();
        migrationToken_ = freshUuid();
    } else if (repairCode_) {
        // With the code gone, the next authorize event reports repair as false unless a new repair
        // or recovery begins.
        repairCode_.reset();
        migration_.phase = std::string(RingMigrationPhase::uncertain);
        migration_.code.reset();
        migration_.endpoint.reset();
    }
    return recovering;
}

}  // namespace lumorra::ring
