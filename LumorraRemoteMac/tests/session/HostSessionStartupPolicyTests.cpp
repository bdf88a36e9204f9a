/*
 * Runs checkCanContinue inside a coroutine for the four combinations of a cancelled task and a
 * stopped session. The coroutine first parks on a gate; the test then either cancels the task or
 * opens the gate, and looks at what the check threw. Both reasons to stop must surface as a
 * cancellation, not as some other error.
 */
#include "LumorraRemoteMac/session/HostSessionStartupPolicy.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <variant>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;

TEST(HostSessionStartupPolicyTest, GoesOnOnlyInALiveTaskOfARunningSession) {
    struct Case {
        bool cancelled;
        bool stopped;
        bool continues;
    };
    for (const Case c : {Case{false, false, true}, Case{false, true, false}, Case{true, false, false},
                         Case{true, true, false}}) {
        core::Runtime runtime{0, 0};
        lumorra::testing::ManualClock clock{runtime};
        core::Promise<std::monostate> gate;
        std::exception_ptr failure;
        bool checked = false;
        auto body = [&]() -> asio::awaitable<void> {
            // Let the check itself see the cancellation, not Asio's refusal of the next await.
            co_await asio::this_coro::throw_if_cancelled(false);
            // A cancelled case leaves this await by an exception. Swallowing it lets the body
            // reach the check with the task already cancelled.
            try {
                co_await gate.get();
            } catch (...) {
            }
            try {
                co_await HostSessionStartupPolicy::checkCanContinue(c.stopped);
            } catch (...) {
                failure = std::current_exception();
            }
            checked = true;
        };
        TestTask<> task(runtime.main(), body());
        // The body must be parked on the gate before the cancel, so that the cancellation meets a
        // task already under way.
        clock.runUntilIdle();
        if (c.cancelled) {
            task.cancel();
        } else {
            gate.setValue({});
        }
        clock.runUntilIdle();
        // Without this, a body that never reached the check would leave failure null and look like
        // permission to continue.
        ASSERT_TRUE(checked) << c.cancelled << c.stopped;
        EXPECT_EQ(failure == nullptr, c.continues) << c.cancelled << c.stopped;
        if (failure) {
            EXPECT_TRUE(core::isCancellation(failure)) << c.cancelled << c.stopped;
        }
    }
}

}  // namespace
}  // namespace lumorra::host
