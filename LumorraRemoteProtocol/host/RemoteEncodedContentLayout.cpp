#include "LumorraRemoteProtocol/host/RemoteEncodedContentLayout.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {
bool isUsable(double length) noexcept { return std::isfinite(length) && length > 0; }
bool isUsable(RemoteSize size) noexcept { return isUsable(size.width) && isUsable(size.height); }
}  // namespace

RemoteRect RemoteEncodedContentLayout::contentRect(const std::optional<RemoteSize>& source,
                                                   RemoteSize encoded) noexcept {
    if (!isUsable(encoded)) return {};
    if (!source || !isUsable(*source)) return {{0, 0}, encoded};
    const double scale = std::min(encoded.height / source->height, encoded.width / source->width);
    const RemoteSize content{source->width * scale, source->height * scale};
    return {{(encoded.width - content.width) * 0.5, (encoded.height - content.height) * 0.5}, content};
}

RemoteSize RemoteEncodedContentLayout::presentedPixels(const std::optional<RemoteSize>& source,
                                                       RemoteSize encoded) noexcept {
    return contentRect(source, encoded).size;
}

RemotePointerDelta RemoteEncodedContentLayout::encodedDelta(double presentedDx, double presentedDy,
                                                            RemoteSize presented, RemoteSize encoded) noexcept {
    if (!isUsable(presented) || !isUsable(encoded)) return {presentedDx, presentedDy};
    return {presentedDx * encoded.width / presented.width, presentedDy * encoded.height / presented.height};
}

std::optional<RemoteSize> RemoteEncodedContentLayout::sourcePixels(std::span<const RemoteDisplayInfo> displays,
                                                                   const std::optional<std::string>& activeId) noexcept {
    if (!activeId) return std::nullopt;
    const auto match =
        std::find_if(displays.begin(), displays.end(), [&](const RemoteDisplayInfo& d) { return d.id == *activeId; });
    // The first match decides, even when a later display of the same id would be usable.
    if (match == displays.end() || match->pixelWidth <= 0 || match->pixelHeight <= 0) return std::nullopt;
    return RemoteSize{static_cast<double>(match->pixelWidth), static_cast<double>(match->pixelHeight)};
}

RemoteRect RemoteEncodedContentLayout::coreImageCropRect(const RemoteRect& content, double imageHeight) noexcept {
    return {content.origin.x, imageHeight - content.origin.y - content.size.height, content.size.width,
            content.size.height};
}

}  // namespace lumorra::protocol
