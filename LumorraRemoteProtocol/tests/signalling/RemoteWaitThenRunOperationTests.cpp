#include "LumorraRemoteProtocol/signalling/RemoteWaitThenRunOperation.h"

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
using lumorra::core::Runtime;
using lumorra::protocol::RemoteSleepFunction;
using lumorra::protocol::RemoteWaitThenRunOperation;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

class RemoteWaitThenRunOperationTest : public ::testing::Test {
public:
    RemoteSleepFunction recordingSleep() {
        return [this](Duration d) {
            sleeps_.push_back(d);
            return lumorra::core::sleep(clock_, d);
        };
    }
    RemoteWaitThenRunOperation::Action countingAction() {
        return [this]() -> asio::awaitable<void> {
            ++actions_;
            co_return;
        };
    }

    Runtime runtime_{0, 0};
    ManualClock clock_{runtime_};
    std::vector<Duration> sleeps_;
    int actions_ = 0;
};

TEST_F(RemoteWaitThenRunOperationTest, SleepsOnlyForAPositiveDelay) {
    struct Case {
        Duration delay;
        std::vector<Duration> sleeps;
    };
    for (const auto& c : {Case{-1s, {}}, Case{0s, {}}, Case{3s, {3s}}}) {
        sleeps_.clear();
        actions_ = 0;
        TestTask<> task(runtime_.main(), RemoteWaitThenRunOperation::run(c.delay, recordingSleep(), countingAction()));
        clock_.runUntilIdle();
        EXPECT_EQ(actions_, c.delay > 0s ? 0 : 1) << c.delay.count();
        clock_.advance(c.delay > 0s ? c.delay : 0s);
        EXPECT_TRUE(task.succeeded());
        EXPECT_EQ(actions_, 1);
        EXPECT_EQ(sleeps_, c.sleeps);
    }
}

TEST_F(RemoteWaitThenRunOperationTest, CancelledTaskNeverRunsTheAction) {
    for (Duration delay : {0s, -1s}) {
        auto task = lumorra::testing::startCancelled(runtime_.main(), clock_, [&] {
            return RemoteWaitThenRunOperation::run(delay, recordingSleep(), countingAction());
        });
        EXPECT_TRUE(task.cancelled());
    }
    TestTask<> sleeping(runtime_.main(), RemoteWaitThenRunOperation::run(5s, recordingSleep(), countingAction()));
    clock_.advance(1s);
    sleeping.cancel();
    clock_.advance(10s);
    EXPECT_TRUE(sleeping.cancelled());
    EXPECT_EQ(actions_, 0);
}

}  // namespace
