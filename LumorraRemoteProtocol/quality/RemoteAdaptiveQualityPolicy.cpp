#include "LumorraRemoteProtocol/quality/RemoteAdaptiveQualityPolicy.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

namespace lumorra::protocol {

namespace {

RemoteQualityProfile stepDown(RemoteQualityProfile profile) noexcept {
    return profile == RemoteQualityProfile::sharp ? RemoteQualityProfile::balanced : RemoteQualityProfile::responsive;
}

RemoteQualityProfile stepUp(RemoteQualityProfile profile) noexcept {
    return profile == RemoteQualityProfile::responsive ? RemoteQualityProfile::balanced : RemoteQualityProfile::sharp;
}

}  // namespace

RemoteQualityRecommendation RemoteAdaptiveQualityPolicy::recommend(RemoteQualityProfile current,
                                                                   const RemoteNetworkSnapshot& snapshot,
                                                                   std::int64_t consecutiveHealthySamples) {
    snapshot.validate();
    if (consecutiveHealthySamples < 0) throw RemoteWireError::invalidValue("consecutiveHealthySamples");
    const std::int64_t target = maximumBitrateBps(current);
    if (snapshot.roundTripTimeMs >= pressureRoundTripTimeMs || snapshot.packetLossFraction >= pressurePacketLossFraction ||
        snapshot.decoderQueueDepth > 2 || snapshot.availableOutgoingBitrateBps < target / 2)
        return {stepDown(current), RemoteQualityReason::networkPressure};
    if (snapshot.roundTripTimeMs <= 50.0 && snapshot.packetLossFraction <= 0.005 && snapshot.decoderQueueDepth == 0 &&
        snapshot.availableOutgoingBitrateBps >= 2 * target && consecutiveHealthySamples >= 5)
        return {stepUp(current), RemoteQualityReason::sustainedHeadroom};
    return {current, RemoteQualityReason::stable};
}

}  // namespace lumorra::protocol
