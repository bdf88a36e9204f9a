#pragma once

#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityRecommendation.h"
#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"

#include <cstdint>

namespace lumorra::protocol {

// One snapshot in, one profile step out: down under network pressure, up after sustained headroom.
struct RemoteAdaptiveQualityPolicy {
    RemoteAdaptiveQualityPolicy() = delete;

    static constexpr double pressureRoundTripTimeMs = 120.0;
    static constexpr double pressurePacketLossFraction = 0.03;

    // Pressure (first match): round-trip time or loss at the thresholds above, a decoder queue above 2
    // or a bitrate below half the profile's. Headroom: ≤ 50 ms, ≤ 0.5 % loss, an empty queue, twice
    // the profile's bitrate and at least 5 healthy samples in a row. The lowest and highest profiles
    // stay put but keep their reason. Throws RemoteWireError invalid_wire_value for an invalid
    // snapshot, then for a negative sample count.
    static RemoteQualityRecommendation recommend(RemoteQualityProfile current, const RemoteNetworkSnapshot& snapshot,
                                                 std::int64_t consecutiveHealthySamples);
};

}  // namespace lumorra::protocol
