/*
 * Pins the decisions the host takes when a connection has to recover: whether to restart, wait or
 * finish, how long to allow, and when to retry a direct path at once. These policies are pure
 * functions, so the tests try values on both sides of each limit. The last test runs a two-step
 * coroutine and checks that a failed first step prevents the second.
 */
#include "LumorraRemoteMac/session/HostRecoveryPolicies.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using namespace std::chrono_literals;
using Decision = HostRecoveryRequiredDecision;
using Kind = protocol::RemoteTransportEvent::Kind;
using Path = protocol::RemoteTransportPath;

TEST(HostRecoveryPoliciesTest, RecoveryRequiredAndRestartRequests) {
    EXPECT_EQ(Decision::startRestart().rawValue, 0);
    EXPECT_EQ(Decision::waitForRestart().rawValue, 1);
    EXPECT_EQ(Decision::finish().rawValue, 2);
    // The second argument wins: when it is true the answer is to wait, whatever the first says.
    // Only when it is false does the first choose between starting a restart and finishing.
    EXPECT_EQ(HostRecoveryRequiredPolicy::decision(false, true), Decision::waitForRestart());
    EXPECT_EQ(HostRecoveryRequiredPolicy::decision(true, true), Decision::waitForRestart());
    EXPECT_EQ(HostRecoveryRequiredPolicy::decision(true, false), Decision::startRestart());
    EXPECT_EQ(HostRecoveryRequiredPolicy::decision(false, false), Decision::finish());

    EXPECT_TRUE(HostRestartRequestPolicy::shouldHandle(0, std::nullopt));
    // A later request needs a gap of at least 2 seconds: 1999 ms is refused and 2 s is accepted.
    // The first request has no earlier one to measure from.
    EXPECT_FALSE(HostRestartRequestPolicy::shouldHandle(1, 1999ms));
    EXPECT_TRUE(HostRestartRequestPolicy::shouldHandle(1, 2s));
    EXPECT_TRUE(HostRestartRequestPolicy::shouldHandle(9, 2s));  // nothing caps the count
    EXPECT_FALSE(HostRestartRequestPolicy::shouldHandle(-1, std::nullopt));
}

TEST(HostRecoveryPoliciesTest, RecoveryTimeouts) {
    const std::vector<protocol::RemoteICEServer> none;
    const std::vector<protocol::RemoteICEServer> stun{{{"stun:stun.example.net"}}};
    const std::vector<protocol::RemoteICEServer> turns{{{"turns:relay.example.net"}, "user", "secret"}};
    // With true as second argument the last one has no effect, and the servers choose between 10
    // and 45 seconds. With false the result is what remains of 45 seconds, held between 0 and 45:
    // 20 leaves 25, 50 gives 0 and -5 gives 45.
    EXPECT_EQ(HostRecoveryTimeoutPolicy::timeout(none, true, 0s), 10s);
    EXPECT_EQ(HostRecoveryTimeoutPolicy::timeout(stun, true, 30s), 10s);
    EXPECT_EQ(HostRecoveryTimeoutPolicy::timeout(turns, true, 50s), 45s);
    EXPECT_EQ(HostRecoveryTimeoutPolicy::timeout(turns, false, 50s), 0s);
    EXPECT_EQ(HostRecoveryTimeoutPolicy::timeout(none, false, 20s), 25s);
    EXPECT_EQ(HostRecoveryTimeoutPolicy::timeout(none, false, -5s), 45s);
}

TEST(HostRecoveryPoliciesTest, ImmediateDirectRetries) {
    // A direct retry needs both a lost connection and a known direct path, p2p or lan. A relay or
    // unknown path fails the second condition, and a reconnected event fails the first.
    EXPECT_FALSE(HostDirectRecoveryPolicy::shouldRetryImmediately(Kind::disconnected(), Path::relay()));
    EXPECT_FALSE(HostDirectRecoveryPolicy::shouldRetryImmediately(Kind::disconnected(), std::nullopt));
    EXPECT_TRUE(HostDirectRecoveryPolicy::shouldRetryImmediately(Kind::recoveryRequired(), Path::p2p()));
    EXPECT_TRUE(HostDirectRecoveryPolicy::shouldRetryImmediately(Kind::disconnected(), Path::lan()));
    EXPECT_FALSE(HostDirectRecoveryPolicy::shouldRetryImmediately(Kind::reconnected(), Path::lan()));
}

TEST(HostRecoveryPoliciesTest, TransportRecoverySendsControlReadyOnlyAfterTheMark) {
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    for (const bool markFails : {false, true}) {
        std::vector<std::string> calls;
        // Captures by reference are sound here because the closures and the call list are declared
        // before the task and so outlive it.
        auto mark = [&]() -> asio::awaitable<void> {
            calls.push_back("mark");
            if (markFails) throw std::runtime_error("mark failed");
            co_return;
        };
        auto send = [&]() -> asio::awaitable<void> {
            calls.push_back("send");
            co_return;
        };
        lumorra::testing::TestTask<> task(runtime.main(), HostTransportRecoveryOperation::run(mark, send));
        clock.runUntilIdle();
        ASSERT_TRUE(task.done());
        // The error of the mark step must reach the caller and not be swallowed along with the
        // skipped send.
        EXPECT_EQ(task.error() != nullptr, markFails);
        const std::vector<std::string> expected = markFails ? std::vector<std::string>{"mark"} : std::vector<std::string>{"mark", "send"};
        EXPECT_EQ(calls, expected);
    }
}

}  // namespace
}  // namespace lumorra::host
