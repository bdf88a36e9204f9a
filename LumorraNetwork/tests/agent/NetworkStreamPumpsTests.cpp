/*
 * Checks how NetworkStreamPumps runs its coroutines, with each one parked on a promise that the
 * test can fulfil. The coroutines record their progress in Pump flags owned by the test, and
 * clock.runUntilIdle() lets them settle before each round of checks.
 */
#include "LumorraNetwork/agent/NetworkStreamPumps.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace lumorra::network {
namespace {

namespace asio = core::asio;

struct Pump {
    std::shared_ptr<core::Promise<std::monostate>> release = std::make_shared<core::Promise<std::monostate>>();
    bool started = false;
    bool cancelled = false;
    bool ended = false;
};

asio::awaitable<void> pumpUntilReleased(Pump& pump) {
    pump.started = true;
    try {
        co_await pump.release->get();
    } catch (const std::exception& error) {
        // Only notes what ended the wait; the rethrow leaves ended false and passes the exception
        // on to whoever runs the coroutine.
        pump.cancelled = core::isCancellation(error);
        throw;
    }
    pump.ended = true;
}

// Pumps run side by side, each until its own end; those still running when their owner goes are cancelled
// where they run, and nothing of theirs is left waiting.
TEST(NetworkStreamPumps, EachPumpRunsUntilItsEndAndTheOwnersEndCancelsTheRest) {
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    // Optional, so that reset() below can end the owner while the runtime, the clock and the Pump
    // flags live on to be checked.
    std::optional<NetworkStreamPumps> pumps(std::in_place, runtime.workers());
    Pump first, second, third;
    for (Pump* pump : {&first, &second}) pumps->spawn([pump] { return pumpUntilReleased(*pump); });
    clock.runUntilIdle();
    EXPECT_TRUE(first.started && second.started);
    EXPECT_EQ(pumps->running(), 2u);

    first.release->setValue({});
    clock.runUntilIdle();
    EXPECT_TRUE(first.ended);
    EXPECT_EQ(pumps->running(), 1u);
    pumps->spawn([&third] { return pumpUntilReleased(third); });
    clock.runUntilIdle();
    EXPECT_EQ(pumps->running(), 2u);

    // second and third are still waiting here, since their promises were never set.
    pumps.reset();
    clock.runUntilIdle();
    EXPECT_TRUE(second.cancelled && third.cancelled);
    EXPECT_FALSE(second.ended || third.ended);
}

}  // namespace
}  // namespace lumorra::network
