/*
 * Creates decoders through an inner factory and wraps each one in a DiagnosticVideoDecoder that
 * shares this factory's counters and clock.
 */
#include "LumorraRemoteWebRTC/decoder/DiagnosticVideoDecoderFactory.h"

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"

namespace lumorra::webrtc {

// Uses the default decoder factory and passes an empty clock, which DiagnosticVideoDecoder
// replaces with system uptime.
DiagnosticVideoDecoderFactory::DiagnosticVideoDecoderFactory(std::shared_ptr<RemotePathTraceSlot> slot,
                                                             std::shared_ptr<WebRTCVideoCodecCounters> counters)
    : DiagnosticVideoDecoderFactory(std::move(slot), std::move(counters), makeDefaultVideoDecoderFactory(), {}) {}

DiagnosticVideoDecoderFactory::DiagnosticVideoDecoderFactory(std::shared_ptr<RemotePathTraceSlot> slot,
                                                             std::shared_ptr<WebRTCVideoCodecCounters> counters,
                                                             std::shared_ptr<VideoDecoderFactory> inner,
                                                             DiagnosticVideoDecoder::Clock clock)
    : inner_(std::move(inner)), slot_(std::move(slot)), counters_(std::move(counters)), clock_(std::move(clock)) {}

std::unique_ptr<VideoDecoder> DiagnosticVideoDecoderFactory::createDecoder(const VideoCodecInfo& codec) {
    auto decoder = inner_->createDecoder(codec);
    // A codec the inner factory refuses stays refused; the wrapper needs a decoder to forward to.
    if (!decoder) return nullptr;
    const auto kind = protocol::remoteVideoCodecFromCodecName(codec.name);
    // Read once: a decoder made while no trace is installed never traces.
    auto trace = slot_ ? slot_->trace() : nullptr;
    // Only H.265 decoders get the counters. For H.264, or a name that maps to no codec, the
    // pointer is null and the wrapper counts nothing, though it can still trace.
    auto counters = kind == protocol::RemoteVideoCodec::h265 ? counters_ : nullptr;
    return std::make_unique<DiagnosticVideoDecoder>(std::move(decoder), std::move(trace), kind, std::move(counters),
                                                    clock_);
}

}  // namespace lumorra::webrtc
