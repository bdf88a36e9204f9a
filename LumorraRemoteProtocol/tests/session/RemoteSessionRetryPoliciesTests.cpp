/*
 * Pins two decisions about remote sessions: which states still call for a close, and when and
 * after how long a refused creation is tried again.
 */
#include "LumorraRemoteProtocol/host/RemoteLeftoverSessionPolicy.h"
#include "LumorraRemoteProtocol/session/RemoteSessionOccupancyRetryPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace lumorra::protocol {
namespace {

// The state is matched exactly, so "Closed" with a capital and "expired " with a trailing space
// still lead to a close, as does a state the policy does not know.
TEST(RemoteLeftoverSessionPolicy, ClosesEverythingButTheTerminalStates) {
    for (const char* state : {"closed", "rejected", "expired"}) EXPECT_FALSE(RemoteLeftoverSessionPolicy::shouldClose(state)) << state;
    for (const char* state : {"streaming", "", "pending", "Closed", "expired "})
        EXPECT_TRUE(RemoteLeftoverSessionPolicy::shouldClose(state)) << state;
}

TEST(RemoteSessionOccupancyRetryPolicy, RetriesOnlyTheSessionLimitConflict) {
    using P = RemoteSessionOccupancyRetryPolicy;
    EXPECT_TRUE(P::shouldRetry(409, "remote_session_limit"));
    EXPECT_FALSE(P::shouldRetry(409, std::nullopt));
    EXPECT_FALSE(P::shouldRetry(409, ""));
    EXPECT_FALSE(P::shouldRetry(409, "remote_session_limit_reached"));
    EXPECT_FALSE(P::shouldRetry(429, "remote_session_limit"));
    EXPECT_FALSE(P::shouldRetry(-409, "remote_session_limit"));
    EXPECT_EQ(P::maximumAttempts, 4);
}

TEST(RemoteSessionOccupancyRetryPolicy, DelayGrowsToItsCap) {
    struct Case {
        std::int64_t attempt;
        std::int64_t ms;
    };
    // The delay doubles from 150 ms and stays at 600 ms from attempt 3 on; attempts below 1 wait 0
    // ms. The two INT64 ends check that the growth does not overflow before the cap applies.
    for (const Case c : {Case{INT64_MIN, 0}, {-3, 0}, {0, 0}, {1, 150}, {2, 300}, {3, 600}, {9, 600}, {INT64_MAX, 600}})
        EXPECT_EQ(RemoteSessionOccupancyRetryPolicy::delayMilliseconds(c.attempt), c.ms) << c.attempt;
}

}  // namespace
}  // namespace lumorra::protocol
