#pragma once

#include <chrono>
#include <cstdint>

namespace lumorra::protocol {

// Whether a controller may ask a host for an ICE restart.
struct RemoteIceRestartRequestPolicy {
    RemoteIceRestartRequestPolicy() = delete;

    static constexpr std::int64_t maximumPerOutage = 3;  // requests per connectivity outage
    static constexpr std::chrono::seconds offerGraceSeconds{3};

    static constexpr bool shouldRequest(std::int64_t requestedCount, bool hostSupports) noexcept {
        return requestedCount < maximumPerOutage && hostSupports;
    }
};

}  // namespace lumorra::protocol
