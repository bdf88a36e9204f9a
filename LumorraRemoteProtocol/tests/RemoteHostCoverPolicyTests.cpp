/*
 * Checks that a cover passes on its leading magic bytes and a length of at most 96000 bytes; the
 * filler after the magic is no real image data, yet it is accepted.
 */
#include "LumorraRemoteProtocol/RemoteHostCoverPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::protocol {
namespace {

// The min keeps the loop inside short vectors: size 2 gets just two magic bytes, which the test
// expects to be refused.
std::vector<std::uint8_t> jpegOfSize(std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0x11);
    for (std::size_t i = 0; i < std::min<std::size_t>(3, size); ++i) bytes[i] = RemoteHostCoverPolicy::jpegMagic[i];
    return bytes;
}

TEST(RemoteHostCoverPolicy, AcceptsOnlyMagicWithinTheSizeLimit) {
    EXPECT_TRUE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(3)));
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(2)));
    EXPECT_TRUE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(96000)));
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg(jpegOfSize(96001)));
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A};
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg(png));
    EXPECT_FALSE(RemoteHostCoverPolicy::isAcceptableJpeg({}));
}

}  // namespace
}  // namespace lumorra::protocol
