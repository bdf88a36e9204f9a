#include "LumorraRemoteWebRTC/video/WebRTCVideoSourceGeometry.h"

#include <algorithm>
#include <cmath>

namespace lumorra::webrtc {

std::pair<std::int64_t, std::int64_t> WebRTCVideoSourceGeometry::outputSize(std::int64_t width, std::int64_t height,
                                                                            double scale,
                                                                            std::optional<std::int64_t> maximumDimension,
                                                                            std::int64_t minimumDimension) {
    if (width <= 0 || height <= 0) return {width, height};
    const std::int64_t longest = std::max(width, height);
    std::int64_t edge = longest;
    if (scale != 1.0) {
        const double s = std::isfinite(scale) ? std::clamp(scale, 1.0, 12.0) : 1.0;
        const auto t = static_cast<std::int64_t>(static_cast<double>(longest) / s);
        edge = t < 320 ? std::min<std::int64_t>(longest, 320) : std::min(t, longest);
    }
    if (maximumDimension) edge = std::min(edge, std::max<std::int64_t>(*maximumDimension, 2));
    if (minimumDimension >= 0) edge = std::max(edge, std::min(longest, minimumDimension));
    if (edge >= longest) return {width, height};
    const std::int64_t w = std::min(std::max<std::int64_t>(width * edge / longest, 2), width);
    const std::int64_t h = std::min(std::max<std::int64_t>(height * edge / longest, 2), height);
    return {w, h};
}

}  // namespace lumorra::webrtc
