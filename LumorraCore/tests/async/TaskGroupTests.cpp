/*
 * Checks the two ways of running children together: race, which returns the first outcome after
 * cancelling and awaiting the loser, and TaskGroup, which owns spawned children until they end.
 * Most children go through runSide, which sleeps on the manual clock and records in an Observed
 * whether it began and whether it was cancelled. Since virtual time moves only when a test
 * advances it, a child that ends without an advance must have ended through cancellation.
 */
#include "LumorraCore/async/TaskGroup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Duration;
using lumorra::core::Error;
using lumorra::core::Runtime;
using lumorra::core::TaskGroup;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

struct Side {
    Duration delay;
    bool fails;
    int value;
};

// Owned by the test rather than the child, so it can be read after the child's frame is gone; it
// must outlive every frame that writes to it.
struct Observed {
    bool started = false;
    bool cancelled = false;
};

// The side is taken by value so that it lives in the coroutine frame, as callers pass temporaries.
// The clock and the record are references and must outlive the frame.
asio::awaitable<int> runSide(ManualClock& clock, Side side, Observed& seen) {
    // Set before the first await, so even a side that is started and cancelled at once leaves a
    // trace.
    seen.started = true;
    try {
        co_await lumorra::core::sleep(clock, side.delay);
    } catch (...) {
        seen.cancelled = lumorra::core::isCancellation(std::current_exception());
        // Passed on so that race or the group sees the cancellation; swallowing it would turn the
        // loser into a normal result.
        throw;
    }
    if (side.fails) throw Error("sideFailed");
    co_return side.value;
}

class TaskGroupTest : public ::testing::Test {
protected:
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(TaskGroupTest, RaceTakesTheFirstOutcomeAndAwaitsTheCancelledLoser) {
    struct Case {
        const char* name;
        Side a;
        Side b;
        std::variant<int, std::string> expected;  // a value or an error code
    };
    // The two delays in a row must differ, because the racer takes the side with the longer delay
    // as the loser, and both must lie within the 5 s advance.
    const Case cases[] = {
        {"first value wins", {1s, false, 1}, {2s, false, 2}, 1},
        {"second side finishes first", {3s, false, 1}, {2s, false, 2}, 2},
        {"early error beats a later value", {1s, true, 0}, {2s, false, 2}, std::string("sideFailed")},
        {"early value beats a later error", {1s, false, 1}, {2s, true, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Observed a, b;
        bool loserCancelledAtReturn = false;
        // Starts out as the int 0, which no row expects, so a race that delivers nothing cannot
        // pass.
        std::variant<int, std::string> got;
        auto racer = [&]() -> asio::awaitable<void> {
            try {
                got = co_await lumorra::core::race(runSide(clock, c.a, a), runSide(clock, c.b, b));
            } catch (const Error& e) {
                got = e.code();
            }
            // Read as soon as race returns. In the first row that is at 1 s, while the loser's
            // sleep runs to 2 s, so the flag is set only if race waited for the loser to unwind.
            loserCancelledAtReturn = c.a.delay < c.b.delay ? b.cancelled : a.cancelled;
        };
        TestTask<> task(runtime.main(), racer());
        clock.advance(5s);
        ASSERT_TRUE(task.succeeded());
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(loserCancelledAtReturn);
    }
}

TEST_F(TaskGroupTest, RaceByACancelledCallerStartsNeitherSide) {
    Observed a, b;
    auto racer = [&]() -> asio::awaitable<int> {
        // Without this, Asio itself refuses the await; race must refuse on its own too.
        co_await asio::this_coro::throw_if_cancelled(false);
        try {
            co_await lumorra::core::sleep(clock, 1h);
        } catch (...) {
            // Now cancelled: the state stays so.
        }
        co_return co_await lumorra::core::race(runSide(clock, {1s, false, 1}, a), runSide(clock, {1s, false, 2}, b));
    };
    TestTask<int> task(runtime.main(), racer());
    clock.runUntilIdle();
    task.cancel();
    // Longer than both one-second sides, so either would have had time to run had it been started.
    clock.advance(2s);
    EXPECT_TRUE(task.cancelled());
    EXPECT_FALSE(a.started);
    EXPECT_FALSE(b.started);
}

TEST_F(TaskGroupTest, CancelReachesEveryChildAndJoinWaitsForThem) {
    TaskGroup group(runtime.main());
    Observed first, second;
    group.spawn([&]() -> asio::awaitable<void> { co_await runSide(clock, {10s, false, 1}, first); });
    group.spawn([&]() -> asio::awaitable<void> { co_await runSide(clock, {20s, false, 2}, second); });
    bool joined = false;
    auto joiner = [&]() -> asio::awaitable<void> {
        co_await group.join();
        joined = true;
    };
    TestTask<> join(runtime.main(), joiner());
    // Brings both children to their sleeps and the joiner to its join, so the cancellation below
    // meets suspended coroutines.
    clock.runUntilIdle();
    EXPECT_EQ(group.size(), 2u);
    EXPECT_FALSE(joined);

    group.cancel();
    // No virtual time passes here: the sleeps of 10 s and 20 s can end only through the
    // cancellation, and the joiner resumes once both children are gone.
    clock.runUntilIdle();
    EXPECT_TRUE(first.cancelled);
    EXPECT_TRUE(second.cancelled);
    EXPECT_TRUE(joined);
    EXPECT_EQ(group.size(), 0u);

    // A cancelled group starts nothing more.
    Observed late;
    group.spawn([&]() -> asio::awaitable<void> { co_await runSide(clock, {1s, false, 3}, late); });
    clock.advance(2s);
    EXPECT_FALSE(late.started);
}

TEST_F(TaskGroupTest, AChildsCapturesLiveUntilItEndsAndAreReleasedOnce) {
    TaskGroup group(runtime.main());
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    int seen = 0;
    // The unique_ptr makes the closure move-only, so spawn must not copy it. The captures are read
    // after the sleep, so the group has to keep the closure alive beyond the call to spawn.
    group.spawn([token = std::move(token), owned = std::make_unique<int>(5), &seen, this]() -> asio::awaitable<void> {
        co_await lumorra::core::sleep(clock, 1s);
        seen = *token + *owned;
    });
    clock.runUntilIdle();
    EXPECT_EQ(watch.use_count(), 1);  // held by the child alone

    clock.advance(1s);
    // 7 from the token plus 5 from the owned value, both read after the suspension.
    EXPECT_EQ(seen, 12);
    // The group still exists at this point, so the captures were released by the child's end and
    // not by the group's destruction.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(group.size(), 0u);

    // A child refused by a cancelled group lets its captures go at once.
    group.cancel();
    auto late = std::make_shared<int>(1);
    std::weak_ptr<int> lateWatch = late;
    group.spawn([late = std::move(late)]() -> asio::awaitable<void> { co_return; });
    EXPECT_TRUE(lateWatch.expired());
}

TEST_F(TaskGroupTest, DestructionCancelsChildrenAndErrorsReachTheHandler) {
    // Declared outside the block, like the two records, because the slow child unwinds after the
    // group has been destroyed and still writes to its record.
    std::vector<std::string> errors;
    Observed slow, failing;
    {
        TaskGroup group(runtime.main(), [&](std::exception_ptr e) { errors.push_back(lumorra::testing::errorCode(e)); });
        group.spawn([&]() -> asio::awaitable<void> { co_await runSide(clock, {1s, true, 0}, failing); });
        group.spawn([&]() -> asio::awaitable<void> { co_await runSide(clock, {60s, false, 0}, slow); });
        // The failing child ends at 1 s and its error goes to the handler; the slow one, due at 60
        // s, is still asleep when the group is destroyed.
        clock.advance(1s);
    }
    // The destructor does not wait for the slow child; its frame unwinds when the contexts run
    // again.
    clock.runUntilIdle();
    EXPECT_TRUE(slow.cancelled);
    EXPECT_EQ(errors, std::vector<std::string>{"sideFailed"});  // cancellation is not an error
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
