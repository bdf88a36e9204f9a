#include "LumorraRemoteMac/agent/HostAgentProbeAdmission.h"

#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;

TEST(HostAgentProbeAdmissionTest, TheIntervalCountsFromTheLastStartNotTheRelease) {
    lumorra::testing::ManualClock clock;
    HostAgentProbeAdmission admission(clock);
    EXPECT_TRUE(admission.acquire(1s));  // nothing started yet
    admission.release();
    clock.advance(500ms);
    EXPECT_FALSE(admission.acquire(1s));  // released, but only 0.5 s since the start
    clock.advance(499ms);
    EXPECT_FALSE(admission.acquire(1s));
    clock.advance(1ms);
    EXPECT_TRUE(admission.acquire(1s));
    // A refusal does not move the last start.
    admission.release();
    clock.advance(600ms);
    EXPECT_FALSE(admission.acquire(1s));
    clock.advance(400ms);
    EXPECT_TRUE(admission.acquire(1s));
}

TEST(HostAgentProbeAdmissionTest, OneProbeAtATimeEvenWithoutAnInterval) {
    lumorra::testing::ManualClock clock;
    HostAgentProbeAdmission admission(clock);
    {
        const HostAgentProbeAdmission::Hold first(admission, 0s);
        ASSERT_TRUE(first);
        const HostAgentProbeAdmission::Hold second(admission, 0s);
        EXPECT_FALSE(second);
        EXPECT_FALSE(admission.acquire(0s));
    }
    // The hold released on its way out (and the refused one released nothing of the first's).
    std::optional<HostAgentProbeAdmission::Hold> again;
    again.emplace(admission, 0s);
    EXPECT_TRUE(*again);
    HostAgentProbeAdmission::Hold moved(std::move(*again));
    again.reset();  // the moved-from hold frees nothing
    EXPECT_TRUE(moved);
    EXPECT_FALSE(admission.acquire(0s));
}

}  // namespace
}  // namespace lumorra::host
