/*
 * Decides when a struggling relayed connection deserves a refresh. Each sample first updates the
 * remembered path and the gap clock, then has to pass an eligibility gate, and only after that are
 * its queue, loss, round-trip and bitrate readings judged. Two degraded samples in a row yield one
 * refresh per episode; a path change, a long gap or an ineligible sample starts a new episode.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCRelayHealthPolicy.h"

#include <algorithm>
#include <cmath>

namespace lumorra::webrtc {

namespace {

bool isRelayed(const std::optional<protocol::RemoteTransportPath>& path) {
    return path && (*path == protocol::RemoteTransportPath::relay() || *path == protocol::RemoteTransportPath::tcpFallback());
}

}  // namespace

void WebRTCRelayHealthPolicy::resetEpisode() {
    lastSample_.reset();
    degradedSamples_ = 0;
    refreshCount_ = 0;
}

WebRTCRelayHealthPolicy::Decision WebRTCRelayHealthPolicy::consume(const Sample& sample) {
    // A sample without a path keeps the last known one, so a missing reading does not end the
    // episode.
    if (sample.path && (!path_ || *path_ != *sample.path)) {
        path_ = sample.path;
        resetEpisode();
    }
    if (lastSample_ && sample.now - *lastSample_ > sampleGap) resetEpisode();
    lastSample_ = sample.now;

    // An absent frame count does not equal zero, so the encoder must be known to have produced
    // nothing while content was waiting.
    const bool eligible = isRelayed(path_) && sample.pendingContent && sample.encodedFrames == std::int64_t{0};
    if (!eligible) {
        resetEpisode();
        return {};
    }

    const bool queueHigh = sample.sendQueueMs && std::isfinite(*sample.sendQueueMs) && *sample.sendQueueMs >= highSendQueueMs;
    const bool lossHigh =
        sample.packetLossFraction && std::isfinite(*sample.packetLossFraction) && *sample.packetLossFraction >= highLoss;
    const bool bitrateLow =
        sample.availableBitrateBps && *sample.availableBitrateBps >= 1 && *sample.availableBitrateBps <= lowBitrateBps;
    // A non-finite round trip counts as no reading at all.
    const bool rttKnown = sample.roundTripTimeMs && std::isfinite(*sample.roundTripTimeMs);
    const bool rttHigh = rttKnown && *sample.roundTripTimeMs >= highRoundTripMs;
    // A high send queue is enough alone; loss or round trip counts only together with a low
    // bitrate estimate.
    const bool degraded = queueHigh || ((lossHigh || rttHigh) && bitrateLow);

    if (!degraded) {
        // The refresh count stays, so one episode never asks twice.
        degradedSamples_ = 0;
        return {.refresh = false, .degraded = false, .degradedSamples = 0, .refreshCount = refreshCount_};
    }
    // The cap must be at least 2, or the test below could never let a refresh through.
    degradedSamples_ = std::min(degradedSamples_ + 1, maximumDegradedSamples);
    if (refreshCount_ != 0 || degradedSamples_ < 2) {
        return {.refresh = false, .degraded = true, .degradedSamples = degradedSamples_, .refreshCount = refreshCount_};
    }
    refreshCount_ = 1;
    return {.refresh = true, .degraded = true, .degradedSamples = degradedSamples_, .refreshCount = 1};
}

}  // namespace lumorra::webrtc
