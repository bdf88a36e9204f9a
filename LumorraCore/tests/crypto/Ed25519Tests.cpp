/*
 * Checks signature verification on published vectors, then on damaged copies of one of them, and
 * last on keys made at run time. The vectors are kept as hex text and decoded where they are used.
 * Bad input is expected to give false from verifyEd25519, not an exception, so the checks are
 * plain true or false expectations.
 */
#include "LumorraCore/crypto/Ed25519.h"

#include "tests/crypto/CryptoTestSupport.h"

using namespace lumorra::core;
using namespace lumorra::core::testing;

namespace {

// Hex text: a 32-byte key, a message that may be empty, and a 64-byte signature.
struct Vector {
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, tests 1 and 2.
const Vector vectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

}  // namespace

TEST(Ed25519, PublishedVectorsVerify) {
    for (const auto& v : vectors) {
        EXPECT_TRUE(verifyEd25519(hex(v.publicKey), hex(v.message), hex(v.signature))) << v.message;
    }
    // Each signature is bound to its own message and key.
    EXPECT_FALSE(verifyEd25519(hex(vectors[0].publicKey), hex(vectors[1].message), hex(vectors[0].signature)));
    // Message and signature still belong together here; only the key is another one.
    EXPECT_FALSE(verifyEd25519(hex(vectors[1].publicKey), hex(vectors[0].message), hex(vectors[0].signature)));
}

// Each pass changes the lowest bit of a single byte, so the 64 signature passes reach both halves
// of the signature and the 32 key passes reach the whole key.
TEST(Ed25519, AnyFlippedByteOrWrongSizeFails) {
    const Bytes key = hex(vectors[1].publicKey);
    const Bytes message = hex(vectors[1].message);
    const Bytes signature = hex(vectors[1].signature);
    for (std::size_t i = 0; i < signature.size(); ++i) {
        EXPECT_FALSE(verifyEd25519(key, message, flipped(signature, i))) << i;
    }
    for (std::size_t i = 0; i < key.size(); ++i) EXPECT_FALSE(verifyEd25519(flipped(key, i), message, signature)) << i;

    // One byte short of 32 and of 64, then no bytes at all: a wrong length must read as a failed
    // verification too.
    EXPECT_FALSE(verifyEd25519(Bytes(key.begin(), key.end() - 1), message, signature));
    EXPECT_FALSE(verifyEd25519(key, message, Bytes(signature.begin(), signature.end() - 1)));
    EXPECT_FALSE(verifyEd25519({}, message, {}));
}

// The second key pair shows that a signature is refused under a valid key that did not make it,
// not just under a damaged one.
TEST(Ed25519, GeneratedKeysSignWhatOnlyTheirPublicKeyVerifies) {
    const Ed25519PrivateKey first = Ed25519PrivateKey::generate();
    const Ed25519PrivateKey second = Ed25519PrivateKey::generate();
    ASSERT_EQ(first.publicKey().size(), 32u);
    EXPECT_NE(first.publicKey(), second.publicKey());

    const Bytes message = hex("72");
    const Bytes signature = first.sign(message);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(verifyEd25519(first.publicKey(), message, signature));
    EXPECT_FALSE(verifyEd25519(second.publicKey(), message, signature));
    EXPECT_FALSE(verifyEd25519(first.publicKey(), hex("73"), signature));
    // Pure Ed25519 is deterministic, also for the empty message.
    EXPECT_EQ(first.sign({}), first.sign({}));
    EXPECT_TRUE(verifyEd25519(first.publicKey(), {}, first.sign({})));
}
