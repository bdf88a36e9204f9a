#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"

#include <functional>
#include <vector>

namespace lumorra::platform {

// The desktop facts the tray panel follows live.
struct TrayDesktopSettings {
    bool darkAppearance = false;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool operator==(const TrayDesktopSettings&) const = default;
};

class TrayDesktop {
public:
    using Observer = std::function<void(const TrayDesktopSettings&)>;

    virtual ~TrayDesktop() = default;

    virtual TrayDesktopSettings settings() const = 0;
    // Runs after every change of the settings, on the executor the implementation was given; one observer,
    // replaced by the next call (an empty one stops the calls).
    virtual void setObserver(Observer observer) = 0;
    // Each screen's frame without the desktop's panels and docks, in screen coordinates (y downwards).
    virtual std::vector<PlatformRect> visibleScreenFrames() const = 0;
};

}  // namespace lumorra::platform
