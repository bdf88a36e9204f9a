#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::platform {

// One cursor image: its rendered representation (absent when the image has none), hot spot and size.
struct CursorImage {
    std::optional<std::vector<std::uint8_t>> representation;
    double hotspotX = 0;
    double hotspotY = 0;
    double width = 0;
    double height = 0;

    bool operator==(const CursorImage&) const = default;
};

// The system's standard cursors, in the order the cursor appearance compares them.
enum class StandardCursor {
    iBeam,
    iBeamVertical,
    pointingHand,
    openHand,
    closedHand,
    resizeLeftRight,
    resizeLeft,
    resizeRight,
    resizeUpDown,
    resizeUp,
    resizeDown,
    crosshair,
    operationNotAllowed,
    dragCopy,
    dragLink,
};

// The cursor the system shows now and its standard cursors. Main context only.
class CursorSource {
public:
    virtual ~CursorSource() = default;

    // The current cursor; an empty image (no representation, zero size) when it cannot be read.
    virtual CursorImage current() = 0;
    // A standard cursor; none when the system lacks it (it then matches nothing).
    virtual std::optional<CursorImage> standard(StandardCursor cursor) = 0;
};

}  // namespace lumorra::platform
