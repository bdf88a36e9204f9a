/*
 * Checks how the injector turns remote input events into posted host events, using a poster that
 * records posts and moves its own pointer. A test begins a generation on a display, applies events
 * one at a time and takes the posts made since. Together the tests pin the sequence fences, the
 * conversion from pixels to points, the held buttons and keys, motions that wait for their press,
 * and cursor reports. The last one runs the injector over a recording sink to see the agent mark
 * arrive.
 */
#include "LumorraRemoteMac/input/HostInputInjector.h"

#include "LumorraRemoteMac/input/HostEventPoster.h"
#include "LumorraRemoteMac/input/HostInputError.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <typeinfo>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::host {

// Readable failures.
void PrintTo(const HostPostedEvent& e, std::ostream* os) {
    std::visit(
        [os](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (requires { v.point; }) *os << typeid(T).name() << "(" << v.point.x << "," << v.point.y << ")";
            else *os << typeid(T).name();
        },
        e.value);
}

namespace {

namespace asio = core::asio;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;
using protocol::RemoteKeyModifiers;
using protocol::RemotePointerButton;
using Posted = HostPostedEvent;

// Records every post and answers the pointer it was given; a move posted moves that pointer.
class RecordingPoster final : public HostEventPosting {
public:
    asio::awaitable<HostPoint> pointerLocation() override {
        ++pointerReads;
        co_return pointer;
    }
    asio::awaitable<void> post(HostPostedEvent event) override {
        // Checked before anything is changed: a refused post is not recorded and leaves the
        // pointer where it was, so the next move starts from the old position.
        if (failWhen && failWhen(event)) throw std::runtime_error("refused");
        if (const auto* move = std::get_if<Posted::Move>(&event.value)) pointer = move->point;
        if (const auto* drag = std::get_if<Posted::Drag>(&event.value)) pointer = drag->point;
        posted.push_back(std::move(event));
        co_return;
    }

    HostPoint pointer{100, 100};
    std::vector<HostPostedEvent> posted;
    int pointerReads = 0;
    std::function<bool(const HostPostedEvent&)> failWhen;
};

Posted move(double x, double y) { return {Posted::Move{{x, y}}}; }
Posted drag(const char* b, double x, double y) { return {Posted::Drag{RemotePointerButton(b), {x, y}}}; }
Posted button(const char* b, bool down, double x, double y) { return {Posted::Button{RemotePointerButton(b), down, {x, y}}}; }
Posted key(std::uint16_t code, bool down, RemoteKeyModifiers m = {}) { return {Posted::Key{code, down, m}}; }

const RemoteKeyModifiers kCommand{8};

// 1000 x 500 points at (0, 0) with twice as many pixels each way: 2 pixels to a point.
HostDisplayGeometry mainDisplay() { return {"1", {0, 0, 1000, 500}, 2000, 1000}; }
// Lies to the right of the main display with one pixel to a point; its centre is (1400, 300).
HostDisplayGeometry secondDisplay() { return {"2", {1000, 0, 800, 600}, 800, 600}; }

class HostInputInjectorTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    std::exception_ptr failure(RemoteInputEvent event) {
        TestTask<bool> task(runtime.main(), injector->apply(std::move(event), generation));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.error();
    }

    // Drops what begin itself posted, such as a move of the pointer onto the display, so that
    // tests see just their own events.
    void begin(HostDisplayGeometry display = mainDisplay()) {
        run(injector->begin(generation, std::move(display)));
        poster->posted.clear();
    }
    // The default generation is spelled out because a default argument cannot use the member of
    // the fixture; the two must stay equal, or calls that rely on the default count as stale.
    bool apply(RemoteInputEvent event, RemoteConnectionGeneration g = RemoteConnectionGeneration("gen-1")) {
        return run(injector->apply(std::move(event), std::move(g)));
    }
    // Empties the record while returning it, so successive checks compare just the posts made
    // since the last one.
    std::vector<Posted> take() { return std::exchange(poster->posted, {}); }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    RemoteConnectionGeneration generation{"gen-1"};
    std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
    std::shared_ptr<HostInputInjector> injector = HostInputInjector::create(runtime.workers(), poster);
};

TEST_F(HostInputInjectorTest, StaleCallsAreDroppedAndPostNothing) {
    EXPECT_FALSE(apply(RemoteInputEvent::pointerMove(1, 5, 5)));  // before begin
    begin();
    // A call for another generation is dropped, and so is a snapshot that names another generation
    // in its payload although the call's own is current.
    EXPECT_FALSE(apply(RemoteInputEvent::pointerMove(2, 5, 5), RemoteConnectionGeneration("gen-0")));
    EXPECT_FALSE(apply(RemoteInputEvent::releasedStateSnapshot(3, "gen-0")));
    EXPECT_TRUE(take().empty());
    run(injector->stop());
    EXPECT_FALSE(apply(RemoteInputEvent::keyboard(5, 56, {}, true)));
    EXPECT_TRUE(take().empty());
}

TEST_F(HostInputInjectorTest, MotionAndReliableEventsHaveSeparateFencesThatAdvanceEvenOnFailure) {
    begin();
    // Motion 4 is dropped because 5 was accepted. Button 3 is still accepted after motion 6, since
    // buttons are measured against the reliable fence; scroll 6 is dropped because the motion
    // fence already stands at 6.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(5, 2, 0)));
    EXPECT_FALSE(apply(RemoteInputEvent::pointerMove(4, 2, 0)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(6, 2, 0)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(3, RemotePointerButton::left(), true)));
    EXPECT_FALSE(apply(RemoteInputEvent::scroll(6, 0, 1)));  // scroll shares the motion fence

    poster->failWhen = [](const Posted& e) { return std::holds_alternative<Posted::Key>(e.value); };
    // The failing post has already moved the reliable fence to 7, so the same key sent again is
    // dropped instead of being retried.
    EXPECT_TRUE(failure(RemoteInputEvent::keyboard(7, 56, {}, true)));
    poster->failWhen = nullptr;
    EXPECT_FALSE(apply(RemoteInputEvent::keyboard(7, 56, {}, true)));
}

TEST_F(HostInputInjectorTest, RelativeMovesFollowTheRunningTotals) {
    begin();  // pointer (100, 100); 2 pixels to a point
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(1, 6, 4, 80, 0)));  // first after begin: its own deltas
    // 100 - 80 is 20 pixels or 10 points, so x goes from 103 to 113; the event's own 10 pixels
    // would give 108. Motion lost on the way is made up like this.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(2, 10, 0, 100, 0)));  // 20 pixels from the totals
    EXPECT_EQ(take(), (std::vector<Posted>{move(103, 102), move(113, 102)}));

    // A failed post leaves the totals: the next move is measured from (100, 0) again.
    poster->failWhen = [](const Posted&) { return true; };
    EXPECT_TRUE(failure(RemoteInputEvent::pointerMove(3, 10, 0, 110, 0)));
    poster->failWhen = nullptr;
    // Measured from 100, the last total that was posted: 20 pixels or 10 points lead from 113 to
    // 123, which also covers the refused move.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(4, 10, 0, 120, 0)));
    // Without totals the deltas count, and the totals are forgotten.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(5, 4, 0)));
    // The previous move carried no totals, so 500 is not compared with 120: the event's own 2
    // pixels add 1 point to 125.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(6, 2, 0, 500, 0)));
    EXPECT_EQ(take(), (std::vector<Posted>{move(123, 102), move(125, 102), move(126, 102)}));
}

TEST_F(HostInputInjectorTest, MovesStopAtTheClosedFrameAndAbsoluteOnesMapThroughTheGeometry) {
    begin();
    // 5000 pixels are 2500 points, which stops at 1000: the far edge itself is allowed. The upward
    // part stops at 0.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerMove(1, 5000, -5000)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerAbsolute(2, 200, 100)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerAbsolute(3, 0, 0, 0.5, 0.25)));
    EXPECT_EQ(take(), (std::vector<Posted>{move(1000, 0), move(100, 50), move(500, 125)}));
}

TEST_F(HostInputInjectorTest, ButtonsAndKeysArePostedOnceAndReleasedOnlyWhenHeld) {
    begin();
    // A press is preceded by a move to the place where it happens, here the current pointer as no
    // position is given. The repeated press and the release of a button that is not held return
    // true but post nothing.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(2, RemotePointerButton::left(), true)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(3, RemotePointerButton::right(), false)));
    // The pixels (20, 40) map to (10, 20), and the click count of 2 makes it a ButtonClick.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(4, RemotePointerButton::left(), false, 20, 40, std::nullopt,
                                                      std::nullopt, 2)));
    EXPECT_EQ(take(), (std::vector<Posted>{move(100, 100), button("left", true, 100, 100),
                                           {Posted::ButtonClick{RemotePointerButton::left(), false, {10, 20}, 2}}}));

    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(5, 56, kCommand, true)));
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(6, 56, kCommand, true)));  // repeat absorbed
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(7, 12, kCommand, true)));
    // Key 12 goes up with the command flag because 56 is still held. When 56, the last held key,
    // goes up, its event carries no flags although the call names command.
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(8, 12, kCommand, false)));  // 56 still held
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(9, 56, kCommand, false)));  // the last one
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(10, 56, kCommand, false)));  // not held
    EXPECT_EQ(take(), (std::vector<Posted>{key(56, true, kCommand), key(12, true, kCommand), key(12, false, kCommand),
                                           key(56, false)}));
}

TEST_F(HostInputInjectorTest, APressedMotionWaitsForItsPress) {
    // Claims the left button as held. The deltas of 1 and the totals of 30 and 5 differ, so the
    // posted distance shows which of the two was used.
    const auto heldMove = [](std::uint64_t sequence) {
        return RemoteInputEvent::pointerMove(sequence, 1, 1, 30, 5, {RemotePointerButton::left()});
    };
    const auto restart = [&] {
        // Earlier moves have shifted the poster's pointer, so it is put back. begin also resets
        // the fences, which lets the parts below use the same sequences again.
        poster->pointer = {100, 100};
        begin();
    };
    restart();
    // Arrives before the press it claims: held, then replayed with its totals as the distance.
    EXPECT_TRUE(apply(heldMove(10)));
    EXPECT_TRUE(take().empty());
    // Press 9 belongs before motion 10, so the waiting motion is replayed after it: 30 and 5
    // pixels are 15 and 2.5 points from (100, 100).
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(9, RemotePointerButton::left(), true)));
    EXPECT_EQ(take(), (std::vector<Posted>{move(100, 100), button("left", true, 100, 100), drag("left", 115, 102.5)}));

    // Dropped when the release comes first: a later press does not drag it back in.
    restart();
    EXPECT_TRUE(apply(heldMove(10)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(11, RemotePointerButton::left(), false)));
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(12, RemotePointerButton::left(), true)));
    EXPECT_EQ(take(), (std::vector<Posted>{move(100, 100), button("left", true, 100, 100)}));

    // A reliable event at or above its sequence was accepted: the press it claims is not coming.
    restart();
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(10, 12, {}, true)));
    take();
    EXPECT_TRUE(apply(heldMove(10)));
    // Not held back but posted as a plain move by its own deltas, half a point each way.
    EXPECT_EQ(take(), (std::vector<Posted>{move(100.5, 100.5)}));
    // Only the latest held motion is kept.
    restart();
    EXPECT_TRUE(apply(heldMove(20)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerAbsolute(21, 400, 200, std::nullopt, std::nullopt,
                                                        {RemotePointerButton::left()})));
    // Press 1 is accepted after motion 21 because its fence is separate. It replays the absolute
    // position (400, 200) as (200, 100); motion 20 is gone.
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true)));
    EXPECT_EQ(take(), (std::vector<Posted>{move(100, 100), button("left", true, 100, 100), drag("left", 200, 100)}));
}

TEST_F(HostInputInjectorTest, TheDisplayKeepsThePointerAndStopReleasesWhatIsHeld) {
    poster->pointer = {50, 50};
    // Calls begin directly, as the fixture's helper would throw away the move that is checked
    // here: (50, 50) lies outside the second display, so the pointer goes to its centre.
    run(injector->begin(generation, secondDisplay()));
    EXPECT_EQ(take(), (std::vector<Posted>{move(1400, 300)}));

    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(1, 56, kCommand, true)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(2, RemotePointerButton::right(), true)));
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(3, RemotePointerButton::left(), true, 0, 0)));
    take();
    run(injector->stop());
    // The button releases happen at the last pointer position, the second display's origin. Left
    // comes before right although right was pressed first, buttons come before the key, and the
    // key goes up without modifiers.
    EXPECT_EQ(take(), (std::vector<Posted>{button("left", false, 1000, 0), button("right", false, 1000, 0),
                                           key(56, false)}));

    // Released by the controller's snapshot: a failed release does not keep the others held.
    begin();
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true)));
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(2, 56, {}, true)));
    take();
    int attempts = 0;
    // Refuses just the first release, that of the left button. The key is still released, so two
    // attempts are made, and the snapshot is reported as applied.
    poster->failWhen = [&](const Posted&) { return ++attempts == 1; };
    EXPECT_TRUE(apply(RemoteInputEvent::releasedStateSnapshot(3, "gen-1")));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(take(), (std::vector<Posted>{key(56, false)}));
    poster->failWhen = nullptr;
    EXPECT_TRUE(apply(RemoteInputEvent::keyboard(4, 56, {}, false)));  // no longer held
    EXPECT_TRUE(take().empty());
}

TEST_F(HostInputInjectorTest, CursorReportsCountOnAcrossSessionsAndStopWithTheDisplay) {
    EXPECT_EQ(run(injector->currentCursorState()), std::nullopt);
    begin();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(injector->currentCursorState()));
    const auto fourth = run(injector->currentCursorState());
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->sequence, 4u);
    EXPECT_EQ(fourth->displayId, "1");
    run(injector->stop());
    EXPECT_EQ(run(injector->currentCursorState()), std::nullopt);
    begin();
    // Sequence 5 follows 4: neither a new begin nor the calls that returned nothing change the
    // count.
    EXPECT_EQ(run(injector->currentCursorState())->sequence, 5u);
}

TEST_F(HostInputInjectorTest, EventsThatCannotBeInjectedAreInvalid) {
    RemoteInputEvent noDeltas = RemoteInputEvent::pointerMove(1, 1, 1);
    noDeltas.deltaY.reset();
    RemoteInputEvent unknownKind = RemoteInputEvent::pointerMove(1, 1, 1);
    unknownKind.kind = RemoteInputKind("pointer.teleport");
    // A display of 0 by 0 pixels leaves positions nothing to be mapped by; the other cases fail on
    // a usable display.
    const struct {
        const char* name;
        RemoteInputEvent event;
        HostDisplayGeometry display;
    } cases[] = {
        {"missing deltas", noDeltas, mainDisplay()},
        {"unknown kind", unknownKind, mainDisplay()},
        {"not injectable", RemoteInputEvent::selectDisplay(1, "2"), mainDisplay()},
        {"button back", RemoteInputEvent::pointerButton(1, RemotePointerButton("back"), true), mainDisplay()},
        {"unmappable absolute", RemoteInputEvent::pointerAbsolute(1, 5, 5), {"3", {0, 0, 100, 100}, 0, 0}},
        {"unmappable button", RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true, 5, 5),
         {"3", {0, 0, 100, 100}, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each begin starts the fences over; otherwise sequence 1 would be dropped as stale from
        // the second case on, instead of being found invalid.
        begin(c.display);
        const auto error = failure(c.event);
        EXPECT_EQ(lumorra::testing::errorCode(error), "remote_host_input_invalid_event");
        EXPECT_TRUE(take().empty());
    }

    // The position is mapped before the held set is asked: a repeated press is still invalid.
    begin({"3", {0, 0, 100, 100}, 0, 0});
    EXPECT_TRUE(apply(RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true)));
    EXPECT_EQ(lumorra::testing::errorCode(
                  failure(RemoteInputEvent::pointerButton(2, RemotePointerButton::left(), true, 5, 5))),
              "remote_host_input_invalid_event");
}

TEST(HostInputInjectorAgentControlTest, EveryPostCarriesTheAgentMark) {
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    auto sink = std::make_shared<lumorra::testing::RecordingInputEventSink>();
    sink->setSourceState(77, 0);
    sink->setPointer({10, 10});
    auto injector = HostInputInjector::agentControl(runtime.workers(), sink,
                                                    std::make_shared<lumorra::testing::ScriptedWindowServer>(), clock);
    const RemoteConnectionGeneration generation("agent");
    TestTask<void> begun(runtime.main(), injector->begin(generation, mainDisplay()));
    TestTask<bool> applied(runtime.main(), injector->apply(RemoteInputEvent::keyboard(1, 56, {}, true), generation));
    clock.runUntilIdle();
    ASSERT_TRUE(applied.succeeded());
    // Without this the loop below would pass on an empty record, for instance if the key had been
    // dropped.
    ASSERT_FALSE(sink->posted().empty());
    for (const auto& p : sink->posted()) EXPECT_EQ(p.event.userData, 0x4C4D4147);
}

}  // namespace
}  // namespace lumorra::host
