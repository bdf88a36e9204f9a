#include "controller/ViewportGeometry.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol::detail {

namespace {
bool isUsable(double length) noexcept { return std::isfinite(length) && length > 0; }
}  // namespace

std::optional<ViewportGeometry> ViewportGeometry::make(RemoteSize viewport, RemoteSize remotePixels) noexcept {
    if (!isUsable(viewport.width) || !isUsable(viewport.height) || !isUsable(remotePixels.width) ||
        !isUsable(remotePixels.height))
        return std::nullopt;
    return ViewportGeometry{viewport, remotePixels,
                            std::min(viewport.width / remotePixels.width, viewport.height / remotePixels.height)};
}

OffsetBounds offsetBounds(double length, double drawn, RemoteViewportSafeInsets::Band band) noexcept {
    return {band.lower + drawn / 2 - length / 2, band.upper - drawn / 2 - length / 2};
}

}  // namespace lumorra::protocol::detail
