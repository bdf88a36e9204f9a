/*
 * Checks that a hand-driven clock runs coroutine waits in virtual time: in due order across two
 * time bases, through a simulated machine sleep, and after a cancellation. The fixture's contexts
 * are driven from the test thread, so tasks make progress while a test calls advance, suspend or
 * runUntilIdle, and their results can be read between those calls without locks. Times are
 * compared as offsets from a start value, because the clock's initial reading is not assumed to be
 * zero.
 */
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Duration;
using lumorra::core::Runtime;
using lumorra::core::TimeBase;
using lumorra::core::Timer;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

class ManualClockTest : public ::testing::Test {
protected:
    // Both helpers strip the clock's own time point type down to a plain Duration, so readings can
    // be subtracted and compared with literals such as 15s.
    Duration uptime() const { return clock.uptime().time_since_epoch(); }
    Duration continuous() const { return clock.continuous().time_since_epoch(); }

    // Declared before the clock, which is built on it; members are destroyed in reverse order, so
    // the runtime outlives the clock.
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(ManualClockTest, KeepaliveAndBackoffRunInVirtualTime) {
    const Duration start = uptime();
    std::vector<Duration> ticks;
    Duration backoffEnd{};
    // A named local on purpose: the coroutine reaches its captures through the closure object,
    // which must outlive the suspended frame.
    auto keepalive = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            co_await lumorra::core::sleep(clock, 15s);
            ticks.push_back(uptime() - start);
        }
    };
    auto backoff = [&]() -> asio::awaitable<void> {
        co_await lumorra::core::sleep(clock, 10s, TimeBase::uptime);
        backoffEnd = uptime() - start;
    };
    const auto realStart = std::chrono::steady_clock::now();
    TestTask<> loop(runtime.main(), keepalive());
    TestTask<> retry(runtime.workers(), backoff());

    // Stops one second short of the third tick, due at 45 s. The backoff fires on the way and must
    // read 10 s, not 44 s, so the clock has to halt at each due time instead of jumping to the
    // end.
    clock.advance(44s);
    EXPECT_EQ(ticks, (std::vector<Duration>{15s, 30s}));
    EXPECT_TRUE(retry.succeeded());
    EXPECT_EQ(backoffEnd, 10s);

    clock.advance(1s);
    EXPECT_TRUE(loop.succeeded());
    EXPECT_EQ(ticks, (std::vector<Duration>{15s, 30s, 45s}));
    EXPECT_EQ(clock.pendingWaits(), 0u);
    // Proof that nothing waited for real: 55 virtual seconds passed.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
}

TEST_F(ManualClockTest, FiresInDueOrderAndHonoursWaitsArmedByFiredCode) {
    const Duration start = uptime();
    std::vector<std::string> fired;
    auto note = [&](std::string name, Duration d, TimeBase base) -> asio::awaitable<void> {
        co_await Timer(clock, base).wait(d);
        // Dividing two durations gives a whole number, so a wait that ends after 7 s is noted as
        // "uptime7@7".
        fired.push_back(name + "@" + std::to_string((uptime() - start) / 1s));
    };
    auto chain = [&]() -> asio::awaitable<void> {
        co_await Timer(clock).wait(5s);
        fired.push_back("outer@" + std::to_string((uptime() - start) / 1s));
        co_await note("inner", 3s, TimeBase::continuous);    // due at 8 s: within this advance
        co_await note("beyond", 5s, TimeBase::continuous);   // due at 13 s: the next advance
    };
    TestTask<> a(runtime.main(), note("uptime7", 7s, TimeBase::uptime));
    TestTask<> b(runtime.main(), note("continuous6", 6s, TimeBase::continuous));
    TestTask<> c(runtime.workers(), chain());

    clock.advance(10s);
    // The tasks were started as 7 s, 6 s and 5 s, on two contexts and two time bases, so this
    // order can come from the due times alone.
    EXPECT_EQ(fired, (std::vector<std::string>{"outer@5", "continuous6@6", "uptime7@7", "inner@8"}));
    EXPECT_EQ(uptime() - start, 10s);
    EXPECT_FALSE(c.done());

    clock.advance(3s);
    EXPECT_EQ(fired.back(), "beyond@13");
    EXPECT_TRUE(c.succeeded());
}

TEST_F(ManualClockTest, SuspendMovesContinuousAndWallButNotUptime) {
    const Duration up0 = uptime();
    const Duration cont0 = continuous();
    const auto wall0 = clock.wall();
    TestTask<> onUptime(runtime.main(), Timer(clock, TimeBase::uptime).wait(10s));
    TestTask<> onContinuous(runtime.main(), Timer(clock, TimeBase::continuous).wait(10s));

    clock.suspend(30s);
    EXPECT_EQ(uptime(), up0);
    EXPECT_EQ(continuous(), cont0 + 30s);
    EXPECT_EQ(clock.wall(), wall0 + 30s);
    EXPECT_TRUE(onContinuous.succeeded());
    EXPECT_FALSE(onUptime.done());

    // Uptime stood still during the suspend, so the uptime wait still needs its full 10 s.
    clock.advance(10s);
    EXPECT_TRUE(onUptime.succeeded());
}

TEST_F(ManualClockTest, CancelledWaitLeavesTheQueue) {
    TestTask<> wait(runtime.main(), Timer(clock).wait(10s));
    // The task has to reach its wait first, otherwise there would be no queue entry for the
    // cancellation to remove.
    clock.runUntilIdle();
    ASSERT_EQ(clock.pendingWaits(), 1u);
    wait.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(wait.cancelled());
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
