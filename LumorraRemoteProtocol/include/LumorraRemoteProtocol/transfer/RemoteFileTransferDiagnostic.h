#pragma once

#include "LumorraRemoteProtocol/transfer/RemoteFileTransferDirection.h"

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// One record per transfer that completes, fails or is cancelled (closing the engine makes none).
struct RemoteFileTransferDiagnostic {
    RemoteFileTransferDirection direction = RemoteFileTransferDirection::outgoing;
    // "done", "cancelled" (on this side), "peer_cancelled", or the failure code.
    std::string outcome;
    std::uint64_t bytes = 0;             // transferred at the end
    std::uint64_t resumedFromBytes = 0;  // where the last run started, as the receiver accepted it
    std::int64_t durationMs = 0;         // whole milliseconds since the transfer's start; 0 when none started

    bool operator==(const RemoteFileTransferDiagnostic&) const = default;
};

}  // namespace lumorra::protocol
