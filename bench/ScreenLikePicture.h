#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"

#include <cstdint>
#include <memory>

namespace lumorra::bench {

// A 1920x1080 BGRA desktop: light background, dark rows of glyph-like marks, a window that moves by 24 pixels a
// frame and whose text changes, and sparse noise from `seed`.
inline std::shared_ptr<platform::PixelBuffer> screenLikePicture(int frame, std::uint32_t& seed) {
    auto buffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{1920, 1080});
    platform::PixelBufferLock hold(*buffer, platform::PixelBufferLockMode::readWrite);
    const int windowX = 200 + (frame * 24) % 1000, windowY = 150 + (frame * 8) % 300;
    for (int y = 0; y < 1080; ++y) {
        std::uint8_t* row = buffer->baseAddress(0) + static_cast<std::size_t>(y) * buffer->bytesPerRow(0);
        for (int x = 0; x < 1920; ++x) {
            std::uint8_t value = 235;
            const bool inWindow = x >= windowX && x < windowX + 640 && y >= windowY && y < windowY + 420;
            const int line = y % 18, column = x % 9;
            if (line >= 4 && line < 14 && column < 6 && ((x / 9 * 7 + y / 18 * 13 + (inWindow ? frame : 0)) % 5) != 0)
                value = static_cast<std::uint8_t>(((x * 31 + y * 17) % 7 < 4) ? 30 : 200);
            if (inWindow && y < windowY + 24) value = 90;
            seed = seed * 1664525u + 1013904223u;
            if ((seed >> 24) < 3) value = static_cast<std::uint8_t>(seed >> 8);
            row[x * 4] = value;
            row[x * 4 + 1] = inWindow ? static_cast<std::uint8_t>(value * 3 / 4) : value;
            row[x * 4 + 2] = value;
            row[x * 4 + 3] = 0xFF;
        }
    }
    return buffer;
}

}  // namespace lumorra::bench
