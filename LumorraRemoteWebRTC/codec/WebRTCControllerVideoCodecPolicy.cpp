/*
 * Picks a reason for the controller to fall back when its decoder stops making progress, and
 * reports it once, since the stored reason blocks later calls.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCControllerVideoCodecPolicy.h"

namespace lumorra::webrtc {

std::optional<WebRTCControllerVideoCodecPolicy::Reason> WebRTCControllerVideoCodecPolicy::consume(
    std::optional<protocol::RemoteVideoCodec> negotiated, std::int64_t decoderInputs, std::int64_t decoderOutputs,
    core::ContinuousPoint now) {
    // An unknown codec is still watched, because an empty value does not equal H.264.
    if (fallbackReason || negotiated == protocol::RemoteVideoCodec::h264) return std::nullopt;
    const auto verdict = decoder.consume(decoderInputs, decoderOutputs, now);
    if (!verdict) return std::nullopt;
    fallbackReason =
        *verdict == WebRTCCodecProgressWatch::Verdict::noOutput ? Reason::decoderFailed : Reason::decoderStalled;
    return fallbackReason;
}

}  // namespace lumorra::webrtc
