/*
 * Checks that weakLoop alternates a pause with a step on its owner, holds no strong reference
 * while it pauses, and ends when the owner is gone or the step returns false. Each tick falls on a
 * multiple of 15 virtual seconds.
 */
#include "LumorraCore/async/WeakLoop.h"

#include <gtest/gtest.h>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Runtime;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

struct Owner {
    int ticks = 0;
};

class WeakLoopTest : public ::testing::Test {
protected:
    TestTask<> startLoop(const std::shared_ptr<Owner>& owner, int stopAfter) {
        // The step counts first and then compares: with stopAfter 3 it returns true at ticks 1 and
        // 2, and false at 3.
        return TestTask<>(runtime.main(),
                          lumorra::core::weakLoop<Owner>(
                              owner, [this] { return lumorra::core::sleep(clock, 15s); },
                              [stopAfter](Owner& o) -> asio::awaitable<bool> { co_return ++o.ticks < stopAfter; }));
    }

    Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(WeakLoopTest, LoopDoesNotKeepItsOwnerAliveAndEndsWhenItIsGone) {
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> watch = owner;
    auto loop = startLoop(owner, 100);
    clock.advance(30s);
    EXPECT_EQ(owner->ticks, 2);

    owner.reset();
    EXPECT_TRUE(watch.expired());  // the pending loop held no reference
    EXPECT_FALSE(loop.done());
    // The loop notices the missing owner when its pause ends at 45 s, not at the moment of the
    // reset.
    clock.advance(15s);
    EXPECT_TRUE(loop.succeeded());
}

TEST_F(WeakLoopTest, StepReturningFalseEndsTheLoop) {
    auto owner = std::make_shared<Owner>();
    auto loop = startLoop(owner, 3);
    // Enough time for four ticks, so a count of three shows that the step's result stopped the
    // loop at 45 s.
    clock.advance(60s);
    EXPECT_TRUE(loop.succeeded());
    EXPECT_EQ(owner->ticks, 3);
}

}  // namespace
