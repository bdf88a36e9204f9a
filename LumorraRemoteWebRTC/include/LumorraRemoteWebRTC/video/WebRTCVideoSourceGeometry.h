#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace lumorra::webrtc {

// The output size the video source asks of the platform source for one input size and its limits.
struct WebRTCVideoSourceGeometry {
    WebRTCVideoSourceGeometry() = delete;

    // The input itself when a side is not positive. A scale other than 1 (clamped to 1...12, NaN or
    // infinite counting as 1) never takes the longest edge below min(longest, 320); the cap is at least
    // 2 and the minimum wins over it; both sides shrink by one factor, each truncated, then kept within
    // 2 and the input's side.
    static std::pair<std::int64_t, std::int64_t> outputSize(std::int64_t width, std::int64_t height, double scale,
                                                            std::optional<std::int64_t> maximumDimension,
                                                            std::int64_t minimumDimension);
};

}  // namespace lumorra::webrtc
