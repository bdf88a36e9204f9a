#pragma once

#include <cstdint>
#include <span>

namespace lumorra::core {

// Ed25519 (RFC 8032, pure) signature check under a raw 32-byte public key. A key or signature that
// cannot be read, or a mismatch, gives false.
bool verifyEd25519(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

}  // namespace lumorra::core
