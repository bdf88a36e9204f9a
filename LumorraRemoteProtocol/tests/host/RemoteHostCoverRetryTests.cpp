/*
 * Tests a cover load that retries a failing fetch after one second and again after three, then
 * gives up with the last error. Each test scripts the fetch results, starts the load as a task on
 * a runtime and moves a manual clock forward, so no real time passes. The fetch and the test share
 * a FetchScript, which records when each attempt ran. Cancellation and a failing pause must end
 * the load without another attempt.
 */
#include "LumorraRemoteProtocol/host/RemoteHostCoverRetry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
namespace asio = lumorra::core::asio;
using lumorra::core::Duration;
using lumorra::protocol::RemoteHostCoverRetry;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;

// The outcome of each fetch in turn (null: the value), and when each was called.
struct FetchScript {
    // An attempt beyond the end of this list succeeds as well, so a script needs to name only the
    // failures.
    std::vector<std::exception_ptr> failures;
    std::vector<Duration> calledAt;
};

std::exception_ptr fetchError(int n) {
    return std::make_exception_ptr(std::runtime_error("fetch " + std::to_string(n)));
}

// The pointer must not be null, because std::rethrow_exception requires an actual exception.
std::string message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The number of calls recorded so far is the index of this attempt, so it must be read before the
// new time is appended. The script is taken by value, which keeps it alive in the coroutine frame.
asio::awaitable<int> scriptedFetch(std::shared_ptr<FetchScript> script, ManualClock* clock) {
    const std::size_t call = script->calledAt.size();
    script->calledAt.push_back(clock->uptime().time_since_epoch());
    if (call < script->failures.size() && script->failures[call]) std::rethrow_exception(script->failures[call]);
    co_return 42;
}

// Without a co_await or co_return this is an ordinary function, so it throws when it is called and
// not when its result is awaited.
asio::awaitable<void> failingPause(Duration) { throw std::runtime_error("pause failed"); }

class RemoteHostCoverRetryTest : public ::testing::Test {
protected:
    // Replaces the failures but keeps the recorded times, so a test that loads more than once must
    // clear calledAt first; otherwise the new load would start at a later index.
    TestTask<int> load(std::vector<std::exception_ptr> failures, bool pauseFails = false) {
        script_->failures = std::move(failures);
        auto fetch = [script = script_, clock = &clock_] { return scriptedFetch(script, clock); };
        if (pauseFails) return TestTask<int>(runtime_.main(), RemoteHostCoverRetry::load(fetch, failingPause));
        return TestTask<int>(runtime_.main(), RemoteHostCoverRetry::load(fetch, [clock = &clock_](Duration d) {
                                 return lumorra::core::sleep(*clock, d, lumorra::core::TimeBase::uptime);
                             }));
    }

    // Members are initialised in the order of declaration: the clock needs the runtime, and start_
    // reads the clock.
    lumorra::core::Runtime runtime_{0, 0};
    ManualClock clock_{runtime_};
    std::shared_ptr<FetchScript> script_ = std::make_shared<FetchScript>();
    const Duration start_ = clock_.uptime().time_since_epoch();
};

// At 999 ms only the first attempt has run. The next step of 1 ms + 3 s crosses both pauses,
// giving attempts at 0, 1 and 4 seconds after the start.
TEST_F(RemoteHostCoverRetryTest, RetriesAfterOneAndThenThreeSeconds) {
    auto task = load({fetchError(1), fetchError(2)});
    clock_.runUntilIdle();
    clock_.advance(999ms);
    EXPECT_EQ(script_->calledAt.size(), 1u);
    clock_.advance(1ms + 3s);
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), 42);
    EXPECT_EQ(script_->calledAt, (std::vector<Duration>{start_, start_ + 1s, start_ + 4s}));
}

// The fourth entry would succeed, so reaching it would turn the expected error into a value. Ten
// seconds are well beyond the 1 + 3 seconds of pauses.
TEST_F(RemoteHostCoverRetryTest, GivesUpWithTheThirdError) {
    auto task = load({fetchError(1), fetchError(2), fetchError(3), nullptr});
    clock_.advance(10s);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(message(task.error()), "fetch 3");
    EXPECT_EQ(script_->calledAt.size(), 3u);
}

TEST_F(RemoteHostCoverRetryTest, CancellationAndPauseFailuresEndTheLoadAtOnce) {
    // A cancellation thrown by the fetch is not treated as a failure to retry, even with ten
    // seconds to do so.
    auto cancelledFetch = load({lumorra::core::cancellationError()});
    clock_.advance(10s);
    EXPECT_TRUE(cancelledFetch.cancelled());
    EXPECT_EQ(script_->calledAt.size(), 1u);

    script_->calledAt.clear();
    auto pauseFails = load({fetchError(1)}, true);
    clock_.runUntilIdle();
    ASSERT_TRUE(pauseFails.done());
    // The error of the pause replaces "fetch 1", the error that led to the pause.
    EXPECT_EQ(message(pauseFails.error()), "pause failed");
    EXPECT_EQ(script_->calledAt.size(), 1u);

    script_->calledAt.clear();
    auto cancelledInPause = load({fetchError(1)});
    // Half a second lies inside the first pause of one second, so the cancellation hits the wait
    // and not a fetch.
    clock_.advance(500ms);
    cancelledInPause.cancel();
    clock_.advance(10s);
    EXPECT_TRUE(cancelledInPause.cancelled());
    EXPECT_EQ(script_->calledAt.size(), 1u);
}

}  // namespace
