/*
 * Checks the HMAC output against published vectors and the constant-time comparison against equal,
 * differing and shorter inputs. The two are tested apart: the vector test compares with ordinary
 * equality.
 */
#include "LumorraCore/crypto/Hmac.h"

#include "tests/crypto/CryptoTestSupport.h"

using namespace lumorra::core;
using namespace lumorra::core::testing;

TEST(HmacSha256, PublishedVectors) {
    // Key and data are bytes because some keys are a repeated value; the expected MAC stays as hex
    // text.
    struct Vector {
        Bytes key;
        Bytes data;
        const char* mac;  // a prefix when the vector is truncated
    };
    // RFC 4231 cases 1, 2, 5 (truncated to 128 bits) and 6 (key longer than a block), and an empty key.
    const Vector vectors[] = {
        {Bytes(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0x0c), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {{}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& v : vectors) {
        const Bytes mac = hmacSha256(v.key, v.data);
        // Must stop the test on a wrong size, because the prefix taken below would otherwise run
        // past the end.
        ASSERT_EQ(mac.size(), 32u);
        const Bytes expected = hex(v.mac);
        // Only as many bytes as the vector gives are compared: the truncated one has 32 hex
        // digits, so 16 of the 32 bytes count.
        EXPECT_EQ(Bytes(mac.begin(), mac.begin() + static_cast<long>(expected.size())), expected) << v.mac;
    }
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    const Bytes a = hex("00112233");
    EXPECT_TRUE(constantTimeEqual(a, hex("00112233")));
    EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
    // The difference sits in the last byte here and in the first byte on the next line, so neither
    // end may be skipped.
    EXPECT_FALSE(constantTimeEqual(a, hex("00112234")));
    EXPECT_FALSE(constantTimeEqual(a, hex("10112233")));
    // A matching prefix is not equality; the lengths must agree too.
    EXPECT_FALSE(constantTimeEqual(a, hex("001122")));
    EXPECT_FALSE(constantTimeEqual(a, Bytes{}));
}
