/*
 * Pins the byte-level contract of the nearby privacy exchange: the four identifiers, the feature
 * string that carries bytes as text, the message built from a nonce, and the signature check over
 * that message. The expected values are fixed literals, so a change to the encoding or the domain
 * label shows up as a failure here.
 */
#include "LumorraRemoteProtocol/privacy/RemoteNearbyPrivacy.h"

#include "LumorraCore/text/Hex.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

namespace Nearby = RemoteNearbyPrivacy;
using Bytes = std::vector<std::uint8_t>;

// For valid hex literals only, since the decoded result is unwrapped without a check. The
// constants below are built with it before any test runs.
Bytes hex(std::string_view text) { return core::hexDecode(text).value(); }

// The key pair of RFC 8032 section 7.1, test 1; the signature was made with its private key
// (9d61b19d...7f60) over the message of 32 zero bytes. The phone's check must accept the same
// bytes, so the vector pins the domain label.
const Bytes kPublicKey = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const Bytes kZeroNonce(32, 0);
const Bytes kSignature = hex(
    "c59fd36e21a89efc890f5ad41e616d89ef51bb1cca660ef0013f3bbb024c1988"
    "271029616e14d1d59c5cc7320c7f1a009d14e20ee9a62671d1a1b819ae8b3104");

// The identifiers differ only in the last digit of their first group, so each is compared in full
// to catch a swapped pair.
TEST(RemoteNearbyPrivacy, Identifiers) {
    EXPECT_EQ(Nearby::service, "AF294100-8A77-4D44-9B72-603D38391A11");
    EXPECT_EQ(Nearby::key, "AF294101-8A77-4D44-9B72-603D38391A11");
    EXPECT_EQ(Nearby::challenge, "AF294102-8A77-4D44-9B72-603D38391A11");
    EXPECT_EQ(Nearby::response, "AF294103-8A77-4D44-9B72-603D38391A11");
}

TEST(RemoteNearbyPrivacy, FeatureIsUrlSafeBase64WithoutPadding) {
    // 32 bytes are 256 bits, which take 43 characters of 6 bits; the padding character that would
    // make it 44 is dropped.
    EXPECT_EQ(Nearby::feature(Bytes(32, 0)), "nearby.v1." + std::string(43, 'A'));
    // Standard Base64 "+/8=" shows "-" and "_" and loses its padding.
    EXPECT_EQ(Nearby::feature(hex("fbffbf")), "nearby.v1.-_-_");
    // Two bytes are 16 bits and give three characters, the last one filled up with zero bits.
    EXPECT_EQ(Nearby::feature(hex("fbff")), "nearby.v1.-_8");
}

TEST(RemoteNearbyPrivacy, MessageIsTheDomainLabelThenTheNonce) {
    const Bytes nonce = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes message = Nearby::message(nonce);
    // 26 bytes of label and 32 of nonce. An assertion, because the slices below rely on this
    // length.
    ASSERT_EQ(message.size(), 58u);
    EXPECT_EQ(core::hexEncode(std::span(message).first(26)), "6c756d6f7272612e6e65617262792d707269766163792e763100");
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), message.end() - 32));
    // message accepts a nonce of any size, here 26 + 5 = 31 bytes; it is verifies that insists on
    // 32.
    EXPECT_EQ(Nearby::message(Bytes(5, 7)).size(), 31u);
}

TEST(RemoteNearbyPrivacy, VerifiesTheSignedMessageOnly) {
    EXPECT_TRUE(Nearby::verifies(kPublicKey, kZeroNonce, kSignature));

    Bytes otherNonce = kZeroNonce;
    // A change in the last byte alone must be enough, so the whole nonce has to be covered by the
    // signature.
    otherNonce[31] = 1;
    Bytes otherKey = kPublicKey;
    otherKey[0] ^= 1;
    const Bytes shortKey(kPublicKey.begin(), kPublicKey.end() - 1);
    // Each row spoils one input and keeps the other two valid. Wrong lengths, even an empty key,
    // must give false and not an exception, which would fail the test.
    const struct {
        const char* name;
        Bytes key, nonce, signature;
    } failures[] = {
        {"another nonce", kPublicKey, otherNonce, kSignature},
        {"another key", otherKey, kZeroNonce, kSignature},
        {"31-byte nonce", kPublicKey, Bytes(31, 0), kSignature},
        {"33-byte nonce", kPublicKey, Bytes(33, 0), kSignature},
        {"63-byte signature", kPublicKey, kZeroNonce, Bytes(kSignature.begin(), kSignature.end() - 1)},
        {"65-byte signature", kPublicKey, kZeroNonce, [] { Bytes s = kSignature; s.push_back(0); return s; }()},
        {"31-byte key", shortKey, kZeroNonce, kSignature},
        {"no key", {}, kZeroNonce, kSignature},
    };
    for (const auto& f : failures) EXPECT_FALSE(Nearby::verifies(f.key, f.nonce, f.signature)) << f.name;
}

}  // namespace
}  // namespace lumorra::protocol
