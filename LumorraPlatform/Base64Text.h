#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {

// Base64 of the platform forms' own files: the standard alphabet with padding, or the URL-safe one
// without it (which can stand as a file name).
std::string base64Text(std::span<const std::uint8_t> bytes, bool urlSafe);
// Standard alphabet with padding only; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> bytesOfBase64(std::string_view text);

}  // namespace lumorra::platform
