/*
 * Checks that a promise settles once, hands its value to a single waiter, and passes an error or
 * its own destruction on to a coroutine suspended in get. The value type is a unique_ptr, which
 * cannot be copied, so a value can reach the waiter only by being moved.
 */
#include "LumorraCore/async/Promise.h"

#include <gtest/gtest.h>

#include <memory>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using lumorra::core::AsyncError;
using lumorra::core::Error;
using lumorra::core::Promise;
using lumorra::core::Runtime;
using lumorra::testing::errorCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;

class PromiseTest : public ::testing::Test {
protected:
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(PromiseTest, FirstSettlementWinsAndTheValueIsTakenOnce) {
    Promise<std::unique_ptr<int>> promise;
    // Settled before anyone waits: the value has to be kept until get is awaited.
    EXPECT_TRUE(promise.setValue(std::make_unique<int>(1)));
    EXPECT_FALSE(promise.setValue(std::make_unique<int>(2)));
    EXPECT_FALSE(promise.setError(std::make_exception_ptr(Error("late"))));

    TestTask<std::unique_ptr<int>> first(runtime.main(), promise.get());
    clock.runUntilIdle();
    EXPECT_EQ(*first.value(), 1);

    // The first waiter has finished by now, yet a second get still ends with alreadyWaiting, since
    // the value is gone.
    TestTask<std::unique_ptr<int>> again(runtime.main(), promise.get());
    clock.runUntilIdle();
    EXPECT_EQ(errorCode(again.error()), AsyncError::alreadyWaiting().code());
}

TEST_F(PromiseTest, ErrorAndAbandonmentReachTheWaiter) {
    Promise<std::unique_ptr<int>> failing;
    TestTask<std::unique_ptr<int>> waiting(runtime.main(), failing.get());
    // Lets the waiter suspend first, so that setError meets a waiting coroutine; the first test
    // covers the opposite order.
    clock.runUntilIdle();
    failing.setError(std::make_exception_ptr(Error("refused")));
    clock.runUntilIdle();
    EXPECT_EQ(errorCode(waiting.error()), "refused");

    // Held on the heap so that the promise can be destroyed while the coroutine from its get is
    // still suspended.
    auto abandoned = std::make_unique<Promise<std::unique_ptr<int>>>();
    TestTask<std::unique_ptr<int>> orphan(runtime.main(), abandoned->get());
    clock.runUntilIdle();
    abandoned.reset();
    clock.runUntilIdle();
    EXPECT_EQ(errorCode(orphan.error()), AsyncError::closed().code());
}

}  // namespace
