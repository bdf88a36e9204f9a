#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::core {

inline constexpr std::size_t hkdfSha256MaxLength = 255 * 32;

// HKDF-SHA256 (extract then expand). An empty salt means HashLen zero bytes.
// Throws CryptoError::incorrectParameterSize unless 1 <= length <= hkdfSha256MaxLength. What it derives
// is key material: it stays in wiped memory.
SecretBytes hkdfSha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> info, std::size_t length);

}  // namespace lumorra::core
