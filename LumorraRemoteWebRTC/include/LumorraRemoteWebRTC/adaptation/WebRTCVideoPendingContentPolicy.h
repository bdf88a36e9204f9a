#pragma once

#include "LumorraRemoteWebRTC/video/WebRTCVideoSourceDemandCounter.h"

#include <cstdint>
#include <optional>

namespace lumorra::webrtc {

// Whether the screen offered new content that the encoder has not yet turned into a frame. The flag
// outlives ticks without new content until a frame is encoded or the revision changes. A plain value.
class WebRTCVideoPendingContentPolicy {
public:
    WebRTCVideoPendingContentPolicy() = default;
    // Seeded from the source's counter: what it counted so far is not pending.
    explicit WebRTCVideoPendingContentPolicy(const WebRTCVideoSourceDemandSnapshot& source)
        : previousCount_(source.updates), previousRevision_(source.revision) {}

    bool consume(const WebRTCVideoSourceDemandSnapshot& source, std::optional<std::int64_t> encodedFrames);

    std::int64_t previousCount() const { return previousCount_; }
    std::uint64_t previousRevision() const { return previousRevision_; }
    bool hasPendingContent() const { return hasPendingContent_; }

private:
    std::int64_t previousCount_ = 0;
    std::uint64_t previousRevision_ = 0;
    bool hasPendingContent_ = false;
};

}  // namespace lumorra::webrtc
