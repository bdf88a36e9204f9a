#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumorra::tools {

// Writes 8-bit RGB rows, top first, as a PNG; false when the file cannot be written whole.
bool writeRgbPng(const std::filesystem::path& path, std::int64_t width, std::int64_t height,
                 const std::vector<std::uint8_t>& rgb);

}  // namespace lumorra::tools
