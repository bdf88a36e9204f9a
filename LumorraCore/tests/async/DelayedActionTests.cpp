/*
 * Checks that a DelayedAction runs at most once, when its delay has passed, and that a cancel
 * holds whether it comes before, during or after the run. The manual clock moves only when a test
 * advances it, so each stage can be checked exactly.
 */
#include "LumorraCore/async/DelayedAction.h"

#include <gtest/gtest.h>

#include <memory>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::DelayedAction;
using lumorra::core::Runtime;
using lumorra::core::TimeBase;
using lumorra::testing::ManualClock;

TEST(DelayedAction, RunsOnceWhenDueAndNotAfterACancel) {
    struct Case {
        const char* name;
        bool cancelBeforeDue;
        bool cancelFromInside;
        int expectedRuns;
    };
    const Case cases[] = {
        {"runs when due", false, false, 1},
        {"a cancel before it is due", true, false, 0},
        {"a cancel from inside the action", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime runtime{0, 0};
        ManualClock clock{runtime};
        int runs = 0;
        std::shared_ptr<DelayedAction> action;
        action = DelayedAction::start(runtime.main(), clock, TimeBase::uptime, 2s, [&] {
            ++runs;
            // The lambda reads action by reference; start() has returned and filled it by the time
            // the clock is advanced.
            if (c.cancelFromInside) action->cancel();
        });
        clock.advance(1s);
        EXPECT_EQ(runs, 0);
        if (c.cancelBeforeDue) action->cancel();
        // Now at 6 s, three times the 2 s delay, so an action that repeated would show more than
        // one run.
        clock.advance(5s);
        EXPECT_EQ(runs, c.expectedRuns);
        action->cancel();  // after its end: nothing happens
        clock.advance(5s);
        EXPECT_EQ(runs, c.expectedRuns);
    }
}

// Two actions due at the same moment: the first one's cancel of the second holds.
TEST(DelayedAction, AnActionCancelledByAnotherDueAtTheSameMomentDoesNotRun) {
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
    int runs = 0;
    std::shared_ptr<DelayedAction> second;
    // second is still null here, but it is captured by reference and set before the clock
    // advances.
    std::shared_ptr<DelayedAction> first = DelayedAction::start(runtime.main(), clock, TimeBase::continuous, 1s,
                                                                [&] { second->cancel(); });
    second = DelayedAction::start(runtime.main(), clock, TimeBase::continuous, 1s, [&] { ++runs; });
    clock.advance(2s);
    EXPECT_EQ(runs, 0);
}

}  // namespace
