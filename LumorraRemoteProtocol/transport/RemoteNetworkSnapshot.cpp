#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cmath>

namespace lumorra::protocol {

void RemoteNetworkSnapshot::validate() const {
    // `>= 0.0` lets -0.0 through and refuses NaN.
    if (!std::isfinite(roundTripTimeMs) || !(roundTripTimeMs >= 0.0))
        throw RemoteWireError::invalidValue("roundTripTimeMs");
    if (!std::isfinite(packetLossFraction) || !(packetLossFraction >= 0.0) || packetLossFraction > 1.0)
        throw RemoteWireError::invalidValue("packetLossFraction");
    if (availableOutgoingBitrateBps < 0) throw RemoteWireError::invalidValue("availableOutgoingBitrateBps");
    if (decoderQueueDepth < 0 || decoderQueueDepth > 1000) throw RemoteWireError::invalidValue("decoderQueueDepth");
}

nlohmann::json RemoteNetworkSnapshot::toJson() const {
    return {{"roundTripTimeMs", roundTripTimeMs},
            {"packetLossFraction", packetLossFraction},
            {"availableOutgoingBitrateBps", availableOutgoingBitrateBps},
            {"decoderQueueDepth", decoderQueueDepth}};
}

RemoteNetworkSnapshot RemoteNetworkSnapshot::fromJson(const core::JsonReader& reader) {
    return {reader.required<double>("roundTripTimeMs"), reader.required<double>("packetLossFraction"),
            reader.required<std::int64_t>("availableOutgoingBitrateBps"),
            reader.required<std::int64_t>("decoderQueueDepth")};
}

}  // namespace lumorra::protocol
