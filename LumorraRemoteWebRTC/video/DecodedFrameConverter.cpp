/*
 * Turns a decoded frame into a pixel buffer, reusing a native one or converting I420 through the
 * pool, and hands it to the handler.
 */
#include "LumorraRemoteWebRTC/video/DecodedFrameConverter.h"

namespace lumorra::webrtc {

void DecodedFrameConverter::operator()(PendingDecodedFrame frame) {
    std::shared_ptr<platform::PixelBuffer> pixelBuffer;
    if (auto* native = std::get_if<DecodedFrameStorage::Native>(&frame.storage.value)) {
        pixelBuffer = native->pixelBuffer;
    } else {
        const auto& i420 = std::get<DecodedFrameStorage::I420>(frame.storage.value);
        // A null I420 buffer leaves pixelBuffer null, so the frame is dropped below.
        if (i420.buffer) pixelBuffer = pool_.makePixelBuffer(*i420.buffer, i420.colorSpace);
    }
    if (!pixelBuffer || !handler_) return;
    handler_(WebRTCDecodedVideoFrame{std::move(pixelBuffer), frame.metadata, frame.markerToken});
}

}  // namespace lumorra::webrtc
