/*
 * Checks what the policy remembers from tick to tick. Each test feeds consume() hand-made samples
 * and then reads the state back through accessors. Time comes only from the now field, so gaps of
 * many seconds cost no waiting. Wherever these tests look at the result of consume() it proposes
 * no tier; the tier moves through apply(), and the two reset methods each clear a different part
 * of the state.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCAdaptiveVideoPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using Policy = WebRTCAdaptiveVideoPolicy;
using Tier = Policy::Tier;
using Pressure = protocol::RemoteVideoResourcePressure;

core::ContinuousPoint at(std::chrono::milliseconds ms) { return core::ContinuousPoint(ms); }

TEST(WebRTCAdaptiveVideoPolicyTest, ReceiverFlagsFollowTheLastDefiniteReport) {
    struct Step {
        Pressure decode;
        std::optional<Pressure> playout;
        std::optional<bool> thermal;
        bool receiverWasLimited;
        bool playoutLimited;
        bool thermalWasLimited;
    };
    // One policy runs through all the rows, so their order matters: each row's expectation builds
    // on the flags left by the row before. Unknown and nullopt both keep a flag, while normal or
    // false clears it. In the fourth row decode and thermal clear while playout stays limited,
    // which shows that the three flags move independently.
    const Step steps[] = {
        {Pressure::limited, Pressure::limited, true, true, true, true},
        {Pressure::unknown, Pressure::unknown, std::nullopt, true, true, true},
        {Pressure::unknown, std::nullopt, std::nullopt, true, true, true},
        {Pressure::normal, Pressure::limited, false, false, true, false},
        {Pressure::limited, Pressure::normal, std::nullopt, true, false, false},
    };
    Policy policy;
    auto now = 0ms;
    int index = 0;
    for (const Step& step : steps) {
        now += 1s;
        EXPECT_EQ(policy.consume({.availableBitrate = 2'000'000,
                                  .activeFrames = 30,
                                  .receiverPressure = step.decode,
                                  .receiverThermalLimited = step.thermal,
                                  .receiverPlayoutPressure = step.playout,
                                  .now = at(now)}),
                  std::nullopt);
        EXPECT_EQ(policy.receiverWasLimited(), step.receiverWasLimited) << index;
        EXPECT_EQ(policy.playoutLimited(), step.playoutLimited) << index;
        EXPECT_EQ(policy.receiverThermalWasLimited(), step.thermalWasLimited) << index;
        ++index;
    }

    // No feedback for more than 15 s: unknown and none keep all three, whatever the network does.
    Policy silent;
    silent.consume({.availableBitrate = 1, .activeFrames = 1, .receiverPressure = Pressure::limited,
                    .receiverThermalLimited = true, .receiverPlayoutPressure = Pressure::limited, .now = at(0ms)});
    // These ticks carry nothing but a time. The later jump from 20 s to 40 s is far beyond the 5 s
    // gap that drops loss and network evidence, yet the flags must survive it.
    for (auto t = 1s; t <= 20s; t += 1s) silent.consume({.now = at(t)});
    silent.consume({.now = at(40s)});
    EXPECT_TRUE(silent.receiverWasLimited());
    EXPECT_TRUE(silent.playoutLimited());
    EXPECT_TRUE(silent.receiverThermalWasLimited());
    EXPECT_EQ(silent.tier(), Tier::normal);
    EXPECT_EQ(silent.activeResolutionScale(), 1.0);
}

TEST(WebRTCAdaptiveVideoPolicyTest, OnlyALossWithinZeroAndOneIsKept) {
    struct Case {
        double loss;
        bool kept;
    };
    // Both ends of the range are valid, so a loss of exactly 0 or 1 is kept. NaN is neither below
    // 0 nor above 1, so a check that only looks for values outside the range would let it through.
    const Case cases[] = {
        {1.0, true},
        {0.0, true},
        {0.25, true},
        {1.0000001, false},
        {-0.1, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& c : cases) {
        // A fresh policy for each case keeps a loss accepted earlier from being mistaken for the
        // one under test.
        Policy policy;
        policy.consume({.loss = c.loss, .now = at(3s)});
        EXPECT_EQ(policy.lastLoss(), c.kept ? std::optional<Policy::Loss>(Policy::Loss{c.loss, at(3s)}) : std::nullopt)
            << c.loss;
    }
}

TEST(WebRTCAdaptiveVideoPolicyTest, ConsumeProposesNoTierAndRemembersTheTicksEvidence) {
    Policy policy;
    // Network evidence and active frames, then a tick without either.
    EXPECT_EQ(policy.consume({.availableBitrate = 800'000, .loss = 0.5, .activeFrames = 12, .now = at(1s)}), std::nullopt);
    EXPECT_EQ(policy.lastNetworkEvidence(), at(1s));
    EXPECT_EQ(policy.lastActiveFrame(), at(1s));
    // A bitrate of 0 is no network evidence, and the 12 frames on this tick do not move
    // lastActiveFrame either: both times stay at 1 s.
    EXPECT_EQ(policy.consume({.availableBitrate = 0, .activeFrames = 12, .now = at(2s)}), std::nullopt);
    EXPECT_EQ(policy.lastNetworkEvidence(), at(1s));
    EXPECT_EQ(policy.lastActiveFrame(), at(1s));
    // A starved sender counts as active even without frames.
    policy.consume({.availableBitrate = 300'000, .activeFrames = 0, .bandwidthStarved = true, .now = at(3s)});
    EXPECT_EQ(policy.lastActiveFrame(), at(3s));
    // The counterpart of the starved tick: the same bitrate and zero frames without the flag leave
    // the active time at 3 s, although the sample time moves on to 4 s.
    policy.consume({.availableBitrate = 300'000, .activeFrames = 0, .now = at(4s)});
    EXPECT_EQ(policy.lastActiveFrame(), at(3s));
    EXPECT_EQ(policy.lastSampleTime(), at(4s));

    // A tick exactly 5 s later keeps the evidence; one more than 5 s later forgets it (not the flags).
    policy.consume({.receiverPressure = Pressure::limited, .now = at(9s)});
    EXPECT_EQ(policy.lastLoss(), (Policy::Loss{0.5, at(1s)}));
    policy.consume({.now = at(14001ms)});
    EXPECT_EQ(policy.lastLoss(), std::nullopt);
    EXPECT_EQ(policy.lastNetworkEvidence(), std::nullopt);
    EXPECT_EQ(policy.lastActiveFrame(), std::nullopt);
    EXPECT_EQ(policy.lastSampleTime(), at(14001ms));
    EXPECT_TRUE(policy.receiverWasLimited());

    // Forgets the last sample time, so no gap can be measured from it, but the limited flag
    // outlives the reset.
    policy.resetSampling();
    EXPECT_EQ(policy.lastSampleTime(), std::nullopt);
    EXPECT_TRUE(policy.receiverWasLimited());
    EXPECT_EQ(policy.tier(), Tier::normal);
    EXPECT_EQ(policy.activeResolutionScale(), 1.0);
    EXPECT_EQ(policy.pressuredSamples(), 0);
}

TEST(WebRTCAdaptiveVideoPolicyTest, ApplyNotesTheChangeAndAFastPromotionUntilCleared) {
    Policy policy;
    // The last argument decides whether this change is also stored as a fast promotion; lastChange
    // is set either way.
    policy.apply(Tier::constrained, at(3s), true);
    EXPECT_EQ(policy.tier(), Tier::constrained);
    EXPECT_EQ(policy.lastChange(), at(3s));
    EXPECT_EQ(policy.lastFastPromotion(), at(3s));
    policy.apply(Tier::reduced, at(5s), false);  // a plain change keeps the last fast promotion
    EXPECT_EQ(policy.tier(), Tier::reduced);
    EXPECT_EQ(policy.lastChange(), at(5s));
    EXPECT_EQ(policy.lastFastPromotion(), at(3s));
    policy.setActiveResolutionScale(0.5);

    // Sampling starts anew without touching the tier, its times or its scale.
    policy.resetSampling();
    EXPECT_EQ(policy.tier(), Tier::reduced);
    EXPECT_EQ(policy.lastChange(), at(5s));
    EXPECT_EQ(policy.activeResolutionScale(), 0.5);

    // Drops both times, including the fast promotion kept from 3 s, while the tier they belonged
    // to stays in force.
    policy.clearChangeTimes();
    EXPECT_EQ(policy.lastChange(), std::nullopt);
    EXPECT_EQ(policy.lastFastPromotion(), std::nullopt);
    EXPECT_EQ(policy.tier(), Tier::reduced);
}

TEST(WebRTCAdaptiveVideoPolicyTest, TiersHaveRawValuesZeroToThree) {
    // The round trip alone would pass with any distinct numbers, so the checks below also pin the
    // top value. Values just outside 0 to 3 give nullopt rather than being clamped to the nearest
    // tier.
    for (const Tier tier : Policy::allTiers) EXPECT_EQ(Policy::tierFromRawValue(Policy::rawValue(tier)), tier);
    EXPECT_EQ(Policy::rawValue(Tier::minimal), 3);
    EXPECT_EQ(Policy::tierFromRawValue(4), std::nullopt);
    EXPECT_EQ(Policy::tierFromRawValue(-1), std::nullopt);
}

}  // namespace
}  // namespace lumorra::webrtc
