#include "LumorraRemoteProtocol/controller/RemoteComputerAbsolutePointerPolicy.h"

#include "LumorraRemoteProtocol/controller/RemoteViewportState.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

std::optional<RemotePoint> RemoteComputerAbsolutePointerPolicy::remotePoint(RemotePoint viewPoint, RemoteSize viewport,
                                                                           RemoteSize remotePixels) {
    if (!(viewport.width > 0) || !(viewport.height > 0) || !(remotePixels.width > 0) || !(remotePixels.height > 0) ||
        !std::isfinite(viewPoint.x) || !std::isfinite(viewPoint.y))
        return std::nullopt;
    const double fit = std::min(viewport.width / remotePixels.width, viewport.height / remotePixels.height);
    const double pictureWidth = fit * remotePixels.width, pictureHeight = fit * remotePixels.height;
    const double marginX = (viewport.width - pictureWidth) / 2, marginY = (viewport.height - pictureHeight) / 2;
    constexpr double tolerance = 0.5;
    if (viewPoint.x < marginX - tolerance || viewPoint.y < marginY - tolerance ||
        viewPoint.x > marginX + pictureWidth + tolerance || viewPoint.y > marginY + pictureHeight + tolerance)
        return std::nullopt;
    return RemoteViewportState(1).remotePoint(viewPoint, viewport, remotePixels);
}

}  // namespace lumorra::protocol
