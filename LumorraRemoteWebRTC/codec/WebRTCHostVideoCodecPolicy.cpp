/*
 * Decides once why a host that started with HEVC should fall back. One overload judges the local
 * encoder and the other takes the receiver's report; both store into fallbackReason, so whichever
 * finds a reason first wins and later calls return nothing.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCHostVideoCodecPolicy.h"

namespace lumorra::webrtc {

using protocol::RemoteVideoCodec;

std::optional<WebRTCHostVideoCodecPolicy::Reason> WebRTCHostVideoCodecPolicy::consume(
    std::optional<RemoteVideoCodec> negotiated, std::int64_t encoderInputs, std::int64_t encoderOutputs,
    std::int64_t hevcInitFailures, core::ContinuousPoint now) {
    if (!startedWithHEVC || fallbackReason) return std::nullopt;
    std::optional<Reason> reason;
    // The order sets the priority: an initialization failure is reported even when H.264 was
    // negotiated. The progress watch is fed only when neither case applies.
    if (hevcInitFailures > 0) {
        reason = Reason::encoderInitFailed;
    } else if (negotiated == RemoteVideoCodec::h264) {
        reason = Reason::notNegotiated;
    } else {
        const auto verdict = encoder.consume(encoderInputs, encoderOutputs, now);
        // Returning here leaves fallbackReason empty, so watching goes on with the next call.
        if (!verdict) return std::nullopt;
        reason = *verdict == WebRTCCodecProgressWatch::Verdict::noOutput ? Reason::encoderNoOutput
                                                                         : Reason::encoderStalled;
    }
    fallbackReason = reason;
    return reason;
}

std::optional<WebRTCHostVideoCodecPolicy::Reason> WebRTCHostVideoCodecPolicy::consume(
    std::optional<Reason> receiverFallback) {
    if (!startedWithHEVC || fallbackReason || !receiverFallback) return std::nullopt;
    // The controller could not take H.265 at all: to the host that is a decoder failure.
    fallbackReason = *receiverFallback == Reason::notNegotiated ? Reason::decoderFailed : *receiverFallback;
    return fallbackReason;
}

}  // namespace lumorra::webrtc
