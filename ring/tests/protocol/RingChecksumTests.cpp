/*
 * Checks crc32 against the known result for the digits 123456789, that one piece's result works as
 * the seed for the next, and that empty input returns the seed unchanged.
 */
#include "ring/protocol/RingChecksum.h"

#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

namespace lumorra::ring::RingProtocol {
namespace {

TEST(RingChecksumTest, IsTheStandardCrc32AndContinuesFromItsSeed) {
    EXPECT_EQ(crc32(core::asBytes("123456789")), 0xCBF43926u);
    const auto a = core::asBytes("first piece, ");
    const auto b = core::asBytes("and the second");
    EXPECT_EQ(crc32(b, crc32(a)), crc32(core::asBytes("first piece, and the second")));
    EXPECT_EQ(crc32({}), 0u);
    EXPECT_EQ(crc32({}, 0xDEADBEEFu), 0xDEADBEEFu);
}

}  // namespace
}  // namespace lumorra::ring::RingProtocol
