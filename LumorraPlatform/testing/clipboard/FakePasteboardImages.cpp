/*
 * Stands in for image conversion with text prefixes: data counts as a bitmap when it starts with
 * one of the magics, and conversion swaps that prefix for "PNG:" and keeps the body.
 */
#include "LumorraPlatform/testing/clipboard/FakePasteboardImages.h"

#include <array>
#include <string>

namespace lumorra::testing {

namespace {

constexpr std::array<std::string_view, 3> kMagic{"BMP:", "TIFF:", "PNG:"};

// Zero means that no known prefix was found, which both callers test for.
std::size_t magicLength(std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    for (std::string_view magic : kMagic) {
        if (text.starts_with(magic)) return magic.size();
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t> FakePasteboardImages::image(std::string_view magic, std::string_view body) {
    std::string text(magic);
    text += body;
    return {text.begin(), text.end()};
}

bool FakePasteboardImages::isBitmap(std::span<const std::uint8_t> data) const { return magicLength(data) > 0; }

std::optional<std::vector<std::uint8_t>> FakePasteboardImages::pngFromBitmap(std::span<const std::uint8_t> data) const {
    const std::size_t length = magicLength(data);
    if (length == 0) return std::nullopt;
    std::vector<std::uint8_t> png = image("PNG:", "");
    // "TIFF:ab" has a prefix of 5 bytes, so the result is "PNG:ab".
    png.insert(png.end(), data.begin() + static_cast<std::ptrdiff_t>(length), data.end());
    return png;
}

}  // namespace lumorra::testing
