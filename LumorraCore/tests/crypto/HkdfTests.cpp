/*
 * Compares derived keys with published output and probes both ends of the allowed output length.
 * Results come back as SecretBytes, so they are copied into plain vectors before they are
 * compared.
 */
#include "LumorraCore/crypto/Hkdf.h"

#include "tests/crypto/CryptoTestSupport.h"

using namespace lumorra::core;
using namespace lumorra::core::testing;

// Derived keys stay in wiped memory.
static_assert(std::is_same_v<decltype(hkdfSha256({}, {}, {}, 1)), SecretBytes>);

TEST(HkdfSha256, PublishedVectors) {
    // RFC 5869 case 1, and case 3 (empty salt and info).
    EXPECT_EQ(plain(hkdfSha256(Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // 42 bytes are one full 32-byte hash block and 10 bytes of the next, so chaining between
    // blocks is covered as well.
    EXPECT_EQ(plain(hkdfSha256(Bytes(22, 0x0b), {}, {}, 42)),
              hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(HkdfSha256, LengthBounds) {
    const Bytes secret(32, 1);
    EXPECT_EQ(hkdfSha256(secret, {}, {}, 1).size(), 1u);
    EXPECT_EQ(hkdfSha256(secret, {}, {}, hkdfSha256MaxLength).size(), hkdfSha256MaxLength);
    // Zero and one past the maximum are the nearest refused lengths; 1 and the maximum itself were
    // accepted above.
    for (std::size_t length : {std::size_t{0}, hkdfSha256MaxLength + 1}) {
        expectCryptoError(CryptoError::Kind::incorrectParameterSize, [&] { hkdfSha256(secret, {}, {}, length); });
    }
}
