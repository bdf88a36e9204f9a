#include "LumorraRemoteWebRTC/adaptation/WebRTCAdaptiveVideoPolicy.h"

#include <cmath>

namespace lumorra::webrtc {

namespace {

using Pressure = protocol::RemoteVideoResourcePressure;

bool olderThan(std::optional<core::ContinuousPoint> instant, core::ContinuousPoint now, core::Duration d) {
    return instant && now - *instant > d;
}

}  // namespace

std::optional<WebRTCAdaptiveVideoPolicy::Tier> WebRTCAdaptiveVideoPolicy::tierFromRawValue(std::int64_t value) noexcept {
    for (const Tier tier : allTiers) {
        if (rawValue(tier) == value) return tier;
    }
    return std::nullopt;
}

std::optional<WebRTCAdaptiveVideoPolicy::Tier> WebRTCAdaptiveVideoPolicy::consume(const Signals& signals) {
    const core::ContinuousPoint now = signals.now;
    if (olderThan(lastSampleTime_, now, sampleGapExpiry)) resetSampling();
    lastSampleTime_ = now;

    if (signals.loss && std::isfinite(*signals.loss) && *signals.loss >= 0 && *signals.loss <= 1)
        lastLoss_ = Loss{*signals.loss, now};

    // Each flag follows the controller's last definite report; `unknown` and silence keep it.
    if (signals.receiverPlayoutPressure == Pressure::limited) playoutLimited_ = true;
    if (signals.receiverPlayoutPressure == Pressure::normal) playoutLimited_ = false;
    if (signals.receiverPressure == Pressure::limited) receiverWasLimited_ = true;
    if (signals.receiverPressure == Pressure::normal) receiverWasLimited_ = false;
    if (signals.receiverThermalLimited) receiverThermalWasLimited_ = *signals.receiverThermalLimited;

    if (!signals.availableBitrate || *signals.availableBitrate < 1) {
        cadenceHealthySamples_ = 0;
        fastHealthySamples_ = 0;
        if (!lastNetworkEvidence_ || olderThan(lastNetworkEvidence_, now, networkEvidenceWindow)) clearCounters();
        return std::nullopt;
    }
    lastNetworkEvidence_ = now;
    const bool active = signals.activeFrames &&
                        (*signals.activeFrames >= 1 || (signals.bandwidthStarved && *signals.activeFrames >= 0));
    if (active) {
        lastActiveFrame_ = now;
    } else {
        cadenceHealthySamples_ = 0;
        fastHealthySamples_ = 0;
        if (!lastActiveFrame_ || olderThan(lastActiveFrame_, now, idleWindow)) clearCounters();
    }
    return std::nullopt;
}

void WebRTCAdaptiveVideoPolicy::resetSampling() {
    clearCounters();
    lastLoss_.reset();
    lastNetworkEvidence_.reset();
    lastActiveFrame_.reset();
    lastSampleTime_.reset();
}

void WebRTCAdaptiveVideoPolicy::apply(Tier tier, core::ContinuousPoint now, bool fastRecovery) {
    tier_ = tier;
    lastChange_ = now;
    if (fastRecovery) lastFastPromotion_ = now;
}

void WebRTCAdaptiveVideoPolicy::clearChangeTimes() {
    lastChange_.reset();
    lastFastPromotion_.reset();
}

void WebRTCAdaptiveVideoPolicy::clearCounters() {
    pressuredSamples_ = 0;
    pressureTarget_.reset();
    pressureWasLossOnly_ = false;
    healthySamples_ = 0;
    cadenceHealthySamples_ = 0;
    fastHealthySamples_ = 0;
    fastRecoveryTarget_.reset();
}

}  // namespace lumorra::webrtc
