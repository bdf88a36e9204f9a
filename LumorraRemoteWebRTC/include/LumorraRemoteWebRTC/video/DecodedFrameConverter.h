#pragma once

#include "LumorraRemoteWebRTC/video/NV12PixelBufferPool.h"
#include "LumorraRemoteWebRTC/video/WebRTCDecodedVideoFrame.h"

#include <functional>

namespace lumorra::webrtc {

// The sink pump's consumer: passes a decoder's pixel buffer on as it is, converts an I420 picture into
// a pooled bi-planar buffer (dropping the frame silently when that fails) and hands the frame to the
// handler. Runs on one queue only.
class DecodedFrameConverter {
public:
    using Handler = std::function<void(WebRTCDecodedVideoFrame)>;

    DecodedFrameConverter(Handler handler, NV12PixelBufferPool pool)
        : handler_(std::move(handler)), pool_(std::move(pool)) {}

    void operator()(PendingDecodedFrame frame);

    const NV12PixelBufferPool& pool() const noexcept { return pool_; }

private:
    Handler handler_;
    NV12PixelBufferPool pool_;
};

}  // namespace lumorra::webrtc
