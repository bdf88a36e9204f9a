#pragma once

#include <cstdint>

namespace lumorra::network {

// The agent core's time limits, in milliseconds.
struct NetworkAgentTiming {
    // Life of the access lease after each policy frame.
    std::int64_t leaseGraceMs = 30'000;
    // How long a session offer waits for the indicator after launching it.
    std::int64_t indicatorWaitMs = 10'000;
    // How long the local service has to accept an incoming stream.
    std::int64_t acceptWaitMs = 10'000;
    // Period of the lease renewal while the cloud socket is connected.
    std::int64_t renewMs = 10'000;
    // How long an outgoing connect waits for its session to become ready.
    std::int64_t connectWaitMs = 30'000;

    bool operator==(const NetworkAgentTiming&) const = default;
};

}  // namespace lumorra::network
