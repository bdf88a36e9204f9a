/*
 * Checks which late start failures lead to recovery and which to the window list fallback.
 */
#include "LumorraRemoteMac/capture/HostLateStartFailurePolicy.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using Action = HostLateStartFailurePolicy::Action;

TEST(HostLateStartFailurePolicyTest, StreamCodesThatRetryOrReportPermissionsRecover) {
    for (std::int64_t code : {-3821, -3811, -3805, -3817, -3803, -3801}) {
        EXPECT_EQ(HostLateStartFailurePolicy::action(true, code), Action::recover) << code;
    }
    for (std::int64_t code : {-3802, 0, 1}) {
        EXPECT_EQ(HostLateStartFailurePolicy::action(true, code), Action::windowListFallback) << code;
    }
    // A code that recovers above falls back here, because recovery needs the first argument to be
    // true as well as a matching code.
    for (std::int64_t code : {-3821, -3817, -3801, -3802, 0}) {
        EXPECT_EQ(HostLateStartFailurePolicy::action(false, code), Action::windowListFallback) << code;
    }
}

}  // namespace
}  // namespace lumorra::host
