/*
 * Converts positions on one display to points in the space of framePoints, and a point back to
 * fractions of the frame. Pixel positions outside the display are pulled to its edge, while
 * normalized positions outside 0 to 1 are refused. A display without area gives no result in
 * either direction.
 */
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include "LumorraRemoteProtocol/host/RemoteCursorKind.h"

#include <cmath>

namespace lumorra::host {

namespace {

// NaN fails the comparison, so a NaN side counts as empty too.
bool hasArea(const HostRect& frame) noexcept { return frame.width > 0 && frame.height > 0; }

// <= 0 (and NaN) gives 0, > 1 gives 1.
double clampedFraction(double value) noexcept {
    if (!(value > 0)) return 0;
    return value > 1 ? 1 : value;
}

bool isFraction(double value) noexcept { return value >= 0 && value <= 1; }

}  // namespace

std::optional<HostPoint> HostDisplayGeometry::absolutePoint(Pixels position) const noexcept {
    // Checked before clamping, which would otherwise turn NaN and the infinities into an edge of
    // the display.
    if (!std::isfinite(position.pixelX) || !std::isfinite(position.pixelY)) return std::nullopt;
    if (pixelWidth < 1 || pixelHeight < 1 || !hasArea(framePoints)) return std::nullopt;
    // On a display 2000 pixels wide, pixel 500 is 0.25; with a frame at x 100 and 1000 points wide
    // that lands at 350.
    const double fx = clampedFraction(position.pixelX / static_cast<double>(pixelWidth));
    const double fy = clampedFraction(position.pixelY / static_cast<double>(pixelHeight));
    return HostPoint{framePoints.x + fx * framePoints.width, framePoints.y + fy * framePoints.height};
}

std::optional<HostPoint> HostDisplayGeometry::absolutePoint(Normalized position) const noexcept {
    // The range check also refuses NaN and the infinities.
    if (!isFraction(position.normalizedX) || !isFraction(position.normalizedY)) return std::nullopt;
    if (!hasArea(framePoints)) return std::nullopt;
    return HostPoint{framePoints.x + position.normalizedX * framePoints.width,
                     framePoints.y + position.normalizedY * framePoints.height};
}

std::optional<protocol::RemoteCursorState> HostDisplayGeometry::cursorState(HostPoint point,
                                                                            std::uint64_t sequence) const {
    // A frame without area would make the divisions below divide by zero.
    if (sequence == 0 || !hasArea(framePoints)) return std::nullopt;
    const HostRect& f = framePoints;
    // The far edges are outside: a frame at x 0 with width 100 holds 99.9 but not 100.
    const bool visible = f.x <= point.x && point.x < f.x + f.width && f.y <= point.y && point.y < f.y + f.height;
    // A point outside the frame still gives a state, with clamped fractions and visible false.
    return protocol::RemoteCursorState(sequence, id, clampedFraction((point.x - f.x) / f.width),
                                       clampedFraction((point.y - f.y) / f.height), static_cast<double>(pixelWidth),
                                       static_cast<double>(pixelHeight), visible,
                                       protocol::RemoteCursorKind::arrow().rawValue);
}

}  // namespace lumorra::host
