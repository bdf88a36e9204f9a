/*
 * Fixes the timing limits of a resolution and the table of reasons for giving one up. The timing
 * functions take durations as arguments instead of reading a clock, so the tests can probe each
 * limit exactly. Every abandon reason has a wire text that must survive the round trip, and all
 * but one of them imply a failure.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionAbandonReason.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
namespace Policy = RemoteAgentResolutionPolicy;
using Reason = RemoteAgentResolutionAbandonReason;
using Failure = RemoteAgentResolutionFailure;

// The flag picks the budget, 3 s when true and 250 ms when false. The extra nanosecond shows that
// the limit itself still counts as within.
TEST(RemoteAgentResolutionPolicy, ProbeBudgetsCountEqualityAsWithin) {
    EXPECT_TRUE(Policy::canBeginProbe(3s, true));
    EXPECT_FALSE(Policy::canBeginProbe(3s + 1ns, true));
    EXPECT_TRUE(Policy::canBeginProbe(250ms, false));
    EXPECT_FALSE(Policy::canBeginProbe(250ms + 1ns, false));
    EXPECT_TRUE(Policy::canBeginProbe(0s, false));
}

TEST(RemoteAgentResolutionPolicy, CooldownWait) {
    // The wait is the cool-down, 2 s or 1 s with a binding, minus the time since the last attempt,
    // and never below zero: 2 s - 0.5 s = 1.5 s. A negative time counts as zero, so -3 s waits 2 s
    // and not 5 s.
    const struct {
        const char* name;
        std::optional<core::Duration> since;
        bool binding;
        core::Duration expected;
    } cases[] = {
        {"no previous attempt", std::nullopt, false, 0s},
        {"0.5 s, plain", 500ms, false, 1500ms},
        {"0.5 s, binding", 500ms, true, 500ms},
        {"1.5 s, plain", 1500ms, false, 500ms},
        {"exactly the binding cool-down", 1s, true, 0s},
        {"exactly the plain cool-down", 2s, false, 0s},
        {"5 s", 5s, false, 0s},
        {"negative, plain", -3s, false, 2s},
        {"negative, binding", -1ms, true, 1s},
    };
    for (const auto& c : cases) EXPECT_EQ(Policy::cooldownWait(c.since, c.binding), c.expected) << c.name;
    EXPECT_TRUE(Policy::shouldRecordAttempt(true));
    EXPECT_FALSE(Policy::shouldRecordAttempt(false));
}

TEST(RemoteAgentResolutionAbandonReason, RawValuesAndImpliedFailures) {
    // The rows must stay in the order of allRemoteAgentResolutionAbandonReasons, since the loop
    // compares the two by index. A new reason needs a row here or the size check fails.
    const struct {
        Reason reason;
        const char* raw;
        std::optional<Failure> failure;
    } cases[] = {
        {Reason::input, "input", Failure::targetChanged},
        {Reason::stopped, "stopped", Failure::unavailable},
        {Reason::transportOutage, "transportOutage", Failure::unavailable},
        {Reason::permissionSuspended, "permissionSuspended", Failure::unavailable},
        {Reason::expired, "expired", Failure::timedOut},
        {Reason::generation, "generation", Failure::targetChanged},
        {Reason::inputEpoch, "inputEpoch", Failure::targetChanged},
        {Reason::display, "display", Failure::targetChanged},
        {Reason::superseded, "superseded", std::nullopt},
    };
    ASSERT_EQ(std::size(cases), allRemoteAgentResolutionAbandonReasons.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allRemoteAgentResolutionAbandonReasons[i], c.reason) << c.raw;
        EXPECT_EQ(toWireText(c.reason), c.raw);
        EXPECT_EQ(remoteAgentResolutionAbandonReasonFromWireText(c.raw), c.reason);
        EXPECT_EQ(failure(c.reason), c.failure) << c.raw;
    }
    EXPECT_EQ(remoteAgentResolutionAbandonReasonFromWireText("Expired"), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
