/*
 * Checks the relay's delivery rules on one thread: emit() only queues, and handlers run when the
 * manual clock drives the io_context. Handlers write to a shared log, so the order of its entries
 * shows which handler got which event and when. Tests advance the clock to end a slow handler, and
 * reset the relay to see what becomes of queued events.
 */
#include "LumorraRemoteWebRTC/engine/NativeEventRelay.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

WebRTCPeerEngineEvent numbered(const std::string& code) {
    return {WebRTCPeerEngineEvent::RecoveryRequired{protocol::RemoteConnectionGeneration("generation-1"), code}};
}

std::string codeOf(const WebRTCPeerEngineEvent& event) {
    return std::get<WebRTCPeerEngineEvent::RecoveryRequired>(event.value).code;
}

class NativeEventRelayTest : public ::testing::Test {
protected:
    // Ties the context to the clock, so runUntilIdle() and advance() run the queued coroutines and
    // the tests need no thread.
    NativeEventRelayTest() { clock.attach(context); }

    // A handler that logs "<name>:<code>" and returns at once.
    NativeEventRelay::Handler logging(std::string name) {
        return [this, name](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
            log.push_back(name + ":" + codeOf(event));
            co_return;
        };
    }

    asio::io_context context;
    lumorra::testing::ManualClock clock;
    Strings log;
    // Optional so that a test can destroy the relay midway. As the last member it also goes first,
    // before the log and the context it works with.
    std::optional<NativeEventRelay> relay{std::in_place, context.get_executor()};
};

TEST_F(NativeEventRelayTest, AnEventEmittedBeforeAnyHandlerIsLostForGood) {
    relay->emit(numbered("early"));
    clock.runUntilIdle();
    relay->setHandler(logging("h"));
    clock.runUntilIdle();
    relay->emit(numbered("late"));
    clock.runUntilIdle();
    EXPECT_EQ(log, (Strings{"h:late"}));
}

TEST_F(NativeEventRelayTest, QueuedEventsKeepTheHandlerThatWasCurrentWhenTheyWereEmitted) {
    relay->setHandler(logging("old"));
    for (const char* code : {"1", "2", "3"}) relay->emit(numbered(code));
    // The three events above are still queued here, yet they go to the old handler: the choice is
    // made at emit time, not at delivery.
    relay->setHandler(logging("new"));
    relay->emit(numbered("4"));
    EXPECT_TRUE(log.empty());  // emit never runs a handler itself
    clock.runUntilIdle();
    EXPECT_EQ(log, (Strings{"old:1", "old:2", "old:3", "new:4"}));
}

TEST_F(NativeEventRelayTest, ASlowHandlerDelaysLaterEventsButLosesNone) {
    relay->setHandler([this](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
        const auto code = codeOf(event);
        log.push_back("start " + code);
        co_await core::Timer(clock).wait(2s);
        log.push_back("end " + code);
    });
    for (const char* code : {"1", "2", "3"}) relay->emit(numbered(code));
    clock.runUntilIdle();
    EXPECT_EQ(log, (Strings{"start 1"}));
    // One millisecond short of the handler's wait, so nothing may move yet.
    clock.advance(1999ms);
    EXPECT_EQ(log, (Strings{"start 1"}));
    clock.advance(1ms);
    EXPECT_EQ(log, (Strings{"start 1", "end 1", "start 2"}));
    // Event 2 ends 2 s into this step and event 3 starts then, so its own wait ends exactly at the
    // fourth second.
    clock.advance(4s);
    EXPECT_EQ(log, (Strings{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
}

TEST_F(NativeEventRelayTest, AFailingHandlerDoesNotStopTheDeliveriesAfterIt) {
    relay->setHandler([this](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
        log.push_back(codeOf(event));
        // The exception leaves the coroutine after the log entry, and event 2 must still arrive.
        if (codeOf(event) == "1") throw std::runtime_error("handler failed");
        co_return;
    });
    relay->emit(numbered("1"));
    relay->emit(numbered("2"));
    clock.runUntilIdle();
    EXPECT_EQ(log, (Strings{"1", "2"}));
}

TEST_F(NativeEventRelayTest, ReleasingTheRelayDeliversNothingQueuedAndLetsTheRunningCallFinish) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> handlerHeld = alive;
    // The capture takes over the one strong reference, so handlerHeld expires only when the last
    // copy of the handler is gone, including copies kept with queued events.
    relay->setHandler([this, alive = std::move(alive)](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
        const auto code = codeOf(event);
        log.push_back("start " + code);
        co_await core::Timer(clock).wait(2s);
        log.push_back("end " + code);
    });
    for (const char* code : {"1", "2", "3"}) relay->emit(numbered(code));
    // Event 1 starts and suspends in its wait, while 2 and 3 stay queued behind it.
    clock.runUntilIdle();
    relay.reset();
    clock.advance(10s);
    EXPECT_EQ(log, (Strings{"start 1", "end 1"}));
    EXPECT_TRUE(handlerHeld.expired());  // the delivery task ended and dropped what was queued
}

TEST_F(NativeEventRelayTest, ReleasingTheRelayWithEventsQueuedBeforeTheyStartDeliversNone) {
    relay->setHandler(logging("h"));
    for (const char* code : {"1", "2", "3"}) relay->emit(numbered(code));
    // The context has not run since the emits, so not even the first delivery has begun.
    relay.reset();
    clock.runUntilIdle();
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace lumorra::webrtc
