/*
 * Checks that withTimeout yields whichever comes first, the operation's outcome or the time-out
 * error, and that the operation is cancelled when time runs out. Each row sets how long the
 * operation takes and how it reacts to cancellation; the caller folds a value or an error code
 * into one string for comparison.
 */
#include "LumorraCore/async/Timeout.h"

#include <gtest/gtest.h>

#include <string>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Duration;
using lumorra::core::Error;
using lumorra::core::Runtime;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

struct Op {
    Duration delay;
    Duration lingerAfterCancel;  // > 0: finishes with a value that late although cancelled
};

asio::awaitable<std::string> operation(ManualClock& clock, Op op, bool& cancelled) {
    try {
        co_await lumorra::core::sleep(clock, op.delay);
    } catch (...) {
        cancelled = true;
        // With no linger time the operation gives in to the cancellation at once, which is the
        // usual case.
        if (op.lingerAfterCancel == Duration::zero()) throw;
    }
    // The lingering happens after the handler because co_await is not allowed inside a catch
    // block.
    if (cancelled) {
        // Ignores the first cancellation and ends later with a value.
        co_await asio::this_coro::reset_cancellation_state();
        co_await lumorra::core::sleep(clock, op.lingerAfterCancel);
        co_return "late";
    }
    co_return "done";
}

TEST(Timeout, FirstOutcomeWinsAndLateCompletionsAreDropped) {
    struct Case {
        const char* name;
        Op op;
        bool customError;
        std::string expected;  // value, or error code
        bool opCancelled;
    };
    // The limit is 2 s in every row. An operation of 1 s finishes; one of 3 s is cancelled at 2 s.
    // In the last row it then lingers 1 s and returns "late" at 3 s, which must not replace the
    // time-out.
    const Case cases[] = {
        {"finishes in time", {1s, 0s}, false, "done", false},
        {"times out", {3s, 0s}, false, "timedOut", true},
        {"times out with the caller's error", {3s, 0s}, true, "pingTimedOut", true},
        {"late value after the time-out is dropped", {3s, 1s}, false, "timedOut", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runtime and clock for each row, so no leftover wait or late completion can affect
        // the next one.
        Runtime runtime{0, 0};
        ManualClock clock{runtime};
        bool cancelled = false;
        std::string got;
        auto caller = [&]() -> asio::awaitable<void> {
            try {
                if (c.customError) {
                    got = co_await lumorra::core::withTimeout(operation(clock, c.op, cancelled), 2s, clock,
                                                              std::make_exception_ptr(Error("pingTimedOut")));
                } else {
                    got = co_await lumorra::core::withTimeout(operation(clock, c.op, cancelled), 2s, clock);
                }
            } catch (const Error& e) {
                got = e.code();
            }
        };
        TestTask<> task(runtime.main(), caller());
        // Well past the latest event of any row, which is at 3 s, so late completions have
        // happened before the checks.
        clock.advance(10s);
        ASSERT_TRUE(task.succeeded());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(cancelled, c.opCancelled);
    }
}

}  // namespace
