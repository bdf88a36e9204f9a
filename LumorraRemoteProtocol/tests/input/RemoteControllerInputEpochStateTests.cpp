/*
 * Walks the input-epoch state through control announcements, connection losses and recoveries, and
 * checks which epoch may carry input after each step. A State holds an expected epoch and at times
 * an active one; the two accept calls report whether an announcement counted, and
 * markConnectionLost() returns the epoch expected next. Call order decides the results: a loss
 * raises the expected epoch by one unless the host already moved it ahead, and
 * markTransportRecovered() must come between two losses for the second to count as a new outage.
 */
#include "LumorraRemoteProtocol/input/RemoteControllerInputEpochState.h"

#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumorra::protocol {
namespace {

using State = RemoteControllerInputEpochState;
constexpr std::uint64_t maxEpoch = RemoteInputEpoch::maximumSafeInteger;

TEST(RemoteControllerInputEpochState, ReadyThenLossNeedsTheNextEpoch) {
    State state;
    EXPECT_EQ(state.activeInputEpoch(), std::nullopt);
    EXPECT_TRUE(state.acceptControlReady(0));
    EXPECT_EQ(state.activeInputEpoch(), 0u);
    EXPECT_EQ(state.markConnectionLost(), 1u);
    EXPECT_EQ(state.activeInputEpoch(), std::nullopt);
    EXPECT_FALSE(state.acceptControlReady(0));  // late announcement of the old epoch
    EXPECT_TRUE(state.acceptControlReady(1));   // accepted before recovery
    EXPECT_EQ(state.activeInputEpoch(), 1u);
    EXPECT_TRUE(state.acceptControlReady(1));   // a repeat of the same ready epoch
}

TEST(RemoteControllerInputEpochState, HostAdvanceWhileConnectedIsNotMovedAgainByTheLoss) {
    State state;
    // A first ready may jump ahead: 0 was expected, 5 is taken, and the expected epoch follows it.
    // The loss must then leave 5 in place, or the host's next ready for 5 would be refused as old.
    EXPECT_TRUE(state.acceptControlReady(5));
    EXPECT_EQ(state.expectedInputEpoch(), 5u);
    EXPECT_EQ(state.markConnectionLost(), 5u);
    EXPECT_TRUE(state.acceptControlReady(5));
    EXPECT_EQ(state.activeInputEpoch(), 5u);

    State twice;
    ASSERT_TRUE(twice.acceptControlReady(0));
    ASSERT_TRUE(twice.acceptControlReady(1));
    EXPECT_EQ(twice.markConnectionLost(), 1u);
    EXPECT_EQ(twice.markConnectionLost(), 1u);  // one outage moves nothing further
}

TEST(RemoteControllerInputEpochState, OneIncrementPerOutage) {
    State state;
    ASSERT_TRUE(state.acceptControlReady(0));
    EXPECT_EQ(state.markConnectionLost(), 1u);
    EXPECT_EQ(state.markConnectionLost(), 1u);
    state.markTransportRecovered();
    EXPECT_EQ(state.markConnectionLost(), 2u);
}

TEST(RemoteControllerInputEpochState, UnavailableClosesTheEpoch) {
    State state;
    ASSERT_TRUE(state.acceptControlReady(5));
    EXPECT_TRUE(state.acceptControlUnavailable(5));
    EXPECT_EQ(state.activeInputEpoch(), std::nullopt);
    EXPECT_EQ(state.expectedInputEpoch(), 6u);
    EXPECT_FALSE(state.acceptControlReady(5));
    EXPECT_TRUE(state.acceptControlReady(6));

    State lowered;
    ASSERT_TRUE(lowered.acceptControlReady(5));
    // A refused announcement must leave no trace, so the whole state is compared with a copy and
    // not just its expected epoch.
    const State before = lowered;
    EXPECT_FALSE(lowered.acceptControlUnavailable(3));
    EXPECT_FALSE(lowered.acceptControlReady(4));
    EXPECT_EQ(lowered, before);

    State repeated;
    ASSERT_TRUE(repeated.acceptControlUnavailable(2));
    EXPECT_FALSE(repeated.acceptControlUnavailable(2));
    EXPECT_FALSE(repeated.acceptControlReady(2));  // at the highest unavailable
}

TEST(RemoteControllerInputEpochState, UnavailableThenLossSkipsAnEpoch) {
    State state;
    ASSERT_TRUE(state.acceptControlReady(0));
    ASSERT_TRUE(state.acceptControlUnavailable(0));
    // Two increments add up: the unavailable for 0 raises the expected epoch to 1, then the loss
    // raises it to 2. Epoch 1 is never used, and a ready for it comes too low.
    EXPECT_EQ(state.markConnectionLost(), 2u);
    EXPECT_FALSE(state.acceptControlReady(1));
    EXPECT_TRUE(state.acceptControlReady(2));
}

TEST(RemoteControllerInputEpochState, UnavailableFarAheadCountsAsHostAdvance) {
    State state;
    ASSERT_TRUE(state.acceptControlUnavailable(4));  // expected 0 + 1 is below 4
    EXPECT_EQ(state.expectedInputEpoch(), 5u);
    EXPECT_EQ(state.markConnectionLost(), 5u);

    State near;
    // Here the next epoch is an ordinary step, not a host advance, so the loss still adds one: 2
    // becomes 3, where the state above stayed at 5.
    ASSERT_TRUE(near.acceptControlUnavailable(1));  // expected 0 + 1 is not below 1
    EXPECT_EQ(near.expectedInputEpoch(), 2u);
    EXPECT_EQ(near.markConnectionLost(), 3u);
}

TEST(RemoteControllerInputEpochState, RecoveryReactivatesOnlyTheExpectedReadyEpoch) {
    State state;
    ASSERT_TRUE(state.acceptControlReady(0));
    ASSERT_EQ(state.markConnectionLost(), 1u);
    ASSERT_TRUE(state.acceptControlReady(1));
    // A second loss in the same outage does not raise the expected epoch, so the ready for 1 still
    // matches and recovery can make it active without a new announcement.
    ASSERT_EQ(state.markConnectionLost(), 1u);
    ASSERT_EQ(state.activeInputEpoch(), std::nullopt);
    state.markTransportRecovered();
    EXPECT_EQ(state.activeInputEpoch(), 1u);

    State stale;
    ASSERT_TRUE(stale.acceptControlReady(0));
    ASSERT_EQ(stale.markConnectionLost(), 1u);
    stale.markTransportRecovered();  // highest ready 0 is below the expected 1
    EXPECT_EQ(stale.activeInputEpoch(), std::nullopt);
}

TEST(RemoteControllerInputEpochState, TheLargestEpochEndsInput) {
    const auto event = RemoteInputEvent::keyboard(1, 36, {}, true);

    State unavailable;
    // No epoch follows the largest one, so closing it ends input for good. The expected epoch
    // stays at 0, yet even a ready for 0 is refused.
    EXPECT_TRUE(unavailable.acceptControlUnavailable(maxEpoch));
    EXPECT_EQ(unavailable.expectedInputEpoch(), 0u);
    EXPECT_FALSE(unavailable.acceptControlReady(maxEpoch));
    EXPECT_FALSE(unavailable.acceptControlReady(0));
    unavailable.markTransportRecovered();
    EXPECT_EQ(unavailable.stamp(event), std::nullopt);

    State lost;
    ASSERT_TRUE(lost.acceptControlReady(maxEpoch));
    EXPECT_EQ(lost.markConnectionLost(), maxEpoch);  // host advance: not moved
    lost.markTransportRecovered();
    EXPECT_EQ(lost.activeInputEpoch(), maxEpoch);
    // The first loss used up the host advance, so this one would have to move to maxEpoch + 1,
    // which is out of range.
    EXPECT_EQ(lost.markConnectionLost(), maxEpoch);  // at the bound: exhausted
    EXPECT_FALSE(lost.acceptControlReady(maxEpoch));
    lost.markTransportRecovered();
    EXPECT_EQ(lost.activeInputEpoch(), std::nullopt);

    State beyond;
    EXPECT_FALSE(beyond.acceptControlReady(maxEpoch + 1));
    EXPECT_FALSE(beyond.acceptControlUnavailable(maxEpoch + 1));
    EXPECT_EQ(beyond, State{});
}

TEST(RemoteControllerInputEpochState, StampKeepsEveryOtherField) {
    State state;
    const auto event = RemoteInputEvent::keyboard(7, 36, {}, true).withOrderSequence(3);
    // Without an active epoch the result is nullopt, not an event that lacks an epoch.
    EXPECT_EQ(state.stamp(event), std::nullopt);
    ASSERT_TRUE(state.acceptControlReady(4));
    EXPECT_EQ(state.stamp(event), event.stamped(4));
    EXPECT_EQ(state.stamp(event)->orderSequence, 3u);
}

}  // namespace
}  // namespace lumorra::protocol
