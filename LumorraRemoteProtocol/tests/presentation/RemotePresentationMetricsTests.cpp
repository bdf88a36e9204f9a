#include "LumorraRemoteProtocol/presentation/RemotePresentationMetrics.h"
#include "LumorraRemoteProtocol/presentation/RemotePresentationRetry.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumorra::protocol {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(RemotePresentationMetricsTest, CountsOnlyNewerFramesInTime) {
    RemotePresentationMetrics metrics(10.0);
    metrics.presented(0, 10.1);  // version 0 never counts
    metrics.presented(1, 9.9);   // before the start
    metrics.presented(1, kNaN);
    EXPECT_EQ(metrics.frameCount(), 0);
    EXPECT_FALSE(metrics.firstFrameMs());

    metrics.presented(1, 10.25);
    EXPECT_EQ(metrics.firstFrameMs(), 250.0);
    EXPECT_EQ(metrics.frameCount(), 1);
    metrics.presented(1, 10.5);  // same version
    metrics.presented(3, 10.2);  // before the last frame
    metrics.presented(2, kInfinity);
    EXPECT_EQ(metrics.frameCount(), 1);
    EXPECT_EQ(metrics.maximumGapMs(), 0.0);
}

TEST(RemotePresentationMetricsTest, SamplesCountTheStallStillGoingOn) {
    RemotePresentationMetrics metrics(10.0);
    metrics.presented(1, 10.25);
    metrics.presented(2, 10.75);
    EXPECT_EQ(metrics.maximumGapMs(), 500.0);

    EXPECT_DOUBLE_EQ(metrics.sample(11.25).value(), 1.6);
    EXPECT_EQ(metrics.intervalMaximumGapMs(), 500.0);
    EXPECT_EQ(metrics.sample(12.25), 0.0);
    EXPECT_EQ(metrics.intervalMaximumGapMs(), 1500.0);
    EXPECT_EQ(metrics.maximumGapMs(), 500.0);

    // A gap between frames of the open interval wins over the short time since the last frame.
    metrics.presented(3, 14.25);
    EXPECT_EQ(metrics.maximumGapMs(), 3500.0);
    EXPECT_DOUBLE_EQ(metrics.sample(14.5).value(), 1 / 2.25);
    EXPECT_EQ(metrics.intervalMaximumGapMs(), 3500.0);
}

TEST(RemotePresentationMetricsTest, SamplesBeforeAFrameOrOutOfTimeGiveNothing) {
    RemotePresentationMetrics metrics(10.0);
    EXPECT_FALSE(metrics.sample(11.0));  // moves the interval start
    metrics.presented(1, 11.5);
    metrics.presented(2, 12.0);
    EXPECT_FALSE(metrics.sample(11.0));  // not after the last sample
    EXPECT_FALSE(metrics.sample(kNaN));
    EXPECT_FALSE(metrics.sample(kInfinity));
    EXPECT_DOUBLE_EQ(metrics.sample(12.0).value(), 2.0);  // 2 frames in the 1 s since 11.0
    EXPECT_FALSE(metrics.sample(12.0));
}

TEST(RemotePresentationRetryTest, AtMostThreeSubmissionsAFifthOfASecondApart) {
    RemotePresentationRetry retry;
    EXPECT_TRUE(retry.needsSubmission(7, 1.0));
    retry.submitted(7, 1.0);
    EXPECT_FALSE(retry.needsSubmission(7, 1.05));
    EXPECT_TRUE(retry.needsSubmission(7, 1.1));
    retry.submitted(7, 1.1);
    EXPECT_FALSE(retry.needsSubmission(7, 1.15));
    EXPECT_TRUE(retry.needsSubmission(7, 1.25));
    retry.submitted(7, 1.25);
    EXPECT_EQ(retry.submissions(), 3);
    for (double at : {1.4, 10.0, 1000.0}) EXPECT_FALSE(retry.needsSubmission(7, at));
    // A new version is submitted at once.
    EXPECT_TRUE(retry.needsSubmission(8, 1.26));
    retry.submitted(8, 1.26);
    EXPECT_EQ(retry.submissions(), 1);
}

TEST(RemotePresentationRetryTest, APresentedVersionIsNeverResubmitted) {
    RemotePresentationRetry retry;
    retry.submitted(7, 1.0);
    retry.presented(7);
    EXPECT_FALSE(retry.needsSubmission(7, 2.0));
    retry.presented(5);  // a lower version changes nothing
    EXPECT_EQ(retry.presentedVersion(), 7u);
    EXPECT_FALSE(retry.needsSubmission(7, 2.0));
    EXPECT_TRUE(retry.needsSubmission(8, 2.0));
}

TEST(RemotePresentationRetryTest, UnusableTimesAreRefusedAndIgnored) {
    RemotePresentationRetry retry;
    for (double at : {-0.5, kNaN, kInfinity, -kInfinity}) {
        EXPECT_FALSE(retry.needsSubmission(9, at));
        retry.submitted(9, at);
    }
    EXPECT_EQ(retry, RemotePresentationRetry());
    EXPECT_TRUE(retry.needsSubmission(9, -0.0));
    retry.submitted(9, 0.0);
    EXPECT_EQ(retry.submissions(), 1);
}

}  // namespace
}  // namespace lumorra::protocol
