/*
 * Drives HostAppLiveHumanSignals with a scripted tap, window list and set of running applications,
 * and checks which process id it reports for human input. The tap's emit hands an event straight
 * to the source, which matches clicks and scrolls with the window under the point and key presses
 * with the application in front, and drops events carrying the poster's mark. Activations take
 * another path: they are queued on `main`, so a test has to poll it before looking at the result.
 * The last fixture puts the same source under the app-control coordinator, where a reported
 * process pauses the sessions aimed at it.
 */
#include "LumorraRemoteMac/appcontrol/HostAppLiveHumanSignals.h"

#include "HostAppControlCoordinatorFixture.h"
#include "LumorraRemoteMac/input/HostEventPoster.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/input/ScriptedListenTap.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using nlohmann::json;
using platform::InputPoint;
using platform::PlatformDictionary;
using platform::WindowInfoKeys;
using lumorra::testing::FixedRunningApplications;
using lumorra::testing::ManualClock;
using lumorra::testing::ScriptedListenTap;
using lumorra::testing::ScriptedWindowServer;

constexpr std::int64_t kMark = HostEventPoster::agentControlMark;
// Event type numbers, which are also bit positions in the tap's mask.
constexpr std::uint32_t kLeftDown = 1, kRightDown = 3, kOtherDown = 25, kMoved = 5, kScroll = 22, kKeyDown = 10;

// Leaves out the keys of whatever is not given, so a test can describe a window without an owner,
// bounds or alpha.
PlatformDictionary window(std::optional<std::int64_t> pid, std::optional<platform::PlatformRect> bounds,
                          std::optional<double> alpha = std::nullopt) {
    PlatformDictionary entry;
    if (pid) entry.emplace(std::string(WindowInfoKeys::ownerPID), *pid);
    if (bounds) {
        entry.emplace(std::string(WindowInfoKeys::boundsX), bounds->x);
        entry.emplace(std::string(WindowInfoKeys::boundsY), bounds->y);
        entry.emplace(std::string(WindowInfoKeys::boundsWidth), bounds->width);
        entry.emplace(std::string(WindowInfoKeys::boundsHeight), bounds->height);
    }
    if (alpha) entry.emplace(std::string(WindowInfoKeys::alpha), *alpha);
    return entry;
}

class HostAppLiveHumanSignalsTest : public ::testing::Test {
protected:
    HostAppLiveHumanSignalsTest() {
        // Front to back: a transparent overlay over the whole screen, a window naming no owner, one
        // without bounds, the editor (500) and the browser (600) side by side.
        windows->windows = {window(900, platform::PlatformRect{0, 0, 400, 300}, 0.0),
                            window(std::nullopt, platform::PlatformRect{0, 150, 100, 100}),
                            window(700, std::nullopt),
                            window(500, platform::PlatformRect{0, 0, 200, 300}),
                            window(600, platform::PlatformRect{200, 0, 200, 150}, 1.0)};
        // Process 300 has no window, so a report of 300 can only come from an activation. Process
        // 600 has a window and is also in front, which makes it the expected owner of key presses.
        platform::RunningApplicationInfo other, browser;
        other.pid = 300;
        browser.pid = 600;
        applications->setApplications({other, browser});
        applications->activate(600);
        // Runs whatever the setup queued, so that a test begins with an empty queue.
        main.poll();
    }

    // Unless the caller brings a clock, the source reads the fixture's manual one as seconds, and
    // `advance` then decides how far apart two scrolls are. The lambda refers to the fixture, so
    // the source must not be used after it.
    std::shared_ptr<HostAppLiveHumanSignals> make(HostAppLiveHumanSignals::Functions functions = {}) {
        if (!functions.clock) {
            functions.clock = [this] { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); };
        }
        return HostAppLiveHumanSignals::create({main.get_executor(), applications, windows, tap}, std::move(functions));
    }

    // Starts `source` reporting into `seen`.
    void start(HostAppLiveHumanSignals& source, std::vector<std::int32_t>& into) {
        // The callback keeps a reference to the list, which therefore has to outlive the
        // reporting. Tests with a list local to a loop stop the source before the round ends.
        source.start([&into](std::int32_t pid) { into.push_back(pid); });
    }

    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)));
    }

    ManualClock clock;
    core::asio::io_context main;
    // Without this guard a poll that finds no work left would stop the io_context, and later polls
    // would run nothing.
    boost::asio::executor_work_guard<core::asio::io_context::executor_type> work{main.get_executor()};
    std::shared_ptr<FixedRunningApplications> applications = std::make_shared<FixedRunningApplications>();
    std::shared_ptr<ScriptedWindowServer> windows = std::make_shared<ScriptedWindowServer>();
    std::shared_ptr<ScriptedListenTap> tap = std::make_shared<ScriptedListenTap>();
    std::vector<std::int32_t> seen;
};

TEST_F(HostAppLiveHumanSignalsTest, TappedEventsAreAttributedToTheProcessTheyAreAimedAt) {
    struct Event {
        std::uint32_t type;
        std::int64_t userData;
        InputPoint at;
        double after = 0;  // seconds since the event before
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::int32_t> expected;
    };
    // Points are tried against the windows front to back. At (50, 50) the transparent overlay is
    // skipped and the ownerless window begins only at y 150, so 500 gets the click. At (350, 250)
    // the browser has ended at y 150 and the editor at x 200, so nobody does. At x 200 the
    // editor's range 0 to 200 is already over and the browser's begins. The key press at (50, 50)
    // gives 600, because the pointer's place does not matter for keys.
    const Case cases[] = {
        {"a click our poster marked", {{kLeftDown, kMark, {50, 50}}}, {}},
        {"the same click by a person", {{kLeftDown, 0, {50, 50}}}, {500}},
        {"another program's mark is no mark of ours", {{kLeftDown, 7, {50, 50}}}, {500}},
        {"right and other buttons", {{kRightDown, 0, {250, 50}}, {kOtherDown, 0, {50, 50}}}, {600, 500}},
        {"under the transparent overlay on the desktop", {{kLeftDown, 0, {350, 250}}}, {}},
        {"a window naming no owner is passed over", {{kLeftDown, 0, {50, 200}}}, {500}},
        {"a bound is the start of the next window", {{kLeftDown, 0, {200, 10}}}, {600}},
        {"scrolls 0.05 s apart", {{kScroll, 0, {50, 50}}, {kScroll, 0, {50, 50}, 0.05}}, {500}},
        {"scrolls 0.15 s apart", {{kScroll, 0, {50, 50}}, {kScroll, 0, {250, 50}, 0.15}}, {500, 600}},
        {"a marked scroll does not count against the spacing",
         {{kScroll, kMark, {50, 50}}, {kScroll, 0, {50, 50}, 0.05}}, {500}},
        {"a key press goes to the program in front", {{kKeyDown, 0, {50, 50}}}, {600}},
        {"a marked key press", {{kKeyDown, kMark, {50, 50}}}, {}},
        {"a move is not tapped", {{kMoved, 0, {50, 50}}}, {}},
    };
    for (const auto& c : cases) {
        // A new source for each case keeps the scroll spacing from carrying over. The clock does
        // not move between cases, so a remembered scroll could swallow the first one of the next
        // case.
        auto source = make();
        std::vector<std::int32_t> got;
        start(*source, got);
        for (const auto& event : c.events) {
            advance(event.after);
            // True means that the tap is running, not that the event was reported: marked events
            // and moves pass here too and still leave `got` empty.
            ASSERT_TRUE(tap->emit(event.type, event.userData, event.at)) << c.name;
        }
        EXPECT_EQ(got, c.expected) << c.name;
        source->stop();
    }
}

TEST_F(HostAppLiveHumanSignalsTest, TheTapWatchesDownsScrollsAndKeysOnly) {
    // The sum of the bits of the five watched types: 1, 3, 10, 22 and 25 give 0x2 + 0x8 + 0x400 +
    // 0x400000 + 0x2000000 = 0x240040A. The move, type 5, is not among them.
    EXPECT_EQ(HostAppLiveHumanSignals::tapMask, 0x240040Au);
    auto source = make();
    start(*source, seen);
    EXPECT_EQ(tap->lastMask(), 0x240040Au);
}

TEST_F(HostAppLiveHumanSignalsTest, WithoutATapOnlyActivationsAreReported) {
    struct Case {
        const char* name;
        bool access;
        bool tapMade;
        const char* signal;
    };
    // The case without access comes first because the rounds share one tap, and its check needs a
    // tap that has not been asked for a mask yet.
    const Case cases[] = {
        {"no listen access", false, true, "activation_only"},
        {"a factory that makes no tap", true, false, "activation_only"},
        {"a tap", true, true, "hid"},
    };
    for (const auto& c : cases) {
        tap->access = c.access;
        tap->refuse = !c.tapMade;
        auto source = make();
        std::vector<std::int32_t> got;
        start(*source, got);
        EXPECT_EQ(source->humanSignal(), c.signal) << c.name;
        if (!c.access) {
            EXPECT_EQ(tap->lastMask(), 0u) << "without access the tap is never asked for";
        }
        applications->activate(300);  // whoever caused it
        // Delivers the queued activation. From the second round on, 300 is already in front, and
        // activating it again is still reported.
        main.poll();
        EXPECT_EQ(got, std::vector<std::int32_t>{300}) << c.name;
        EXPECT_EQ(tap->emit(kLeftDown, 0, {50, 50}), c.access && c.tapMade) << c.name;
        source->stop();
    }
}

TEST_F(HostAppLiveHumanSignalsTest, StopEndsReportingAndANewStartReportsAgain) {
    auto source = make();
    // Before the first start the signal is the weaker one even though this tap would be granted.
    // The process in front can be read without starting.
    EXPECT_EQ(source->humanSignal(), "activation_only");
    EXPECT_EQ(source->frontmostProcess(), 600);
    start(*source, seen);
    applications->activate(300);  // posted, delivered only after the stop
    // Has to cancel the activation already queued as well as the tap and the observer: the poll
    // below runs the queue, and `seen` must stay empty.
    source->stop();
    main.poll();
    EXPECT_FALSE(tap->emit(kLeftDown, 0, {50, 50}));
    EXPECT_EQ(applications->observers(), 0u);
    EXPECT_EQ(source->humanSignal(), "hid");  // stop leaves it
    EXPECT_TRUE(seen.empty());

    start(*source, seen);
    applications->activate(600);
    main.poll();
    EXPECT_TRUE(tap->emit(kLeftDown, 0, {50, 50}));
    EXPECT_EQ(seen, (std::vector<std::int32_t>{600, 500}));

    // Every start sets the signal back first.
    tap->refuse = true;
    start(*source, seen);
    EXPECT_EQ(source->humanSignal(), "activation_only");
}

TEST_F(HostAppLiveHumanSignalsTest, ASecondStartStopsTheFirst) {
    auto source = make();
    std::vector<std::int32_t> first;
    start(*source, first);
    // Queued for the first start and dropped by the second, so 300 turns up in neither list.
    applications->activate(300);
    start(*source, seen);
    main.poll();
    EXPECT_TRUE(tap->emit(kLeftDown, 0, {250, 50}));
    applications->activate(600);
    main.poll();
    EXPECT_TRUE(first.empty());
    // The first 600 is the click at (250, 50) in the browser's window, the second is the
    // activation.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{600, 600}));
    EXPECT_EQ(tap->starts(), 2);
    // One stop for two starts: the replaced tap was stopped and the new one is still running.
    EXPECT_EQ(tap->stops(), 1);
    EXPECT_EQ(applications->observers(), 1u);
}

TEST_F(HostAppLiveHumanSignalsTest, TheSystemTurningTheTapOffTurnsItOnAgain) {
    auto source = make();
    start(*source, seen);
    // These two types are notices about the tap itself. They lead to an enable and must not be
    // attributed to a process, and the click afterwards shows that the handler still works.
    EXPECT_TRUE(tap->emit(platform::ListenTap::disabledByTimeout));
    EXPECT_TRUE(tap->emit(platform::ListenTap::disabledByUserInput));
    EXPECT_EQ(tap->enables(), 2);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(tap->emit(kLeftDown, 0, {50, 50}));
    EXPECT_EQ(seen, std::vector<std::int32_t>{500});
}

TEST_F(HostAppLiveHumanSignalsTest, AHandlerOutlivingItsSourceCallsNothing) {
    HostAppLiveHumanSignals::TapHandler kept;
    HostAppLiveHumanSignals::Functions functions;
    // Keeps the handler beyond the source's life. Returning a stop function, even one that does
    // nothing, counts as a tap made, hence "hid" below.
    functions.tapFactory = [&kept](std::uint64_t, HostAppLiveHumanSignals::TapHandler handler) {
        kept = std::move(handler);
        return std::optional<HostAppLiveHumanSignals::StopFunction>([] {});
    };
    auto source = make(std::move(functions));
    start(*source, seen);
    EXPECT_EQ(source->humanSignal(), "hid");
    source.reset();
    // The handler may neither touch the destroyed source nor have kept it alive: in the second
    // case this click in the editor's window would put 500 into `seen`.
    kept(kLeftDown, {50, 50}, 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(HostAppLiveHumanSignalsTest, TheWindowOwnerReadsTheLiveWindowList) {
    auto source = make();
    // Attribution needs no start. The window list is read anew on each call, so clearing it
    // changes the answer for the same point.
    EXPECT_EQ(source->attribute(kLeftDown, {250, 50}, 0), 600);
    windows->windows.clear();
    EXPECT_EQ(source->attribute(kLeftDown, {250, 50}, 0), std::nullopt);
}

// The coordinator of the app-control socket over this source and a scripted tap.
class LiveSignalsCoordinatorTest : public apptest::AppControlFixture, public ::testing::Test {
protected:
    LiveSignalsCoordinatorTest() : AppControlFixture(true) {
        // The members have been initialised by now, and the base class has made the runtime whose
        // main executor the source reports on.
        windows->windows = {window(500, platform::PlatformRect{0, 0, 100, 100})};
        live = HostAppLiveHumanSignals::create({runtime.main(), applications, windows, tap});
        make(true, live);
    }

    std::shared_ptr<FixedRunningApplications> applications = std::make_shared<FixedRunningApplications>();
    std::shared_ptr<ScriptedWindowServer> windows = std::make_shared<ScriptedWindowServer>();
    std::shared_ptr<ScriptedListenTap> tap = std::make_shared<ScriptedListenTap>();
    std::shared_ptr<HostAppLiveHumanSignals> live;
};

TEST_F(LiveSignalsCoordinatorTest, APersonsClickInTheTargetsWindowPausesItsSessionsAndAnAgentsDoesNot) {
    auto other = connect();
    ASSERT_EQ(begin("s1")["ok"], true);
    ASSERT_EQ(begin("s2", *other)["ok"], true);
    EXPECT_EQ(ask(request("app_hello", ""))["humanSignal"], "hid");
    const json marked = capture();
    // An agent's own click reaches the tap like a person's. If its mark were overlooked, the agent
    // would pause itself and the action below would fail.
    ASSERT_TRUE(tap->emit(1, kMark, {50, 50}));
    EXPECT_EQ(ask(actOn(marked))["ok"], true);

    // Captured before the person's click, so the action refers to a frame taken while the session
    // was still running.
    const json frame = capture();
    ASSERT_TRUE(tap->emit(1, 0, {50, 50}));
    EXPECT_EQ(ask(actOn(frame))["error"], "human_active");
    const json hello = ask(request("app_hello", ""));
    EXPECT_EQ(hello["sessions"][0]["phase"], "paused_human");
    EXPECT_EQ(hello["sessions"][0]["epoch"], 2);
    // The second connection has sent nothing since its begin and is paused as well: the pause goes
    // by the target process and not by the connection.
    EXPECT_EQ(ask(request("app_hello", ""), *other)["sessions"][0]["phase"], "paused_human");
}

}  // namespace
}  // namespace lumorra::host
