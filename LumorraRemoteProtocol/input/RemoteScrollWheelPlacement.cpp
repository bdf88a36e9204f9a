/*
 * Stores the wheel's position as two fractions of the range its centre can cover, so that it
 * carries over to containers of other sizes. center and frame turn the fractions into coordinates
 * for an area, and fromCenter goes the other way. A placement still at the default is not used as
 * it stands by resolved, which computes a docked position beside the button cluster instead.
 */
#include "LumorraRemoteProtocol/input/RemoteScrollWheelPlacement.h"

#include "LumorraRemoteProtocol/input/RemoteScrollWheelPolicy.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {

// The range of the wheel's centre on each axis.
struct CenterRange {
    // Members are initialised in this order, and each maximum reads its minimum, so the minimum
    // has to come first.
    double minX, maxX, minY, maxY;

    // A container 400 wide with insets of 10 and a wheel 60 wide gives 40 to 360. If the wheel
    // does not fit, the maximum is raised to the minimum and the range shrinks to a single point.
    explicit CenterRange(const RemoteScrollWheelPlacement::Area& area) noexcept
        : minX(area.insetLeading + area.wheelWidth / 2),
          maxX(std::max(minX, area.containerWidth - area.insetTrailing - area.wheelWidth / 2)),
          minY(area.insetTop + area.wheelHeight / 2),
          maxY(std::max(minY, area.containerHeight - area.insetBottom - area.wheelHeight / 2)) {}
};

// NaN and infinities take the fallback; finite values outside 0 to 1 are pulled to the nearer end.
double fractionOr(double value, double fallback) noexcept {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : fallback;
}

// Where `value` lies in min...max; `fallback` for an empty range.
double fractionOf(double value, double min, double max, double fallback) noexcept {
    // In the range 40 to 360, the value 200 gives 160 / 320 = 0.5. The check also prevents a
    // division by zero when the range is a single point.
    return max - min > 0 ? fractionOr((value - min) / (max - min), fallback) : fallback;
}

// More than one track counts as two rows of buttons with one spacing between them. Buttons of 40,
// spacing 8 and padding 6 give 88 + 12 = 100.
double clusterThickness(const RemoteControlChromeMetrics& metrics) noexcept {
    const double thickness = metrics.tracks > 1 ? 2 * metrics.buttonSide + metrics.spacing : metrics.buttonSide;
    return thickness + 2 * metrics.padding;
}

}  // namespace

// The tolerance absorbs small rounding differences. A wheel dragged back to the default spot also
// counts as unmoved.
bool RemoteScrollWheelPlacement::isUnmovedDefault() const noexcept {
    return std::abs(normalizedX - trailingDefault.normalizedX) <= 0.0001 &&
           std::abs(normalizedY - trailingDefault.normalizedY) <= 0.0001;
}

// A fraction that is not finite is replaced by that axis of the default, and the result stays
// within the range.
RemotePoint RemoteScrollWheelPlacement::center(const Area& area) const noexcept {
    const CenterRange range(area);
    const double fx = fractionOr(normalizedX, trailingDefault.normalizedX);
    const double fy = fractionOr(normalizedY, trailingDefault.normalizedY);
    return {range.minX + (range.maxX - range.minX) * fx, range.minY + (range.maxY - range.minY) * fy};
}

RemoteRect RemoteScrollWheelPlacement::frame(const Area& area) const noexcept {
    const RemotePoint middle = center(area);
    return {middle.x - area.wheelWidth / 2, middle.y - area.wheelHeight / 2, area.wheelWidth, area.wheelHeight};
}

RemoteScrollWheelPlacement RemoteScrollWheelPlacement::fromCenter(double x, double y, const Area& area) noexcept {
    const CenterRange range(area);
    return {fractionOf(x, range.minX, range.maxX, trailingDefault.normalizedX),
            fractionOf(y, range.minY, range.maxY, trailingDefault.normalizedY)};
}

RemoteSize RemoteScrollWheelPlacement::chromeClusterSize(bool landscape, const RemoteControlChromeMetrics& metrics,
                                                         std::int64_t buttonCount) noexcept {
    const double across = clusterThickness(metrics);
    const double along = RemoteControlChromeLayout::occupiedLength(metrics, buttonCount, false);
    // The cluster stands upright in landscape, so its thickness becomes the width; in portrait it
    // lies flat and the two swap.
    return landscape ? RemoteSize{across, along} : RemoteSize{along, across};
}

RemoteScrollWheelPlacement RemoteScrollWheelPlacement::docked(bool landscape, double containerWidth,
                                                              double containerHeight,
                                                              const RemoteControlChromeMetrics& metrics,
                                                              std::int64_t buttonCount) noexcept {
    using namespace RemoteScrollWheelPolicy;
    const double halfWidth = wheelWidth / 2, halfHeight = wheelHeight / 2;
    RemotePoint aim;
    if (landscape) {
        // Counted inward from the right edge: padding, cluster, gap, then half a wheel to reach
        // the centre.
        aim = {containerWidth - landscapeClusterPadding - clusterThickness(metrics) - dockGap - halfWidth,
               containerHeight / 2};
    } else {
        const double length = RemoteControlChromeLayout::occupiedLength(metrics, buttonCount, false);
        // The cluster is taken as centred, so half its length leads to its right end, and the
        // wheel goes beyond the gap there.
        aim = {containerWidth / 2 + length / 2 + dockGap + halfWidth,
               containerHeight - portraitClusterPadding - halfHeight};
    }
    const Area area{containerWidth, containerHeight, wheelWidth, wheelHeight, edgeInset, edgeInset, edgeInset, edgeInset};
    // The conversion clamps, so an aim outside the container, as with a long cluster on a narrow
    // screen, ends at the edge of the allowed range.
    return fromCenter(aim.x, aim.y, area);
}

RemoteScrollWheelPlacement RemoteScrollWheelPlacement::resolved(bool landscape, double containerWidth,
                                                                double containerHeight,
                                                                const RemoteControlChromeMetrics& metrics,
                                                                std::int64_t buttonCount) const noexcept {
    // A placement that was moved wins over docking, whatever the orientation.
    if (!isUnmovedDefault()) return *this;
    return docked(landscape, containerWidth, containerHeight, metrics, buttonCount);
}

}  // namespace lumorra::protocol
