#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumorra::core {

// A P-256 public key. Immutable; copies share the key. Import functions throw CryptoError::invalidKey.
class P256PublicKey {
public:
    static constexpr std::size_t x963Size = 65;

    // Uncompressed X9.63 point: 0x04, X, Y.
    static P256PublicKey fromX963(std::span<const std::uint8_t> point);
    // DER SubjectPublicKeyInfo (a compressed point inside is accepted; exports are uncompressed).
    static P256PublicKey fromDer(std::span<const std::uint8_t> spki);

    std::vector<std::uint8_t> x963() const;
    std::vector<std::uint8_t> der() const;

    // ECDSA-SHA256 over `message`. Any malformed key use, signature or mismatch gives false.
    bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> derSignature) const;
    bool verifyRaw(std::span<const std::uint8_t> message, std::span<const std::uint8_t> rawSignature) const;

    friend bool operator==(const P256PublicKey& a, const P256PublicKey& b) { return a.x963() == b.x963(); }

private:
    struct Impl;
    explicit P256PublicKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    friend class P256PrivateKey;
    std::shared_ptr<const Impl> impl_;
};

// A P-256 private key. Immutable; copies share the key. Import functions throw CryptoError::invalidKey.
class P256PrivateKey {
public:
    static constexpr std::size_t rawSize = 32;

    static P256PrivateKey generate();
    // The big-endian private scalar, 32 bytes, in [1, n-1].
    static P256PrivateKey fromRaw(std::span<const std::uint8_t> scalar);
    // DER PKCS#8 PrivateKeyInfo, unencrypted.
    static P256PrivateKey fromPkcs8(std::span<const std::uint8_t> der);

    // In wiped memory: the scalar is the key.
    SecretBytes raw() const;
    SecretBytes pkcs8() const;
    P256PublicKey publicKey() const;

    // ECDSA-SHA256 over `message`: DER (at most 72 bytes) or raw r||s (64 bytes).
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;
    std::vector<std::uint8_t> signRaw(std::span<const std::uint8_t> message) const;

private:
    using Impl = P256PublicKey::Impl;
    explicit P256PrivateKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

inline constexpr std::size_t p256RawSignatureSize = 64;
inline constexpr std::size_t p256MaxDerSignatureSize = 72;

// Conversion between DER (SEQUENCE of INTEGER r, INTEGER s; strict DER) and raw r||s.
// Malformed DER throws CryptoError::invalidSignature; a raw form that is not 64 bytes throws
// CryptoError::incorrectParameterSize.
std::vector<std::uint8_t> p256SignatureDerToRaw(std::span<const std::uint8_t> der);
std::vector<std::uint8_t> p256SignatureRawToDer(std::span<const std::uint8_t> raw);

}  // namespace lumorra::core
