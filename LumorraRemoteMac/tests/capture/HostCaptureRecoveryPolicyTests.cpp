/*
 * Checks the table that turns a stop code and an attempt number into a retry delay or a final
 * failure. Three of the codes are retried on attempts 1 to 3 and are exhausted outside that range;
 * the other listed codes fail with a fixed name whatever the attempt is.
 */
#include "LumorraRemoteMac/capture/HostCaptureRecoveryPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using Decision = HostCaptureRecoveryDecision;

TEST(HostCaptureRecoveryPolicyTest, DecisionByCodeClassAndAttempt) {
    const Decision exhausted = Decision::fail("remote_host_capture_recovery_exhausted");
    const std::vector<std::pair<std::int64_t, std::vector<Decision>>> cases{
        // attempts -1, 0, 1, 2, 3, 4
        {-3821, {exhausted, exhausted, Decision::retry(250), Decision::retry(1000), Decision::retry(3000), exhausted}},
        {-3811, {exhausted, exhausted, Decision::retry(250), Decision::retry(1000), Decision::retry(3000), exhausted}},
        {-3805, {exhausted, exhausted, Decision::retry(250), Decision::retry(1000), Decision::retry(3000), exhausted}},
        {-3817, std::vector<Decision>(6, Decision::fail("remote_screen_recording_stopped_by_user"))},
        {-3803, std::vector<Decision>(6, Decision::fail("remote_capture_entitlement_missing"))},
        {-3801, std::vector<Decision>(6, Decision::fail("remote_screen_recording_denied"))},
        {-3802, std::vector<Decision>(6, Decision::fail("remote_host_capture_stopped"))},
        {0, std::vector<Decision>(6, Decision::fail("remote_host_capture_stopped"))},
        {3821, std::vector<Decision>(6, Decision::fail("remote_host_capture_stopped"))},
    };
    for (const auto& [code, decisions] : cases) {
        for (std::int64_t attempt = -1; attempt <= 4; ++attempt) {
            // Rows start at attempt -1, so the index is attempt + 1: attempt 2 reads element 3,
            // which is retry(1000) for the retryable codes.
            EXPECT_EQ(HostCaptureRecoveryPolicy::decision(code, attempt), decisions[static_cast<std::size_t>(attempt + 1)])
                << code << " attempt " << attempt;
        }
    }
    // The extremes must count as exhausted too, so the range has to be checked before any
    // arithmetic on the attempt; INT64_MIN - 1 would overflow.
    EXPECT_EQ(HostCaptureRecoveryPolicy::decision(-3821, INT64_MAX), exhausted);
    EXPECT_EQ(HostCaptureRecoveryPolicy::decision(-3821, INT64_MIN), exhausted);
}

}  // namespace
}  // namespace lumorra::host
