#include "LumorraRemoteMac/privacy/HostPrivacyCoverShield.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverWindows.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/ScriptedCoverWindowServer.h"

#include "../capture/ShareableContentFixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using platform::CoverScreen;
using platform::PlatformRect;
using Server = testing::ScriptedCoverWindowServer;

const CoverScreen left{1, {0, 0, 100, 100}, std::nullopt};
const CoverScreen right{2, {100, 0, 100, 100}, std::nullopt};

class HostPrivacyCoverShieldTest : public ::testing::Test {
protected:
    HostPrivacyCoverShieldTest() { clock.attach(main); }

    HostPrivacyCoverShield::Dependencies dependencies() {
        return {main.get_executor(), server, log, [this] { return locked; }, &clock};
    }
    std::shared_ptr<HostPrivacyCoverShield> makeShield(std::string title = HostPrivacyCoverShield::remoteTitle) {
        return HostPrivacyCoverShield::create(dependencies(), std::move(title), [this] { ++screensChanged; },
                                              [] { return std::string("hint"); });
    }
    std::size_t linesWith(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : log->lines()) n += line == text ? 1 : 0;
        return n;
    }
    Server::PanelState& panelOf(std::uint32_t x) {
        for (auto& [panel, state] : server->panels)
            if (!state.destroyed && state.frame.x == x) return state;
        throw std::runtime_error("no panel");
    }
    int fronts() const {
        int n = 0;
        for (const auto& [panel, state] : server->panels) n += state.destroyed ? 0 : state.frontCount;
        return n;
    }

    core::asio::io_context main;
    testing::ManualClock clock;
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    bool locked = false;
    int screensChanged = 0;
};

TEST_F(HostPrivacyCoverShieldTest, AMirrorIsNotCountedAndUnnumberedPanelsAreLeftOut) {
    server->screenList = {left, {2, left.frame, 1}};
    auto shield = makeShield();
    const auto layout = shield->stage();
    EXPECT_EQ(layout.windowIDs.size(), 2u);
    EXPECT_EQ(layout.coveredDisplays, 1);
    EXPECT_EQ(layout.uncoveredDisplays, 0);
    for (const auto& [panel, state] : server->panels) {
        EXPECT_EQ(state.title, "Lumorra Privacy");
        EXPECT_EQ(state.alpha, 0);  // staged, not yet revealed
        EXPECT_TRUE(state.shown);
    }

    server->failDisplays = true;
    EXPECT_EQ(shield->stage(), (HostPrivacyCoverLayout{layout.windowIDs, 0, 0}));

    auto fresh = std::make_shared<Server>();
    fresh->screenList = {left, right};
    fresh->numberLater = true;
    server = fresh;
    const auto unnumbered = makeShield()->stage();
    EXPECT_TRUE(unnumbered.windowIDs.empty());
    EXPECT_EQ(unnumbered.coveredDisplays, 0);
    EXPECT_EQ(unnumbered.uncoveredDisplays, 2);
}

TEST_F(HostPrivacyCoverShieldTest, InvalidationStopsStagingButARemovedShieldStagesAgain) {
    server->screenList = {left};
    auto shield = makeShield();
    shield->reveal();  // nothing staged: nothing to show, no timer
    EXPECT_TRUE(server->panels.empty());

    shield->stage();
    shield->remove();
    EXPECT_FALSE(shield->invalidated());
    EXPECT_FALSE(server->observing());
    EXPECT_EQ(shield->stage().windowIDs.size(), 1u);
    EXPECT_EQ(server->livePanels().size(), 1u);

    shield->setInvalidated(true);
    shield->remove();
    EXPECT_EQ(shield->stage(), HostPrivacyCoverLayout{});
    EXPECT_TRUE(server->livePanels().empty());
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(HostPrivacyCoverShieldTest, ADetachedScreenLosesItsPanelAndANewOneStaysTransparentUntilReveal) {
    server->screenList = {left, right};
    auto shield = makeShield();
    shield->stage();
    shield->reveal();
    const auto rightPanel = server->livePanels().back();
    const auto viewsBefore = server->views.size();
    EXPECT_EQ(server->views.begin()->second.text, "hint");
    EXPECT_EQ(server->views.begin()->second.bottomInset, 28);

    const CoverScreen third{3, {200, 0, 50, 50}, std::nullopt};
    server->screenList = {left, third};
    shield->stage();
    EXPECT_TRUE(server->panels.at(rightPanel).destroyed);
    EXPECT_FALSE(server->panels.at(rightPanel).shown);
    EXPECT_EQ(panelOf(0).alpha, 1);
    EXPECT_EQ(panelOf(200).alpha, 0);
    EXPECT_EQ(server->views.size(), viewsBefore + 1);
    shield->reveal();
    EXPECT_EQ(panelOf(200).alpha, 1);

    // A screen that moved takes its panel along.
    server->screenList = {{1, {0, 0, 120, 90}, std::nullopt}, third};
    shield->stage();
    EXPECT_EQ(panelOf(0).frame, (PlatformRect{0, 0, 120, 90}));
}

TEST_F(HostPrivacyCoverShieldTest, ScreensThatCannotBeReadKeepTheCoversUpAndAreLogged) {
    server->screenList = {left, right};
    auto shield = makeShield();
    const auto layout = shield->stage();
    shield->reveal();
    server->screenList = {};
    EXPECT_EQ(shield->stage().windowIDs, layout.windowIDs);
    ASSERT_EQ(server->livePanels().size(), 2u);
    EXPECT_EQ(panelOf(0).alpha, 1);
    EXPECT_EQ(panelOf(100).alpha, 1);
    EXPECT_EQ(linesWith("privacy screens unreadable; keeping covers"), 1u);

    server->screenList = {left};  // readable again: the detached screen's cover goes
    shield->stage();
    EXPECT_EQ(server->livePanels().size(), 1u);
}

TEST_F(HostPrivacyCoverShieldTest, ACoverMissingAtTwoTicksRestagesOnceAndNeverWhileLocked) {
    server->screenList = {left, right};
    auto shield = makeShield();
    shield->stage();
    shield->reveal();
    auto& missing = panelOf(100);
    missing.hidden = true;
    const int frontsBefore = missing.frontCount;

    clock.advance(1s);
    EXPECT_EQ(missing.frontCount, frontsBefore + 1);
    EXPECT_EQ(screensChanged, 0);
    clock.advance(1s);
    EXPECT_EQ(screensChanged, 1);
    EXPECT_EQ(linesWith("privacy cover missing on 1 display(s); re-staging"), 1u);
    clock.advance(1s);  // the suspects were cleared: one tick is not enough again
    EXPECT_EQ(screensChanged, 1);

    locked = true;
    clock.advance(5s);
    EXPECT_EQ(screensChanged, 1);
    locked = false;
    clock.advance(1s);
    EXPECT_EQ(screensChanged, 1);
    missing.hidden = false;
    clock.advance(3s);
    EXPECT_EQ(screensChanged, 1);
}

TEST_F(HostPrivacyCoverShieldTest, AnIntruderAtTheCoverLevelIsAnsweredEverySecondAndLoggedAfterQuiet) {
    server->screenList = {left};
    auto shield = makeShield();
    shield->stage();
    shield->reveal();
    const std::string line = "privacy re-fronted covers above a same-level window";
    auto intrude = [&] { server->addWindowOnTop(77, server->shieldLevel, {50, 50, 10, 10}, "Other"); };

    for (int second = 0; second < 10; ++second) {
        intrude();
        const int before = fronts();
        clock.advance(1s);
        EXPECT_EQ(fronts(), before + 1) << second;
    }
    EXPECT_EQ(linesWith(line), 1u);

    clock.advance(29s);
    intrude();
    clock.advance(1s);  // exactly 30 s after the last raise: re-fronted, not logged
    EXPECT_EQ(linesWith(line), 1u);
    clock.advance(30s);
    intrude();
    clock.advance(1s);
    EXPECT_EQ(linesWith(line), 2u);

    // Not above it, at another layer, or a cover of the other kind: nothing.
    for (const auto& [layer, name] : {std::pair<std::int64_t, std::string>{server->shieldLevel, "Lumorra Local Privacy"},
                                      {server->shieldLevel + 1, "Other"}}) {
        server->addWindowOnTop(78, layer, {0, 0, 100, 100}, name);
        const int before = fronts();
        clock.advance(1s);
        EXPECT_EQ(fronts(), before) << name;
    }
}

TEST_F(HostPrivacyCoverShieldTest, AScreenChangeBurstSettlesOnce) {
    server->screenList = {left, right};
    auto shield = makeShield();
    shield->stage();
    const int before = fronts();
    for (int notice = 0; notice < 5; ++notice) {
        server->screensChanged();
        clock.advance(50ms);
    }
    EXPECT_EQ(fronts(), before);
    clock.advance(300ms);
    EXPECT_EQ(fronts(), before + 2);  // unchanged screens: re-fronted only
    EXPECT_EQ(screensChanged, 0);

    server->screenList = {left};
    for (int notice = 0; notice < 5; ++notice) server->screensChanged();
    clock.advance(1s);
    EXPECT_EQ(screensChanged, 1);
    EXPECT_EQ(linesWith("privacy screens changed; re-staging covers"), 1u);
}

TEST_F(HostPrivacyCoverShieldTest, ASecondOverlayRemovesTheFirstAtOnceAndOnlyItFades) {
    server->screenList = {left, right};
    auto shield = makeShield();
    shield->stage();
    const auto hints = server->views.size();
    shield->showOverlay(2, [] { return std::string("first"); });
    clock.advance(1s);
    shield->showOverlay(2, [] { return std::string("second"); });
    for (const auto& [view, state] : server->views) {
        if (state.text == "first") {
            EXPECT_TRUE(state.removed);
            EXPECT_LT(state.fadeSeconds, 0);
        }
    }
    clock.advance(2s);
    int fading = 0;
    for (const auto& [view, state] : server->views) {
        if (state.text != "second") continue;
        ++fading;
        EXPECT_EQ(state.fadeSeconds, 0.4);
        EXPECT_EQ(state.alpha, 0);
        EXPECT_FALSE(state.removed);
    }
    EXPECT_EQ(fading, 2);
    clock.advance(400ms);
    for (const auto& [view, state] : server->views) EXPECT_EQ(state.removed, state.text != "hint") << state.text;
    EXPECT_EQ(server->views.size(), hints + 4);
}

TEST_F(HostPrivacyCoverShieldTest, ADrawnOverlayIsRepaintedEachPeriodUntilItFades) {
    server->screenList = {left, right};
    auto shield = makeShield();
    shield->stage();
    int made = 0;
    const auto make = [&made](const HostPrivacyOverlayDrawing::Measure& measure) {
        ++made;
        platform::CoverDrawing drawing;
        drawing.width = measure(std::to_string(made), 10, 400);
        return drawing;
    };
    shield->showDrawing(2.5, make, 1s);
    const auto drawnViews = [&] {
        std::vector<Server::ViewState> drawn;
        for (const auto& [view, state] : server->views)
            if (state.drawing) drawn.push_back(state);
        return drawn;
    };
    ASSERT_EQ(drawnViews().size(), 2u);
    EXPECT_EQ(drawnViews()[0].drawing->width, 5);  // measured by the window server

    clock.advance(2s);
    for (const auto& view : drawnViews()) EXPECT_EQ(view.paints, 3);
    EXPECT_EQ(made, 6);
    clock.advance(500ms);  // the fade starts: no more paints
    clock.advance(2s);
    for (const auto& view : drawnViews()) {
        EXPECT_EQ(view.paints, 3);
        EXPECT_TRUE(view.removed);
    }
    EXPECT_EQ(made, 6);
}

TEST_F(HostPrivacyCoverShieldTest, TheCoverWindowsHopOntoTheMainContextAndShowTheStoredHotkey) {
    server->screenList = {left};
    auto defaults = std::make_shared<testing::MemoryUserDefaults>();
    auto store = std::make_shared<HostPrivacyPreferenceStore>(defaults);
    HostPrivacyCoverWindows windows(dependencies(), store, {[] { return std::optional<std::string>("en"); }, {}},
                                    [this] { ++screensChanged; });
    core::asio::io_context caller;
    auto drive = [&](auto op) {
        bool done = false;
        auto run = [&]() -> core::asio::awaitable<void> {
            co_await op();
            done = true;
        };
        core::asio::co_spawn(caller, run, core::asio::detached);
        for (int i = 0; i < 1000 && !done; ++i) {
            caller.poll();
            caller.restart();
            clock.runUntilIdle();
        }
        EXPECT_TRUE(done);
    };
    drive([&]() { return windows.revealCovers(); });
    EXPECT_TRUE(server->panels.empty());

    HostPrivacyCoverLayout layout;
    drive([&]() -> core::asio::awaitable<void> { layout = co_await windows.stageCovers(); });
    EXPECT_EQ(layout.coveredDisplays, 1);
    EXPECT_EQ(server->panels.begin()->second.title, "Lumorra Privacy");
    EXPECT_EQ(server->views.begin()->second.text, "Remote session · Privacy screen on · Press ⌃⌥⌘P to release");

    store->setReleaseHotkey(HostPrivacyHotkey{12, 2 | 8});
    drive([&]() -> core::asio::awaitable<void> { layout = co_await windows.stageCovers(); });
    EXPECT_EQ(server->views.begin()->second.text, "Remote session · Privacy screen on · Press ⌃⌘Q to release");

    drive([&]() { return windows.invalidate(); });
    EXPECT_TRUE(server->livePanels().empty());
    drive([&]() -> core::asio::awaitable<void> { layout = co_await windows.stageCovers(); });
    EXPECT_EQ(layout, HostPrivacyCoverLayout{});
    EXPECT_TRUE(server->livePanels().empty());
}

}  // namespace
}  // namespace lumorra::host
