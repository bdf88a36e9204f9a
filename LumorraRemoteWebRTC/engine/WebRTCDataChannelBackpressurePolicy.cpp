#include "engine/WebRTCDataChannelBackpressurePolicy.h"

namespace lumorra::webrtc {

WebRTCDataChannelSendDecision WebRTCDataChannelBackpressurePolicy::decision(std::string_view channel,
                                                                            std::uint64_t bufferedAmount,
                                                                            bool inputBuffered) noexcept {
    using Decision = WebRTCDataChannelSendDecision;
    if (channel == "file" || channel == "wallpaper-v1")
        return bufferedAmount > bulkLimit || inputBuffered ? Decision::backpressure : Decision::send;
    if (channel == "agent-context") return bufferedAmount > 0 ? Decision::drop : Decision::send;
    if (channel == "clipboard") return bufferedAmount > clipboardLimit ? Decision::backpressure : Decision::send;
    if (channel == "motion") return bufferedAmount > motionLimit ? Decision::drop : Decision::send;
    return bufferedAmount > bulkLimit ? Decision::backpressure : Decision::send;
}

}  // namespace lumorra::webrtc
