#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// A picture for the status item: premultiplied ARGB pixels in native byte order, row after row, with the
// size in points it is shown at and whether it is a template (drawn in the tint the desktop uses).
struct StatusItemImage {
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::vector<std::uint32_t> argb;
    double width = 0;
    double height = 0;
    bool isTemplate = false;
    bool operator==(const StatusItemImage&) const = default;
};

// The program's item in the desktop's status area: a button with an image, a tooltip and an action, whose
// place on the screen may or may not be known. Main thread only.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    // Whether the item has a button at all (a desktop without a status area gives an item without one).
    virtual bool hasButton() const = 0;
    // None: no image.
    virtual void setImage(std::optional<StatusItemImage> image) = 0;
    virtual void setTooltip(std::string tooltip) = 0;
    // Run on the main thread when the button is pressed.
    virtual void setAction(std::function<void()> action) = 0;
    // The button's rectangle in screen coordinates (y downwards), none when it is not known.
    virtual std::optional<PlatformRect> buttonScreenRect() const = 0;
    // The window the button is drawn in, when it is one of this program's own.
    virtual std::optional<std::uint64_t> buttonWindow() const = 0;
    virtual void setOpacity(double opacity) = 0;
};

// Mouse-down watchers (left and right buttons): clicks in other programs with the pointer's place on the
// screen, and clicks in this program's own windows with the window hit (none: no window). Handlers run on
// the main thread and stay installed for the process's life.
class MouseDownMonitors {
public:
    struct ScreenPoint {
        double x = 0;
        double y = 0;
    };

    virtual ~MouseDownMonitors() = default;

    virtual void installGlobal(std::function<void(ScreenPoint)> handler) = 0;
    virtual void installLocal(std::function<void(std::optional<std::uint64_t> window)> handler) = 0;
};

}  // namespace lumorra::platform
