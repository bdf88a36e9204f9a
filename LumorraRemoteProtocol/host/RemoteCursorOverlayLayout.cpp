#include "LumorraRemoteProtocol/host/RemoteCursorOverlayLayout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumorra::protocol::RemoteCursorOverlayLayout {

namespace {

struct Shape {
    std::string_view kind;
    RemoteSize canvas;
    RemotePoint hotspot;
};

constexpr Shape kArrow{"arrow", {macArrowWidth, macArrowHeight}, {macHotspotX, macHotspotY}};
constexpr std::array kShapes{
    kArrow,
    Shape{"ibeam", {8, 22}, {0.5, 0.5}},
    Shape{"pointingHand", {18, 18}, {0.32, 0.08}},
    Shape{"openHand", {18, 18}, {0.5, 0.42}},
    Shape{"closedHand", {18, 18}, {0.5, 0.42}},
    Shape{"resizeHorizontal", {16, 16}, {0.5, 0.5}},
    Shape{"resizeVertical", {16, 16}, {0.5, 0.5}},
    Shape{"resizeDiagonal", {16, 16}, {0.5, 0.5}},
    Shape{"crosshair", {16, 16}, {0.5, 0.5}},
    Shape{"notAllowed", {16, 16}, {0.5, 0.5}},
};

const Shape& shape(std::string_view kind) noexcept {
    for (const Shape& entry : kShapes)
        if (entry.kind == kind) return entry;
    return kShapes.front();
}

bool isPositive(RemoteSize size) noexcept { return size.width > 0 && size.height > 0; }

}  // namespace

double pictureScale(RemoteSize viewport, RemoteSize remotePixels, double zoom,
                    const std::optional<RemoteSize>& displayPoints) {
    const RemoteSize reference = displayPoints.value_or(remotePixels);
    if (!isPositive(viewport) || !isPositive(reference) || !std::isfinite(zoom) || zoom <= 0) return 1;
    return std::min(viewport.width / reference.width, viewport.height / reference.height) * zoom;
}

RemoteSize canvasPoints(std::string_view kind) noexcept { return shape(kind).canvas; }

RemotePoint hotspotFraction(std::string_view kind) noexcept { return shape(kind).hotspot; }

RemoteSize size(double pictureScale) noexcept { return size(kArrow.kind, pictureScale); }

RemoteSize size(std::string_view kind, double pictureScale) noexcept {
    const double scale = std::isfinite(pictureScale) && pictureScale > 0 ? pictureScale : 1;
    const RemoteSize canvas = canvasPoints(kind);
    return {canvas.width * scale, canvas.height * scale};
}

RemotePoint viewHotspot(RemoteSize size) noexcept { return viewHotspot(size, kArrow.kind); }

RemotePoint viewHotspot(RemoteSize size, std::string_view kind) noexcept {
    const RemotePoint fraction = hotspotFraction(kind);
    return {fraction.x * size.width, fraction.y * size.height};
}

RemotePoint viewCenter(RemotePoint tip, RemoteSize size) noexcept { return viewCenter(tip, size, kArrow.kind); }

RemotePoint viewCenter(RemotePoint tip, RemoteSize size, std::string_view kind) noexcept {
    const RemotePoint hotspot = viewHotspot(size, kind);
    return {tip.x - hotspot.x + size.width * 0.5, tip.y - hotspot.y + size.height * 0.5};
}

}  // namespace lumorra::protocol::RemoteCursorOverlayLayout
