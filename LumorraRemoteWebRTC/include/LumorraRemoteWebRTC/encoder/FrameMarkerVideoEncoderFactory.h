#pragma once

#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecCounters.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoder.h"
#include "LumorraRemoteWebRTC/encoder/OutboundFrameMarkerTracker.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"

#include <memory>

namespace lumorra::webrtc {

// The factory the engine hands the peer-connection factory: every encoder it makes is the inner
// factory's encoder wrapped in a FrameMarkerVideoEncoder over the one tracker.
class FrameMarkerVideoEncoderFactory final : public VideoEncoderFactory {
public:
    // The clock defaults to the system's monotonic uptime; the log to WebRTCDiag.
    FrameMarkerVideoEncoderFactory(std::shared_ptr<VideoEncoderFactory> inner,
                                   std::shared_ptr<OutboundFrameMarkerTracker> tracker, bool offersHEVC,
                                   std::shared_ptr<WebRTCVideoCodecCounters> codecCounters,
                                   FrameMarkerVideoEncoder::Clock clock = {}, FrameMarkerVideoEncoder::Log log = {});

    // The inner list, with an "H265" entry appended when HEVC is offered and no entry names it.
    std::vector<VideoCodecInfo> supportedCodecs() const override;
    std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& codec) override;

private:
    std::shared_ptr<VideoEncoderFactory> inner_;
    std::shared_ptr<OutboundFrameMarkerTracker> tracker_;
    bool offersHEVC_;
    std::shared_ptr<WebRTCVideoCodecCounters> codecCounters_;
    FrameMarkerVideoEncoder::Clock clock_;
    FrameMarkerVideoEncoder::Log log_;
};

}  // namespace lumorra::webrtc
