#include "LumorraRemoteProtocol/host/RemoteDisplayTransform.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {

bool isUsable(double length) noexcept { return std::isfinite(length) && length > 0; }

// At or below 0 (and NaN) gives 0, above `maximum` gives `maximum`.
double clampTo(double value, double maximum) noexcept {
    if (!(value > 0)) return 0;
    return value > maximum ? maximum : value;
}

}  // namespace

RemotePoint RemoteDisplayTransform::remotePoint(RemotePoint viewportPoint) const noexcept {
    const double width = remotePixels.width, height = remotePixels.height;
    const double viewWidth = viewportPoints.width, viewHeight = viewportPoints.height;
    if (!isUsable(width) || !isUsable(height) || !isUsable(viewWidth) || !isUsable(viewHeight)) return {};

    const int degrees = rotation.rawValue;
    const bool quarterTurn = degrees == 90 || degrees == 270;
    // The picture as shown: a quarter turn swaps its sides.
    const double shownWidth = quarterTurn ? height : width;
    const double shownHeight = quarterTurn ? width : height;

    const double scaleX = viewWidth / shownWidth, scaleY = viewHeight / shownHeight;
    const double scale = contentMode.rawValue == "fill" ? std::max(scaleX, scaleY) : std::min(scaleX, scaleY);
    // Negative under "fill", where the picture overflows the viewport.
    const double marginX = (viewWidth - shownWidth * scale) * 0.5;
    const double marginY = (viewHeight - shownHeight * scale) * 0.5;

    const double u = clampTo((viewportPoint.x - marginX) / scale, shownWidth);
    const double v = clampTo((viewportPoint.y - marginY) / scale, shownHeight);
    switch (degrees) {
        case 90: return {v, height - u};
        case 180: return {width - u, height - v};
        case 270: return {width - v, u};
        default: return {u, v};
    }
}

}  // namespace lumorra::protocol
