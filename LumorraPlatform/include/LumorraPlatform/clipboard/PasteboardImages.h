#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::platform {

// The little image work a pasteboard needs: telling a bitmap apart and turning a TIFF into a PNG.
class PasteboardImages {
public:
    virtual ~PasteboardImages() = default;

    // Whether the bytes decode as a bitmap image of any format the system reads.
    virtual bool isBitmap(std::span<const std::uint8_t> data) const = 0;
    // The PNG form of a bitmap (TIFF on a pasteboard); none when it does not decode or encode.
    virtual std::optional<std::vector<std::uint8_t>> pngFromBitmap(std::span<const std::uint8_t> data) const = 0;
};

}  // namespace lumorra::platform
