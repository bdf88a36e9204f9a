#include "LumorraRemoteProtocol/signalling/RemoteSignalKeepalive.h"

#include <gtest/gtest.h>

#include <vector>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "tests/signalling/SignalTestSupport.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Duration;
using lumorra::core::Error;
using lumorra::core::Runtime;
using lumorra::protocol::RemoteSignalKeepalive;
using lumorra::protocol::RemoteSignalStartupProbePolicy;
using lumorra::testing::errorCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

class RemoteSignalKeepaliveTest : public ::testing::Test {
public:
    Duration now() const { return clock_.continuous().time_since_epoch() - start_; }

    // A ping that takes `duration` and fails on call number `failingCall` (counted from 1).
    asio::awaitable<void> ping(Duration duration, int failingCall) {
        pingStarts_.push_back(now());
        co_await lumorra::core::sleep(clock_, duration);
        if (static_cast<int>(pingStarts_.size()) == failingCall) throw Error("pingFailed");
    }

    Runtime runtime_{0, 0};
    ManualClock clock_{runtime_};
    Duration start_ = clock_.continuous().time_since_epoch();
    std::vector<Duration> pingStarts_;
};

TEST_F(RemoteSignalKeepaliveTest, EachIntervalCountsFromTheEndOfThePreviousPingUntilOneFails) {
    RemoteSignalKeepalive keepalive(clock_);
    std::optional<Duration> endedAt;
    auto run = [&]() -> asio::awaitable<void> {
        try {
            co_await keepalive.run([this] { return ping(2s, 3); });
        } catch (...) {
            endedAt = now();
            throw;
        }
    };
    TestTask<> task(runtime_.main(), run());
    clock_.advance(2min);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(errorCode(task.error()), "pingFailed");
    EXPECT_EQ(pingStarts_, (std::vector<Duration>{15s, 32s, 49s}));
    EXPECT_EQ(endedAt, 51s);  // 45 s of intervals plus three pings of 2 s
}

TEST_F(RemoteSignalKeepaliveTest, CancellationDuringOrAfterTheSleepEndsItWithoutAPing) {
    RemoteSignalKeepalive keepalive(clock_);
    TestTask<> task(runtime_.main(), keepalive.run([this] { return ping(0s, 0); }));
    clock_.advance(10s);
    task.cancel();
    clock_.advance(30s);
    EXPECT_TRUE(task.cancelled());

    // A sleep that ends normally in a cancelled task: the check after it stops the ping.
    RemoteSignalKeepalive ignoresCancellation([](Duration) -> asio::awaitable<void> { co_return; });
    auto cancelled = lumorra::testing::startCancelled(runtime_.main(), clock_, [&] {
        return ignoresCancellation.run([this] { return ping(0s, 1); });
    });
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_TRUE(pingStarts_.empty());
}

TEST_F(RemoteSignalKeepaliveTest, DefaultSleepCountsThroughMachineSleep) {
    RemoteSignalKeepalive keepalive(clock_);
    TestTask<> task(runtime_.main(), keepalive.run([this] { return ping(0s, 2); }));
    clock_.suspend(15s);
    EXPECT_EQ(pingStarts_.size(), 1u);
    clock_.suspend(15s);
    EXPECT_EQ(errorCode(task.error()), "pingFailed");
}

TEST(RemoteSignalStartupProbePolicy, RecoversUnlessVerifiedAtOnceWithoutMediaTransport) {
    struct Case {
        bool verifyImmediately;
        bool mediaTransportReady;
        bool recover;
    };
    for (const auto& c : {Case{true, false, false}, Case{true, true, true}, Case{false, false, true},
                          Case{false, true, true}}) {
        EXPECT_EQ(RemoteSignalStartupProbePolicy::shouldRecoverAfterImmediateFailure(c.verifyImmediately,
                                                                                     c.mediaTransportReady),
                  c.recover)
            << c.verifyImmediately << c.mediaTransportReady;
    }
}

}  // namespace
