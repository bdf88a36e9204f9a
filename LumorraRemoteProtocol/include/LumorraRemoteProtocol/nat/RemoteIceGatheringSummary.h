#pragma once

#include <cstdint>

namespace lumorra::protocol {

// What ICE gathering has produced so far, filled in by whoever gathers local candidates.
struct RemoteIceGatheringSummary {
    bool relayOnly = false;
    bool configuredRelayServers = false;
    bool gatheringComplete = false;
    std::int64_t localAdmittedCount = 0;   // admitted local candidates
    std::int64_t localRelayCount = 0;      // of them, relay candidates
    std::int64_t candidateErrorCount = 0;  // candidate errors reported
    std::int64_t elapsedSeconds = 0;       // whole seconds since gathering began

    bool operator==(const RemoteIceGatheringSummary&) const = default;
};

}  // namespace lumorra::protocol
