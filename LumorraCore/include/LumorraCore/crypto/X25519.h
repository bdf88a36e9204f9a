#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumorra::core {

// An X25519 key-agreement private key. Immutable; copies share the key.
class X25519PrivateKey {
public:
    static constexpr std::size_t keySize = 32;

    static X25519PrivateKey generate();
    // Raw 32-byte scalar; another size throws CryptoError::invalidKey.
    static X25519PrivateKey fromRaw(std::span<const std::uint8_t> scalar);

    // In wiped memory, as is the shared secret.
    SecretBytes raw() const;
    // Raw 32-byte public key.
    std::vector<std::uint8_t> publicKey() const;

    // X25519 with the peer's raw public key: 32 bytes. A peer key that is not 32 bytes throws
    // CryptoError::invalidKey; an all-zero result (small-order peer key) throws keyAgreementFailed.
    SecretBytes sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

private:
    struct Impl;
    explicit X25519PrivateKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace lumorra::core
