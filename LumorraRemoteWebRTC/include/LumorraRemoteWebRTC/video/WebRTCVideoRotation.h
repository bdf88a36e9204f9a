#pragma once

#include <optional>

namespace lumorra::webrtc {

// How the viewer turns a pushed frame, by its degrees.
enum class WebRTCVideoRotation : int { degrees0 = 0, degrees90 = 90, degrees180 = 180, degrees270 = 270 };

// Exactly 0, 90, 180 or 270; none for any other number.
std::optional<WebRTCVideoRotation> webRTCVideoRotation(int degrees);

}  // namespace lumorra::webrtc
