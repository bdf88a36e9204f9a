#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoStartupPolicy.h"

namespace lumorra::webrtc {

WebRTCVideoStartupPolicy::WebRTCVideoStartupPolicy(const State& state)
    : isActive_(state.isActive),
      fastHealthySamples_(state.fastHealthySamples),
      moderateHealthySamples_(state.moderateHealthySamples),
      healthySamples_(state.healthySamples),
      lastLoss_(state.lastLoss),
      lastSample_(state.lastSample),
      lastEncodedEvidence_(state.lastEncodedEvidence) {}

std::optional<WebRTCVideoStartupPolicy::Action> WebRTCVideoStartupPolicy::consume(const Signals&) {
    // The start-up phase never runs in this system: nothing makes the policy active, and an inactive one
    // neither acts nor changes.
    return std::nullopt;
}

void WebRTCVideoStartupPolicy::resetSampling() {
    fastHealthySamples_ = 0;
    moderateHealthySamples_ = 0;
    healthySamples_ = 0;
    lastLoss_.reset();
    lastSample_.reset();
    lastEncodedEvidence_.reset();
}

}  // namespace lumorra::webrtc
