/*
 * Checks calls onto an actor's strand: where the operation and its caller run, how values, errors
 * and cancellation pass between them, and how long a callable's captures live. The tests start a
 * TestTask on the runtime's main executor, then drive it from the test thread with
 * clock.runUntilIdle() or clock.advance(). Results are read only after such a drive, and waits on
 * the manual clock end by advancing it or by cancelling.
 */
#include "LumorraCore/async/Call.h"

#include <gtest/gtest.h>

#include <memory>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Actor;
using lumorra::core::Error;
using lumorra::core::Runtime;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

class Counter : public Actor {
public:
    Counter(asio::any_io_executor pool, lumorra::core::Clock& clock) : Actor(std::move(pool)), clock_(clock) {}

    asio::awaitable<int> add(int n) {
        return onStrand([this, n]() -> asio::awaitable<int> {
            sawStrand = strand().running_in_this_thread();
            co_return value_ += n;
        });
    }
    asio::awaitable<void> fail() {
        return onStrand([]() -> asio::awaitable<void> {
            throw Error("counterBroken");
            // The co_return makes this lambda a coroutine. Without it the throw would leave a
            // plain function call instead of being raised when the operation is awaited.
            co_return;
        });
    }
    // Waits a minute on the strand; records whether it was cancelled.
    asio::awaitable<void> linger() {
        return onStrand([this]() -> asio::awaitable<void> {
            try {
                co_await lumorra::core::sleep(clock_, 60s);
            } catch (...) {
                lingerCancelled = lumorra::core::isCancellation(std::current_exception());
                // Rethrowing lets the cancellation go on to the caller; swallowing it here would
                // make the task look successful.
                throw;
            }
        });
    }

    bool sawStrand = false;
    bool lingerCancelled = false;

private:
    lumorra::core::Clock& clock_;
    int value_ = 0;
};

class CallTest : public ::testing::Test {
protected:
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
    // Declared last because it uses both members above, and so it is destroyed before them.
    Counter counter{runtime.workers(), clock};
};

TEST_F(CallTest, RunsOnTheTargetStrandAndResumesOnTheCallersExecutor) {
    bool backOnMain = false;
    auto caller = [&]() -> asio::awaitable<int> {
        co_await counter.add(2);
        int v = co_await counter.add(3);
        // Both halves matter: the caller must be back on the main context and must also have left
        // the counter's strand.
        backOnMain = runtime.mainContext().get_executor().running_in_this_thread() &&
                     !counter.strand().running_in_this_thread();
        co_return v;
    };
    TestTask<int> task(runtime.main(), caller());
    clock.runUntilIdle();
    // The two calls share value_: 0 + 2 = 2, then 2 + 3 = 5.
    EXPECT_EQ(task.value(), 5);
    EXPECT_TRUE(counter.sawStrand);
    EXPECT_TRUE(backOnMain);
}

TEST_F(CallTest, ErrorOfTheOperationReachesTheCaller) {
    TestTask<> task(runtime.main(), counter.fail());
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_THROW(std::rethrow_exception(task.error()), Error);
}

TEST_F(CallTest, CallersCancellationReachesTheOperation) {
    TestTask<> task(runtime.main(), counter.linger());
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    task.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(counter.lingerCancelled);
    EXPECT_TRUE(task.cancelled());
    // A cancelled sleep must also withdraw its wait from the clock, not just end the coroutine.
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(CallTest, TheOperationsCapturesLiveUntilItEndsAndAreReleasedOnce) {
    // A move-only capture and a counted one: each is held by the call alone while the operation
    // waits, and let go exactly once when it ends.
    auto token = std::make_shared<int>(7);
    // A weak_ptr watches the count without adding to it, so the operation's capture is the one
    // owner left after the move.
    std::weak_ptr<int> watch = token;
    auto owned = std::make_unique<int>(5);
    auto op = [token = std::move(token), owned = std::move(owned), this]() -> asio::awaitable<int> {
        co_await lumorra::core::sleep(clock, 1s);
        co_return *token + *owned;
    };
    TestTask<int> task(runtime.main(), lumorra::core::call(counter.strand(), std::move(op)));
    clock.runUntilIdle();
    ASSERT_FALSE(task.done());
    EXPECT_EQ(watch.use_count(), 1);

    clock.advance(1s);
    // 7 from the shared capture plus 5 from the move-only one, both read after the wait.
    EXPECT_EQ(task.value(), 12);
    EXPECT_TRUE(watch.expired());
}

TEST_F(CallTest, BlockingCallRunsOnTheBlockingPool) {
    bool onBlocking = false;
    TestTask<int> task(runtime.main(), lumorra::core::blockingCall(runtime.blocking(), [&] {
                           onBlocking = runtime.blockingContext().get_executor().running_in_this_thread();
                           return 42;
                       }));
    clock.runUntilIdle();
    EXPECT_EQ(task.value(), 42);
    EXPECT_TRUE(onBlocking);
}

}  // namespace
