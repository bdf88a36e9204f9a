/*
 * Checks how one even output size is derived from several display sizes, and that the background
 * is a single shared colour.
 */
#include "LumorraRemoteMac/capture/HostCaptureStreamPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using protocol::RemotePixelSize;

TEST(HostCaptureStreamPolicyTest, MaxAlignedSize) {
    // Each axis takes its own maximum, is rounded down to even and is at least 2: widths 1921 and
    // 1280 give 1920, heights 1080 and 1601 give 1600.
    const std::vector<std::pair<std::vector<RemotePixelSize>, RemotePixelSize>> cases{
        {{{1921, 1080}, {1280, 1601}}, {1920, 1600}},
        {{{1, 0}}, {2, 2}},
        {{}, {2, 2}},
        {{{-5, -7}}, {2, 2}},
        {{{3, 1279}}, {2, 1278}},
    };
    for (const auto& [sizes, expected] : cases) {
        EXPECT_EQ(HostCaptureStreamPolicy::maxAlignedSize(sizes), expected) << sizes.size();
    }
}

TEST(HostCaptureStreamPolicyTest, TheBackgroundIsOneOpaqueBlack) {
    const HostSRGBColor& background = HostCaptureStreamPolicy::opaqueBackground();
    EXPECT_EQ(background, (HostSRGBColor{0, 0, 0, 1}));
    EXPECT_EQ(&background, &HostCaptureStreamPolicy::opaqueBackground());
}

}  // namespace
}  // namespace lumorra::host
