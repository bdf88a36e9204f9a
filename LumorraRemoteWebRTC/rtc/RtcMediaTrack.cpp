/*
 * Converts a decoded frame to I420 and passes onFrame a view of its planes, dropping a frame that
 * has no buffer or yields no picture.
 */
#include "LumorraRemoteWebRTC/rtc/RtcMediaTrack.h"

#include "LumorraRemoteWebRTC/video/I420Buffer.h"

namespace lumorra::webrtc::rtc {

void RtcVideoRenderer::onVideoFrame(const VideoFrame& frame) {
    if (!frame.buffer) return;
    const auto picture = frame.buffer->toI420();
    if (!picture) return;
    // The planes lie in one block: offsets from the luma plane's first byte.
    const std::uint8_t* base = picture->dataY();
    // The V plane is taken to be the last in the block, so its stride times its rows marks the
    // end.
    const std::uint8_t* end = picture->dataV() + static_cast<std::size_t>(picture->strideV()) * picture->chromaHeight();
    RtcDecodedVideoFrame view;
    view.width = picture->width();
    view.height = picture->height();
    view.timestampUs = frame.timeStampNs / 1000;
    view.data = {base, static_cast<std::size_t>(end - base)};
    view.strides = {picture->strideY(), picture->strideU(), picture->strideV()};
    view.offsets = {0, static_cast<std::size_t>(picture->dataU() - base), static_cast<std::size_t>(picture->dataV() - base)};
    view.colorSpace = frame.colorSpace;
    // The local picture holds the planes until this call returns.
    onFrame(view);
}

}  // namespace lumorra::webrtc::rtc
