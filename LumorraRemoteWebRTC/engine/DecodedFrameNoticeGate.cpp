#include "LumorraRemoteWebRTC/engine/DecodedFrameNoticeGate.h"

namespace lumorra::webrtc {

bool DecodedFrameNoticeGate::consume(std::int64_t width, std::int64_t height, bool accepted) {
    std::lock_guard guard(lock_);
    return state_.consume(width, height, accepted);
}

}  // namespace lumorra::webrtc
