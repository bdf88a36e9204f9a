#include "LumorraRemoteProtocol/controller/RemoteTrackpadClickTarget.h"

namespace lumorra::protocol {

std::optional<RemoteTrackpadClickTarget> RemoteTrackpadClickTarget::absolute(
    const std::optional<RemoteCursorState>& cursor, RemoteSize remotePixels) noexcept {
    if (!cursor || !cursor->isVisible || !(remotePixels.width > 0) || !(remotePixels.height > 0)) return std::nullopt;
    const RemotePoint at = cursor->remotePoint(remotePixels);
    return RemoteTrackpadClickTarget{at.x, at.y, cursor->normalizedX, cursor->normalizedY};
}

}  // namespace lumorra::protocol
