/*
 * Hashes known messages in one call and in pieces, and expects the same digest both ways. A stream
 * is fed by update and closed by finish, after which it can start a new message.
 */
#include "LumorraCore/crypto/Sha256.h"

#include "tests/crypto/CryptoTestSupport.h"

#include <algorithm>

using namespace lumorra::core;
using namespace lumorra::core::testing;

namespace {

// The message is plain text here, not hex; the digest is hex.
struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-2 appendix B, plus the empty message.
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

}  // namespace

TEST(Sha256, PublishedVectorsOneShotAndStreamed) {
    for (const auto& v : vectors) {
        const Bytes message = text(v.message);
        EXPECT_EQ(Sha256::hash(message), hex(v.digest)) << v.message;

        // Uneven pieces cross the 64-byte block boundary of the two-block message.
        Sha256 stream;
        // The piece size follows the position: at 0 it is 1, at 1 it is 2, at 3 it is 1 again. For
        // the 56-byte message the last piece is cut from 2 to 1. The empty message never enters
        // the loop, so finish must work without any update.
        for (std::size_t at = 0; at < message.size();) {
            const std::size_t n = std::min<std::size_t>(at % 3 + 1, message.size() - at);
            stream.update(std::span(message).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(stream.finish(), hex(v.digest)) << v.message;
    }
}

TEST(Sha256, MillionAStreamedAndReuseAfterFinish) {
    Sha256 stream;
    const Bytes chunk(997, 'a');
    std::size_t fed = 0;
    while (fed < 1'000'000) {
        // 997 does not divide the total: 1003 full chunks make 999,991 bytes and the last piece
        // has 9.
        const std::size_t n = std::min(chunk.size(), 1'000'000 - fed);
        stream.update(std::span(chunk).first(n));
        fed += n;
    }
    EXPECT_EQ(stream.finish(), hex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));

    // No reset call is made: finish must leave the object ready for a new message, or the million
    // bytes would leak into this digest.
    stream.update(text("abc"));
    EXPECT_EQ(stream.finish(), hex(vectors[1].digest));
}
