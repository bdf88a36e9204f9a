#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace lumorra::protocol {

// One sample of the media path from the engine's statistics.
struct RemoteNetworkSnapshot {
    double roundTripTimeMs = 0;
    double packetLossFraction = 0;  // 0 to 1
    std::int64_t availableOutgoingBitrateBps = 0;
    std::int64_t decoderQueueDepth = 0;

    // RemoteWireError invalid_wire_value unless the time is finite and ≥ 0, the loss in [0, 1], the
    // bitrate ≥ 0 and the queue depth in [0, 1000].
    void validate() const;

    // Every key required, named as the fields. Reading does not validate.
    nlohmann::json toJson() const;
    static RemoteNetworkSnapshot fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteNetworkSnapshot&) const = default;
};

}  // namespace lumorra::protocol
