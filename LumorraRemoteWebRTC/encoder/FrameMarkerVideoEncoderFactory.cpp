/*
 * Wraps another encoder factory so that the encoders it creates come out inside a
 * FrameMarkerVideoEncoder, all sharing one tracker and one set of counters. The codec list is the
 * inner one, with H265 appended when the factory was told to offer it. Creation goes to the inner
 * factory first, and only a real encoder is wrapped.
 */
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"

#include <algorithm>

namespace lumorra::webrtc {

FrameMarkerVideoEncoderFactory::FrameMarkerVideoEncoderFactory(std::shared_ptr<VideoEncoderFactory> inner,
                                                               std::shared_ptr<OutboundFrameMarkerTracker> tracker,
                                                               bool offersHEVC,
                                                               std::shared_ptr<WebRTCVideoCodecCounters> codecCounters,
                                                               FrameMarkerVideoEncoder::Clock clock,
                                                               FrameMarkerVideoEncoder::Log log)
    : inner_(std::move(inner)),
      tracker_(std::move(tracker)),
      offersHEVC_(offersHEVC),
      codecCounters_(std::move(codecCounters)),
      clock_(std::move(clock)),
      log_(std::move(log)) {}

std::vector<VideoCodecInfo> FrameMarkerVideoEncoderFactory::supportedCodecs() const {
    auto codecs = inner_->supportedCodecs();
    if (!offersHEVC_) return codecs;
    // Names are compared through the codec parser, not as text, so an inner entry it reads as h265
    // keeps a second one from being added.
    bool hasHEVC = std::any_of(codecs.begin(), codecs.end(), [](const VideoCodecInfo& c) {
        return protocol::remoteVideoCodecFromCodecName(c.name) == protocol::RemoteVideoCodec::h265;
    });
    if (!hasHEVC) codecs.push_back({"H265", {}});
    return codecs;
}

std::unique_ptr<VideoEncoder> FrameMarkerVideoEncoderFactory::createEncoder(const VideoCodecInfo& codec) {
    auto encoder = inner_->createEncoder(codec);
    if (!encoder) {
        // The caller gets null, and the failed start is counted under status -1.
        if (codecCounters_) codecCounters_->recordEncoderStart(codec.name, -1);
        return nullptr;
    }
    return std::make_unique<FrameMarkerVideoEncoder>(std::move(encoder), tracker_, codec.name, codecCounters_, clock_,
                                                     log_);
}

}  // namespace lumorra::webrtc
