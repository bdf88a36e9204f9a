/*
 * Clears the failed attempts once the awaited stream confirms its start; confirmations of other
 * streams are ignored.
 */
#include "LumorraRemoteMac/capture/HostCaptureRecoveryLedger.h"

namespace lumorra::host {

void HostCaptureRecoveryLedger::recordStartConfirmed(const core::Uuid& streamID) noexcept {
    if (unconfirmedStreamID != streamID) return;
    failedAttempts = 0;
    unconfirmedStreamID.reset();
}

}  // namespace lumorra::host
