#pragma once

#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecCounters.h"
#include "LumorraRemoteWebRTC/decoder/DiagnosticVideoDecoder.h"
#include "LumorraRemoteWebRTC/decoder/VideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTraceSlot.h"

#include <memory>

namespace lumorra::webrtc {

// The factory the engine hands the peer-connection factory on the receiving side: every decoder is the
// platform's default decoder for the codec wrapped in a DiagnosticVideoDecoder, with the slot's trace
// as it is at creation.
class DiagnosticVideoDecoderFactory final : public VideoDecoderFactory {
public:
    // Over this machine's default decoders.
    DiagnosticVideoDecoderFactory(std::shared_ptr<RemotePathTraceSlot> slot,
                                  std::shared_ptr<WebRTCVideoCodecCounters> counters);
    // Over `inner`, with the decoders' clock (tests).
    DiagnosticVideoDecoderFactory(std::shared_ptr<RemotePathTraceSlot> slot,
                                  std::shared_ptr<WebRTCVideoCodecCounters> counters,
                                  std::shared_ptr<VideoDecoderFactory> inner, DiagnosticVideoDecoder::Clock clock);

    std::vector<VideoCodecInfo> supportedCodecs() const override { return inner_->supportedCodecs(); }
    std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& codec) override;

private:
    std::shared_ptr<VideoDecoderFactory> inner_;
    std::shared_ptr<RemotePathTraceSlot> slot_;
    std::shared_ptr<WebRTCVideoCodecCounters> counters_;
    DiagnosticVideoDecoder::Clock clock_;
};

}  // namespace lumorra::webrtc
