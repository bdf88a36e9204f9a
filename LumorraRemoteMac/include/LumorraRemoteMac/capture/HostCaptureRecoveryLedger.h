#pragma once

#include "LumorraCore/crypto/Uuid.h"

#include <cstdint>
#include <optional>

namespace lumorra::host {

// The consecutive failed attempts since the last confirmed start, and the restarted stream whose
// first sample came before its start call confirmed it. Owned by the capture's executor.
struct HostCaptureRecoveryLedger {
    std::int64_t failedAttempts = 0;
    std::optional<core::Uuid> unconfirmedStreamID;

    // Resets the ledger when `streamID` is the unconfirmed stream; otherwise changes nothing.
    void recordStartConfirmed(const core::Uuid& streamID) noexcept;

    bool operator==(const HostCaptureRecoveryLedger&) const = default;
};

}  // namespace lumorra::host
