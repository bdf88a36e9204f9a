#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::core {

// HMAC-SHA256 of `data` under `key` (any length, also empty); 32 bytes.
std::vector<std::uint8_t> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Compares in time that depends only on the lengths; different lengths compare unequal.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace lumorra::core
