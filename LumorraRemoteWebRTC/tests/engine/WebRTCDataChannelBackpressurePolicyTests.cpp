#include "engine/WebRTCDataChannelBackpressurePolicy.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumorra::webrtc {
namespace {

struct DecisionCase {
    const char* channel;
    std::uint64_t queued;
    bool inputBuffered;
    WebRTCDataChannelSendDecision decision;
};

TEST(WebRTCDataChannelBackpressurePolicyTest, DecidesByLabelWithExclusiveLimits) {
    using D = WebRTCDataChannelSendDecision;
    const DecisionCase cases[] = {
        {"motion", 65'536, false, D::send},
        {"motion", 65'537, false, D::drop},
        {"motion", 0, true, D::send},
        {"file", 262'144, false, D::send},
        {"file", 262'145, false, D::backpressure},
        {"file", 0, true, D::backpressure},
        {"wallpaper-v1", 262'145, false, D::backpressure},
        {"wallpaper-v1", 0, true, D::backpressure},
        {"agent-context", 0, false, D::send},
        {"agent-context", 1, false, D::drop},
        {"clipboard", 131'072, false, D::send},
        {"clipboard", 131'073, false, D::backpressure},
        {"clipboard", 0, true, D::send},
        {"control", 262'144, false, D::send},
        {"control", 300'000, false, D::backpressure},
        {"control", 0, true, D::send},
        {"something-else", 262'145, false, D::backpressure},
        {"something-else", 262'144, true, D::send},
    };
    for (const DecisionCase& c : cases)
        EXPECT_EQ(WebRTCDataChannelBackpressurePolicy::decision(c.channel, c.queued, c.inputBuffered), c.decision)
            << c.channel << " " << c.queued << " " << c.inputBuffered;
}

}  // namespace
}  // namespace lumorra::webrtc
