/*
 * Drives a HostSessionStateReporter whose write callback can be held back by the test, and
 * compares what was delivered with what the diagnostic callback saw. The reporter works on a
 * runtime without threads of its own accord here: work advances when the test runs the clock.
 * While holding is set, a write parks on a promise in held, so later reports pile up in the
 * reporter's queue; releaseAll lets them out. Teardown checks for all tests that no two writes ran
 * at once.
 */
#include "LumorraRemoteMac/session/HostSessionStateReporter.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using namespace std::chrono_literals;
using Report = HostSessionStateReporter::Report;
using Reports = std::vector<Report>;
using Text = HostSessionStateReporter::Text;
using protocol::RemoteConnectionGeneration;

const RemoteConnectionGeneration own{"session-1"};
const RemoteConnectionGeneration other{"session-2"};
constexpr auto none = std::nullopt;

class HostSessionStateReporterTest : public ::testing::Test {
protected:
    // Each write waits until the test releases it while `holding`; deliveries are noted as they end.
    static asio::awaitable<void> write(HostSessionStateReporterTest& self, Text state, Text path, Text reason) {
        // The count spans the suspension below, so a second write started while the first is
        // parked raises it to 2 and sets overlapped for the check in TearDown.
        ++self.inFlight;
        if (self.inFlight > 1) self.overlapped = true;
        if (self.holding) {
            auto gate = std::make_shared<core::Promise<std::monostate>>();
            // The shared pointer keeps the promise alive in this coroutine after releaseAll has
            // taken it off the deque.
            self.held.push_back(gate);
            co_await gate->get();
        }
        --self.inFlight;
        self.delivered.push_back({std::move(state), std::move(path), std::move(reason)});
    }

    // Running to idle after the call lets an idle reporter start its delivery at once. The first
    // report of a held test is therefore already in flight, and the next ones wait in the queue.
    void enqueue(const RemoteConnectionGeneration& generation, Text state, Text path, Text reason = none) {
        reporter->enqueue(generation, std::move(state), std::move(path), std::move(reason));
        clock.runUntilIdle();
    }
    void releaseAll() {
        // Cleared before any gate opens, so the writes that follow a released one pass straight
        // through instead of parking again.
        holding = false;
        while (!held.empty()) {
            auto gate = held.front();
            held.pop_front();
            gate->setValue({});
            clock.runUntilIdle();
        }
    }
    // Releasing first lets parked writes finish while the fixture members they refer to still
    // exist.
    void TearDown() override {
        releaseAll();
        EXPECT_FALSE(overlapped);
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    bool holding = true;
    int inFlight = 0;
    bool overlapped = false;
    std::deque<std::shared_ptr<core::Promise<std::monostate>>> held;
    Reports delivered;
    Reports diagnosed;
    // Declared last, so this reference is dropped before the clock, runtime and vectors that the
    // callbacks use. The write lambda is not a coroutine itself; it hands the texts by value to
    // the static one, whose frame keeps them across the wait.
    std::shared_ptr<HostSessionStateReporter> reporter = HostSessionStateReporter::create(
        runtime.workers(), own,
        [this](const Text& state, const Text& path, const Text& reason) { diagnosed.push_back({state, path, reason}); },
        [this](Text state, Text path, Text reason) { return write(*this, std::move(state), std::move(path), std::move(reason)); },
        hostContinuousSleep(clock));
};

TEST_F(HostSessionStateReporterTest, APathOnlyUpdateFoldsIntoTheLastQueuedReport) {
    enqueue(own, "streaming", "lan");  // in delivery, so no longer queued
    enqueue(own, "connected", "relay");
    enqueue(own, none, "p2p");
    releaseAll();
    EXPECT_EQ(delivered, (Reports{{"streaming", "lan", none}, {"connected", "p2p", none}}));
    // The diagnostic sees each accepted call with the latest path.
    EXPECT_EQ(diagnosed, (Reports{{"streaming", "lan", none}, {"connected", "relay", none}, {none, "p2p", none}}));
}

// The latest path outlives the report that brought it: "connected" comes without a path after the
// queue has drained and still goes out with "relay".
TEST_F(HostSessionStateReporterTest, APathOnlyUpdateOnAnEmptyQueueIsAReportWithoutState) {
    enqueue(own, none, "relay");
    releaseAll();
    enqueue(own, "connected", none);
    releaseAll();
    EXPECT_EQ(delivered, (Reports{{none, "relay", none}, {"connected", "relay", none}}));
    EXPECT_EQ(diagnosed, delivered);
}

// The path-only "lan" is refused too; otherwise it would have folded into the queued "closed"
// report and replaced its "p2p".
TEST_F(HostSessionStateReporterTest, NothingIsAcceptedAfterClosedButTheQueueStillGoesOut) {
    enqueue(own, "streaming", "p2p");
    enqueue(own, "reconnecting", none);
    enqueue(own, "closed", none, "peer_unreachable_timeout");
    enqueue(own, "connected", "relay");
    enqueue(own, none, "lan");
    releaseAll();
    EXPECT_EQ(delivered, (Reports{{"streaming", "p2p", none},
                                  {"reconnecting", "p2p", none},
                                  {"closed", "p2p", "peer_unreachable_timeout"}}));
    EXPECT_EQ(diagnosed, delivered);
}

// A "closed" of another generation must not close this reporter, and its "relay" must not be
// remembered. The last report shows both: it is accepted, and it carries no path. A call with a
// reason but neither state nor path is refused as well.
TEST_F(HostSessionStateReporterTest, RefusedCallsChangeNothing) {
    enqueue(other, "connected", "relay");
    enqueue(other, "closed", none);
    enqueue(own, none, none, "ignored");
    EXPECT_TRUE(diagnosed.empty());
    TestTask<bool> idle(runtime.main(), reporter->flush(2s));
    clock.runUntilIdle();
    ASSERT_TRUE(idle.done());  // nothing started a delivery
    EXPECT_TRUE(idle.value());

    enqueue(own, "connected", none);
    releaseAll();
    EXPECT_EQ(delivered, (Reports{{"connected", none, none}}));
}

TEST_F(HostSessionStateReporterTest, DeliversInOrderOneAtATime) {
    holding = false;
    const std::vector<std::string> states = {"signaling", "connected", "streaming", "reconnecting", "streaming"};
    // These calls bypass the fixture's enqueue so that all five are made before the runtime runs.
    // Equal states are not merged: "streaming" is delivered twice.
    for (const auto& state : states) reporter->enqueue(own, state, none, none);
    clock.runUntilIdle();
    Reports expected;
    for (const auto& state : states) expected.push_back({state, none, none});
    EXPECT_EQ(delivered, expected);
}

TEST_F(HostSessionStateReporterTest, AFlushWaitsForTheDrainOrItsTimeout) {
    enqueue(own, "connected", "relay");
    TestTask<bool> first(runtime.main(), reporter->flush(2s));
    // Staggers the two waits: at the release the first flush has used 1 s of its 2 s and the
    // second none, so both end through the drain and answer true.
    clock.advance(1s);
    TestTask<bool> second(runtime.main(), reporter->flush(2s));
    clock.runUntilIdle();
    EXPECT_FALSE(first.done());
    enqueue(own, "streaming", none);  // enqueued during the waits: part of what they wait for
    releaseAll();
    ASSERT_TRUE(first.done());
    ASSERT_TRUE(second.done());
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());
    EXPECT_EQ(delivered, (Reports{{"connected", "relay", none}, {"streaming", "relay", none}}));
    EXPECT_EQ(clock.pendingWaits(), 0u);  // both time-outs were cancelled

    holding = true;
    enqueue(own, "streaming", "p2p");
    TestTask<bool> slow(runtime.main(), reporter->flush(2s));
    // One millisecond short of the timeout the flush still waits; at exactly 2 s it answers false.
    // The held report is not lost by that and goes out on release.
    clock.advance(1999ms);
    EXPECT_FALSE(slow.done());
    clock.advance(1ms);
    ASSERT_TRUE(slow.done());
    EXPECT_FALSE(slow.value());
    releaseAll();
    EXPECT_EQ(delivered.back(), (Report{"streaming", "p2p", none}));
}

TEST_F(HostSessionStateReporterTest, ACancelledFlushAnswersFalseAndDeliveryGoesOn) {
    enqueue(own, "connected", "relay");
    TestTask<bool> flush(runtime.main(), reporter->flush(2s));
    clock.runUntilIdle();
    // The caller gets false instead of an exception, and the pending timeout goes away with the
    // flush.
    flush.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(flush.done());
    EXPECT_FALSE(flush.value());
    EXPECT_EQ(clock.pendingWaits(), 0u);
    releaseAll();
    EXPECT_EQ(delivered, (Reports{{"connected", "relay", none}}));
}

}  // namespace
}  // namespace lumorra::host
