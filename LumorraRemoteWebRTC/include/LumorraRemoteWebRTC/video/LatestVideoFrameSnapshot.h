#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace lumorra::webrtc {

// One accepted decoded frame as the store keeps it; the pixel buffer is shared, never copied.
struct LatestVideoFrameSnapshot {
    std::shared_ptr<platform::PixelBuffer> pixelBuffer;
    double acceptedAt = 0;  // seconds on the store's clock
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint64_t version = 0;
    std::optional<std::uint32_t> markerToken;
    std::optional<std::uint32_t> rtpTimestamp;  // none without a frame description
    std::shared_ptr<RemotePathTrace> trace;

    bool operator==(const LatestVideoFrameSnapshot&) const = default;
};

}  // namespace lumorra::webrtc
