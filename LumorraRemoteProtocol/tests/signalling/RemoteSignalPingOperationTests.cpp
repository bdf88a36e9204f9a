#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "tests/signalling/SignalTestSupport.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Duration;
using lumorra::core::Error;
using lumorra::core::Runtime;
using lumorra::protocol::RemoteSignalPingError;
using lumorra::protocol::RemoteSignalPingOperation;
using lumorra::testing::errorCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;

std::exception_ptr peerGone() { return std::make_exception_ptr(Error("peerGone")); }

class RemoteSignalPingOperationTest : public ::testing::Test {
public:
    Duration elapsed() const { return clock_.continuous().time_since_epoch() - start_; }

    // An operation that keeps its callback for the test to call, counting its starts.
    RemoteSignalPingOperation::Operation keepingCallback() {
        return [this](RemoteSignalPingOperation::Callback callback) {
            ++starts_;
            callback_ = std::move(callback);
        };
    }

    Runtime runtime_{0, 0};
    ManualClock clock_{runtime_};
    Duration start_ = clock_.continuous().time_since_epoch();
    RemoteSignalPingOperation::Callback callback_;
    int starts_ = 0;
};

TEST_F(RemoteSignalPingOperationTest, FirstOutcomeEndsTheRunAndTheTimerNeverOutlivesIt) {
    struct Case {
        const char* name;
        Duration timeout;
        std::optional<Duration> answerAfter;  // none: the operation never answers
        bool answerWithError;
        const char* expected;
        Duration endsAt;
    };
    const Case cases[] = {
        {"pong after 1 s", RemoteSignalPingOperation::defaultTimeout, 1s, false, "no error", 1s},
        {"error after 1 s passes through", RemoteSignalPingOperation::defaultTimeout, 1s, true, "peerGone", 1s},
        {"no answer times out at 5 s", RemoteSignalPingOperation::defaultTimeout, std::nullopt, false,
         "RemoteSignalPingError.timedOut", 5s},
        {"answer after the time-out is dropped", 2s, 3s, false, "RemoteSignalPingError.timedOut", 2s},
        {"error after the time-out changes nothing", 2s, 3s, true, "RemoteSignalPingError.timedOut", 2s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_ = clock_.continuous().time_since_epoch();
        RemoteSignalPingOperation ping(c.timeout, clock_);
        std::optional<Duration> endedAt;
        auto timed = [&]() -> lumorra::core::asio::awaitable<void> {
            struct Stamp {
                RemoteSignalPingOperationTest* test;
                std::optional<Duration>& at;
                ~Stamp() { at = test->elapsed(); }
            } stamp{this, endedAt};
            co_await ping.run(keepingCallback());
        };
        TestTask<> task(runtime_.main(), timed());
        clock_.runUntilIdle();
        ASSERT_TRUE(callback_);
        if (c.answerAfter) {
            clock_.advance(*c.answerAfter);
            callback_(c.answerWithError ? peerGone() : nullptr);
            clock_.runUntilIdle();
        }
        clock_.advance(10s);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(errorCode(task.error()), c.expected);
        EXPECT_EQ(endedAt, c.endsAt);
        EXPECT_EQ(clock_.pendingWaits(), 0u) << "the time-out wait outlived the run";
    }
}

TEST_F(RemoteSignalPingOperationTest, CallbackInsideTheCallCompletesTheRunAndASecondCallIsHarmless) {
    for (bool withError : {false, true}) {
        RemoteSignalPingOperation ping(RemoteSignalPingOperation::defaultTimeout, clock_);
        TestTask<> task(runtime_.main(), ping.run([&](RemoteSignalPingOperation::Callback callback) {
            callback(withError ? peerGone() : nullptr);
            callback(withError ? nullptr : peerGone());
        }));
        clock_.runUntilIdle();
        ASSERT_TRUE(task.done());
        EXPECT_EQ(errorCode(task.error()), withError ? "peerGone" : "no error");
        EXPECT_EQ(elapsed(), 0s);
    }
}

TEST_F(RemoteSignalPingOperationTest, CancellationEndsTheRunAtOnceEvenWithoutAnAnswer) {
    RemoteSignalPingOperation ping(RemoteSignalPingOperation::defaultTimeout, clock_);
    TestTask<> task(runtime_.main(), ping.run(keepingCallback()));
    clock_.advance(1s);
    task.cancel();
    clock_.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(starts_, 1);
    callback_(nullptr);  // late: dropped
    clock_.advance(10s);
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(clock_.pendingWaits(), 0u);
}

TEST_F(RemoteSignalPingOperationTest, CancellationWhileTheOperationStartsIsNotLost) {
    RemoteSignalPingOperation ping(RemoteSignalPingOperation::defaultTimeout, clock_);
    std::optional<TestTask<>> task;
    auto run = [&]() -> lumorra::core::asio::awaitable<void> {
        // One suspension first: Asio 1.81's co_spawn throws out of run() when a coroutine cancelled
        // like this ends without ever having suspended.
        co_await lumorra::core::asio::post(lumorra::core::asio::use_awaitable);
        co_await ping.run([&](RemoteSignalPingOperation::Callback) {
            ++starts_;
            task->cancel();  // before the run has begun to wait for an outcome
        });
    };
    task.emplace(runtime_.main(), run());
    clock_.runUntilIdle();
    ASSERT_TRUE(task->done());
    EXPECT_TRUE(task->cancelled());
    EXPECT_EQ(elapsed(), 0s);
    EXPECT_EQ(starts_, 1);
}

TEST_F(RemoteSignalPingOperationTest, AlreadyCancelledTaskNeverStartsTheOperation) {
    RemoteSignalPingOperation ping(RemoteSignalPingOperation::defaultTimeout, clock_);
    auto task = lumorra::testing::startCancelled(runtime_.main(), clock_, [&] { return ping.run(keepingCallback()); });
    ASSERT_TRUE(task.done());
    EXPECT_TRUE(task.cancelled());
    EXPECT_EQ(starts_, 0);
}

TEST(RemoteSignalPingError, IsOneCaseWithEquality) {
    EXPECT_EQ(RemoteSignalPingError::timedOut(), RemoteSignalPingError(RemoteSignalPingError::Kind::timedOut));
    EXPECT_EQ(RemoteSignalPingError::timedOut().description(), "timedOut");
    EXPECT_EQ(RemoteSignalPingError::timedOut().typeName(), "RemoteSignalPingError");
}

}  // namespace
