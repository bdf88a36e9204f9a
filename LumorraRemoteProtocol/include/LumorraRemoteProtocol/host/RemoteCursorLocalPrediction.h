#pragma once

#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>
#include <string>

namespace lumorra::protocol::RemoteCursorLocalPrediction {

// A visible arrow at the centre of the display, to move locally while the host's cursor is hidden
// or unknown; nothing when the host's cursor is shown or no display id and size are known. The
// current state's display id and positive finite sizes win over the given ones.
std::optional<RemoteCursorState> takeover(const std::optional<RemoteCursorState>& current, const std::string& displayId,
                                          double logicalWidth, double logicalHeight);

// The local cursor moved by a relative delta in remote pixels, clamped to the display; from a
// takeover when the current state is absent or hidden.
std::optional<RemoteCursorState> predictRelative(const std::optional<RemoteCursorState>& current, double dx, double dy,
                                                 const std::string& displayId, RemoteSize remotePixels);

}  // namespace lumorra::protocol::RemoteCursorLocalPrediction
