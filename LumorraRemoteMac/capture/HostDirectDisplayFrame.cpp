/*
 * Takes a picture of the windows that remain once the excluded ones are dropped, reads a display's
 * geometry and copies a picture into a pixel buffer. When a step cannot be done the result is
 * empty, so callers must check it.
 */
#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace lumorra::host {

HostDirectDisplayFrame::HostDirectDisplayFrame(std::shared_ptr<platform::WindowServer> windowServer,
                                               std::shared_ptr<const platform::RunningApplications> applications,
                                               std::optional<std::string> ownBundleID)
    : windowServer_(std::move(windowServer)), applications_(std::move(applications)),
      ownBundleID_(std::move(ownBundleID)) {}

std::optional<platform::BGRAPicture> HostDirectDisplayFrame::imageExcludingPrivacyCovers(
    const platform::PlatformRect&) const {
    if (protocol::RemoteLockScreenInputPolicy::isScreenLocked(windowServer_->sessionDictionary())) return std::nullopt;
    const auto windows = windowServer_->windowList();
    if (windows.empty()) return std::nullopt;

    // Joins the registered windows with the privacy covers found in this same window list.
    auto excluded = HostCaptureExclusionRegistry::shared().windowIDs();
    if (applications_) {
        excluded.merge(HostLocalPrivacyCover::windowIDs(windows, ownBundleID_, *applications_));
    }
    // Nothing to exclude also gives no picture, so an empty result does not mean that the capture
    // failed.
    if (excluded.empty()) return std::nullopt;

    std::vector<std::uint32_t> kept;
    for (const auto& window : windows) {
        const auto number = platform::integerValue(window, platform::WindowInfoKeys::number);
        // Numbers outside the 32-bit range are skipped, because the cast would wrap them to the id
        // of some other window.
        if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) continue;
        const auto id = static_cast<std::uint32_t>(*number);
        if (!excluded.contains(id)) kept.push_back(id);
    }
    if (kept.empty()) return std::nullopt;
    return windowServer_->imageOfWindows(kept);
}

std::optional<HostDisplayGeometry> HostDirectDisplayFrame::geometry(std::uint32_t displayId) const {
    const auto pixels = windowServer_->displayPixelSize(displayId);
    const auto bounds = windowServer_->displayBounds(displayId);
    // Written as negations so that a bound that is not a number is refused too.
    if (!pixels || !bounds || pixels->width < 1 || pixels->height < 1 || !(bounds->width > 0) ||
        !(bounds->height > 0)) {
        return std::nullopt;
    }
    HostDisplayGeometry geometry;
    geometry.id = std::to_string(displayId);
    // The frame is in points and the size below in pixels, and the two can differ: a display 1440
    // points wide may have 2880 pixels.
    geometry.framePoints = HostRect{bounds->x, bounds->y, bounds->width, bounds->height};
    geometry.pixelWidth = pixels->width;
    geometry.pixelHeight = pixels->height;
    return geometry;
}

std::shared_ptr<platform::PixelBuffer> HostDirectDisplayFrame::pixelBuffer(const platform::BGRAPicture& picture) {
    if (picture.width <= 0 || picture.height <= 0) return nullptr;
    const auto rowBytes = static_cast<std::size_t>(picture.width) * 4;
    // The first test also rules out a row length of 0 before the division. Dividing avoids a
    // product that could overflow: 320 bytes with 32 per row hold 10 rows, so a height of 11 is
    // refused.
    if (picture.bytesPerRow < rowBytes ||
        picture.pixels.size() / picture.bytesPerRow < static_cast<std::size_t>(picture.height)) {
        return nullptr;
    }
    std::shared_ptr<platform::PixelBuffer> buffer;
    // A buffer that cannot be made gives null instead of an exception.
    try {
        buffer = std::make_shared<platform::PixelBuffer>(
            platform::PixelBufferSpec{picture.width, picture.height, platform::PixelFormat::bgra});
    } catch (...) {
        return nullptr;
    }
    // Held until the function returns, because the base address may be used only while the buffer
    // is locked.
    platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
    if (!lock.locked()) return nullptr;
    auto* target = buffer->baseAddress(0);
    const auto stride = buffer->bytesPerRow(0);
    for (std::int64_t row = 0; row < picture.height; ++row) {
        // Copies row by row, since the buffer may pad its rows differently from the picture; the
        // padding is not copied.
        std::memcpy(target + static_cast<std::size_t>(row) * stride,
                    picture.pixels.data() + static_cast<std::size_t>(row) * picture.bytesPerRow, rowBytes);
    }
    return buffer;
}

}  // namespace lumorra::host
