/*
 * Pins the seeded generator to known output and checks the system generator only for length and
 * freshness. SeededRandom must repeat its sequence for a given seed, and its byte and
 * floating-point draws are compared with the 64-bit words of an equally seeded instance.
 */
#include "LumorraCore/crypto/Random.h"

#include <gtest/gtest.h>

#include "LumorraCore/crypto/SeededRandom.h"

namespace {

using lumorra::core::SeededRandom;

TEST(SeededRandom, SequenceIsFixedBySeed) {
    // xoshiro256** seeded with splitmix64: the published reference output.
    struct Case {
        std::uint64_t seed;
        std::uint64_t first;
        std::uint64_t second;
    };
    for (const auto& c : {Case{0, 0x99ec5f36cb75f2b4ULL, 0xbf6e1f784956452aULL},
                          Case{42, 0x15780b2e0c2ec716ULL, 0x6104d9866d113a7eULL}}) {
        SeededRandom random(c.seed);
        EXPECT_EQ(random.uint64(), c.first);
        EXPECT_EQ(random.uint64(), c.second);
    }
}

// Words are laid out lowest byte first. Eleven bytes take all 8 of the first word and the 3 lowest
// of the second.
TEST(SeededRandom, BytesAndUniformDrawFromTheSameSequence) {
    SeededRandom a(7), b(7);
    auto bytes = a.bytes(11);
    std::uint64_t w0 = b.uint64(), w1 = b.uint64();
    ASSERT_EQ(bytes.size(), 11u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], static_cast<std::uint8_t>(w0 >> (8 * i)));
    for (std::size_t i = 8; i < 11; ++i) EXPECT_EQ(bytes[i], static_cast<std::uint8_t>(w1 >> (8 * (i - 8))));

    SeededRandom c(7);
    double u = c.uniform();
    // The shift keeps the top 53 bits, which a double holds exactly. Dividing by 2^53 then gives a
    // value from 0 up to but not including 1.
    EXPECT_DOUBLE_EQ(u, static_cast<double>(w0 >> 11) / 9007199254740992.0);
    for (int i = 0; i < 1000; ++i) {
        double v = c.uniform();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

TEST(SecureRandom, GivesTheRequestedLengthAndFreshBytes) {
    auto a = lumorra::core::secureRandomBytes(32);
    auto b = lumorra::core::secureRandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal 32-byte draws are possible in theory but far too unlikely to make this check
    // unstable.
    EXPECT_NE(a, b);
    EXPECT_TRUE(lumorra::core::secureRandomBytes(0).empty());
    EXPECT_NE(lumorra::core::systemRandom().bytes(16), lumorra::core::systemRandom().bytes(16));
}

}  // namespace
