/*
 * Checks key agreement against published results, between generated key pairs and against peers
 * that must be refused. Private keys are built from raw bytes or generated, and sharedSecret
 * combines one with a peer's public bytes. A wrong size and an agreement without a usable result
 * are reported as different error kinds.
 */
#include "LumorraCore/crypto/X25519.h"

#include "tests/crypto/CryptoTestSupport.h"

using namespace lumorra::core;
using namespace lumorra::core::testing;
using Kind = CryptoError::Kind;

// The private key and what it agrees on are handed out in wiped memory.
static_assert(std::is_same_v<decltype(X25519PrivateKey::generate().raw()), SecretBytes>);
// The operand of decltype is not evaluated, so no key is made and the empty peer key is never
// used.
static_assert(std::is_same_v<decltype(X25519PrivateKey::generate().sharedSecret({})), SecretBytes>);

TEST(X25519, PublishedVectors) {
    // RFC 7748 section 5.2: scalar, u-coordinate, result (the second u has its top bit set, which is ignored).
    const char* const vectors[][3] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    // In each row v[0] is the scalar, v[1] the peer's coordinate and v[2] the expected secret.
    for (const auto& v : vectors) {
        EXPECT_EQ(plain(X25519PrivateKey::fromRaw(hex(v[0])).sharedSecret(hex(v[1]))), hex(v[2])) << v[2];
    }

    // Section 5.2, iterated: k = u = 9, then u = k and k = X25519(k, u), 1 and 1000 times.
    Bytes k = hex("0900000000000000000000000000000000000000000000000000000000000000");
    // Coordinates are little-endian, so 9 is written with 09 as its first byte. As a scalar it has
    // low bits set that X25519 clears, so fromRaw has to accept such values.
    Bytes u = k;
    for (int i = 1; i <= 1000; ++i) {
        // The result is computed before k is moved away, since both old values go into it.
        // Afterwards the old k is the next u, and the result is the next scalar.
        Bytes next = plain(X25519PrivateKey::fromRaw(k).sharedSecret(u));
        u = std::move(k);
        k = std::move(next);
        // An early check tells a plain calculation error from one that only shows after many
        // rounds.
        if (i == 1) {
            EXPECT_EQ(k, hex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
    }
    EXPECT_EQ(k, hex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

// Checks the derived public keys as well as the secret, so a mistake in either step can be told
// apart.
TEST(X25519, DiffieHellmanOfSection61) {
    const auto alice = X25519PrivateKey::fromRaw(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    const auto bob = X25519PrivateKey::fromRaw(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    EXPECT_EQ(alice.publicKey(), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(bob.publicKey(), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(plain(alice.sharedSecret(bob.publicKey())), shared);
    EXPECT_EQ(plain(bob.sharedSecret(alice.publicKey())), shared);
}

// Without fixed values to compare with, the two sides check each other: a's secret with b's public
// key must equal b's with a's.
TEST(X25519, GeneratedKeysAgreeAndRoundTrip) {
    const auto a = X25519PrivateKey::generate();
    const auto b = X25519PrivateKey::generate();
    EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
    EXPECT_NE(a.publicKey(), b.publicKey());
    EXPECT_EQ(X25519PrivateKey::fromRaw(a.raw()).publicKey(), a.publicKey());
}

// The small-order peers have the right size, so they get past the length check and fail only in
// the agreement. Wrong sizes must be reported as an invalid key instead.
TEST(X25519, SmallOrderPeerKeysAndWrongSizesAreRefused) {
    const auto key = X25519PrivateKey::generate();
    // Points of small order give an all-zero shared secret.
    const char* const smallOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    };
    for (const char* peer : smallOrder) {
        expectCryptoError(Kind::keyAgreementFailed, [&] { key.sharedSecret(hex(peer)); });
    }
    for (std::size_t size : {0, 31, 33}) {
        expectCryptoError(Kind::invalidKey, [&] { key.sharedSecret(Bytes(size, 9)); });
        expectCryptoError(Kind::invalidKey, [&] { X25519PrivateKey::fromRaw(Bytes(size, 9)); });
    }
}
