#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoStartupPolicy.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;

TEST(WebRTCVideoStartupPolicyTest, AnInactivePolicyNeverActsAndNeverChanges) {
    WebRTCVideoStartupPolicy policy;
    EXPECT_FALSE(policy.isActive());
    const WebRTCVideoStartupPolicy::Signals ticks[] = {
        {},
        {.availableBitrate = 8'000'000, .loss = 0.0, .encodedFrames = 30, .qualityKnown = true,
         .icePath = protocol::RemoteTransportPath::p2p(), .now = core::ContinuousPoint(1s)},
        {.availableBitrate = 100'000, .loss = 0.5, .encodedFrames = 0, .cpuLimited = true, .resourceLimited = true,
         .playoutLimited = true, .now = core::ContinuousPoint(2s)},
    };
    for (const auto& tick : ticks) {
        EXPECT_EQ(policy.consume(tick), std::nullopt);
        EXPECT_EQ(policy, WebRTCVideoStartupPolicy());
    }
}

}  // namespace
}  // namespace lumorra::webrtc
