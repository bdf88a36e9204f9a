/*
 * Checks that a step run through shielded finishes although its caller is cancelled, and that the
 * step's error still reaches the caller. The step reports through a flag owned by the test, so its
 * completion can be seen separately from the fate of the calling task.
 */
#include "LumorraCore/async/Shielded.h"

#include <gtest/gtest.h>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Error;
using lumorra::core::Runtime;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

class ShieldedTest : public ::testing::Test {
protected:
    // A close that takes five seconds.
    asio::awaitable<int> slowClose(bool& finished) {
        co_await lumorra::core::sleep(clock, 5s);
        finished = true;
        co_return 42;
    }

    Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(ShieldedTest, StepFinishesAlthoughTheCallerIsCancelledWhoSeesItAtTheNextAwait) {
    bool closed = false;
    int result = 0;
    bool cancelledAfter = false;
    auto caller = [&]() -> asio::awaitable<void> {
        result = co_await lumorra::core::shielded(runtime.main(), slowClose(closed));
        try {
            // The clock stops at 5 s while this sleep would end at 6 s, so the task can finish
            // only because the postponed cancellation surfaces here.
            co_await lumorra::core::sleep(clock, 1s);
        } catch (...) {
            cancelledAfter = lumorra::core::isCancellation(std::current_exception());
            // Rethrown so that the task itself ends as cancelled, which the last check relies on.
            throw;
        }
    };
    TestTask<> task(runtime.main(), caller());
    clock.advance(1s);
    task.cancel();
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());  // still waiting for the step

    // The step was armed at 0 s and the cancellation came at 1 s; four more seconds reach its due
    // time of 5 s, so the cancellation neither shortened nor restarted it.
    clock.advance(4s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(cancelledAfter);
    EXPECT_TRUE(task.cancelled());
}

TEST_F(ShieldedTest, AlreadyCancelledCallerLeavesTheStepRunning) {
    bool closed = false;
    auto caller = [&]() -> asio::awaitable<void> {
        try {
            co_await lumorra::core::sleep(clock, 1h);  // the adoption, cancelled
        } catch (...) {
        }
        // Catching the exception does not clear the coroutine's cancellation state, so this await
        // begins already cancelled. The task ends as cancelled, yet slowClose must still run its
        // five seconds.
        co_await lumorra::core::shielded(runtime.main(), slowClose(closed));
    };
    TestTask<> task(runtime.main(), caller());
    clock.runUntilIdle();
    task.cancel();
    clock.advance(5s);
    EXPECT_TRUE(task.cancelled());
    EXPECT_TRUE(closed);
}

TEST_F(ShieldedTest, StepErrorReachesTheCaller) {
    auto failing = []() -> asio::awaitable<void> {
        throw Error("closeFailed");
        // Not reached, but it makes the lambda a coroutine. Without it the throw would happen in
        // the call to failing(), before shielded is involved.
        co_return;
    };
    TestTask<> task(runtime.main(), lumorra::core::shielded(runtime.main(), failing()));
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_THROW(std::rethrow_exception(task.error()), Error);
}

}  // namespace
