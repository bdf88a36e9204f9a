#pragma once

#include <cstdint>

namespace lumorra::webrtc {

// How many audio frames passed a point, and how many of them belonged to buffers that were not silent.
struct WebRTCAudioEvidence {
    std::int64_t frames = 0;
    std::int64_t nonSilentFrames = 0;

    bool operator==(const WebRTCAudioEvidence&) const = default;
};

}  // namespace lumorra::webrtc
