#pragma once

#include "LumorraRemoteProtocol/controller/RemoteViewportSafeInsets.h"
#include "LumorraRemoteProtocol/input/RemotePointerDelta.h"
#include "LumorraRemoteProtocol/wire/RemotePoint.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

namespace lumorra::protocol {

// The zoom and pan of the host's picture in the controller's viewport. At scale 1 the remote display
// is fitted whole and centred; `offset` is how far the picture's centre lies from the viewport's
// centre, in viewport points (positive x to the right, positive y downwards).
//
// The geometry of a call is valid when the viewport (points) and the remote display (pixels) are both
// finite and greater than 0 on each side. Conversions give (0, 0) for invalid geometry.
class RemoteViewportState {
public:
    static constexpr double minimumScale = 1;
    static constexpr double maximumScale = 5;
    static constexpr double snapToFitThreshold = 1.08;

    // The scale is clamped to 1...5 (a non-finite scale becomes 1); the offset is kept as passed.
    explicit RemoteViewportState(double scale = 1, RemotePoint offset = {}) noexcept;

    double scale() const noexcept { return scale_; }
    RemotePoint offset() const noexcept { return offset_; }

    void reset() noexcept;
    // Back to fit when the zoom is barely above it.
    void snapToFit() noexcept;
    // Zooms about `anchor` (the content under it stays under it), then moves by `translation` and
    // reconciles. Invalid geometry resets.
    void zoom(double scale, RemotePoint anchor, RemoteSize viewport, RemoteSize remotePixels,
              const RemoteViewportSafeInsets& safeInsets, RemotePointerDelta translation = {}) noexcept;
    // Nothing for a non-finite delta.
    void pan(double dx, double dy, RemoteSize viewport, RemoteSize remotePixels,
             const RemoteViewportSafeInsets& safeInsets) noexcept;
    // Keeps the picture where it may be: a picture that fits the safe band is centred in it (at fit in
    // a portrait viewport, centred in the whole viewport when that also fits); a larger one always
    // covers the whole band. Invalid geometry centres it. The scale is kept.
    void reconcile(RemoteSize viewport, RemoteSize remotePixels, const RemoteViewportSafeInsets& safeInsets) noexcept;
    // Moves the picture just enough to bring viewport point `point` inside the safe band less
    // `edgeInset`, on each axis where the picture is larger than the band.
    void panToReveal(RemotePoint point, RemoteSize viewport, RemoteSize remotePixels,
                     const RemoteViewportSafeInsets& safeInsets, double edgeInset) noexcept;

    // The state at this scale that puts remote pixel `remotePoint` in the middle, as far as the bounds allow.
    RemoteViewportState centered(RemotePoint remotePoint, RemoteSize viewport, RemoteSize remotePixels,
                                 const RemoteViewportSafeInsets& safeInsets) const noexcept;
    // What is drawn: this state while the keyboard's lift is applied, else a reconciled copy.
    RemoteViewportState displayedViewport(RemoteSize viewport, RemoteSize remotePixels,
                                          const RemoteViewportSafeInsets& safeInsets,
                                          bool keyboardLiftApplied) const noexcept;

    // A remote pixel (clamped to the display) to its viewport point.
    RemotePoint viewportPoint(RemotePoint remotePoint, RemoteSize viewport, RemoteSize remotePixels) const noexcept;
    // A viewport point to the remote pixel under it, clamped to the display.
    RemotePoint remotePoint(RemotePoint viewportPoint, RemoteSize viewport, RemoteSize remotePixels) const;
    // A viewport point to where it lies in the unzoomed, centred picture; needs only the viewport.
    RemotePoint untransformedPoint(RemotePoint point, RemoteSize viewport) const noexcept;
    // A movement in viewport points as remote pixels.
    RemotePointerDelta remoteDelta(double viewDx, double viewDy, RemoteSize viewport,
                                   RemoteSize remotePixels) const noexcept;
    // How far the picture can be panned each way without insets.
    RemotePoint offsetLimit(RemoteSize viewport, RemoteSize remotePixels) const noexcept;

    bool operator==(const RemoteViewportState&) const = default;

private:
    double scale_;
    RemotePoint offset_;
};

}  // namespace lumorra::protocol
