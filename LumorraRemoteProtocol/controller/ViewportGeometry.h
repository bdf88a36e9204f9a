#pragma once

// Arithmetic shared by the viewport and the keyboard's picture lift.

#include "LumorraRemoteProtocol/controller/RemoteViewportSafeInsets.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>

namespace lumorra::protocol::detail {

// A viewport of (Vw, Vh) points showing a remote display of (W, H) pixels fitted whole at scale 1.
struct ViewportGeometry {
    RemoteSize viewport;
    RemoteSize remote;
    double fit = 0;  // the smaller of Vw / W and Vh / H

    // Absent unless all four lengths are finite and greater than 0.
    static std::optional<ViewportGeometry> make(RemoteSize viewport, RemoteSize remotePixels) noexcept;
};

// Offsets of a picture of drawn length `drawn` in a viewport of `length` that put its near edge on
// the band's near edge (`nearEdge`) and its far edge on the band's far edge (`farEdge`).
struct OffsetBounds {
    double nearEdge = 0;
    double farEdge = 0;
};
OffsetBounds offsetBounds(double length, double drawn, RemoteViewportSafeInsets::Band band) noexcept;

}  // namespace lumorra::protocol::detail
