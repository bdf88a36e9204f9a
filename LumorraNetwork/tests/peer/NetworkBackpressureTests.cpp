/*
 * Feeds a series of buffered amounts to one object to check that pausing and resuming have
 * separate thresholds.
 */
#include "LumorraNetwork/peer/NetworkBackpressure.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace lumorra::network {
namespace {

TEST(NetworkBackpressure, PausesAboveOneMebibyteAndResumesBelowAQuarter) {
    NetworkBackpressure backpressure;
    // Order matters: 1,048,576 gives true at first, but false once 1,048,577 has paused it; only
    // 262,143 resumes.
    const std::vector<std::pair<std::uint64_t, bool>> steps = {
        {1'048'576, true}, {1'048'577, false}, {1'048'576, false}, {262'144, false},
        {262'143, true},   {1'000'000, true},  {0, true},
    };
    for (const auto& step : steps) EXPECT_EQ(backpressure.update(step.first), step.second) << step.first;
    EXPECT_FALSE(backpressure.paused);
}

}  // namespace
}  // namespace lumorra::network
