#pragma once

#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {

// Still images of a display straight from the window server, with the windows that must not be seen
// remotely left out. Keeps no state of its own (the exclusion registry is read under its own lock),
// so any thread may call it; the calls block.
class HostDirectDisplayFrame {
public:
    HostDirectDisplayFrame(std::shared_ptr<platform::WindowServer> windowServer,
                           std::shared_ptr<const platform::RunningApplications> applications,
                           std::optional<std::string> ownBundleID);

    // None while the screen is locked, when nothing is to be left out (a plain image is the same),
    // when every window is left out, or when the window server gives no image.
    std::optional<platform::BGRAPicture> imageExcludingPrivacyCovers(const platform::PlatformRect& rect) const;
    // None for a display that reports no usable size.
    std::optional<HostDisplayGeometry> geometry(std::uint32_t displayId) const;
    // A new BGRA buffer of the picture's size; none for an empty or malformed picture.
    static std::shared_ptr<platform::PixelBuffer> pixelBuffer(const platform::BGRAPicture& picture);

private:
    std::shared_ptr<platform::WindowServer> windowServer_;
    std::shared_ptr<const platform::RunningApplications> applications_;
    std::optional<std::string> ownBundleID_;
};

}  // namespace lumorra::host
