#pragma once

#include "LumorraRemoteProtocol/wire/RemotePoint.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>

namespace lumorra::protocol::RemoteComputerAbsolutePointerPolicy {

// The remote pixel under a tap on the picture shown whole (scale 1, no offset). A tap more than half a
// point outside the picture, in the letterbox bars, gives none; sizes must be greater than 0 and the
// tap finite.
std::optional<RemotePoint> remotePoint(RemotePoint viewPoint, RemoteSize viewport, RemoteSize remotePixels);

}  // namespace lumorra::protocol::RemoteComputerAbsolutePointerPolicy
