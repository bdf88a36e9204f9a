#include "LumorraRemoteProtocol/controller/RemoteViewportState.h"

#include "LumorraRemoteProtocol/host/RemoteDisplayTransform.h"

#include "controller/ViewportGeometry.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {

using detail::ViewportGeometry;

double clampedScale(double scale) noexcept {
    if (!std::isfinite(scale)) return RemoteViewportState::minimumScale;
    return std::clamp(scale, RemoteViewportState::minimumScale, RemoteViewportState::maximumScale);
}

// At or below 0 (and NaN) gives 0, above `maximum` gives `maximum`.
double clampTo(double value, double maximum) noexcept {
    if (!(value > 0)) return 0;
    return value > maximum ? maximum : value;
}

// The offset on one axis that keeps a picture of drawn length `drawn` where it may be (see reconcile).
double boundedOffset(double length, double drawn, RemoteViewportSafeInsets::Band band, bool keepCenteredFit,
                     double offset) noexcept {
    const auto bounds = detail::offsetBounds(length, drawn, band);
    if (bounds.nearEdge <= bounds.farEdge) {
        if (keepCenteredFit && bounds.nearEdge <= 0 && 0 <= bounds.farEdge) return 0;
        return (bounds.nearEdge + bounds.farEdge) / 2;
    }
    return std::clamp(std::isfinite(offset) ? offset : 0.0, bounds.farEdge, bounds.nearEdge);
}

// The shift on one axis that brings `point` inside the band less the margin; 0 where the picture fits.
double revealShift(double point, double drawn, RemoteViewportSafeInsets::Band band, double edgeInset) noexcept {
    const double bandLength = band.upper - band.lower;
    if (!(drawn > bandLength) || !(bandLength > 0)) return 0;
    const double margin = edgeInset > 0 ? std::min(bandLength / 2, edgeInset) : 0;
    const double first = band.lower + margin, last = band.upper - margin;
    if (point < first) return first - point;
    if (point > last) return last - point;
    return 0;
}

double revealedOffset(double offset, double length, double drawn, RemoteViewportSafeInsets::Band band,
                      double shift) noexcept {
    if (shift == 0) return offset;
    const auto bounds = detail::offsetBounds(length, drawn, band);
    const double moved = offset + shift;
    return std::clamp(std::isfinite(moved) ? moved : 0.0, bounds.farEdge, bounds.nearEdge);
}

}  // namespace

RemoteViewportState::RemoteViewportState(double scale, RemotePoint offset) noexcept
    : scale_(clampedScale(scale)), offset_(offset) {}

void RemoteViewportState::reset() noexcept { *this = RemoteViewportState(); }

void RemoteViewportState::snapToFit() noexcept {
    if (scale_ <= snapToFitThreshold) reset();
}

void RemoteViewportState::zoom(double scale, RemotePoint anchor, RemoteSize viewport, RemoteSize remotePixels,
                               const RemoteViewportSafeInsets& safeInsets, RemotePointerDelta translation) noexcept {
    if (!ViewportGeometry::make(viewport, remotePixels)) {
        reset();
        return;
    }
    const double next = clampedScale(scale);
    const double ratio = next / scale_;
    scale_ = next;
    const double ax = anchor.x - viewport.width / 2, ay = anchor.y - viewport.height / 2;
    offset_ = {ax - (ax - offset_.x) * ratio + translation.dx, ay - (ay - offset_.y) * ratio + translation.dy};
    reconcile(viewport, remotePixels, safeInsets);
}

void RemoteViewportState::pan(double dx, double dy, RemoteSize viewport, RemoteSize remotePixels,
                              const RemoteViewportSafeInsets& safeInsets) noexcept {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    offset_ = {offset_.x + dx, offset_.y + dy};
    reconcile(viewport, remotePixels, safeInsets);
}

void RemoteViewportState::reconcile(RemoteSize viewport, RemoteSize remotePixels,
                                    const RemoteViewportSafeInsets& safeInsets) noexcept {
    const auto geometry = ViewportGeometry::make(viewport, remotePixels);
    if (!geometry) {
        offset_ = {};
        return;
    }
    const bool keepCenteredFit = scale_ == 1 && viewport.width < viewport.height;
    const double drawn = scale_ * geometry->fit;
    offset_ = {boundedOffset(viewport.width, drawn * remotePixels.width, safeInsets.horizontal(viewport),
                             keepCenteredFit, offset_.x),
               boundedOffset(viewport.height, drawn * remotePixels.height, safeInsets.vertical(viewport),
                             keepCenteredFit, offset_.y)};
}

void RemoteViewportState::panToReveal(RemotePoint point, RemoteSize viewport, RemoteSize remotePixels,
                                      const RemoteViewportSafeInsets& safeInsets, double edgeInset) noexcept {
    const auto geometry = ViewportGeometry::make(viewport, remotePixels);
    if (!geometry || !std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(edgeInset)) return;
    const double drawn = scale_ * geometry->fit;
    const double drawnWidth = drawn * remotePixels.width, drawnHeight = drawn * remotePixels.height;
    const auto across = safeInsets.horizontal(viewport), along = safeInsets.vertical(viewport);
    offset_ = {revealedOffset(offset_.x, viewport.width, drawnWidth, across,
                              revealShift(point.x, drawnWidth, across, edgeInset)),
               revealedOffset(offset_.y, viewport.height, drawnHeight, along,
                              revealShift(point.y, drawnHeight, along, edgeInset))};
}

RemoteViewportState RemoteViewportState::centered(RemotePoint remotePoint, RemoteSize viewport,
                                                  RemoteSize remotePixels,
                                                  const RemoteViewportSafeInsets& safeInsets) const noexcept {
    const RemoteViewportState unpanned(scale_);
    const RemotePoint target = unpanned.viewportPoint(remotePoint, viewport, remotePixels);
    RemoteViewportState state(scale_, {viewport.width / 2 - target.x, viewport.height / 2 - target.y});
    state.reconcile(viewport, remotePixels, safeInsets);
    return state;
}

RemoteViewportState RemoteViewportState::displayedViewport(RemoteSize viewport, RemoteSize remotePixels,
                                                           const RemoteViewportSafeInsets& safeInsets,
                                                           bool keyboardLiftApplied) const noexcept {
    RemoteViewportState state = *this;
    if (!keyboardLiftApplied) state.reconcile(viewport, remotePixels, safeInsets);
    return state;
}

RemotePoint RemoteViewportState::viewportPoint(RemotePoint remotePoint, RemoteSize viewport,
                                               RemoteSize remotePixels) const noexcept {
    const auto geometry = ViewportGeometry::make(viewport, remotePixels);
    if (!geometry) return {};
    const double fit = geometry->fit;
    const double cx = viewport.width / 2, cy = viewport.height / 2;
    // Its place in the unzoomed picture, then zoomed about the centre and panned.
    const double fx = clampTo(remotePoint.x, remotePixels.width) * fit + (viewport.width - remotePixels.width * fit) / 2;
    const double fy =
        clampTo(remotePoint.y, remotePixels.height) * fit + (viewport.height - remotePixels.height * fit) / 2;
    return {cx + (fx - cx) * scale_ + offset_.x, cy + (fy - cy) * scale_ + offset_.y};
}

RemotePoint RemoteViewportState::untransformedPoint(RemotePoint point, RemoteSize viewport) const noexcept {
    if (!std::isfinite(viewport.width) || !std::isfinite(viewport.height) || !(viewport.width > 0) ||
        !(viewport.height > 0))
        return {};
    const double cx = viewport.width / 2, cy = viewport.height / 2;
    return {cx + (point.x - cx - offset_.x) / scale_, cy + (point.y - cy - offset_.y) / scale_};
}

RemotePoint RemoteViewportState::remotePoint(RemotePoint viewportPoint, RemoteSize viewport,
                                             RemoteSize remotePixels) const {
    const RemoteDisplayTransform transform{remotePixels, viewport, RemoteContentMode::fit(),
                                           RemoteDisplayRotation::degrees0()};
    return transform.remotePoint(untransformedPoint(viewportPoint, viewport));
}

RemotePointerDelta RemoteViewportState::remoteDelta(double viewDx, double viewDy, RemoteSize viewport,
                                                    RemoteSize remotePixels) const noexcept {
    const auto geometry = ViewportGeometry::make(viewport, remotePixels);
    if (!geometry) return {};
    const double factor = geometry->fit * scale_;
    if (!(factor > 0)) return {};
    return {viewDx / factor, viewDy / factor};
}

RemotePoint RemoteViewportState::offsetLimit(RemoteSize viewport, RemoteSize remotePixels) const noexcept {
    const auto geometry = ViewportGeometry::make(viewport, remotePixels);
    if (!geometry) return {};
    const double drawn = geometry->fit * scale_;
    return {std::max(0.0, (remotePixels.width * drawn - viewport.width) / 2),
            std::max(0.0, (remotePixels.height * drawn - viewport.height) / 2)};
}

}  // namespace lumorra::protocol
