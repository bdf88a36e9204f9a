#pragma once

#include "LumorraRemoteProtocol/wire/RemotePoint.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The controller's cursor overlay, in points.
namespace RemoteCursorOverlayMetrics {
inline constexpr double width = 6;
inline constexpr double height = 9;
}  // namespace RemoteCursorOverlayMetrics

// Sizes the cursor picture and places its hotspot. Kinds are compared as text; an unlisted kind is
// drawn as "arrow", as are the forms without a kind.
namespace RemoteCursorOverlayLayout {

inline constexpr double macArrowWidth = 11;
inline constexpr double macArrowHeight = 16;
inline constexpr double macHotspotX = 0;
inline constexpr double macHotspotY = 0;

// How far the host's picture is scaled into the viewport (against the display's points when known,
// else its pixels), times the zoom; 1 for an empty size or a zoom that is not positive and finite.
double pictureScale(RemoteSize viewport, RemoteSize remotePixels, double zoom,
                    const std::optional<RemoteSize>& displayPoints);

RemoteSize canvasPoints(std::string_view kind) noexcept;
RemotePoint hotspotFraction(std::string_view kind) noexcept;

// The kind's canvas times the scale; a scale that is not positive and finite counts as 1.
RemoteSize size(double pictureScale) noexcept;
RemoteSize size(std::string_view kind, double pictureScale) noexcept;

RemotePoint viewHotspot(RemoteSize size) noexcept;
RemotePoint viewHotspot(RemoteSize size, std::string_view kind) noexcept;

// Where to centre a view of the given size so that its hotspot lies on the tip.
RemotePoint viewCenter(RemotePoint tip, RemoteSize size) noexcept;
RemotePoint viewCenter(RemotePoint tip, RemoteSize size, std::string_view kind) noexcept;

}  // namespace RemoteCursorOverlayLayout

}  // namespace lumorra::protocol
