#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"
#include "appcontrol/HostAppElements.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace lumorra::host {

// The JPEG of a window target's window, or of a tab target's web area cut out of it, scaled so its longer
// side is at most maxEdge: {"jpegBase64", "width", "height", "imageScope"}, or {"screenshotUnavailable":
// reason} when it cannot be made. Never throws.
nlohmann::json hostAppWindowImage(const HostAppAccessibility::Target& target, std::int64_t maxEdge,
                                  HostAppElements& elements, platform::WindowServer& windows);

}  // namespace lumorra::host
