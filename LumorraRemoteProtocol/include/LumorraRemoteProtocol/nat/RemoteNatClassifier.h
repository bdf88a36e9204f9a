#pragma once

#include "LumorraRemoteProtocol/nat/RemoteNatMappedSample.h"
#include "LumorraRemoteProtocol/nat/RemoteNatProfile.h"

#include <cstdint>
#include <span>

namespace lumorra::protocol {

// Turns STUN observations of one local socket into a NAT profile.
struct RemoteNatClassifier {
    RemoteNatClassifier() = delete;

    static constexpr std::int64_t maximumLinearStep = 16;

    // Only usable samples count (address 1 to 64 bytes, both ports non-zero), in their order. None gives
    // an empty unknown profile; one, or several public addresses, unknown; equal ports cone; a constant
    // non-zero step of at most 16 linearSymmetric with that signed step; anything else randomSymmetric.
    // The result may break the signalling limits (local port 0, more than 8 ports).
    static RemoteNatProfile profile(std::span<const RemoteNatMappedSample> samples);
};

}  // namespace lumorra::protocol
