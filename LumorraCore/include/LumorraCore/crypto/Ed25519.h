#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumorra::core {

// Ed25519 (RFC 8032, pure) signature check under a raw 32-byte public key. A key or signature that
// cannot be read, or a mismatch, gives false.
bool verifyEd25519(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

// An Ed25519 signing key held in memory only. Immutable; copies share the key.
class Ed25519PrivateKey {
public:
    static constexpr std::size_t publicKeySize = 32;
    static constexpr std::size_t signatureSize = 64;

    // A fresh key from OpenSSL's random source.
    static Ed25519PrivateKey generate();

    // Raw 32-byte public key.
    std::vector<std::uint8_t> publicKey() const;
    // The 64-byte signature of `message`; a failure of the library throws CryptoError::internal.
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

private:
    struct Impl;
    explicit Ed25519PrivateKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace lumorra::core
