#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteProtocol/quality/RemoteDecodedFrame.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace lumorra::webrtc {

// What the decoder produced: its own platform pixel buffer, or a planar I420 picture in memory.
struct DecodedFrameStorage {
    struct Native {
        std::shared_ptr<platform::PixelBuffer> pixelBuffer;
    };
    struct I420 {
        std::shared_ptr<const I420Buffer> buffer;
        std::optional<VideoColorSpace> colorSpace;  // as the decoder stated it
    };
    std::variant<Native, I420> value;
};

// A decoded frame waiting in the sink's pump.
struct PendingDecodedFrame {
    DecodedFrameStorage storage;
    protocol::RemoteDecodedFrame metadata;
    std::optional<std::uint32_t> markerToken;
};

// What the sink's handler receives: the picture as a bi-planar pixel buffer.
struct WebRTCDecodedVideoFrame {
    std::shared_ptr<platform::PixelBuffer> pixelBuffer;
    protocol::RemoteDecodedFrame metadata;
    std::optional<std::uint32_t> markerToken;
};

}  // namespace lumorra::webrtc
