#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::core {

enum class AeadCipher { aes256Gcm, chaCha20Poly1305 };

// AEAD boxes in combined form: 12-byte nonce, ciphertext (as long as the plaintext), 16-byte tag.
// The key is 32 bytes for both ciphers; another size throws CryptoError::invalidKey.
class Aead {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t overhead = nonceSize + tagSize;

    Aead(AeadCipher cipher, std::span<const std::uint8_t> key);
    ~Aead();
    Aead(const Aead&);
    Aead& operator=(const Aead&);

    AeadCipher cipher() const noexcept { return cipher_; }

    // Seals under a fresh random nonce.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext,
                                   std::span<const std::uint8_t> aad = {}) const;
    // Seals under the given 12-byte nonce (another size throws incorrectParameterSize). Never reuse
    // a nonce under one key.
    std::vector<std::uint8_t> sealWithNonce(std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> plaintext,
                                            std::span<const std::uint8_t> aad = {}) const;
    // Opens a combined box: shorter than 28 bytes throws incorrectParameterSize, a tag mismatch
    // (damaged bytes, wrong key or AAD) throws authenticationFailure.
    std::vector<std::uint8_t> open(std::span<const std::uint8_t> box, std::span<const std::uint8_t> aad = {}) const;

private:
    AeadCipher cipher_;
    SecretBytes key_;
};

}  // namespace lumorra::core
