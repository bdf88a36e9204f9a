#include "LumorraRemoteWebRTC/rtc/RtcRateEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::webrtc::rtc {
namespace {

TEST(RtcRateEstimator, OneStepPerReportByItsLoss) {
    const struct {
        double loss;
        std::int64_t after;  // from 1,000,000
    } cases[] = {
        {0.0, 1'080'000},  {0.0199, 1'080'000}, {0.02, 1'000'000}, {0.10, 1'000'000},
        {0.20, 900'000},   {1.0, 500'000},      {1.5, 500'000},    {-0.3, 1'080'000},
        {std::numeric_limits<double>::quiet_NaN(), 1'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loss);
        RtcRateEstimator estimator;
        estimator.setBounds(100'000, 1'000'000, 10'000'000);
        estimator.onReceiverReport(c.loss);
        EXPECT_EQ(estimator.estimateBps(), c.after);
    }
}

TEST(RtcRateEstimator, StaysWithinItsBoundsAndACurrentValueRestartsIt) {
    RtcRateEstimator estimator;
    EXPECT_EQ(estimator.estimateBps(), RtcRateEstimator::kStartBps);
    estimator.setBounds(300'000, std::nullopt, 2'100'000);
    for (int i = 0; i < 10; ++i) estimator.onReceiverReport(0);
    EXPECT_EQ(estimator.estimateBps(), 2'100'000);
    for (int i = 0; i < 50; ++i) estimator.onReceiverReport(0.5);
    EXPECT_EQ(estimator.estimateBps(), 300'000);
    EXPECT_EQ(estimator.reports(), 60u);

    estimator.setBounds(300'000, 1'500'000, 16'000'000);
    EXPECT_EQ(estimator.estimateBps(), 1'500'000);
    estimator.setBounds(300'000, 40'000'000, 16'000'000);
    EXPECT_EQ(estimator.estimateBps(), 16'000'000) << "a current value above the maximum is clamped";
    estimator.setBounds(300'000, std::nullopt, 1'000'000);
    EXPECT_EQ(estimator.estimateBps(), 1'000'000) << "a lower maximum clamps the kept estimate";
    estimator.setBounds(2'000'000, std::nullopt, 1'000'000);
    EXPECT_EQ(estimator.bounds(), (RtcBitrateBounds{2'000'000, 2'000'000})) << "a maximum below the minimum is raised";
}

TEST(RtcRateEstimator, FallsUnderLossAndRecoversWhenItStops) {
    RtcRateEstimator estimator;
    estimator.setBounds(300'000, 2'000'000, 16'000'000);
    for (int i = 0; i < 5; ++i) estimator.onReceiverReport(0.2);
    const std::int64_t low = estimator.estimateBps();
    EXPECT_EQ(low, static_cast<std::int64_t>(std::llround(2'000'000 * std::pow(0.9, 5))));
    for (int i = 0; i < 5; ++i) estimator.onReceiverReport(0.05);
    EXPECT_EQ(estimator.estimateBps(), low);
    for (int i = 0; i < 5; ++i) estimator.onReceiverReport(0.0);
    EXPECT_GT(estimator.estimateBps(), low);
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
