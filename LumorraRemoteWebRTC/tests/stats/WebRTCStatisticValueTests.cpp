#include "LumorraRemoteWebRTC/stats/WebRTCStatisticValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::webrtc {
namespace {

TEST(WebRTCStatisticValue, EachReaderAnswersOnlyForItsOwnKind) {
    const WebRTCStatisticValue number = 2.5;
    const WebRTCStatisticValue text = "succeeded";
    const WebRTCStatisticValue flag = true;

    EXPECT_EQ(number.number(), 2.5);
    EXPECT_FALSE(number.string());
    EXPECT_FALSE(number.boolean());
    EXPECT_EQ(text.string(), "succeeded");
    EXPECT_FALSE(text.number());
    EXPECT_FALSE(text.boolean());
    EXPECT_EQ(flag.boolean(), true);
    EXPECT_FALSE(flag.number());
    EXPECT_FALSE(flag.string());
    // A text that reads like a number or a Boolean stays a text.
    EXPECT_FALSE(WebRTCStatisticValue("1").number());
    EXPECT_FALSE(WebRTCStatisticValue("true").boolean());
}

TEST(WebRTCStatisticValue, NumberIsFiniteOnly) {
    EXPECT_EQ(WebRTCStatisticValue(-0.0).number(), 0.0);
    EXPECT_EQ(WebRTCStatisticValue(-1e300).number(), -1e300);
    EXPECT_FALSE(WebRTCStatisticValue(std::nan("")).number());
    EXPECT_FALSE(WebRTCStatisticValue(std::numeric_limits<double>::infinity()).number());
    EXPECT_FALSE(WebRTCStatisticValue(-std::numeric_limits<double>::infinity()).number());
}

}  // namespace
}  // namespace lumorra::webrtc
