#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardPictureLift.h"

#include "controller/ViewportGeometry.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

double RemoteKeyboardPictureLift::coveredFromBottom(double keyboardLift, double chromeHeight) noexcept {
    if (!(keyboardLift > 0)) return 0;
    return keyboardLift + std::max(chromeHeight, 0.0);
}

RemoteViewportState RemoteKeyboardPictureLift::reveal(const RemoteViewportState& viewport, RemoteSize canvas,
                                                      RemoteSize remotePixels, std::optional<double> cursorY,
                                                      const RemoteViewportSafeInsets& safeInsets,
                                                      double contextMargin) noexcept {
    const auto geometry = detail::ViewportGeometry::make(canvas, remotePixels);
    if (!geometry) return viewport;

    const auto band = safeInsets.vertical(canvas);
    const double topLimit = std::min(band.lower + 20, (band.lower + band.upper) / 2);
    double bottomLimit = band.upper - contextMargin;
    if (!(bottomLimit >= topLimit)) bottomLimit = topLimit;  // also for a margin that is not finite

    const double drawn = geometry->fit * viewport.scale() * remotePixels.height;
    const auto bounds = detail::offsetBounds(canvas.height, drawn, band);
    const double offsetY = viewport.offset().y;

    double nextY = offsetY;
    if (!cursorY || !std::isfinite(*cursorY)) {
        if (offsetY <= bounds.farEdge) return viewport;
        nextY = bounds.farEdge;  // the picture's bottom on the band's bottom
    } else {
        const double y = *cursorY;
        if (topLimit <= y && y <= bottomLimit) return viewport;
        const double low = std::min(bounds.nearEdge, bounds.farEdge), high = std::max(bounds.nearEdge, bounds.farEdge);
        const double target = std::clamp(offsetY + (std::clamp(y, topLimit, bottomLimit) - y), low, high);
        // Below the limits the picture only moves up; above them only down.
        nextY = y > bottomLimit ? std::min(target, offsetY) : std::max(target, offsetY);
    }
    if (nextY == offsetY) return viewport;
    return RemoteViewportState(viewport.scale(), {viewport.offset().x, nextY});
}

}  // namespace lumorra::protocol
