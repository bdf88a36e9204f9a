/*
 * Checks authenticated encryption against published vectors, then against damaged input, wrong
 * sizes and random nonces. Sealed output is one box holding the nonce, the ciphertext and the tag
 * in that order, and open takes the same layout apart again. The vector tests fix the nonce
 * through sealWithNonce to get repeatable output, while seal picks its own.
 */
#include "LumorraCore/crypto/Aead.h"

#include "tests/crypto/CryptoTestSupport.h"

using namespace lumorra::core;
using namespace lumorra::core::testing;
using Kind = CryptoError::Kind;

namespace {

// The byte fields are hex text, decoded where they are used. An empty string stands for zero bytes
// and is a valid plaintext or AAD.
struct Vector {
    AeadCipher cipher;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
};

const Vector vectors[] = {
    // NIST gcmEncryptExtIV256, 96-bit IV, empty plaintext and AAD, count 0.
    {AeadCipher::aes256Gcm, "b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4",
     "516c33929df5a3284ff463d7", "", "", "", "bdc1ac884d332457a1d2664f168c76f0"},
    // Test case 16 of the original GCM paper (McGrew and Viega): AES-256 with AAD and a plaintext that is not whole blocks.
    {AeadCipher::aes256Gcm, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
     "b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    // RFC 8439 section 2.8.2.
    {AeadCipher::chaCha20Poly1305, "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
     "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7",
     "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a204966204920636f"
     "756c64206f6666657220796f75206f6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73637265"
     "656e20776f756c642062652069742e",
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71"
     "de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def0"
     "8e4b7a9de576d26586cec64b6116",
     "1ae10b594f09e26a7e902ecbd0600691"},
};

// For tests of behaviour that both ciphers share and that need no published data.
const AeadCipher ciphers[] = {AeadCipher::aes256Gcm, AeadCipher::chaCha20Poly1305};

// Builds the box that sealWithNonce should return. For the first vector that is 12 nonce bytes, no
// ciphertext and 16 tag bytes, 28 in all.
Bytes combined(const Vector& v) {
    Bytes box = hex(v.nonce);
    for (const char* part : {v.ciphertext, v.tag}) {
        const Bytes b = hex(part);
        box.insert(box.end(), b.begin(), b.end());
    }
    return box;
}

}  // namespace

TEST(Aead, PublishedVectorsSealAndOpen) {
    for (const auto& v : vectors) {
        const Aead aead(v.cipher, hex(v.key));
        // The tag is printed on failure because it tells the vectors apart.
        EXPECT_EQ(aead.sealWithNonce(hex(v.nonce), hex(v.plaintext), hex(v.aad)), combined(v)) << v.tag;
        EXPECT_EQ(aead.open(combined(v), hex(v.aad)), hex(v.plaintext)) << v.tag;
    }
}

TEST(Aead, AnyFlippedByteOrWrongKeyOrAadFailsAuthentication) {
    for (const auto& v : vectors) {
        const Aead aead(v.cipher, hex(v.key));
        const Bytes box = combined(v);
        const Bytes aad = hex(v.aad);
        // Walks the whole box, so a change in the nonce, the ciphertext or the tag must each be
        // refused, and with the same error kind.
        for (std::size_t i = 0; i < box.size(); ++i) {
            expectCryptoError(Kind::authenticationFailure, [&] { aead.open(flipped(box, i), aad); });
        }
        // The first vector has no AAD, so this also covers AAD supplied at opening that was absent
        // at sealing.
        expectCryptoError(Kind::authenticationFailure, [&] { aead.open(box, text("other aad")); });
        // The altered key still has a valid length, so construction succeeds and the failure has
        // to come from open.
        expectCryptoError(Kind::authenticationFailure,
                          [&] { Aead(v.cipher, flipped(hex(v.key), 0)).open(box, aad); });
    }
}

TEST(Aead, RandomNonceSealsDifferAndOpen) {
    for (AeadCipher cipher : ciphers) {
        const Aead aead(cipher, Bytes(Aead::keySize, 7));
        const Bytes plaintext = text("ten bytes!");
        const Bytes a = aead.seal(plaintext);
        const Bytes b = aead.seal(plaintext, text("aad"));
        // Ten plaintext bytes plus the fixed overhead: the ciphertext is as long as the plaintext,
        // without padding.
        EXPECT_EQ(a.size(), plaintext.size() + Aead::overhead);
        // The two calls use different AAD, so the boxes would differ in any case. Comparing the
        // leading nonces shows that each seal drew a fresh one.
        EXPECT_NE(Bytes(a.begin(), a.begin() + Aead::nonceSize), Bytes(b.begin(), b.begin() + Aead::nonceSize));
        EXPECT_EQ(aead.open(a), plaintext);
        EXPECT_EQ(aead.open(b, text("aad")), plaintext);
        // An empty plaintext gives a box of just nonce and tag, which must open to empty bytes
        // rather than count as too short.
        EXPECT_EQ(aead.open(aead.seal({})), Bytes{});
    }
}

TEST(Aead, SizesAreChecked) {
    for (AeadCipher cipher : ciphers) {
        // 31 and 33 sit on either side of the 32-byte key. 16 would be a key length for AES-128,
        // but is refused here for both ciphers.
        for (std::size_t size : {0, 16, 31, 33}) {
            expectCryptoError(Kind::invalidKey, [&] { Aead(cipher, Bytes(size, 1)); });
        }
        const Aead aead(cipher, Bytes(Aead::keySize, 1));
        // 11 and 13 border the 12-byte nonce, so neither truncation nor padding is accepted.
        for (std::size_t size : {0, 11, 13}) {
            expectCryptoError(Kind::incorrectParameterSize, [&] { aead.sealWithNonce(Bytes(size, 1), text("x")); });
        }
        // One byte less than nonce plus tag cannot be a box and is a size error. Exactly that
        // length reads as an empty ciphertext, passes the size check and fails at the tag instead.
        expectCryptoError(Kind::incorrectParameterSize, [&] { aead.open(Bytes(Aead::overhead - 1, 0)); });
        expectCryptoError(Kind::authenticationFailure, [&] { aead.open(Bytes(Aead::overhead, 0)); });
    }
}

TEST(Aead, FailureCarriesItsCaseAsWireCode) {
    const Aead aead(AeadCipher::chaCha20Poly1305, Bytes(Aead::keySize, 1));
    try {
        aead.open(Bytes(Aead::overhead - 1, 0));
        // Without this the test would pass silently if open returned normally, as the checks sit
        // in the handler.
        FAIL() << "no throw";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "incorrectParameterSize");
        EXPECT_EQ(e.typeName(), "CryptoError");
        EXPECT_EQ(e.description(), "incorrectParameterSize");
    }
}
