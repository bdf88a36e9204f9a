/*
 * Detects a codec that takes input but gives no output. Inputs add up from the first call without
 * output, and a verdict needs both the time window and the minimum input count; any output clears
 * the stall.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCCodecProgressWatch.h"

namespace lumorra::webrtc {

std::optional<WebRTCCodecProgressWatch::Verdict> WebRTCCodecProgressWatch::consume(std::int64_t inputs,
                                                                                   std::int64_t outputs,
                                                                                   core::ContinuousPoint now) {
    if (outputs >= 1) {
        produced = true;
        stalledSince.reset();
        stalledInputs = 0;
        return std::nullopt;
    }
    // An idle call adds nothing but does not clear the stall, so its time still counts toward the
    // window.
    if (inputs < 1) return std::nullopt;
    if (!stalledSince) stalledSince = now;
    stalledInputs += inputs;
    if (now - *stalledSince >= window && stalledInputs >= minimumInputs)
        return produced ? Verdict::stalled : Verdict::noOutput;
    return std::nullopt;
}

}  // namespace lumorra::webrtc
