#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lumorra::host {

// One captured picture with its time and the display it shows. Copies share the picture.
struct HostCapturedFrame {
    std::shared_ptr<platform::PixelBuffer> pixelBuffer;  // 32-bit BGRA
    std::int64_t timestampNs = 0;
    HostDisplayGeometry display;
    bool hasNewContent = false;
    bool isReplay = false;

    bool operator==(const HostCapturedFrame&) const = default;  // the same picture, not equal pixels
};

// Receives frames; may be called from any thread.
using HostFrameHandler = std::function<void(const HostCapturedFrame&)>;

}  // namespace lumorra::host
