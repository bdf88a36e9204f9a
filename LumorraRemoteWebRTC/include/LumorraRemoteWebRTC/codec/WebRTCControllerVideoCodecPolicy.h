#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"
#include "LumorraRemoteWebRTC/codec/WebRTCCodecProgressWatch.h"

#include <optional>

namespace lumorra::webrtc {

// Turns a failing H.265 decoder of a controller into a fallback reason, at most once per configured
// connection.
struct WebRTCControllerVideoCodecPolicy {
    using Reason = protocol::RemoteVideoCodecFallbackReason;

    std::optional<Reason> fallbackReason;
    WebRTCCodecProgressWatch decoder{std::chrono::seconds(4), 3};

    // Per-tick growth of the H.265 decoder's inputs and outputs.
    std::optional<Reason> consume(std::optional<protocol::RemoteVideoCodec> negotiated, std::int64_t decoderInputs,
                                  std::int64_t decoderOutputs, core::ContinuousPoint now);
};

}  // namespace lumorra::webrtc
