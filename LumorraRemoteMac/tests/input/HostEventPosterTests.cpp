/*
 * Exercises the poster that turns pointer, button, scroll, key and text events into platform input
 * events, using a recording sink, a scripted window server and a hand-driven clock. The fixture
 * builds a poster over the shared sink, runs one post to completion and reads back what the sink
 * recorded. The expectations cover cursor warps, flags, user-data marks, text chunking and the
 * route an event takes while the screen is locked. The last test compares text chunks in wiped
 * memory with plain ones.
 */
#include "LumorraRemoteMac/input/HostEventPoster.h"

#include "LumorraRemoteMac/input/HostInjectedKeyLedger.h"
#include "LumorraRemoteMac/input/HostInputError.h"
#include "LumorraRemoteMac/input/HostUnicodeKeyboardEvents.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/testing/MemoryAudit.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::RecordingInputEventSink;
using lumorra::testing::ScriptedWindowServer;
using lumorra::testing::TestTask;
using platform::InputEvent;
using platform::InputEventRoute;
using protocol::RemoteKeyModifiers;
using protocol::RemotePointerButton;
namespace asio = core::asio;

constexpr std::int64_t kSourceUserData = 77;  // what the double's source writes into the field

class HostEventPosterTest : public ::testing::Test {
protected:
    // The pointer at (100, 100) is the reference for the warp distances below. The 0x100 given
    // with the source state appears in none of the expected key flags, so a poster that merged the
    // source's flags into its own would fail.
    HostEventPosterTest() {
        sink->setSourceState(kSourceUserData, 0x100);
        sink->setPointer({100, 100});
    }

    // Reads the sink member at the time of the call, so a test that swaps in a new sink must do so
    // before making its poster.
    std::shared_ptr<HostEventPoster> make(std::optional<std::int64_t> mark = std::nullopt) {
        return HostEventPoster::create(runtime.workers(), sink, windowServer, mark, clock);
    }

    std::exception_ptr post(HostEventPoster& poster, HostPostedEvent event) {
        TestTask<void> task(runtime.main(), poster.post(std::move(event)));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.error();
    }
    void postOK(HostEventPoster& poster, HostPostedEvent event) {
        const auto error = post(poster, std::move(event));
        EXPECT_FALSE(error) << lumorra::testing::errorCode(error);
    }

    std::vector<InputEvent> events() const {
        std::vector<InputEvent> result;
        for (const auto& p : sink->posted()) result.push_back(p.event);
        return result;
    }
    // The returned reference points into the cache member, because events() builds a temporary.
    // The next call overwrites the cache, so a reference must not be kept across calls. A missing
    // index or a body of another kind throws.
    const platform::MouseInputEvent& mouse(std::size_t i) const {
        cache = events();
        return std::get<platform::MouseInputEvent>(cache.at(i).body);
    }

    void lockWithLoginwindow(std::int32_t pid) {
        windowServer->session = platform::SessionDictionary{{"CGSSessionScreenIsLocked", true}};
        sink->setApplications({{std::string("com.apple.loginwindow"), pid}});
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::shared_ptr<RecordingInputEventSink> sink = std::make_shared<RecordingInputEventSink>();
    std::shared_ptr<ScriptedWindowServer> windowServer = std::make_shared<ScriptedWindowServer>();
    mutable std::vector<InputEvent> cache;
};

TEST_F(HostEventPosterTest, WarpsOnlyFromHalfAPointAndNeverForDrags) {
    struct Case {
        HostPostedEvent event;
        bool warps;
        std::int32_t type;
        std::int64_t clickState;
    };
    const auto left = RemotePointerButton::left();
    // The pointer starts at (100, 100). An offset of 0.4 does not warp, exactly 0.5 does on either
    // axis, and a drag 200 points away does not. The click state is 0 for a plain move, 1 for a
    // button or drag without a count, and the given count for a ButtonClick.
    const std::vector<Case> cases = {
        {{HostPostedEvent::Move{{100.4, 100}}}, false, platform::MouseEventType::moved, 0},
        {{HostPostedEvent::Move{{100, 100.5}}}, true, platform::MouseEventType::moved, 0},
        {{HostPostedEvent::Button{left, true, {100.5, 100}}}, true, platform::MouseEventType::leftDown, 1},
        {{HostPostedEvent::Drag{left, {300, 300}}}, false, platform::MouseEventType::leftDragged, 1},
        {{HostPostedEvent::ButtonClick{RemotePointerButton::right(), false, {100, 100}, 2}}, false,
         platform::MouseEventType::rightUp, 2},
        {{HostPostedEvent::ButtonClick{RemotePointerButton::middle(), true, {100, 100}, 3}}, false,
         platform::MouseEventType::otherDown, 3},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        sink = std::make_shared<RecordingInputEventSink>();
        sink->setPointer({100, 100});
        auto poster = make();
        postOK(*poster, cases[i].event);
        ASSERT_EQ(sink->posted().size(), 1u);
        EXPECT_EQ(mouse(0).type, cases[i].type);
        EXPECT_EQ(mouse(0).clickState, cases[i].clickState);
        if (cases[i].warps) {
            EXPECT_EQ(sink->order(), (std::vector<std::string>{"warp", "post"}));
        } else {
            EXPECT_TRUE(sink->warps().empty());
        }
    }
    EXPECT_EQ(HostEventPoster::mouseMapping(RemotePointerButton::middle(), HostEventPoster::MousePhase::dragged),
              (HostEventPoster::MouseMapping{27, 2}));
}

TEST_F(HostEventPosterTest, AnUnknownButtonOrARefusedCreationPostsNothing) {
    auto poster = make();
    // The point (0, 0) is far from the pointer at (100, 100), so a known button would have warped
    // first. No warp shows that the button is checked before the cursor is moved.
    EXPECT_EQ(lumorra::testing::errorCode(post(*poster, {HostPostedEvent::Button{RemotePointerButton("back"), true, {0, 0}}})),
              "remote_host_input_invalid_event");
    EXPECT_TRUE(sink->warps().empty());
    sink->refuseCreationsFrom(0);
    EXPECT_EQ(lumorra::testing::errorCode(post(*poster, {HostPostedEvent::Key{0, true, {}}})),
              "remote_host_input_invalid_event");
    EXPECT_TRUE(sink->posted().empty());
}

TEST_F(HostEventPosterTest, ScrollsResolveRoundAndClamp) {
    struct Case {
        double dx, dy;
        std::optional<std::string> unit;
        platform::ScrollInputEvent expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Expected values hold the vertical amount before the horizontal one. With no unit and no
    // horizontal part, -40 becomes -2 and 5e9 becomes 250000000, both divided by 20; 30 stays as
    // it is, and so does 40 once a unit or a horizontal part is given. One NaN turns both axes to
    // 0. Pixel amounts beyond 32 bits are clamped at either end, and halves round away from zero:
    // 2.5 gives 3, -2.5 gives -3.
    const std::vector<Case> cases = {
        {0, -40, std::nullopt, {true, -2, 0}},
        {0, 30, std::nullopt, {false, 30, 0}},
        {1, 40, std::nullopt, {false, 40, 1}},
        {0, 40, "line", {false, 40, 0}},
        {0, 0, std::nullopt, {false, 0, 0}},
        {nan, 5, std::nullopt, {false, 0, 0}},
        {0, 5e9, "px", {false, 2147483647, 0}},
        {0, -5e9, "px", {false, -2147483647 - 1, 0}},
        {0, 5e9, std::nullopt, {true, 250000000, 0}},
        {0.4, 2.5, std::nullopt, {false, 3, 0}},
        {-2.5, 0, std::nullopt, {false, 0, -3}},
    };
    auto poster = make();
    for (const auto& c : cases) postOK(*poster, {HostPostedEvent::Scroll{c.dx, c.dy, c.unit}});
    const auto posted = events();
    ASSERT_EQ(posted.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(std::get<platform::ScrollInputEvent>(posted[i].body), cases[i].expected) << i;
    }
}

TEST_F(HostEventPosterTest, KeyFlagsReplaceTheSourcesAndEveryKeyDownIsInTheLedgerFirst) {
    std::vector<bool> inLedgerWhenPosted;
    // Runs during the post itself. With a window of 0 seconds and a clock that stands still, the
    // lookup succeeds for a key-down only if it was recorded before the event reached the sink.
    sink->onPost([&](const InputEvent& event) {
        const auto& key = std::get<platform::KeyInputEvent>(event.body);
        inLedgerWhenPosted.push_back(
            HostInjectedKeyLedger::wasInjected(key.keyCode, 0, HostInjectedKeyLedger::uptimeSeconds(clock)));
    });
    // A record later than the time asked about also counts as injected, so the clock has to stand
    // beyond the earlier ones; otherwise the key-up could be reported as recorded.
    clock.advance(1000s);  // past any earlier record of these codes
    auto poster = make();
    postOK(*poster, {HostPostedEvent::Key{126, true, {}}});
    postOK(*poster, {HostPostedEvent::Key{0, true, {RemoteKeyModifiers::command(), RemoteKeyModifiers::shift()}}});
    postOK(*poster, {HostPostedEvent::Key{37, false, RemoteKeyModifiers(0x3F)}});
    const auto posted = events();
    ASSERT_EQ(posted.size(), 3u);
    // Code 126 carries flags although no modifier was given, so these come from the key code.
    // Command and shift give 0x100000 + 0x020000, and the six modifier bits of 0x3F become the six
    // flag bits of 0x9F0000.
    EXPECT_EQ(std::get<platform::KeyInputEvent>(posted[0].body).flags, 0xA00000u);
    EXPECT_EQ(std::get<platform::KeyInputEvent>(posted[1].body).flags, 0x120000u);
    EXPECT_EQ(std::get<platform::KeyInputEvent>(posted[2].body).flags, 0x9F0000u);
    EXPECT_EQ(inLedgerWhenPosted, (std::vector<bool>{true, true, false}));  // a key-up is not recorded

    // The unmarked poster left the user-data field as the source set it; the agent's writes its mark.
    EXPECT_EQ(posted[0].userData, kSourceUserData);
    auto agent = make(HostEventPoster::agentControlMark);
    postOK(*agent, {HostPostedEvent::Key{5, true, {}}});
    EXPECT_EQ(events().back().userData, 0x4C4D4147);
    EXPECT_EQ(inLedgerWhenPosted.back(), true);
}

TEST_F(HostEventPosterTest, TextIsTypedInChunksOfWholeCharacters) {
    const auto unit = [](const InputEvent& e) { return std::get<platform::UnicodeInputEvent>(e.body); };
    auto poster = make(HostEventPoster::agentControlMark);
    postOK(*poster, {HostPostedEvent::Text{std::string(25, 'a')}});
    auto posted = events();
    // 25 letters make chunks of 20 and 5 units, and each chunk is a key-down followed by a key-up:
    // four events, with the second chunk starting at index 2.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(unit(posted[0]).units.size(), 20u);
    EXPECT_EQ(unit(posted[2]).units.size(), 5u);
    std::vector<bool> directions;
    for (const auto& e : posted) directions.push_back(unit(e).isDown);
    EXPECT_EQ(directions, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(std::all_of(posted.begin(), posted.end(), [](const InputEvent& e) { return e.userData == 0x4C4D4147; }));
    EXPECT_EQ(sink->sourcesMade(), 1u);

    const auto sizes = [](const std::string& text) {
        std::vector<std::size_t> result;
        for (const auto& chunk : HostUnicodeKeyboardEvents::chunks(text, 20)) result.push_back(chunk.size());
        return result;
    };
    // The four-byte character needs two UTF-16 units. 19 + 2 is 21, over the limit of 20, so it
    // moves whole to the next chunk instead of being split between its surrogates.
    EXPECT_EQ(sizes(std::string(19, 'a') + "\xF0\x9F\x98\x80"), (std::vector<std::size_t>{19, 2}));
    EXPECT_EQ(sizes(std::string(19, 'a') + "e\xCC\x81"), (std::vector<std::size_t>{19, 2}));  // e + accent kept whole
    EXPECT_EQ(sizes(""), (std::vector<std::size_t>{}));
    EXPECT_EQ(HostUnicodeKeyboardEvents::chunks("h\xC3\xA9\xE2\x82\xAC", 20),
              (std::vector<std::vector<std::uint16_t>>{{0x68, 0xE9, 0x20AC}}));
    EXPECT_THROW(HostUnicodeKeyboardEvents::chunks("\xFF", 20), HostInputError);

    postOK(*poster, {HostPostedEvent::Text{""}});
    EXPECT_EQ(events().size(), 4u);

    // A refusal in the second chunk: the first chunk stays posted.
    sink->refuseCreationsFrom(6);
    // Creations are counted from zero over the sink's lifetime: 0 to 3 went to the letters a, 4
    // and 5 go to the first chunk here, and number 6 is the key-down of the second.
    EXPECT_EQ(lumorra::testing::errorCode(post(*poster, {HostPostedEvent::Text{std::string(25, 'b')}})),
              "remote_host_input_invalid_event");
    posted = events();
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(unit(posted[4]).units.size(), 20u);
}

TEST_F(HostEventPosterTest, TheRouteFollowsTheLockAndIsCachedForAgeOfUptime) {
    const auto sessionQueries = [this] {
        const auto calls = windowServer->calls();
        return std::count(calls.begin(), calls.end(), "sessionDictionary");
    };
    const HostPostedEvent move{HostPostedEvent::Move{{100, 100}}};
    lockWithLoginwindow(88);
    auto poster = make();
    postOK(*poster, move);  // the clock stands at 0: the first post still asks
    EXPECT_EQ(sessionQueries(), 1);
    EXPECT_EQ(sink->posted().back().route, InputEventRoute::process(88));

    windowServer->session.reset();  // unlocked meanwhile
    // At 399 ms the cached route is still used although the screen is unlocked; the further 1 ms
    // makes its age 400 ms, and the next post asks again.
    clock.advance(399ms);
    postOK(*poster, move);
    EXPECT_EQ(sink->posted().back().route, InputEventRoute::process(88));
    EXPECT_EQ(sessionQueries(), 1);
    clock.advance(1ms);
    postOK(*poster, move);
    EXPECT_EQ(sink->posted().back().route, InputEventRoute::hidTap());
    EXPECT_EQ(sessionQueries(), 2);
    EXPECT_EQ(sink->applicationQueries(), 2u);

    // Locked, but no login window with a real pid.
    clock.advance(1s);
    lockWithLoginwindow(0);
    // A pid of 0 is not a process to post to, so the route falls back to the HID tap even though
    // the screen is locked.
    postOK(*poster, move);
    EXPECT_EQ(sink->posted().back().route, InputEventRoute::hidTap());

    clock.advance(1s);
    // The second just passed has expired the cached route, so the first move below asks once. The
    // 100 advances of 3 ms add up to 300 ms, below the 400 ms limit, so the other 999 moves share
    // that answer.
    const auto before = sessionQueries();
    for (int i = 0; i < 1000; ++i) {
        postOK(*poster, {HostPostedEvent::Move{{100.0 + i, 100}}});
        if (i % 10 == 0) clock.advance(3ms);
    }
    EXPECT_EQ(sessionQueries() - before, 1);
}

TEST_F(HostEventPosterTest, AnOverrideDecidesEveryRoute) {
    // The lock alone would give process 88; the override names 5 and wins, without a single call
    // to the window server.
    lockWithLoginwindow(88);
    auto poster = HostEventPoster::create(runtime.workers(), sink, windowServer, std::nullopt, clock,
                                          [] { return protocol::RemoteLockScreenInputDelivery::loginwindow(5); });
    postOK(*poster, {HostPostedEvent::Move{{1, 1}}});
    EXPECT_EQ(sink->posted().back().route, InputEventRoute::process(5));
    EXPECT_TRUE(windowServer->calls().empty());
}

TEST_F(HostEventPosterTest, ThePointerLocationIsTheSinks) {
    sink->setPointer({3.5, 4});
    auto poster = make();
    TestTask<HostPoint> task(runtime.main(), poster->pointerLocation());
    clock.runUntilIdle();
    EXPECT_EQ(task.value(), (HostPoint{3.5, 4}));
}

TEST(HostUnicodeKeyboardEventsTest, SecretChunksAreThePlainChunksInWipedMemory) {
    lumorra::testing::MemoryAudit audit;
    const std::string texts[] = {
        std::string(19, 'a') + "\xF0\x9F\x98\x80", std::string(19, 'a') + "e\xCC\x81", std::string(45, 'x'),
        "h\xC3\xA9\xE2\x82\xAC", "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Declared before the chunks so that it outlives them: they are destroyed first and give
        // their blocks back to it.
        core::WipingMemoryResource memory(&audit);
        const auto secret = HostUnicodeKeyboardEvents::chunks(text, 20, &memory);
        const auto plain = HostUnicodeKeyboardEvents::chunks(text, 20);
        ASSERT_EQ(secret.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(std::vector<std::uint16_t>(secret[i].begin(), secret[i].end()), plain[i]);
        }
    }
    core::WipingMemoryResource memory(&audit);
    // The valid letter comes before the bad byte, so the failure happens partway through the text;
    // blocks allocated by then must come back wiped too.
    EXPECT_THROW(HostUnicodeKeyboardEvents::chunks("a\xFF", 20, &memory), HostInputError);
    EXPECT_EQ(audit.blocksOutstanding(), 0u);
    EXPECT_EQ(audit.dirtyBlocksReturned(), 0u);
}

}  // namespace
}  // namespace lumorra::host
