#include "terminal/TerminalHostOutputPump.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "LumorraRemoteWebRTC/testing/datachannel/ScriptedDataChannelEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::errorCode;
using Pump = TerminalHostOutputPump;
using Bytes = Pump::Bytes;

constexpr std::string_view kControl = "terminal-control-v1";
constexpr std::string_view kOutput = "terminal-output-v1";
const std::string kBackpressure = "TerminalWireError.backpressure";
const std::string kClosed = "TerminalWireError.closed";

class TerminalHostOutputPumpTest : public ::testing::Test {
protected:
    std::shared_ptr<Pump> makePump() {
        return std::make_shared<Pump>(
            engine, [this](std::exception_ptr error) { failures.push_back(errorCode(error)); }, runtime.workers(),
            clock);
    }

    // Runs `step` on the pump's strand, then everything it set going; its error code or "no error".
    std::string onPump(const std::function<void(Pump&)>& step) {
        std::string outcome = "not run";
        core::asio::post(pump->strand(), [&] {
            try {
                step(*pump);
                outcome = "no error";
            } catch (...) {
                outcome = errorCode(std::current_exception());
            }
        });
        clock.runUntilIdle();
        return outcome;
    }
    std::string enqueue(Bytes bytes, std::string_view label) {
        return onPump([&](Pump& p) { p.enqueue(std::move(bytes), label); });
    }
    std::string enqueue(std::size_t size, std::string_view label, std::uint8_t fill = 'x') {
        return enqueue(Bytes(size, fill), label);
    }
    void holdBoth() {
        engine->bufferedAmounts[std::string(kControl)] = Pump::highWaterMark;
        engine->bufferedAmounts[std::string(kOutput)] = Pump::highWaterMark;
    }
    // The first byte of every message sent on `label`, in order.
    std::string sentOn(std::string_view label) const {
        std::string marks;
        for (const auto& [channel, data] : engine->sent) {
            if (channel == label && !data.empty()) marks.push_back(static_cast<char>(data.front()));
        }
        return marks;
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<webrtc::testing::ScriptedDataChannelEngine> engine =
        std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
    std::vector<std::string> failures;
    std::shared_ptr<Pump> pump = makePump();
};

TEST_F(TerminalHostOutputPumpTest, EachQueueHoldsExactlyItsLimitsAndRefusesPastThemAlone) {
    struct Case {
        std::string_view label;
        std::vector<std::size_t> accepted;  // sizes queued one after another
        std::size_t refused;                // the size that is then refused (0: none is)
    };
    const std::vector<std::size_t> controlCount(128, 1), outputCount(2'304, 1);
    const Case cases[] = {
        {kControl, controlCount, 1},
        {kControl, {65'536}, 1},
        {kControl, {65'535, 1}, 0},
        {kControl, {30'000, 30'000}, 5'537},
        {kOutput, outputCount, 1},
        {kOutput, {18'874'368}, 1},
        {kOutput, {18'874'367, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.accepted.size()) + " then " +
                     std::to_string(c.refused));
        pump = makePump();
        holdBoth();  // nothing leaves
        for (const std::size_t size : c.accepted) ASSERT_EQ(enqueue(size, c.label), "no error");
        const bool control = c.label == kControl;
        if (c.refused != 0) {
            EXPECT_EQ(enqueue(c.refused, c.label), kBackpressure);
            EXPECT_EQ(pump->queuedMessages(control), c.accepted.size());
        }
        EXPECT_EQ(enqueue(1, control ? kOutput : kControl), "no error") << "the other queue still takes";
        EXPECT_FALSE(pump->closed());
        onPump([](Pump& p) { p.close(); });
    }
    EXPECT_TRUE(engine->sent.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(TerminalHostOutputPumpTest, AMessageWaitsWhileItWouldTakeTheChannelPastTheHighWaterMark) {
    for (const std::string_view label : {kControl, kOutput}) {
        SCOPED_TRACE(std::string(label));
        pump = makePump();
        engine->sent.clear();
        engine->bufferedAmounts[std::string(label)] = Pump::highWaterMark - 100;
        ASSERT_EQ(enqueue(100, label, 'a'), "no error");
        EXPECT_EQ(sentOn(label), "a") << "exactly at the mark goes at once";

        ASSERT_EQ(enqueue(101, label, 'b'), "no error");
        ASSERT_EQ(enqueue(10, label, 'c'), "no error");
        ASSERT_EQ(enqueue(10, label, 'd'), "no error");
        clock.advance(30ms);
        EXPECT_EQ(sentOn(label), "a") << "one byte over waits";
        EXPECT_EQ(pump->queuedBytes(label == kControl), 121u);

        engine->bufferedAmounts[std::string(label)] = 0;
        clock.advance(2ms);
        EXPECT_EQ(sentOn(label), "abcd");
        EXPECT_EQ(pump->queuedMessages(label == kControl), 0u);
        EXPECT_FALSE(pump->draining(label == kControl)) << "no drain without work";
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(TerminalHostOutputPumpTest, ControlFramesOvertakeHeldOutput) {
    engine->bufferedAmounts[std::string(kOutput)] = Pump::highWaterMark;
    ASSERT_EQ(enqueue(10, kOutput, 'o'), "no error");
    ASSERT_EQ(enqueue(10, kControl, 'c'), "no error");
    EXPECT_EQ(sentOn(kControl), "c");
    EXPECT_EQ(sentOn(kOutput), "");
}

TEST_F(TerminalHostOutputPumpTest, AChannelThatTakesNothingFor10SecondsFailsThePumpOnce) {
    ASSERT_EQ(enqueue(10, kOutput, 'a'), "no error");  // sent: the stall counts from here
    ASSERT_EQ(sentOn(kOutput), "a");
    engine->bufferedAmounts[std::string(kOutput)] = Pump::highWaterMark;
    ASSERT_EQ(enqueue(10, kOutput, 'b'), "no error");
    clock.advance(9s);
    ASSERT_EQ(enqueue(10, kOutput, 'c'), "no error");  // does not restart the clock
    clock.advance(998ms);
    EXPECT_TRUE(failures.empty());
    clock.advance(2ms);
    EXPECT_EQ(failures, std::vector<std::string>{kBackpressure});
    EXPECT_TRUE(pump->closed());
    EXPECT_EQ(pump->queuedMessages(false), 0u);
    clock.advance(20s);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(enqueue(10, kControl), kClosed);
    EXPECT_EQ(sentOn(kOutput), "a");
}

TEST_F(TerminalHostOutputPumpTest, AFreshDrainStartsAFreshStallMark) {
    ASSERT_EQ(enqueue(10, kControl, 'a'), "no error");
    clock.advance(20s);  // the queue was empty all this time
    engine->bufferedAmounts[std::string(kControl)] = Pump::highWaterMark;
    ASSERT_EQ(enqueue(10, kControl, 'b'), "no error");
    clock.advance(9'998ms);
    EXPECT_TRUE(failures.empty());
    clock.advance(2ms);
    EXPECT_EQ(failures, std::vector<std::string>{kBackpressure});
}

TEST_F(TerminalHostOutputPumpTest, ADiscardDropsTheOutputADrainIsLookingAtAndLeavesControl) {
    engine->hold("bufferedAmount(terminal-output-v1)");
    engine->bufferedAmounts[std::string(kControl)] = Pump::highWaterMark;
    ASSERT_EQ(enqueue(10, kOutput, '1'), "no error");  // its drain now waits for the amount
    ASSERT_TRUE(engine->isHeld("bufferedAmount(terminal-output-v1)"));
    ASSERT_EQ(enqueue(10, kControl, 'c'), "no error");
    ASSERT_EQ(onPump([](Pump& p) { p.discardOutput(); }), "no error");
    EXPECT_EQ(pump->queuedBytes(false), 0u);
    EXPECT_EQ(pump->queuedBytes(true), 10u);
    ASSERT_EQ(enqueue(10, kOutput, '2'), "no error");

    engine->release("bufferedAmount(terminal-output-v1)");
    clock.runUntilIdle();
    EXPECT_EQ(sentOn(kOutput), "2");
    engine->bufferedAmounts[std::string(kControl)] = 0;
    clock.advance(2ms);
    EXPECT_EQ(sentOn(kControl), "c");
    EXPECT_TRUE(failures.empty());
}

TEST_F(TerminalHostOutputPumpTest, ASendErrorClosesThePumpAndIsReportedOnce) {
    const auto error = std::make_exception_ptr(webrtc::DataChannelEngineError::channelNotOpen(std::string(kOutput)));
    engine->failNext("send(terminal-output-v1)", error);
    ASSERT_EQ(enqueue(10, kOutput, 'a'), "no error");
    EXPECT_EQ(failures, std::vector<std::string>{errorCode(error)});
    EXPECT_TRUE(pump->closed());
    EXPECT_EQ(enqueue(10, kOutput), kClosed);
    onPump([](Pump& p) { p.close(); });
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(TerminalHostOutputPumpTest, CloseStopsHeldDrainsReportsNothingAndIsIdempotent) {
    holdBoth();
    ASSERT_EQ(enqueue(10, kOutput), "no error");
    ASSERT_EQ(enqueue(10, kControl), "no error");
    clock.advance(10ms);
    onPump([](Pump& p) { p.close(); });
    const std::size_t calls = engine->calls.size();
    clock.advance(30s);
    onPump([](Pump& p) { p.close(); });
    EXPECT_EQ(engine->calls.size(), calls) << "no drain runs after close";
    EXPECT_FALSE(pump->draining(true));
    EXPECT_FALSE(pump->draining(false));
    EXPECT_EQ(pump->queuedBytes(true) + pump->queuedBytes(false), 0u);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(enqueue(1, kOutput), kClosed);
}

TEST_F(TerminalHostOutputPumpTest, APumpLetGoEndsItsDrains) {
    holdBoth();
    ASSERT_EQ(enqueue(10, kOutput), "no error");
    const std::weak_ptr<Pump> weak = pump;
    pump.reset();
    clock.advance(1s);
    EXPECT_TRUE(weak.expired());
    const std::size_t calls = engine->calls.size();
    clock.advance(1s);
    EXPECT_EQ(engine->calls.size(), calls);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace lumorra::host
