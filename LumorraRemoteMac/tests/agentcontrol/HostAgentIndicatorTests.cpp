#include "LumorraRemoteMac/agentcontrol/HostAgentIndicator.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraPlatform/testing/desktop/ScriptedCoverWindowServer.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentInputMark.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using platform::CoverScreen;
using platform::PlatformRect;
using protocol::AgentControlPhase;
using protocol::AgentControlReason;
using Server = testing::ScriptedCoverWindowServer;
using Policy = HostAgentIndicatorPolicy;
using Registry = HostCaptureExclusionRegistry;

// A 1920 x 1080 primary with a 25-point top bar, and a second screen to its right.
const CoverScreen primary{1, {0, 0, 1920, 1080}, std::nullopt};
const CoverScreen second{2, {1920, 0, 1280, 800}, std::nullopt};

protocol::AgentControlState state(AgentControlPhase phase, std::optional<AgentControlReason> reason = std::nullopt) {
    protocol::AgentControlState s;
    s.sessionId = "s1";
    s.phase = phase;
    s.reason = reason;
    s.source = {"device-1", std::string("Mac")};
    s.initiator = {"agent", "Helper"};
    return s;
}

class HostAgentIndicatorTest : public ::testing::Test {
protected:
    HostAgentIndicatorTest() {
        server->screenList = {primary, second};
        server->visibleFrames[1] = {0, 25, 1920, 1055};
        indicator = HostAgentIndicator::create(
            {main.get_executor(), server, {[this] { return chosen; }, [] { return std::vector<std::string>{"en-US"}; }}});
    }
    ~HostAgentIndicatorTest() override { Registry::shared().set({}, Registry::agentIndicatorOwner); }

    template <class T>
    T run(core::asio::awaitable<T> op) {
        testing::TestTask<T> task(main.get_executor(), std::move(op));
        main.restart();
        main.run();
        EXPECT_TRUE(task.succeeded());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    bool show(protocol::AgentControlState s, std::string reason = "fix tests") {
        return run(indicator->show(std::move(s), std::move(reason), [this] { ++resumes; }, [this] { ++stops; }));
    }
    Server::PanelState& bar() { return server->panels.at(*indicator->bar()); }
    std::vector<double> borderAlphas() {
        std::vector<double> alphas;
        for (const auto& sides : indicator->borders())
            for (const auto side : sides) alphas.push_back(server->panels.at(side).alpha);
        return alphas;
    }
    std::vector<std::string> buttonTitles() const {
        std::vector<std::string> titles;
        for (const auto& button : indicator->barView()->buttons()) titles.push_back(button.title);
        return titles;
    }
    int tagOf(Policy::Action action) const {
        const auto& buttons = indicator->barView()->buttons();
        const auto at = std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b.action == action; });
        return static_cast<int>(at - buttons.begin());
    }
    std::vector<std::string> drawnTexts() {
        std::vector<std::string> texts;
        for (const auto& [id, view] : server->views)
            if (view.panel == *indicator->bar() && view.drawing)
                for (const auto& item : view.drawing->items)
                    if (const auto* text = std::get_if<platform::CoverText>(&item)) texts.push_back(text->text);
        return texts;
    }

    core::asio::io_context main;
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::optional<std::string> chosen;
    std::shared_ptr<HostAgentIndicator> indicator;
    int resumes = 0, stops = 0;
};

TEST_F(HostAgentIndicatorTest, ShowPutsTheBarOnThePrimaryAndABorderOnEveryScreenLeftOutOfCapture) {
    ASSERT_TRUE(show(state(AgentControlPhase::active)));
    ASSERT_TRUE(indicator->bar());
    EXPECT_TRUE(bar().clickable);
    EXPECT_EQ(bar().title, HostAgentIndicator::barTitle);
    EXPECT_EQ(bar().frame, (PlatformRect{680, 33, 560, 40}));  // 8 points below the top bar
    EXPECT_EQ(bar().alpha, 1);
    EXPECT_TRUE(bar().shown);
    EXPECT_EQ(bar().background, HostAgentBarView::dark);
    EXPECT_EQ(drawnTexts(), (std::vector<std::string>{"Helper is controlling this Mac", "From Mac \u00B7 fix tests", "Stop"}));
    EXPECT_TRUE(indicator->barView()->pulsing());
    EXPECT_EQ(server->animations, (std::vector<double>{0, 0.4, 0.3}));  // the first paint, the slide, the borders

    ASSERT_EQ(indicator->borders().size(), 2u);
    const auto& sides = indicator->borders()[1];
    EXPECT_EQ(server->panels.at(sides[0]).frame, (PlatformRect{1920, 0, 1280, 3}));
    EXPECT_EQ(server->panels.at(sides[3]).frame, (PlatformRect{3197, 3, 3, 794}));
    EXPECT_FALSE(server->panels.at(sides[0]).clickable);
    EXPECT_EQ(server->panels.at(sides[0]).background, HostAgentBarView::amber);
    EXPECT_EQ(borderAlphas(), std::vector<double>(8, 1.0));

    Registry::WindowIDs expected{static_cast<std::uint32_t>(bar().number)};
    for (const auto& screenSides : indicator->borders())
        for (const auto side : screenSides) expected.insert(static_cast<std::uint32_t>(server->panels.at(side).number));
    EXPECT_EQ(expected.size(), 9u);
    EXPECT_EQ(Registry::shared().windowIDs(Registry::agentIndicatorOwner), expected);

    // The bar grown by 4 points, in top-left coordinates.
    EXPECT_EQ(run(indicator->blockedRects()), (std::vector<HostRect>{{676, 29, 568, 48}}));
}

TEST_F(HostAgentIndicatorTest, HideTakesEverythingDownAndKeepsTheReason) {
    ASSERT_TRUE(show(state(AgentControlPhase::active), "  fix tests\n"));
    const auto panels = server->livePanels();
    run(indicator->hide());
    EXPECT_FALSE(indicator->shown());
    EXPECT_TRUE(indicator->borders().empty());
    EXPECT_TRUE(server->livePanels().empty());
    for (const auto panel : panels) EXPECT_FALSE(server->panels.at(panel).shown);
    EXPECT_TRUE(run(indicator->blockedRects()).empty());
    EXPECT_TRUE(Registry::shared().windowIDs(Registry::agentIndicatorOwner).empty());
    EXPECT_EQ(indicator->reason(), "  fix tests\n");
    run(indicator->hide());  // nothing left to hide

    // Showing again builds new windows.
    ASSERT_TRUE(show(state(AgentControlPhase::active)));
    EXPECT_EQ(server->livePanels().size(), 9u);
    EXPECT_TRUE(std::none_of(panels.begin(), panels.end(), [&](auto p) { return p == *indicator->bar(); }));
}

TEST_F(HostAgentIndicatorTest, WithoutAScreenNothingShowsButTheReasonIsKept) {
    server->screenList.clear();
    EXPECT_FALSE(show(state(AgentControlPhase::active), "why"));
    EXPECT_TRUE(server->panels.empty());
    EXPECT_EQ(indicator->reason(), "why");
    EXPECT_TRUE(run(indicator->blockedRects()).empty());
    run(indicator->update(state(AgentControlPhase::paused)));  // only the empty border change
    EXPECT_TRUE(server->panels.empty());
    EXPECT_TRUE(Registry::shared().windowIDs(Registry::agentIndicatorOwner).empty());
}

TEST_F(HostAgentIndicatorTest, UpdatesRetintTheBarAndDimTheBordersWhilePaused) {
    ASSERT_TRUE(show(state(AgentControlPhase::active)));
    const int firstSet = bar().buttonSets;
    run(indicator->update(state(AgentControlPhase::paused, AgentControlReason::person)));
    EXPECT_EQ(bar().background, HostAgentBarView::amber);
    EXPECT_EQ(drawnTexts(), (std::vector<std::string>{"Paused \u00B7 Someone is using this Mac", "Continue", "Stop"}));
    EXPECT_EQ(buttonTitles(), (std::vector<std::string>{"Continue", "Stop"}));
    EXPECT_EQ(borderAlphas(), std::vector<double>(8, 0.8));
    EXPECT_FALSE(indicator->barView()->pulsing());
    EXPECT_EQ(bar().buttonSets, firstSet + 1);  // active to paused rebuilds

    run(indicator->update(state(AgentControlPhase::needsHuman, AgentControlReason::screenLocked)));
    EXPECT_EQ(bar().buttonSets, firstSet + 1);  // paused to needs-human keeps both
    EXPECT_EQ(drawnTexts()[0], "Needs you \u00B7 This Mac is locked");

    run(indicator->update(state(AgentControlPhase::active)));
    EXPECT_EQ(borderAlphas(), std::vector<double>(8, 1.0));
    EXPECT_EQ(buttonTitles(), (std::vector<std::string>{"Stop"}));
    EXPECT_EQ(drawnTexts()[1], "From Mac \u00B7 fix tests");  // the reason of the show

    run(indicator->update(state(AgentControlPhase::ended)));
    EXPECT_TRUE(indicator->barView()->buttons().empty());
    EXPECT_FALSE(indicator->barView()->pulsing());
    EXPECT_EQ(drawnTexts(), (std::vector<std::string>{"Helper stopped controlling this Mac"}));

    // A second show while shown is an update.
    ASSERT_TRUE(show(state(AgentControlPhase::paused)));
    EXPECT_EQ(server->livePanels().size(), 9u);
    EXPECT_EQ(buttonTitles(), (std::vector<std::string>{"Continue", "Stop"}));
}

TEST_F(HostAgentIndicatorTest, TheLocaleIsReadAtEveryUpdateAndRebuildsTheButtons) {
    ASSERT_TRUE(show(state(AgentControlPhase::paused)));
    const int firstSet = bar().buttonSets;
    chosen = "zh-Hans";
    run(indicator->update(state(AgentControlPhase::paused)));
    EXPECT_EQ(buttonTitles(), (std::vector<std::string>{"继续", "停止"}));
    EXPECT_EQ(bar().buttonSets, firstSet + 1);

    auto fixed = HostAgentIndicator::create({main.get_executor(), server, {}}, true);
    EXPECT_EQ(fixed->locale(), "zh-Hans");
    EXPECT_EQ(HostAgentIndicator::create({main.get_executor(), server, {}}, "de")->locale(), "de");
}

TEST_F(HostAgentIndicatorTest, APressMarkedAsTheAgentsInputIsIgnored) {
    ASSERT_TRUE(show(state(AgentControlPhase::paused)));
    const auto panel = *indicator->bar();
    EXPECT_TRUE(server->press(panel, tagOf(Policy::Action::stop), HostAgentInputMark));
    EXPECT_TRUE(server->press(panel, tagOf(Policy::Action::resume), HostAgentInputMark));
    EXPECT_EQ(stops + resumes, 0);
    EXPECT_TRUE(server->press(panel, tagOf(Policy::Action::stop)));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(server->press(panel, tagOf(Policy::Action::resume), 42));  // another program's mark
    EXPECT_EQ(resumes, 1);

    // Hidden: no bar to press, and the functions are gone.
    run(indicator->hide());
    EXPECT_FALSE(server->press(panel, 0));
    indicator->perform(Policy::Action::stop, 0);
    EXPECT_EQ(stops, 1);
}

TEST_F(HostAgentIndicatorTest, ReduceMotionShowsInPlaceWithoutAPulse) {
    server->reducingMotion = true;
    ASSERT_TRUE(show(state(AgentControlPhase::active)));
    EXPECT_EQ(server->animations, (std::vector<double>{0, 0.2, 0.3}));
    EXPECT_FALSE(indicator->barView()->pulsing());
    run(indicator->hide());
    EXPECT_EQ(server->animations.back(), 0.2);
}

TEST_F(HostAgentIndicatorTest, UnnumberedWindowsAreNotRegisteredAndLaterScreensChangeNothing) {
    server->numberLater = true;
    ASSERT_TRUE(show(state(AgentControlPhase::active)));
    EXPECT_TRUE(Registry::shared().windowIDs(Registry::agentIndicatorOwner).empty());

    server->screenList = {{3, {0, 0, 800, 600}, std::nullopt}};
    run(indicator->update(state(AgentControlPhase::paused)));
    EXPECT_EQ(indicator->borders().size(), 2u);
    EXPECT_EQ(bar().frame, (PlatformRect{680, 33, 560, 40}));
    // The blocked region is flipped about the first screen's height as it is now.
    EXPECT_EQ(run(indicator->blockedRects()), (std::vector<HostRect>{{676, 29 - 480, 568, 48}}));
}

}  // namespace
}  // namespace lumorra::host
