#pragma once

#include "LumorraRemoteProtocol/controller/RemoteViewportSafeInsets.h"
#include "LumorraRemoteProtocol/controller/RemoteViewportState.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>

// Lifting the host's picture so that the place being typed into stays visible above the keyboard.
namespace lumorra::protocol::RemoteKeyboardPictureLift {

// How much of the canvas is covered from the bottom: the lift plus the chrome (a negative chrome
// counts as 0); 0 without a lift.
double coveredFromBottom(double keyboardLift, double chromeHeight) noexcept;

// The state with the picture moved only up or down: without a cursor until the picture's bottom meets
// the safe band's bottom; with a cursor (remote y in canvas points) until it lies between a line 20
// points into the band (at most the band's middle) and `contextMargin` above the band's bottom. A
// cursor below that moves the picture only up, one above it only down. Unchanged for empty sizes.
RemoteViewportState reveal(const RemoteViewportState& viewport, RemoteSize canvas, RemoteSize remotePixels,
                           std::optional<double> cursorY, const RemoteViewportSafeInsets& safeInsets,
                           double contextMargin) noexcept;

}  // namespace lumorra::protocol::RemoteKeyboardPictureLift
