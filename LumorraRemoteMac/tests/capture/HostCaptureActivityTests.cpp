#include "LumorraRemoteMac/capture/HostCaptureActivity.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;

class HostCaptureActivityTest : public ::testing::Test {
protected:
    lumorra::testing::ManualClock clock;
    core::SeededRandom random{74};
    HostCaptureActivity activity{clock, random};
};

TEST_F(HostCaptureActivityTest, CountsFramesOfTheRunningEpochOnTheContinuousClock) {
    EXPECT_EQ(activity.snapshot(), HostCaptureActivity::Snapshot{});
    const auto epoch = activity.begin();
    EXPECT_EQ(activity.snapshot().lastFrameAt, clock.continuous());
    clock.suspend(5s);  // a machine sleep moves the continuous clock only
    EXPECT_TRUE(activity.record(epoch));
    EXPECT_EQ(activity.snapshot().lastFrameAt, clock.continuous());
    EXPECT_EQ(activity.snapshot().frames, 1u);
    clock.advance(1s);
    activity.postponeLiveness();
    EXPECT_EQ(activity.snapshot().lastFrameAt, clock.continuous());
    EXPECT_EQ(activity.snapshot().frames, 1u);
}

TEST_F(HostCaptureActivityTest, AnOldEpochIsRefusedAndCountsNothing) {
    const auto old = activity.begin();
    const auto current = activity.begin();
    ASSERT_NE(old, current);
    EXPECT_TRUE(activity.record(current));
    const auto before = activity.snapshot();
    clock.advance(1s);
    EXPECT_FALSE(activity.record(old));
    activity.recordPreparation(3.0, old);
    EXPECT_EQ(activity.snapshot(), before);
    EXPECT_FALSE(activity.isCurrent(old));
    EXPECT_TRUE(activity.isCurrent(current));
}

TEST_F(HostCaptureActivityTest, AfterClearEveryEpochIsRefusedUntilBegin) {
    const auto epoch = activity.begin();
    activity.record(epoch);
    activity.recordPreparation(2.5, epoch);
    activity.recordPreparation(1.5, epoch);
    activity.clear();

    const auto cleared = activity.snapshot();
    EXPECT_EQ(cleared.lastFrameAt, std::nullopt);
    EXPECT_EQ(cleared.frames, 0u);
    // The preparation figures stay readable after the end.
    EXPECT_EQ(cleared.preparationSamples, 2u);
    EXPECT_DOUBLE_EQ(cleared.preparationTotalMs, 4.0);
    EXPECT_DOUBLE_EQ(cleared.preparationMaxMs, 2.5);

    EXPECT_FALSE(activity.record(epoch));
    EXPECT_FALSE(activity.isCurrent(epoch));
    activity.recordPreparation(9.0, epoch);
    activity.postponeLiveness();
    EXPECT_EQ(activity.snapshot(), cleared);

    const auto next = activity.begin();
    EXPECT_EQ(activity.snapshot().preparationSamples, 0u);
    EXPECT_EQ(activity.snapshot().preparationMaxMs, 0.0);
    EXPECT_TRUE(activity.record(next));
}

TEST_F(HostCaptureActivityTest, ThePreparationMaximumTakesAnEqualValue) {
    // Only a signed zero can tell "greater than or equal" from "greater than".
    const auto epoch = activity.begin();
    activity.recordPreparation(-0.0, epoch);
    EXPECT_TRUE(std::signbit(activity.snapshot().preparationMaxMs));
    activity.recordPreparation(0.75, epoch);
    activity.recordPreparation(0.25, epoch);
    const auto snapshot = activity.snapshot();
    EXPECT_EQ(snapshot.preparationSamples, 3u);
    EXPECT_DOUBLE_EQ(snapshot.preparationTotalMs, 1.0);
    EXPECT_DOUBLE_EQ(snapshot.preparationMaxMs, 0.75);
}

}  // namespace
}  // namespace lumorra::host
