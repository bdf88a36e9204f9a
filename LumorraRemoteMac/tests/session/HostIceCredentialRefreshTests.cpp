/*
 * Checks three parts of refreshing TURN credentials: reading the expiry from the server list,
 * deciding whether a restart needs new credentials first, and running the refresh under a time
 * limit. The first two are plain tables of inputs and results. The last runs on a manual clock
 * with a refresh that stays suspended until the test answers it, so that time-out, failure and
 * cancellation can each be made to come first.
 */
#include "LumorraRemoteMac/session/HostIceCredentialRefresh.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using namespace std::chrono_literals;
using protocol::RemoteICEServer;
using Refresh = HostIceCredentialRefresh;

// The password is the same everywhere because the expiry depends only on the URLs and the user
// name.
RemoteICEServer server(std::vector<std::string> urls, std::optional<std::string> username) {
    return RemoteICEServer{std::move(urls), std::move(username), "secret"};
}
RemoteICEServer turn(std::optional<std::string> username) {
    return server({"turn:10.0.0.1:3478"}, std::move(username));
}

// The expiry is the first non-empty piece of the user name between colons, read as a signed 64-bit
// number. Thus ":900:user" gives 900, while "user:900" gives none because its first piece is not a
// number. A server counts only if one of its URLs has a lower-case turn or turns scheme, which is
// why the stun entry with 100 does not beat 700.
TEST(HostIceCredentialRefreshTest, TheExpiryIsTheEarliestTimeStampOfATurnUserName) {
    struct Case {
        std::string name;
        std::vector<RemoteICEServer> servers;
        std::optional<std::int64_t> expiry;
    };
    const std::vector<Case> cases = {
        {"the earliest of two", {turn("700:a"), turn("650:b")}, 650},
        {"empty pieces are dropped", {turn(":900:user")}, 900},
        {"no colon", {turn("900")}, 900},
        {"a plus sign", {turn("+5:x")}, 5},
        {"a minus sign", {turn("-5:x")}, -5},
        {"the largest value", {turn("9223372036854775807:x")}, std::numeric_limits<std::int64_t>::max()},
        {"past the signed 64-bit range", {turn("9223372036854775808:x")}, std::nullopt},
        {"the number second", {turn("user:900")}, std::nullopt},
        {"no number", {turn("abc:def")}, std::nullopt},
        {"an empty user name", {turn("")}, std::nullopt},
        {"only colons", {turn(":::")}, std::nullopt},
        {"no user name", {turn(std::nullopt)}, std::nullopt},
        {"two signs", {turn("+-5:x")}, std::nullopt},
        {"a space", {turn(" 5:x")}, std::nullopt},
        {"a lone sign", {turn("+:x")}, std::nullopt},
        {"a stun server with a numeric user name is ignored", {server({"stun:10.0.0.1:3478"}, "100:x"), turn("700:a")},
         700},
        {"one turns URL beside a stun one counts", {server({"stun:10.0.0.1:3478", "turns:10.0.0.1:5349"}, "500:x")},
         500},
        {"capitals do not count", {server({"TURN:10.0.0.1:3478"}, "500:x")}, std::nullopt},
        {"no URLs", {server({}, "500:x")}, std::nullopt},
        {"no servers", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Refresh::turnCredentialsExpireAt(c.servers), c.expiry) << c.name;
}

TEST(HostIceCredentialRefreshTest, RefreshesWhenTheExpiryIsUnknownOrWithinTheMargin) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::optional<std::int64_t> expiresAt;
        std::int64_t now;
        bool refresh;
    };
    // With a margin of 60, an expiry of 1059 at time 1000 leaves 59 seconds and needs a refresh,
    // while 1060 leaves exactly 60 and does not. The rows with max and min have a difference that
    // does not fit in 64 bits, so a plain subtraction would overflow there.
    for (const Case c : {Case{std::nullopt, 1000, true}, Case{1059, 1000, true}, Case{1060, 1000, false},
                         Case{999, 1000, true}, Case{max, min, false}, Case{min, max, true}}) {
        EXPECT_EQ(Refresh::shouldRefreshBeforeRestart(c.expiresAt, c.now, 60), c.refresh)
            << (c.expiresAt ? std::to_string(*c.expiresAt) : "none") << " at " << c.now;
    }
}

HostSessionSignalCredentials credentials(std::string token) {
    HostSessionSignalCredentials value;
    value.signalToken = std::move(token);
    return value;
}

// The refresh the session runs: suspends until the test answers it, and notes how it ended.
struct ScriptedRefresh {
    core::Promise<HostSessionSignalCredentials> answer;
    bool started = false;
    bool cancelled = false;
    bool ended = false;
    // When set, the operation swallows its cancellation and returns a value anyway, like work that
    // finished too late to be stopped.
    bool returnsWhenCancelled = false;

    // Static, with the state passed as a parameter: the reference lives in the coroutine frame, so
    // the body does not depend on the closure that started it. The ScriptedRefresh itself must
    // outlive the task.
    static asio::awaitable<HostSessionSignalCredentials> body(ScriptedRefresh& self) {
        self.started = true;
        try {
            auto value = co_await self.answer.get();
            self.ended = true;
            co_return value;
        } catch (...) {
            // Stays false for an ordinary error, so a test can tell a refresh that was stopped
            // from one that failed by itself.
            self.cancelled = core::isCancellation(std::current_exception());
            self.ended = true;
            if (!self.returnsWhenCancelled) throw;
        }
        co_return credentials("late");
    }
    Refresh::Operation operation() {
        return [this]() { return body(*this); };
    }
};

class HostIceCredentialRefreshRunTest : public ::testing::Test {
protected:
    // Runs the refresh from a task that notes whether the operation had ended when run gave its answer.
    TestTask<HostSessionSignalCredentials> start(ScriptedRefresh& refresh) {
        // The lambda captures nothing and takes references as parameters, because its coroutine is
        // still suspended when start returns and the closure is destroyed. What it refers to
        // belongs to the test or the fixture.
        auto caller = [](ScriptedRefresh& r, core::Clock& c, bool& endedAtAnswer)
            -> asio::awaitable<HostSessionSignalCredentials> {
            try {
                auto value = co_await Refresh::run(2s, r.operation(), c);
                // Read at the moment run answers, before any other work can go on; a check after
                // the task has finished could not show that run waited for the operation to end.
                endedAtAnswer = r.ended;
                co_return value;
            } catch (...) {
                endedAtAnswer = r.ended;
                throw;
            }
        };
        TestTask<HostSessionSignalCredentials> task(runtime.main(), caller(refresh, clock, operationEndedAtAnswer));
        clock.runUntilIdle();
        return task;
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    bool operationEndedAtAnswer = false;
};

TEST_F(HostIceCredentialRefreshRunTest, ASlowRefreshTimesOutAtTheLimitAndIsCancelled) {
    ScriptedRefresh refresh;
    auto task = start(refresh);
    // One millisecond short of the 2-second limit, the task must still be waiting.
    clock.advance(1999ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);
    ASSERT_TRUE(task.done());
    EXPECT_THROW(task.value(), Refresh::Failure);
    EXPECT_TRUE(refresh.cancelled);
    // The time-out is reported only after the cancelled operation has unwound, so no refresh is
    // left running behind the caller.
    EXPECT_TRUE(operationEndedAtAnswer);
}

TEST_F(HostIceCredentialRefreshRunTest, TheFirstOutcomeOfTheRefreshWinsAtOnce) {
    ScriptedRefresh answered;
    auto ok = start(answered);
    answered.answer.setValue(credentials("fresh"));
    clock.runUntilIdle();
    ASSERT_TRUE(ok.succeeded());
    EXPECT_EQ(ok.value().signalToken, "fresh");
    EXPECT_EQ(clock.pendingWaits(), 0u);  // the time limit was cancelled

    ScriptedRefresh failing;
    auto failed = start(failing);
    failing.answer.setError(std::make_exception_ptr(core::Error("rejected_by_test")));
    clock.runUntilIdle();
    ASSERT_TRUE(failed.done());
    // The operation's own error reaches the caller unchanged and is not turned into a
    // Refresh::Failure.
    EXPECT_EQ(lumorra::testing::errorCode(failed.error()), "rejected_by_test");
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(HostIceCredentialRefreshRunTest, ACancelledCallerStartsNothing) {
    ScriptedRefresh refresh;
    core::Promise<std::monostate> never;
    auto caller = [&]() -> asio::awaitable<HostSessionSignalCredentials> {
        // Without this, the co_await after the cancellation would throw by itself and run would
        // never be entered. Turning it off lets the coroutine swallow the first cancellation and
        // call run while already cancelled.
        co_await asio::this_coro::throw_if_cancelled(false);
        try {
            co_await never.get();
        } catch (...) {
        }
        co_return co_await Refresh::run(2s, refresh.operation(), clock);
    };
    TestTask<HostSessionSignalCredentials> task(runtime.main(), caller());
    clock.runUntilIdle();
    // The caller is suspended on a promise that is never answered, so this cancellation is what
    // moves it on to run.
    task.cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(task.cancelled());
    // Neither the operation nor its time limit may begin for a caller that is already cancelled.
    EXPECT_FALSE(refresh.started);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(HostIceCredentialRefreshRunTest, AValueAfterTheCallersCancellationIsDropped) {
    ScriptedRefresh refresh;
    refresh.returnsWhenCancelled = true;
    auto task = start(refresh);
    task.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    // The operation did return the value "late", but the caller's cancellation takes precedence
    // and the value is not delivered.
    EXPECT_TRUE(task.cancelled());
    EXPECT_TRUE(refresh.cancelled);
    EXPECT_TRUE(operationEndedAtAnswer);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace lumorra::host
