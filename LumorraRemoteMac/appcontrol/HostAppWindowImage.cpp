#include "appcontrol/HostAppWindowImage.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameBudget.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include <algorithm>
#include <cmath>

namespace lumorra::host {

namespace {

using platform::PlatformRect;
using platform::WindowInfoKeys;
using platform::windowBounds;

nlohmann::json unavailable(const char* reason) { return {{"screenshotUnavailable", reason}}; }

bool near(const PlatformRect& a, const PlatformRect& b) {
    return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1 && std::abs(a.width - b.width) < 1 &&
           std::abs(a.height - b.height) < 1;
}

bool inside(const PlatformRect& inner, const PlatformRect& outer) {
    return inner.width >= 0 && inner.height >= 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}

// The pixels of `area` (rounded outwards to whole pixels, clipped to the image); none when nothing is left.
std::optional<HostCoverImage> cropped(const HostCoverImage& image, double x, double y, double width, double height) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    const int left = static_cast<int>(std::clamp(std::floor(x), 0.0, static_cast<double>(image.width)));
    const int top = static_cast<int>(std::clamp(std::floor(y), 0.0, static_cast<double>(image.height)));
    const int right = static_cast<int>(std::clamp(std::ceil(x + width), 0.0, static_cast<double>(image.width)));
    const int bottom = static_cast<int>(std::clamp(std::ceil(y + height), 0.0, static_cast<double>(image.height)));
    if (right <= left || bottom <= top) return std::nullopt;
    HostCoverImage out{right - left, bottom - top, {}};
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    for (int row = 0; row < out.height; ++row) {
        const auto* from = image.rgb.data() + (static_cast<std::size_t>(top + row) * image.width + left) * 3;
        std::copy(from, from + static_cast<std::size_t>(out.width) * 3,
                  out.rgb.data() + static_cast<std::size_t>(row) * out.width * 3);
    }
    return out;
}

}  // namespace

nlohmann::json hostAppWindowImage(const HostAppAccessibility::Target& target, std::int64_t maxEdge,
                                  HostAppElements& elements, platform::WindowServer& windows) {
    if (!windows.preflightScreenCapture()) return unavailable("screen_recording_required");
    if (!target.window) return unavailable("select_a_window");
    const auto frame = elements.bounds(*target.window);
    if (!frame) return unavailable("select_a_window");

    const std::string title = elements.string(*target.window, "AXTitle");
    std::size_t matches = 0;
    std::optional<std::int64_t> number;
    for (const auto& entry : windows.windowList()) {
        const auto owner = platform::integerValue(entry, WindowInfoKeys::ownerPID);
        const auto bounds = windowBounds(entry);
        const auto name = platform::stringValue(entry, WindowInfoKeys::name);
        if (!owner || *owner != target.app.pid || !bounds || !name || *name != title || !near(*bounds, *frame)) continue;
        ++matches;
        number = platform::integerValue(entry, WindowInfoKeys::number);
    }
    if (matches != 1 || !number || *number < 0 || *number > UINT32_MAX) return unavailable("window_image_unavailable");
    const auto picture = windows.imageOfWindows({static_cast<std::uint32_t>(*number)});
    if (!picture) return unavailable("window_image_unavailable");
    std::optional<HostCoverImage> image = HostAgentFrameBudget::rgbOf(*picture);
    if (!image) return unavailable("window_image_unavailable");

    if (target.kind == "tab") {
        const auto tab = elements.bounds(target.root);
        if (!tab || !inside(*tab, *frame) || frame->width <= 0 || frame->height <= 0) {
            return unavailable("tab_bounds_unavailable");
        }
        const double xFactor = image->width / frame->width, yFactor = image->height / frame->height;
        image = cropped(*image, xFactor * (tab->x - frame->x), yFactor * (tab->y - frame->y), xFactor * tab->width,
                        yFactor * tab->height);
        if (!image) return unavailable("tab_crop_unavailable");
    }

    const double longest = std::max(image->width, image->height);
    const double scale = std::min(static_cast<double>(maxEdge) / longest, 1.0);
    const int width = std::max(1, static_cast<int>(image->width * scale));
    const int height = std::max(1, static_cast<int>(image->height * scale));
    if (width != image->width || height != image->height) {
        image = HostCoverCapture::resized(*image, width, height);
        if (!image) return unavailable("image_encode");
    }
    const auto jpeg = HostCoverCapture::jpeg(*image, HostAppAccessibility::jpegQuality);
    if (!jpeg) return unavailable("image_encode");
    return {{"jpegBase64", core::base64Encode(*jpeg)}, {"width", width}, {"height", height}, {"imageScope", target.kind}};
}

}  // namespace lumorra::host
