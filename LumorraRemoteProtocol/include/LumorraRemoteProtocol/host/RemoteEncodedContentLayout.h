#pragma once

#include "LumorraRemoteProtocol/host/RemoteDisplayInfo.h"
#include "LumorraRemoteProtocol/input/RemotePointerDelta.h"
#include "LumorraRemoteProtocol/wire/RemoteRect.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include <optional>
#include <span>
#include <string>

namespace lumorra::protocol {

// Where the host's picture sits in the encoded video frame after aspect-fit letterboxing.
struct RemoteEncodedContentLayout {
    RemoteEncodedContentLayout() = delete;

    // The centred aspect-fit rectangle of `source` in `encoded`; the whole frame without a usable
    // source; all zeros for an unusable frame.
    static RemoteRect contentRect(const std::optional<RemoteSize>& source, RemoteSize encoded) noexcept;
    // The size of that rectangle.
    static RemoteSize presentedPixels(const std::optional<RemoteSize>& source, RemoteSize encoded) noexcept;
    // A movement on the presented picture in encoded pixels; unchanged when a size is unusable.
    static RemotePointerDelta encodedDelta(double presentedDx, double presentedDy, RemoteSize presented,
                                           RemoteSize encoded) noexcept;
    // The pixel size of the first display with the active id, when both sides are positive.
    static std::optional<RemoteSize> sourcePixels(std::span<const RemoteDisplayInfo> displays,
                                                  const std::optional<std::string>& activeId) noexcept;
    // The rectangle for an image library whose origin is the bottom-left corner.
    static RemoteRect coreImageCropRect(const RemoteRect& content, double imageHeight) noexcept;
};

}  // namespace lumorra::protocol
