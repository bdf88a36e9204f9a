/*
 * Exercises P-256 keys and signatures from fixed published values, from fresh keys and from
 * damaged encodings. Keys pass through their raw, X9.63, DER and PKCS#8 forms, and signatures
 * through the raw and DER forms, with each result compared to the one it came from. Two ways of
 * failing are kept apart: verification answers false for a bad signature, while imports and
 * conversions throw a CryptoError whose kind is checked.
 */
#include "LumorraCore/crypto/P256.h"

#include "tests/crypto/CryptoTestSupport.h"

#include <algorithm>

using namespace lumorra::core;
using namespace lumorra::core::testing;
using Kind = CryptoError::Kind;

namespace {

// RFC 6979 A.2.5: the P-256 key and its deterministic SHA-256 signature of "sample".
const char* const knownScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// X9.63 form: the tag 04, then 32 bytes of x and 32 bytes of y, 65 bytes in all.
const char* const knownPoint =
    "04"
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
// Raw form: 32 bytes of r followed by 32 bytes of s, without any DER framing.
const char* const knownSignature =
    "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
    "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8";

// SubjectPublicKeyInfo header of a P-256 key with a compressed point (id-ecPublicKey, prime256v1).
const char* const compressedSpkiPrefix = "3039301306072a8648ce3d020106082a8648ce3d030107032200";

}  // namespace

// Ties the scalar to its public point, then verifies with a key built from the point alone, so the
// private key plays no part in the verification.
TEST(P256, KnownKeyImportsAndVerifiesPublishedSignature) {
    const auto key = P256PrivateKey::fromRaw(hex(knownScalar));
    EXPECT_EQ(key.publicKey().x963(), hex(knownPoint));
    EXPECT_TRUE(std::ranges::equal(key.raw(), hex(knownScalar)));

    const auto pub = P256PublicKey::fromX963(hex(knownPoint));
    EXPECT_TRUE(pub.verifyRaw(text("sample"), hex(knownSignature)));
    // The same signature must verify through the DER path once it is converted.
    EXPECT_TRUE(pub.verify(text("sample"), p256SignatureRawToDer(hex(knownSignature))));
    EXPECT_FALSE(pub.verifyRaw(text("samplf"), hex(knownSignature)));
}

// Forms are compared with the key they came from, so an import that loses or alters something
// shows as inequality.
TEST(P256, EveryImportExportFormRoundTrips) {
    const auto key = P256PrivateKey::generate();
    const auto pub = key.publicKey();
    const Bytes point = pub.x963();
    ASSERT_EQ(point.size(), P256PublicKey::x963Size);
    EXPECT_EQ(point[0], 0x04);
    ASSERT_EQ(key.raw().size(), P256PrivateKey::rawSize);

    EXPECT_EQ(P256PrivateKey::fromRaw(key.raw()).publicKey(), pub);
    EXPECT_EQ(P256PrivateKey::fromPkcs8(key.pkcs8()).raw(), key.raw());
    EXPECT_EQ(P256PublicKey::fromX963(point), pub);
    EXPECT_EQ(P256PublicKey::fromDer(pub.der()), pub);
    // Exporting again must give identical bytes, not merely an equal key.
    EXPECT_EQ(P256PublicKey::fromDer(pub.der()).der(), pub.der());
    EXPECT_FALSE(P256PrivateKey::generate().publicKey() == pub);
}

// Builds a compressed key by hand from an uncompressed point. The import has to recover y from x
// and the parity tag, and exports then use the uncompressed form.
TEST(P256, CompressedSpkiImportsAndExportsUncompressed) {
    const auto pub = P256PrivateKey::generate().publicKey();
    const Bytes point = pub.x963();
    Bytes spki = hex(compressedSpkiPrefix);
    // The tag carries the parity of y, whose last byte is point[64]: a y ending in 0x99 is odd and
    // gives 0x03, an even one gives 0x02.
    spki.push_back(static_cast<std::uint8_t>(0x02 | (point[64] & 1)));
    // Bytes 1 to 32 are x; byte 0 is the old tag and y is left out.
    spki.insert(spki.end(), point.begin() + 1, point.begin() + 33);

    const auto imported = P256PublicKey::fromDer(spki);
    EXPECT_EQ(imported.x963(), point);
    EXPECT_EQ(imported.der(), pub.der());
}

TEST(P256, SignaturesInBothFormsVerifyAndConvert) {
    const auto key = P256PrivateKey::generate();
    const auto pub = key.publicKey();
    // The explicit length keeps the embedded zero bytes: 9 + 1 + 2 + 1 + 5 = 18. Without it the
    // text would end after "challenge".
    const Bytes message = text(std::string_view("challenge\0id\0nonce", 18));

    const Bytes der = key.sign(message);
    // An upper bound, not a fixed size: DER integers grow and shrink with their leading bits.
    EXPECT_LE(der.size(), p256MaxDerSignatureSize);
    EXPECT_TRUE(pub.verify(message, der));
    // Equality after the round trip holds because both directions use the one minimal encoding.
    EXPECT_EQ(p256SignatureRawToDer(p256SignatureDerToRaw(der)), der);

    const Bytes raw = key.signRaw(message);
    ASSERT_EQ(raw.size(), p256RawSignatureSize);
    EXPECT_TRUE(pub.verifyRaw(message, raw));
    EXPECT_TRUE(pub.verify(message, p256SignatureRawToDer(raw)));

    EXPECT_FALSE(pub.verify(text("other"), der));
    EXPECT_FALSE(P256PrivateKey::generate().publicKey().verify(message, der));
    EXPECT_TRUE(pub.verify({}, key.sign({})));
}

// Flips reach the DER tags and lengths as well as the numbers, so verify must turn a parse failure
// into false. The converter p256SignatureDerToRaw throws for such input instead.
TEST(P256, AnyFlippedSignatureByteFailsWithoutThrowing) {
    const auto key = P256PrivateKey::generate();
    const auto pub = key.publicKey();
    const Bytes message = text("message");
    const Bytes der = key.sign(message);
    for (std::size_t i = 0; i < der.size(); ++i) EXPECT_FALSE(pub.verify(message, flipped(der, i))) << i;
    const Bytes raw = key.signRaw(message);
    for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_FALSE(pub.verifyRaw(message, flipped(raw, i))) << i;

    EXPECT_FALSE(pub.verify(message, {}));
    EXPECT_FALSE(pub.verify(message, Bytes(der.begin(), der.end() - 1)));
    EXPECT_FALSE(pub.verifyRaw(message, Bytes(raw.begin(), raw.end() - 1)));
    // Bytes after a complete signature must not be ignored.
    Bytes padded = der;
    padded.push_back(0);
    EXPECT_FALSE(pub.verify(message, padded));
}

// DER integers are signed and minimal, while raw halves are 32 bytes each. Checking both
// directions shows that bytes added or dropped on the way out are undone on the way back.
TEST(P256, RawAndDerConversionIsMinimalAtTheEdges) {
    // In the first case r needs 33 bytes and s needs 32: 2 + 33 + 2 + 32 = 69 = 0x45, the sequence
    // length. In the second, r shrinks to 01 and s = ff becomes 00ff, so the content is 3 + 4 = 7
    // bytes.
    struct Case {
        const char* raw;
        const char* der;
    };
    const Case cases[] = {
        // High bit set: a zero byte keeps the INTEGER positive.
        {"80000000000000000000000000000000000000000000000000000000000000ff"
         "7f00000000000000000000000000000000000000000000000000000000000001",
         "3045022100" "80000000000000000000000000000000000000000000000000000000000000ff"
         "0220" "7f00000000000000000000000000000000000000000000000000000000000001"},
        // Leading zero bytes are dropped.
        {"0000000000000000000000000000000000000000000000000000000000000001"
         "00000000000000000000000000000000000000000000000000000000000000ff",
         "3007020101020200ff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p256SignatureRawToDer(hex(c.raw)), hex(c.der)) << c.der;
        EXPECT_EQ(p256SignatureDerToRaw(hex(c.der)), hex(c.raw)) << c.der;
    }
}

// The entries break one encoding rule or range at a time, so a parser that grows lenient in one
// respect fails on a row that names it.
TEST(P256, MalformedDerSignaturesAreRefused) {
    const char* const malformed[] = {
        "",
        "3006020101020101ff",  // trailing byte
        "3106020101020101",    // not a SEQUENCE
        "3006020101030101",    // not an INTEGER
        "30060201010201",      // truncated
        "300702020001020101",  // non-minimal INTEGER
        "3006020181020101",    // negative INTEGER
        "3006020100020101",    // zero
        "3005020101020101",    // sequence length disagrees
        "30050200020101",      // empty INTEGER
        "3026022101" "0000000000000000000000000000000000000000000000000000000000000000" "020101",  // 33 bytes
    };
    for (const char* der : malformed) {
        expectCryptoError(Kind::invalidSignature, [&] { p256SignatureDerToRaw(hex(der)); });
    }
    // The raw form has no structure to check, only its size of 64; a wrong size is reported as
    // another kind than malformed DER.
    for (std::size_t size : {0, 63, 65}) {
        expectCryptoError(Kind::incorrectParameterSize, [&] { p256SignatureRawToDer(Bytes(size, 1)); });
    }
}

// Goes through the point, DER, scalar and PKCS#8 imports in turn and expects the same error kind
// from each, whether the length, the structure or the value is wrong.
TEST(P256, InvalidKeysAreRefused) {
    const Bytes point = hex(knownPoint);
    Bytes offCurve = point;
    // The last byte of y goes from 0x99 to 0x98. An x has at most two y values on the curve, y and
    // p - y, so this pair is no longer a point.
    offCurve[64] ^= 1;
    Bytes compressed = point;
    // Only the tag changes: the buffer keeps its 65 bytes, so tag and length contradict each
    // other.
    compressed[0] = 0x02;
    const Bytes pointImports[] = {{}, Bytes(point.begin(), point.end() - 1), offCurve, compressed};
    for (const auto& bytes : pointImports) {
        expectCryptoError(Kind::invalidKey, [&] { P256PublicKey::fromX963(bytes); });
    }

    const Bytes der = P256PublicKey::fromX963(point).der();
    Bytes trailing = der;
    trailing.push_back(0);
    // An Ed25519 SubjectPublicKeyInfo: well-formed, but not P-256.
    const Bytes ed25519 = hex("302a300506032b6570032100" "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // The last entry is a valid point without the DER wrapping that fromDer needs.
    const Bytes derImports[] = {{}, Bytes(der.begin(), der.end() - 1), trailing, ed25519, point};
    for (const auto& bytes : derImports) {
        expectCryptoError(Kind::invalidKey, [&] { P256PublicKey::fromDer(bytes); });
    }

    // A private scalar must lie in 1 to n - 1 and take exactly 32 bytes.
    const Bytes scalars[] = {
        Bytes(32, 0),
        hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"),  // n
        Bytes(32, 0xff),
        Bytes(31, 1),
        Bytes(33, 1),
    };
    for (const auto& bytes : scalars) {
        expectCryptoError(Kind::invalidKey, [&] { P256PrivateKey::fromRaw(bytes); });
    }
    // n - 1 is the largest valid scalar, so the refusal of n above is an exact bound.
    EXPECT_NO_THROW(P256PrivateKey::fromRaw(hex("fffc9843814c3ec2278c49a915af7fe65a4fe82eca3ee9876bc1045180b029f2")));

    const auto key = P256PrivateKey::generate();
    static_assert(std::is_same_v<decltype(key.pkcs8()), SecretBytes>, "the private key's encoding is wiped memory");
    const Bytes pkcs8 = plain(key.pkcs8());
    // The same private key with another key's public point inside.
    Bytes mismatched = pkcs8;
    const Bytes own = key.publicKey().x963();
    // Finding the point by content avoids a fixed offset into the encoding. The replacement has
    // the same 65 bytes, so the DER lengths stay right and only the match between private and
    // public key is broken.
    const auto at = std::search(mismatched.begin(), mismatched.end(), own.begin(), own.end());
    ASSERT_NE(at, mismatched.end());
    const Bytes other = P256PrivateKey::generate().publicKey().x963();
    std::copy(other.begin(), other.end(), at);
    // The third entry is a public key's DER, well-formed but of the wrong structure.
    const Bytes pkcs8Imports[] = {{}, Bytes(pkcs8.begin(), pkcs8.end() - 1), der, mismatched};
    for (const auto& bytes : pkcs8Imports) {
        expectCryptoError(Kind::invalidKey, [&] { P256PrivateKey::fromPkcs8(bytes); });
    }
}
