#pragma once

#include <cstdint>

namespace lumorra::webrtc {

// What the engine reports about its own adaptation work on request.
struct WebRTCNativeEfficiencySnapshot {
    std::int64_t statisticsSamples = 0;
    std::int64_t qualityParameterUpdates = 0;   // rewrites of the sender's encoding parameters
    std::int64_t maximumFramesPerSecond = 60;   // the first encoding's, 60 when unset
    double resolutionScale = 1.0;
    std::int64_t framesSent = 0;
    bool startupActive = false;

    bool operator==(const WebRTCNativeEfficiencySnapshot&) const = default;
};

}  // namespace lumorra::webrtc
