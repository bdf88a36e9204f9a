#pragma once

#include "LumorraRemoteMac/display/HostPoint.h"
#include "LumorraRemoteMac/display/HostRect.h"

#include "LumorraRemoteProtocol/host/RemoteCursorState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::host {

// One display as capture reports it, and the mappings of controller positions onto it. The frame is
// half-open: a point is on the display when x <= p.x < x + width and y <= p.y < y + height.
struct HostDisplayGeometry {
    // A position in the display's pixel grid and one as fractions of its width and height; they keep
    // the two mappings apart at the call.
    struct Pixels {
        double pixelX = 0;
        double pixelY = 0;
    };
    struct Normalized {
        double normalizedX = 0;
        double normalizedY = 0;
    };

    std::string id;  // the platform display number in decimal, the displayId of cursor reports
    HostRect framePoints;
    // The pixel grid of controller positions and deltas, and the logical size of cursor reports.
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;

    // Global points for a pixel position, clamped onto the display (a position past the right or bottom
    // edge lands exactly on x + width or y + height). None for a coordinate that is not finite, a pixel
    // side below 1 or a frame side that is not positive.
    std::optional<HostPoint> absolutePoint(Pixels position) const noexcept;
    // Global points for fractions in [0, 1], which are refused outside it, not clamped (also when not
    // finite). None for a frame side that is not positive; the pixel size plays no part.
    std::optional<HostPoint> absolutePoint(Normalized position) const noexcept;

    // The pointer at `point` for the controller: normalised and clamped to [0, 1] (NaN gives 0), visible
    // only inside the frame, with the pixel size as logical size and the kind "arrow" (the caller fills
    // in the real shape). None for sequence 0 or a frame side that is not positive.
    std::optional<protocol::RemoteCursorState> cursorState(HostPoint point, std::uint64_t sequence) const;

    bool operator==(const HostDisplayGeometry&) const = default;
};

}  // namespace lumorra::host
