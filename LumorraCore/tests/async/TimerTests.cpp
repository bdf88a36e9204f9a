#include "LumorraCore/async/Timer.h"

#include <gtest/gtest.h>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Duration;
using lumorra::core::Runtime;
using lumorra::core::TimeBase;
using lumorra::core::Timer;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;

class TimerTest : public ::testing::Test {
protected:
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

// A clock that cannot arm continuous waits (no descriptor left): a plain wait fails at once, a retrying one
// keeps to its deadline through pauses that need no descriptor, and arms normally once the clock can again.
TEST_F(TimerTest, ARetryingWaitKeepsItsDeadlineWhileItsTimerCannotBeArmed) {
    clock.refuseContinuousWaits(true);
    const Timer timer(clock);
    TestTask<> plain(runtime.main(), timer.wait(5s));
    TestTask<> retrying(runtime.main(), timer.waitRetrying(2500ms));
    clock.runUntilIdle();
    EXPECT_TRUE(plain.done() && plain.error());
    clock.advance(2499ms);
    EXPECT_FALSE(retrying.done());
    clock.advance(1ms);
    EXPECT_TRUE(retrying.succeeded());

    TestTask<> rearmed(runtime.main(), timer.waitRetrying(10s));
    clock.advance(1s);
    clock.refuseContinuousWaits(false);
    clock.advance(1s);  // the pause ends and the wait is armed for what is left
    EXPECT_EQ(clock.pendingWaits(), 1u);
    clock.advance(8s - 1ms);
    EXPECT_FALSE(rearmed.done());
    clock.advance(1ms);
    EXPECT_TRUE(rearmed.succeeded());
}

// A machine sleep during a pause delays the end by at most the pause left, and a cancellation ends the wait.
TEST_F(TimerTest, ARetryingWaitEndsAtMostAPauseLateAfterASleepAndCanBeCancelled) {
    clock.refuseContinuousWaits(true);
    const Timer timer(clock);
    TestTask<> late(runtime.main(), timer.waitRetrying(1500ms));
    TestTask<> cancelled(runtime.main(), timer.waitRetrying(1h));
    clock.runUntilIdle();
    clock.suspend(10s);
    EXPECT_FALSE(late.done());
    clock.advance(Timer::unarmedPause);
    EXPECT_TRUE(late.succeeded());

    cancelled.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
