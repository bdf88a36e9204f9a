#include "LumorraRemoteWebRTC/video/WebRTCVideoRotation.h"

namespace lumorra::webrtc {

std::optional<WebRTCVideoRotation> webRTCVideoRotation(int degrees) {
    switch (degrees) {
        case 0: return WebRTCVideoRotation::degrees0;
        case 90: return WebRTCVideoRotation::degrees90;
        case 180: return WebRTCVideoRotation::degrees180;
        case 270: return WebRTCVideoRotation::degrees270;
        default: return std::nullopt;
    }
}

}  // namespace lumorra::webrtc
