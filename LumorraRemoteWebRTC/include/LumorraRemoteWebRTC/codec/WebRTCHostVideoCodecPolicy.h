#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"
#include "LumorraRemoteWebRTC/codec/WebRTCCodecProgressWatch.h"

#include <optional>

namespace lumorra::webrtc {

// Turns a failing H.265 encoder of a host into a fallback reason, at most once per configured
// connection. Answers only when started with H.265.
struct WebRTCHostVideoCodecPolicy {
    using Reason = protocol::RemoteVideoCodecFallbackReason;

    std::optional<Reason> fallbackReason;
    bool startedWithHEVC = false;
    WebRTCCodecProgressWatch encoder{std::chrono::seconds(5), 10};

    explicit WebRTCHostVideoCodecPolicy(bool startedWithHEVC) : startedWithHEVC(startedWithHEVC) {}

    // Per-tick growth of the outgoing stream's frames in and out and of the H.265 start failures.
    std::optional<Reason> consume(std::optional<protocol::RemoteVideoCodec> negotiated, std::int64_t encoderInputs,
                                  std::int64_t encoderOutputs, std::int64_t hevcInitFailures,
                                  core::ContinuousPoint now);
    // The reason the controller reported in its receiver feedback, if any.
    std::optional<Reason> consume(std::optional<Reason> receiverFallback);
};

}  // namespace lumorra::webrtc
