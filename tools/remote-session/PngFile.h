#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lumorra::tools {

// Writes 8-bit RGB rows, top first, as a PNG; false when the file cannot be written whole.
bool writeRgbPng(const std::filesystem::path& path, std::int64_t width, std::int64_t height,
                 const std::vector<std::uint8_t>& rgb);
// Writes an encoded PNG beside `path` and renames it over; false, leaving nothing, when it is no PNG or
// cannot be written whole.
bool writePngFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& png);
// The width and height in a PNG's header; nullopt for anything that is not a PNG.
std::optional<std::pair<std::int64_t, std::int64_t>> pngSize(std::span<const std::uint8_t> png);

}  // namespace lumorra::tools
