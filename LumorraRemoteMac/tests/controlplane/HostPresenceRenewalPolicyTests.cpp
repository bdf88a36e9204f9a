#include "LumorraRemoteMac/controlplane/HostPresenceRenewalPolicy.h"

#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using Policy = HostPresenceRenewalPolicy;

TEST(HostPresenceRenewalPolicy, RetryDelaysDoubleUpToTheirCap) {
    struct Case {
        std::int64_t attempt;
        double idle;
    };
    for (const Case& c : {Case{-3, 1}, Case{0, 1}, Case{1, 2}, Case{2, 4}, Case{3, 8}, Case{4, 16}, Case{5, 30},
                          Case{9, 30}}) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(Policy::retryDelay(c.attempt, false).count(), c.idle);
        EXPECT_EQ(Policy::retryDelay(c.attempt, true).count(), c.attempt < 1 ? 1.0 : 2.0);
    }
}

TEST(HostPresenceRenewalPolicy, DelaysAfterARenewal) {
    EXPECT_EQ(Policy::budget, 8s);
    EXPECT_EQ(Policy::delay(3s, true, 60s), 7s);
    EXPECT_EQ(Policy::delay(3s, false, 60s), 57s);
    EXPECT_EQ(Policy::delay(3s, true, 5s), 2s);
    EXPECT_EQ(Policy::delay(61s, false, 60s), 0s);
    EXPECT_EQ(Policy::delay(11s, true, 60s), 0s);

    EXPECT_EQ(HostControlPlaneCoordinator::idleRetryDelay(2s, 5s), 3s);
    EXPECT_EQ(HostControlPlaneCoordinator::idleRetryDelay(5s, 5s), 0s);
    EXPECT_EQ(HostControlPlaneCoordinator::idleRetryDelay(9s, 5s), 0s);
}

}  // namespace
}  // namespace lumorra::host
