#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoStartupPolicy.h"

namespace lumorra::webrtc {

std::optional<WebRTCVideoStartupPolicy::Action> WebRTCVideoStartupPolicy::consume(const Signals&) {
    // The start-up phase never runs in this system: nothing makes the policy active, and an inactive one
    // neither acts nor changes.
    return std::nullopt;
}

}  // namespace lumorra::webrtc
