#pragma once

#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityLevel.h"

#include <optional>

namespace lumorra::protocol {

struct RemoteNetworkQualityPolicy {
    RemoteNetworkQualityPolicy() = delete;

    // The level of one measurement (inclusive bounds, both must hold): excellent ≤ 60 ms and ≤ 1 %,
    // good ≤ 120 ms and ≤ 3 %, fair ≤ 250 ms and ≤ 8 %, else poor. No level for a round-trip time
    // that is negative or not finite, or a loss outside [0, 1].
    static std::optional<RemoteNetworkQualityLevel> level(double roundTripTimeMs, double packetLossFraction) noexcept;

    // Poor and fair are warned about.
    static bool showsWarning(std::optional<RemoteNetworkQualityLevel> level) noexcept;
    static std::optional<RemoteNetworkQualityLevel> warningLevel(std::optional<RemoteNetworkQualityLevel> level) noexcept;
};

}  // namespace lumorra::protocol
