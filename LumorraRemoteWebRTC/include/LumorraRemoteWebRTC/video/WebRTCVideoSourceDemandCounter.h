#pragma once

#include <cstdint>

namespace lumorra::webrtc {

// New content counted per configuration revision: `baseline` is `updates` when `revision` was last raised.
struct WebRTCVideoSourceDemandCounter {
    std::int64_t updates = 0;
    std::uint64_t revision = 0;  // wraps
    std::int64_t baseline = 0;

    // Adds 1 to the revision (wrapping) and moves the baseline to the current updates.
    void raiseRevision() {
        ++revision;
        baseline = updates;
    }

    bool operator==(const WebRTCVideoSourceDemandCounter&) const = default;
};

// A copy of the counter taken under the source's lock, for the pending-content policy.
struct WebRTCVideoSourceDemandSnapshot {
    std::int64_t updates = 0;
    std::uint64_t revision = 0;
    std::int64_t baseline = 0;

    bool operator==(const WebRTCVideoSourceDemandSnapshot&) const = default;
};

}  // namespace lumorra::webrtc
