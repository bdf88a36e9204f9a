#pragma once

#include "LumorraRemoteProtocol/controller/RemoteContentMode.h"
#include "LumorraRemoteProtocol/host/RemoteDisplayRotation.h"
#include "LumorraRemoteProtocol/wire/RemotePoint.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

namespace lumorra::protocol {

// How a host display of `remotePixels` is shown, centred and possibly rotated, in a viewport of
// `viewportPoints`.
struct RemoteDisplayTransform {
    RemoteSize remotePixels;
    RemoteSize viewportPoints;
    RemoteContentMode contentMode;
    RemoteDisplayRotation rotation;

    // The remote pixel under a viewport point, clamped to the display; (0, 0) for an empty or
    // non-finite size.
    RemotePoint remotePoint(RemotePoint viewportPoint) const noexcept;

    bool operator==(const RemoteDisplayTransform&) const = default;
};

}  // namespace lumorra::protocol
