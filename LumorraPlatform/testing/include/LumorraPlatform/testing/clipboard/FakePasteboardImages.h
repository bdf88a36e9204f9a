#pragma once

#include "LumorraPlatform/clipboard/PasteboardImages.h"

#include <string_view>

namespace lumorra::testing {

// Images without a codec: a bitmap is any data that starts with one of the magic texts "BMP:", "TIFF:"
// or "PNG:"; its PNG form is "PNG:" followed by everything after the magic.
class FakePasteboardImages final : public platform::PasteboardImages {
public:
    static std::vector<std::uint8_t> image(std::string_view magic, std::string_view body);

    bool isBitmap(std::span<const std::uint8_t> data) const override;
    std::optional<std::vector<std::uint8_t>> pngFromBitmap(std::span<const std::uint8_t> data) const override;
};

}  // namespace lumorra::testing
