#include "LumorraRemoteProtocol/quality/RemoteDecodedFrameNoticeState.h"

namespace lumorra::protocol {

bool RemoteDecodedFrameNoticeState::consume(std::int64_t width, std::int64_t height, bool accepted) {
    if (!accepted) return false;
    if (hasNotifiedFirstFrame && width == lastWidth && height == lastHeight) return false;
    hasNotifiedFirstFrame = true;
    lastWidth = width;
    lastHeight = height;
    return true;
}

}  // namespace lumorra::protocol
