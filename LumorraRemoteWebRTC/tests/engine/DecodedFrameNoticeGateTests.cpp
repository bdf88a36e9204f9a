/*
 * Checks when consume() returns true: for the first accepted frame, and then for an accepted frame
 * whose size differs from the last noticed one.
 */
#include "LumorraRemoteWebRTC/engine/DecodedFrameNoticeGate.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc {
namespace {

TEST(DecodedFrameNoticeGate, NoticesTheFirstAcceptedFrameAndEachSizeChangeOnly) {
    DecodedFrameNoticeGate gate;
    EXPECT_TRUE(gate.consume(1920, 1080, true));
    int notices = 0;
    // Each true adds one, so a sum of zero shows that none of the 200 repeats gave a notice.
    for (int i = 0; i < 200; ++i) notices += gate.consume(1920, 1080, true);
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(gate.consume(1280, 720, true));
    EXPECT_FALSE(gate.consume(1920, 1080, false));  // not accepted: the last noticed size stays 1280x720
    EXPECT_FALSE(gate.consume(1280, 720, true));
    EXPECT_TRUE(gate.consume(1920, 1080, true));
}

TEST(DecodedFrameNoticeGate, AFrameThatIsNotAcceptedLeavesTheFirstNoticeToCome) {
    DecodedFrameNoticeGate gate;
    EXPECT_FALSE(gate.consume(1920, 1080, false));
    EXPECT_TRUE(gate.consume(1920, 1080, true));
}

}  // namespace
}  // namespace lumorra::webrtc
