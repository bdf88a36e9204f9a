#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::tray::testing {

// Asset pictures drawn with Cairo, for tests and the sample asset root (tools/tray-assets).

// A disc of `colour` (0xRRGGBB, opaque) centred in a transparent square of `pixels`.
std::vector<std::uint8_t> discPng(int pixels, std::uint32_t colour);
// A glyph-like stroke drawing: a rounded square outline with a diagonal, black, in a transparent square.
std::vector<std::uint8_t> glyphPng(int pixels);

// Writes bytes to root/relativePath, creating folders.
void writeAsset(const std::filesystem::path& root, const std::string& relativePath, const std::vector<std::uint8_t>& bytes);
void writeAsset(const std::filesystem::path& root, const std::string& relativePath, const std::string& text);

// A sprite frame file ("lumo-ip.json") of a simple mascot with a frame for every mood, "happy" and "blink".
std::string sampleLumoFrames();

// A whole sample root: a few glyphs (the disclosure chevrons among them), the seven brands, the menu-bar
// icon, a quota-ring.json of three valid pairs and the sample sprite frames.
void writeSampleAssetRoot(const std::filesystem::path& root);

}  // namespace lumorra::tray::testing
