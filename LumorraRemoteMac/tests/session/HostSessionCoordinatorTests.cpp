/*
 * Takes a session coordinator through authorization, signal connection, streaming, loss, display
 * switches and close, using scripted capture and input objects. Those objects log their calls as
 * strings, so a test can check both what the coordinator asked for and in which order. Captured
 * frames enter through the handler that capture was given at start and come out in frames, with a
 * marker while a display switch is pending. Streaming needs authorize(), markSignalConnected() and
 * startStreaming() in that order, all for one generation. Operations expected to suspend are held
 * in a TestTask, because run() expects its task to finish without time moving.
 */
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteMac/capture/HostCaptureError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumorra::host {

// Writes the epoch field directly, because counting up to the limit through suspend and resume
// would take far too many calls. It stays outside the unnamed namespace, since a type in there
// could not be named by code in another file.
struct HostSessionCoordinatorTestProbe {
    static void setEpoch(HostSessionCoordinator& c, std::uint64_t epoch) { c.expectedInputEpoch_ = epoch; }
};

namespace {

namespace asio = core::asio;
using lumorra::testing::errorCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteInputEvent;
using protocol::RemoteQualityProfile;
using protocol::RemoteSessionState;
using namespace std::chrono_literals;

// Only the id varies, so the tests tell displays apart by id alone.
HostDisplayGeometry display(const std::string& id) { return {id, {0, 0, 1000, 500}, 2000, 1000}; }

// Records its calls; start() suspends until release() while `holdStart` is set.
class ScriptedCapture final : public HostCaptureSession {
public:
    asio::awaitable<HostDisplayGeometry> start(RemoteQualityProfile, HostFrameHandler frames, HostCaptureEventHandler) override {
        calls.push_back("start");
        // Stored before any suspension, so a test can push frames later just as a running capture
        // would.
        frameHandler = std::move(frames);
        if (holdStart) {
            gate = std::make_shared<core::Promise<std::monostate>>();
            // The local copy keeps this promise alive while the coroutine waits on it, even if
            // another start replaces the gate.
            auto held = gate;
            co_await held->get();
        }
        co_return display("1");
    }
    asio::awaitable<HostDisplayGeometry> switchDisplay(std::string id) override {
        calls.push_back("switch " + id);
        co_return display(id);
    }
    asio::awaitable<void> armStallWatchdog() override {
        calls.push_back("arm");
        co_return;
    }
    asio::awaitable<void> stop() override {
        calls.push_back("stop");
        co_return;
    }
    // Valid only once a start() has run with holdStart set; before that the gate is null.
    void release() { gate->setValue(std::monostate{}); }

    bool holdStart = false;
    std::shared_ptr<core::Promise<std::monostate>> gate;
    HostFrameHandler frameHandler;
    std::vector<std::string> calls;
};

// Logs calls and checks nothing. apply() accepts whatever it gets, so a false from receive() is
// the coordinator's own decision.
class RecordingInput final : public HostInputSession {
public:
    asio::awaitable<void> begin(RemoteConnectionGeneration g, HostDisplayGeometry d) override {
        calls.push_back("begin " + g.rawValue + " " + d.id);
        co_return;
    }
    asio::awaitable<bool> apply(RemoteInputEvent e, RemoteConnectionGeneration) override {
        calls.push_back("apply " + e.kind.rawValue);
        co_return true;
    }
    asio::awaitable<void> stop() override {
        calls.push_back("stop");
        co_return;
    }
    std::vector<std::string> calls;
};

// The callback receives the encoded function by reference. The address is kept only to compare
// identity, while the copy is what a test may call after the callback has returned.
struct SeenFrame {
    std::optional<std::uint32_t> marker;
    const HostFrameMarkerEncoded* encoded;
    HostFrameMarkerEncoded copy;
};

class HostSessionCoordinatorTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    // Runs an operation to its end like run(), but hands back the exception it ended with, so that
    // errorCode() can name it.
    template <class T>
    std::exception_ptr failure(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.error();
    }
    // Brings the coordinator to streaming for gen. The ASSERT leaves only this helper, so a
    // failure is recorded but the calling test goes on.
    void stream() {
        run(coordinator->authorize(gen));
        run(coordinator->markSignalConnected(gen));
        run(coordinator->startStreaming(RemoteQualityProfile::balanced, gen));
        ASSERT_EQ(run(coordinator->state()), RemoteSessionState::streaming());
    }
    bool receive(RemoteInputEvent e, RemoteConnectionGeneration g = RemoteConnectionGeneration("gen-1")) {
        return run(coordinator->receive(std::move(e), std::move(g)));
    }
    std::uint64_t epoch() { return run(coordinator->currentInputEpoch()); }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    core::SeededRandom random{93};
    RemoteConnectionGeneration gen{"gen-1"};
    RemoteConnectionGeneration stale{"gen-0"};
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    std::shared_ptr<RecordingInput> input = std::make_shared<RecordingInput>();
    // Members are initialized in declaration order, so the waiter, capture and input must stay
    // above the coordinator, whose initializer reads them.
    std::shared_ptr<HostFirstFrameWaiter> waiter = HostFirstFrameWaiter::create(runtime.workers(), {}, clock, random);
    std::vector<SeenFrame> frames;
    int closes = 0;
    std::vector<std::pair<std::string, std::uint32_t>> switches;
    std::shared_ptr<HostSessionCoordinator> coordinator = std::make_shared<HostSessionCoordinator>(
        runtime.workers(), capture, input,
        [this](const HostCapturedFrame&, std::optional<std::uint32_t> marker, const HostFrameMarkerEncoded& encoded) {
            frames.push_back({marker, &encoded, encoded});
        },
        waiter, [](const HostCaptureRuntimeEvent&) {},
        [this]() -> asio::awaitable<void> {
            ++closes;
            co_return;
        },
        [this](HostDisplayGeometry d, std::uint32_t marker) -> asio::awaitable<void> {
            switches.emplace_back(d.id, marker);
            co_return;
        });
};

TEST_F(HostSessionCoordinatorTest, StreamingWaitsForTheEarlyCaptureStartInsteadOfStartingAgain) {
    capture->holdStart = true;
    run(coordinator->authorize(gen));
    // Kept as a task because the start stays suspended on the gate; run() would report it as
    // unfinished.
    TestTask<void> early(runtime.main(), coordinator->startCapture(RemoteQualityProfile::balanced, gen));
    clock.runUntilIdle();
    run(coordinator->markSignalConnected(gen));
    TestTask<void> streaming(runtime.main(), coordinator->startStreaming(RemoteQualityProfile::balanced, gen));
    clock.runUntilIdle();
    EXPECT_FALSE(early.done());
    // Streaming is still waiting although its own preconditions are met, because the capture start
    // it depends on has not returned.
    EXPECT_FALSE(streaming.done());

    capture->release();
    clock.runUntilIdle();
    EXPECT_TRUE(early.succeeded());
    EXPECT_TRUE(streaming.succeeded());
    // A single "start" shows that startStreaming() joined the start already under way.
    EXPECT_EQ(capture->calls, (std::vector<std::string>{"start", "arm"}));
    EXPECT_EQ(input->calls, (std::vector<std::string>{"begin gen-1 1"}));
    EXPECT_EQ(run(coordinator->activeDisplayId()), "1");
}

TEST_F(HostSessionCoordinatorTest, AStartOvertakenByANewAuthorizationStopsCaptureAndIsCancelled) {
    capture->holdStart = true;
    run(coordinator->authorize(gen));
    TestTask<void> early(runtime.main(), coordinator->startCapture(RemoteQualityProfile::balanced, gen));
    clock.runUntilIdle();
    // Authorizes another generation while the first start is still suspended, so that start finds
    // itself outdated when the gate opens.
    run(coordinator->authorize(RemoteConnectionGeneration("gen-2")));
    capture->release();
    clock.runUntilIdle();
    EXPECT_TRUE(early.cancelled());
    // Once by the disconnect that the new authorization makes, once by the overtaken start itself.
    EXPECT_EQ(capture->calls, (std::vector<std::string>{"start", "stop", "stop"}));
    // The overtaken start did get display 1 back from capture, but that result must not become the
    // active display.
    EXPECT_EQ(run(coordinator->activeDisplayId()), std::nullopt);
}

TEST_F(HostSessionCoordinatorTest, StaleGenerationsAreIgnoredExceptByStartStreaming) {
    run(coordinator->authorize(gen));
    run(coordinator->startCapture(RemoteQualityProfile::balanced, stale));
    run(coordinator->markSignalConnected(stale));
    run(coordinator->markConnectionLost(stale));
    run(coordinator->markTransportRecovered(stale));
    // The empty result tells the caller that no new epoch was issued.
    EXPECT_EQ(run(coordinator->suspendInputPermission(stale)), std::nullopt);
    EXPECT_TRUE(capture->calls.empty());
    EXPECT_EQ(run(coordinator->state()), RemoteSessionState::authorized());

    // With the signal connected, startStreaming() would succeed for gen, so the error below comes
    // from the stale generation alone.
    run(coordinator->markSignalConnected(gen));
    EXPECT_EQ(errorCode(failure(coordinator->startStreaming(RemoteQualityProfile::balanced, stale))),
              "invalid_session_transition");
    EXPECT_TRUE(capture->calls.empty());
}

TEST_F(HostSessionCoordinatorTest, InputIsAcceptedOnlyWhileStreamingForTheGenerationAndEpoch) {
    run(coordinator->authorize(gen));
    EXPECT_FALSE(receive(RemoteInputEvent::pointerMove(1, 1, 1)));  // before streaming
    run(coordinator->markSignalConnected(gen));
    run(coordinator->startStreaming(RemoteQualityProfile::balanced, gen));

    auto withEpoch = [](std::uint64_t epoch) {
        auto e = RemoteInputEvent::pointerMove(2, 1, 1);
        e.inputEpoch = epoch;
        return e;
    };
    EXPECT_FALSE(receive(RemoteInputEvent::pointerMove(2, 1, 1), stale));
    // The current epoch is still 0, so an event stamped 1 is refused as well; the epoch has to
    // match exactly.
    EXPECT_FALSE(receive(withEpoch(1)));
    EXPECT_TRUE(receive(RemoteInputEvent::pointerMove(3, 1, 1)));  // no epoch counts as 0
    EXPECT_TRUE(receive(withEpoch(0)));

    // Suspending raises the epoch from 0 to 1 and resuming raises it again to 2, so events stamped
    // before the pause can't take effect after it.
    EXPECT_EQ(run(coordinator->suspendInputPermission(gen)), 1u);
    EXPECT_FALSE(receive(withEpoch(1)));  // suspended
    // A second suspend returns nothing and leaves the epoch at 1, which is why the resume below
    // yields 2 and not 3.
    EXPECT_EQ(run(coordinator->suspendInputPermission(gen)), std::nullopt);
    EXPECT_EQ(run(coordinator->resumeInputPermission(gen)), 2u);
    EXPECT_FALSE(receive(RemoteInputEvent::pointerMove(4, 1, 1)));  // epoch 0 no longer fits
    EXPECT_TRUE(receive(withEpoch(2)));
    // Refused events leave no trace in this log. The suspend shows as "stop" and the resume as a
    // new "begin" for the same generation and display.
    EXPECT_EQ(input->calls, (std::vector<std::string>{"begin gen-1 1", "apply pointer.move", "apply pointer.move", "stop",
                                                      "begin gen-1 1", "apply pointer.move"}));
}

TEST_F(HostSessionCoordinatorTest, ALossRaisesTheEpochOnceAndRecoveryResumesInput) {
    stream();
    run(coordinator->markConnectionLost(gen));
    // Already reconnecting, so the repeated loss must not raise the epoch to 2 or stop the input
    // again.
    run(coordinator->markConnectionLost(gen));
    EXPECT_EQ(epoch(), 1u);
    EXPECT_EQ(run(coordinator->state()), RemoteSessionState::reconnecting());
    run(coordinator->markTransportRecovered(gen));
    EXPECT_EQ(run(coordinator->state()), RemoteSessionState::streaming());
    // Recovery keeps the epoch that the loss set, unlike resumeInputPermission(), which raises it
    // once more.
    EXPECT_EQ(epoch(), 1u);
    EXPECT_EQ(input->calls, (std::vector<std::string>{"begin gen-1 1", "stop", "begin gen-1 1"}));
}

TEST_F(HostSessionCoordinatorTest, RecoveryBeforeAnyDisplayWasCapturedLeavesTheSessionReconnecting) {
    run(coordinator->authorize(gen));
    run(coordinator->markSignalConnected(gen));
    run(coordinator->markConnectionLost(gen));
    // Capture was never started, so there is no display for input to begin on, and the state must
    // not move to streaming.
    run(coordinator->markTransportRecovered(gen));
    EXPECT_EQ(run(coordinator->state()), RemoteSessionState::reconnecting());
}

TEST_F(HostSessionCoordinatorTest, ADisplaySwitchMarksTheNewDisplaysFramesUntilItIsPresented) {
    stream();
    capture->frameHandler(HostCapturedFrame{nullptr, 0, display("1"), true, false});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].marker, std::nullopt);
    // Compares addresses: outside a switch, frames carry the one shared callback that ignores
    // markers.
    EXPECT_EQ(frames[0].encoded, &ignoreEncodedFrameMarker());

    // Selecting a display completes only after the new display's first frame is encoded, so the
    // call is held as a task.
    TestTask<bool> select(runtime.main(), coordinator->receive(RemoteInputEvent::selectDisplay(5, "2"), gen));
    clock.runUntilIdle();
    EXPECT_FALSE(select.done());
    // The active display changes while the selection is still pending, before any frame of display
    // 2 has arrived.
    EXPECT_EQ(run(coordinator->activeDisplayId()), "2");
    // A late frame from the old display must pass unmarked; otherwise it could complete the switch
    // with the wrong picture.
    capture->frameHandler(HostCapturedFrame{nullptr, 1, display("1"), true, false});
    capture->frameHandler(HostCapturedFrame{nullptr, 2, display("2"), true, false});
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].marker, std::nullopt);
    ASSERT_TRUE(frames[2].marker.has_value());
    const auto marker = *frames[2].marker;

    // Flipping the lowest bit gives a value sure to differ, for example 6 becomes 7.
    frames[2].copy(marker ^ 1u);  // another marker is ignored
    clock.runUntilIdle();
    EXPECT_FALSE(select.done());
    // Reporting the right marker as encoded ends the wait. Only then is the switch announced with
    // that same marker, and input begins on display 2.
    frames[2].copy(marker);
    clock.runUntilIdle();
    ASSERT_TRUE(select.succeeded());
    EXPECT_EQ(switches, (std::vector<std::pair<std::string, std::uint32_t>>{{"2", marker}}));
    EXPECT_EQ(input->calls.back(), "begin gen-1 2");

    // The first report that the marker was presented uses it up, so the same marker is refused the
    // second time.
    EXPECT_TRUE(receive(RemoteInputEvent::displayPresented(6, marker)));
    EXPECT_FALSE(receive(RemoteInputEvent::displayPresented(7, marker)));
    // Malformed events fail their own validation before the coordinator looks at them.
    for (const auto& kind : {protocol::RemoteInputKind::displayPresented(), protocol::RemoteInputKind::selectDisplay()}) {
        EXPECT_EQ(errorCode(failure(coordinator->receive(RemoteInputEvent{.kind = kind, .sequence = 8}, gen))),
                  "invalid_wire_value")
            << kind.rawValue;
    }
    capture->frameHandler(HostCapturedFrame{nullptr, 3, display("2"), true, false});
    // Once the new display is presented, its frames go out unmarked again.
    EXPECT_EQ(frames.back().marker, std::nullopt);
}

TEST_F(HostSessionCoordinatorTest, ASwitchWhoseFirstFrameNeverComesTimesOutAndKeepsTheNewDisplay) {
    stream();
    TestTask<bool> select(runtime.main(), coordinator->receive(RemoteInputEvent::selectDisplay(5, "2"), gen));
    // The wait for the first frame lasts 6 seconds: still pending at 5999ms, failed one
    // millisecond later.
    clock.advance(5999ms);
    EXPECT_FALSE(select.done());
    clock.advance(1ms);
    ASSERT_TRUE(select.done());
    EXPECT_EQ(errorCode(select.error()), "timedOut");
    // The timeout has to stay distinct from a cancellation, so that a caller doesn't take it for
    // an operation that was called off.
    EXPECT_FALSE(core::isCancellation(select.error()));
    EXPECT_TRUE(switches.empty());
    // The switch is not rolled back: display 2 stays active although its switch was never
    // announced.
    EXPECT_EQ(run(coordinator->activeDisplayId()), "2");
}

TEST_F(HostSessionCoordinatorTest, TransportClosesOncePerAuthorization) {
    stream();
    run(coordinator->disconnect(protocol::RemoteCloseReason::normal()));
    // The second disconnect finds the session closed, so it neither closes the transport nor stops
    // capture again.
    run(coordinator->disconnect(protocol::RemoteCloseReason::normal()));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(run(coordinator->state()), RemoteSessionState::closed());
    EXPECT_EQ(capture->calls, (std::vector<std::string>{"start", "arm", "stop"}));

    // A new authorization over a streaming session ends it first and starts over at epoch 0.
    stream();
    // The loss raises the epoch to 1, so the 0 expected after the new authorization can only come
    // from a reset.
    run(coordinator->markConnectionLost(gen));
    run(coordinator->markTransportRecovered(gen));
    capture->calls.clear();
    run(coordinator->authorize(gen));
    // One close came from the earlier disconnect, the second from ending the session that this
    // authorization replaced.
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(capture->calls, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(epoch(), 0u);
    EXPECT_EQ(run(coordinator->state()), RemoteSessionState::authorized());
}

TEST_F(HostSessionCoordinatorTest, TheEpochNeverPassesTheLargestSafeInteger) {
    stream();
    // Resuming raises the epoch only after a suspend, so permission is suspended before the probe
    // sets the value one below the limit.
    run(coordinator->suspendInputPermission(gen));
    HostSessionCoordinatorTestProbe::setEpoch(*coordinator, 9'007'199'254'740'990);
    // The limit is 2^53 - 1, the end of the range in which a double holds every integer exactly.
    EXPECT_EQ(run(coordinator->resumeInputPermission(gen)), 9'007'199'254'740'991u);  // the last step allowed

    const auto atLimit = [this]() { return epoch(); };
    // Both a suspend and a loss need one more step, so both must fail here and leave the state and
    // the epoch as they were.
    EXPECT_EQ(errorCode(failure(coordinator->suspendInputPermission(gen))), "invalid_wire_value");
    EXPECT_EQ(errorCode(failure(coordinator->markConnectionLost(gen))), "invalid_wire_value");
    EXPECT_EQ(run(coordinator->state()), RemoteSessionState::streaming());
    EXPECT_EQ(atLimit(), 9'007'199'254'740'991u);

    run(coordinator->disconnect(protocol::RemoteCloseReason::normal()));
    // Streaming afresh resets the epoch to 0, which leaves room for the suspend before the probe
    // moves it to the limit.
    stream();
    run(coordinator->suspendInputPermission(gen));
    HostSessionCoordinatorTestProbe::setEpoch(*coordinator, 9'007'199'254'740'991);
    EXPECT_EQ(errorCode(failure(coordinator->resumeInputPermission(gen))), "invalid_wire_value");
    EXPECT_EQ(atLimit(), 9'007'199'254'740'991u);
}

}  // namespace
}  // namespace lumorra::host
