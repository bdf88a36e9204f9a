/*
 * Captures one display as a HostAgentFrame. capture reads the display's geometry, grabs its
 * picture, has HostAgentFrameBudget::encode shrink it to a JPEG, and then converts the blocked
 * rectangles and the pointer from screen points to pixels of that JPEG. live supplies the
 * geometry, grab and pointer functions from the real display, window server and input objects,
 * which the functions keep alive.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameEncoder.h"

#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include <algorithm>
#include <utility>

namespace lumorra::host {

HostAgentFrameEncoder HostAgentFrameEncoder::live(std::shared_ptr<const HostDirectDisplayFrame> direct,
                                                  std::shared_ptr<platform::WindowServer> windowServer,
                                                  std::shared_ptr<platform::InputEventSink> input) {
    HostAgentFrameEncoder encoder;
    encoder.geometry = [direct](std::uint32_t displayId) { return direct->geometry(displayId); };
    encoder.grab = [direct, windowServer](std::uint32_t displayId) -> std::optional<platform::BGRAPicture> {
        const std::optional<HostDisplayGeometry> geometry = direct->geometry(displayId);
        if (!geometry) return std::nullopt;
        const HostRect& frame = geometry->framePoints;
        const platform::PlatformRect bounds{frame.x, frame.y, frame.width, frame.height};
        // The picture without privacy covers is preferred; the window server's picture of the same
        // bounds is used when that one is not available.
        std::optional<platform::BGRAPicture> picture = direct->imageExcludingPrivacyCovers(bounds);
        if (picture) return picture;
        return windowServer->imageOfOnScreenWindows(bounds);
    };
    encoder.pointer = [input]() -> std::optional<HostPoint> {
        const platform::InputPoint point = input->pointerLocation();
        return HostPoint{point.x, point.y};
    };
    return encoder;
}

HostAgentFrame HostAgentFrameEncoder::capture(std::uint32_t displayId, std::uint64_t epoch, std::int64_t maxEdge,
                                              const std::vector<HostRect>& blocked, bool secureInput,
                                              std::int64_t now) const {
    const std::optional<HostDisplayGeometry> display = geometry(displayId);
    if (!display) throw HostAgentFrameError(HostAgentFrameFault::displayLost, std::to_string(displayId));
    const std::optional<platform::BGRAPicture> picture = grab(displayId);
    if (!picture) throw HostAgentFrameError(HostAgentFrameFault::captureFailed, "no picture");
    HostAgentFrameBudget::Encoded encoded = HostAgentFrameBudget::encode(*picture, maxEdge, jpeg);

    const HostRect& bounds = display->framePoints;
    const double width = static_cast<double>(encoded.width);
    const double height = static_cast<double>(encoded.height);
    // Measured against the encoded picture, not the screen's own pixels: a display 1500 points
    // wide sent at 1000 pixels gives 1.5. The same factor serves both axes. encode returns sides
    // of at least 1, so the division is defined.
    const double perPixel = bounds.width / width;

    std::vector<HostRect> rects;
    for (const HostRect& rect : blocked) {
        const double left = (rect.x - bounds.x) / perPixel;
        const double top = (rect.y - bounds.y) / perPixel;
        // The far edges come from the unclipped left and top. A rectangle at -20 with width 50
        // must end at 30; clipping left to 0 first would stretch it to 50.
        const double right = std::min(left + rect.width / perPixel, width);
        const double bottom = std::min(top + rect.height / perPixel, height);
        const double clippedLeft = std::max(left, 0.0);
        const double clippedTop = std::max(top, 0.0);
        // Drops rectangles that lie outside the picture, just touch its edge or have no area.
        if (right > clippedLeft && bottom > clippedTop) {
            rects.push_back(HostRect{clippedLeft, clippedTop, right - clippedLeft, bottom - clippedTop});
        }
    }

    std::optional<HostPoint> cursor;
    // The right and bottom edges are exclusive, so a pointer on the border between two displays
    // isn't counted for both. Elsewhere, or with no pointer function set, cursor stays empty.
    if (const std::optional<HostPoint> at = pointer ? pointer() : std::nullopt;
        at && at->x >= bounds.x && at->x < bounds.x + bounds.width && at->y >= bounds.y &&
        at->y < bounds.y + bounds.height) {
        cursor = HostPoint{(at->x - bounds.x) / perPixel, (at->y - bounds.y) / perPixel};
    }

    // The id is drawn last, so a capture that throws uses none up.
    return HostAgentFrame{counter->nextId(), epoch, display->id, now, encoded.width, encoded.height, perPixel,
                          std::move(encoded.jpeg), cursor, std::move(rects), secureInput};
}

}  // namespace lumorra::host
