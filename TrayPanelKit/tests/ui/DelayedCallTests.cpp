#include "TrayPanelKit/ui/DelayedCall.h"

#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

namespace lumorra::tray::ui {
namespace {

using namespace std::chrono_literals;

TEST(DelayedCallTest, RunsOnceAfterItsDelayUnlessCancelledOrGone) {
    core::asio::io_context io;
    testing::ManualClock clock;
    clock.attach(io);
    int runs = 0;
    DelayedCall call(io.get_executor(), clock, 130ms, [&] { ++runs; });
    EXPECT_TRUE(call.pending());
    clock.advance(129ms);
    EXPECT_EQ(runs, 0);
    clock.advance(1ms);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(call.pending());
    clock.advance(10s);
    EXPECT_EQ(runs, 1);

    // Cancelled at the very instant it falls due, by a call due at the same time: it does not run.
    std::unique_ptr<DelayedCall> cancelled;
    DelayedCall canceller(io.get_executor(), clock, 1s, [&] { cancelled->cancel(); });
    cancelled = std::make_unique<DelayedCall>(io.get_executor(), clock, 1s, [&] { ++runs; });
    clock.advance(1s);
    EXPECT_EQ(runs, 1);
    {
        DelayedCall dropped(io.get_executor(), clock, 1s, [&] { ++runs; });
    }
    clock.advance(2s);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(clock.pendingWaits(), 0u);

    // The action may drop the call that ran it.
    std::unique_ptr<DelayedCall> self;
    self = std::make_unique<DelayedCall>(io.get_executor(), clock, 1s, [&] {
        self.reset();
        ++runs;
    });
    clock.advance(1s);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(self);
}

}  // namespace
}  // namespace lumorra::tray::ui
