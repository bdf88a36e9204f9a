/*
 * Checks through the equality operator that an inactive startup policy gives no answer and keeps
 * its default state, and that a sampling reset drops the gathered evidence without touching the
 * active flag. Comparing whole policies covers all the state that takes part in the comparison,
 * not just one field.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoStartupPolicy.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;

TEST(WebRTCVideoStartupPolicyTest, AnInactivePolicyNeverActsAndNeverChanges) {
    WebRTCVideoStartupPolicy policy;
    EXPECT_FALSE(policy.isActive());
    // Empty, healthy and heavily limited signals follow each other on one policy, so neither good
    // nor bad input may wake it or leave evidence behind for a later tick.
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

TEST(WebRTCVideoStartupPolicyTest, ASamplingResetClearsTheEvidenceAndKeepsTheActiveFlag) {
    using Policy = WebRTCVideoStartupPolicy;
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        // Each evidence field starts away from its default, because a field already at its default
        // would pass even if the reset skipped it.
        Policy policy(Policy::State{.isActive = active,
                                    .fastHealthySamples = 3,
                                    .moderateHealthySamples = 2,
                                    .healthySamples = 7,
                                    .lastLoss = Policy::Loss{0.01, core::ContinuousPoint(4s)},
                                    .lastSample = core::ContinuousPoint(5s),
                                    .lastEncodedEvidence = core::ContinuousPoint(5s)});
        policy.resetSampling();
        EXPECT_EQ(policy, Policy(Policy::State{.isActive = active}));
    }
}

}  // namespace
}  // namespace lumorra::webrtc
