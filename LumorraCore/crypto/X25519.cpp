/*
 * Handles X25519 keys and key agreement through OpenSSL. A key object holds a shared const Impl,
 * made by generate() or fromRaw(), and the export and agreement methods read from it. Private keys
 * and shared secrets leave in SecretBytes, public keys in a plain vector.
 */
#include "LumorraCore/crypto/X25519.h"

#include "crypto/CryptoSupport.h"

#include <openssl/crypto.h>

#include <array>

namespace lumorra::core {

using namespace crypto;
using Kind = CryptoError::Kind;

struct X25519PrivateKey::Impl {
    PkeyPtr key;
};

namespace {
template <class Bytes>
Bytes rawOf(const EVP_PKEY* key, bool privatePart) {
    // The caller chooses Bytes, so a private key goes straight into SecretBytes without passing
    // through a plain vector.
    Bytes out(X25519PrivateKey::keySize);
    std::size_t size = out.size();
    check(privatePart ? EVP_PKEY_get_raw_private_key(key, out.data(), &size)
                      : EVP_PKEY_get_raw_public_key(key, out.data(), &size),
          "X25519 raw key");
    return out;
}
}  // namespace

X25519PrivateKey X25519PrivateKey::generate() {
    return X25519PrivateKey(std::make_shared<const Impl>(Impl{generateKey("X25519")}));
}

X25519PrivateKey X25519PrivateKey::fromRaw(std::span<const std::uint8_t> scalar) {
    // Size is the only condition: any 32-byte string serves as an X25519 scalar.
    if (scalar.size() != keySize) fail(Kind::invalidKey, "X25519 private key size");
    PkeyPtr key{checkPtr(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, scalar.data(), scalar.size()),
                         "X25519 private key")};
    return X25519PrivateKey(std::make_shared<const Impl>(Impl{std::move(key)}));
}

SecretBytes X25519PrivateKey::raw() const { return rawOf<SecretBytes>(impl_->key.get(), true); }

std::vector<std::uint8_t> X25519PrivateKey::publicKey() const {
    return rawOf<std::vector<std::uint8_t>>(impl_->key.get(), false);
}

SecretBytes X25519PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey) const {
    if (peerPublicKey.size() != keySize) fail(Kind::invalidKey, "X25519 public key size");
    PkeyPtr peer{checkPtr(
        EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerPublicKey.data(), peerPublicKey.size()),
        "X25519 public key")};
    PkeyCtxPtr ctx{checkPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr), "EVP_PKEY_CTX_new")};
    // The order is fixed: the derivation must be initialised before the peer can be set, and the
    // peer set before deriving.
    check(EVP_PKEY_derive_init(ctx.get()), "EVP_PKEY_derive_init");
    check(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), "EVP_PKEY_derive_set_peer");
    SecretBytes out(keySize);
    std::size_t size = out.size();
    // OpenSSL refuses the all-zero result itself; the explicit check keeps that a property of this
    // function rather than of the library version.
    static constexpr std::array<std::uint8_t, keySize> zero{};
    // Low-order peer points give an all-zero result whatever the private key is, so that counts as
    // a failed agreement. The tests short-circuit, so out is compared only once it holds a full
    // result.
    if (EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != keySize ||
        CRYPTO_memcmp(out.data(), zero.data(), keySize) == 0) {
        fail(Kind::keyAgreementFailed, "X25519 shared secret");
    }
    return out;
}

}  // namespace lumorra::core
