#include "LumorraRemoteProtocol/host/RemoteCursorSendPolicy.h"

#include <cmath>

namespace lumorra::protocol {

namespace {
// A side of 1 or less would make sub-pixel moves look large; it counts as 1.
double scaleOf(double side) noexcept { return side <= 1 ? 1 : side; }
}  // namespace

bool RemoteCursorSendPolicy::shouldPublish(const std::optional<RemoteCursorState>& previous,
                                           const RemoteCursorState& next) noexcept {
    if (!previous) return true;
    if (previous->kind != next.kind || previous->displayId != next.displayId || previous->isVisible != next.isVisible)
        return true;
    const double distance = std::hypot(scaleOf(next.logicalWidth) * (next.normalizedX - previous->normalizedX),
                                       scaleOf(next.logicalHeight) * (next.normalizedY - previous->normalizedY));
    return distance >= minimumMovePixels;
}

}  // namespace lumorra::protocol
