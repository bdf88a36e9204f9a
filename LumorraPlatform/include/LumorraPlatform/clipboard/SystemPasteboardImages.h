#pragma once

#include "LumorraPlatform/clipboard/PasteboardImages.h"

namespace lumorra::platform {

// Through gdk-pixbuf and its loaders.
class SystemPasteboardImages final : public PasteboardImages {
public:
    bool isBitmap(std::span<const std::uint8_t> data) const override;
    std::optional<std::vector<std::uint8_t>> pngFromBitmap(std::span<const std::uint8_t> data) const override;
};

}  // namespace lumorra::platform
