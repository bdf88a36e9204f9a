// The indicator on a private X server: its windows, the capture that leaves them out and clicks on its
// buttons, posted by the agent's marked injector and by an unmarked poster.

#include "LumorraRemoteMac/agentcontrol/HostAgentIndicator.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/desktop/SystemCoverWindowServer.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/input/PostedClick.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentInputMark.h"
#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"

#include <gtest/gtest.h>

#include <memory>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace lumorra::host {
namespace {

using Policy = HostAgentIndicatorPolicy;
using Registry = HostCaptureExclusionRegistry;
using protocol::AgentControlPhase;

protocol::AgentControlState state(AgentControlPhase phase) {
    protocol::AgentControlState s;
    s.sessionId = "s1";
    s.phase = phase;
    s.source = {"device-1", std::string("Mac")};
    s.initiator = {"agent", "Helper"};
    return s;
}

class HostAgentIndicatorX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
        client = lumorra::testing::openXDisplay(xvfb.display);
        ASSERT_TRUE(client);
        Display* d = client.get();
        // A red window of another program under everything.
        const Window below = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0xFF0000);
        XMapWindow(d, below);
        XSync(d, False);
        server = std::make_shared<platform::SystemCoverWindowServer>(xvfb.display, main.get_executor(), clock);
        indicator = HostAgentIndicator::create({main.get_executor(), server, {}}, std::string("en"));
    }
    void TearDown() override { Registry::shared().set({}, Registry::agentIndicatorOwner); }

    template <class T>
    T run(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(main.get_executor(), std::move(op));
        lumorra::testing::runUntil(main, [&] { return task.done(); });
        EXPECT_TRUE(task.succeeded());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    bool viewable(platform::CoverWindowServer::Panel panel) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(client.get(), static_cast<Window>(server->windowNumber(panel)), &attributes) &&
               attributes.map_state == IsViewable;
    }
    // A left click in the middle of the bar's button for `action`, posted with `mark`.
    void click(Policy::Action action, std::int64_t mark) {
        const auto& buttons = indicator->barView()->buttons();
        const auto button = std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b.action == action; });
        ASSERT_NE(button, buttons.end());
        const auto frame = server->frame(*indicator->bar());
        const platform::InputPoint at{frame.x + button->rect.x + button->rect.width / 2,
                                      frame.y + button->rect.y + button->rect.height / 2};
        ASSERT_TRUE(lumorra::testing::postClick(sink, at, mark));
    }

    lumorra::testing::XvfbServer xvfb{{"-noreset"}, "640x480x24"};
    lumorra::testing::ManualClock clock;  // the uptime of the poster's record and of its readers
    lumorra::testing::XDisplayConnection client;
    core::asio::io_context main;
    std::shared_ptr<platform::SystemCoverWindowServer> server;
    std::shared_ptr<HostAgentIndicator> indicator;
    platform::XTestInputSink sink{xvfb.display, clock};
    int stops = 0, resumes = 0;
};

TEST_F(HostAgentIndicatorX11Test, TheBarAndBordersShowYetCaptureSeesWhatLiesUnderThem) {
    ASSERT_TRUE(run(indicator->show(state(AgentControlPhase::active), "", [] {}, [] {})));
    ASSERT_TRUE(indicator->bar());
    EXPECT_EQ(server->frame(*indicator->bar()), (platform::PlatformRect{40, 8, 560, 40}));
    EXPECT_TRUE(viewable(*indicator->bar()));
    ASSERT_EQ(indicator->borders().size(), 1u);
    for (const auto side : indicator->borders()[0]) EXPECT_TRUE(viewable(side));
    EXPECT_EQ(Registry::shared().windowIDs(Registry::agentIndicatorOwner).size(), 5u);

    auto windows = std::make_shared<platform::SystemWindowServer>(
        xvfb.display,
        std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{.screenRecording = true}),
        "unix:path=/nonexistent/lumorra-test-bus");
    auto applications = std::make_shared<lumorra::testing::FixedRunningApplications>(std::map<std::int64_t, std::string>{});
    HostDirectDisplayFrame frame{windows, applications, std::nullopt};
    const auto image = frame.imageExcludingPrivacyCovers({0, 0, 640, 480});
    ASSERT_TRUE(image);
    ASSERT_GE(image->width, 640);
    ASSERT_GE(image->height, 480);
    const auto rgb = [&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* p = image->pixels.data() + image->bytesPerRow * static_cast<std::size_t>(y) +
                                static_cast<std::size_t>(x) * 4;
        return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
    };
    EXPECT_EQ(rgb(320, 28), 0xFF0000u);  // the bar's middle
    EXPECT_EQ(rgb(1, 240), 0xFF0000u);   // the left border
    EXPECT_EQ(rgb(320, 478), 0xFF0000u); // the bottom border

    run(indicator->hide());
    EXPECT_TRUE(Registry::shared().windowIDs(Registry::agentIndicatorOwner).empty());
}

TEST_F(HostAgentIndicatorX11Test, ClicksPostedWithTheAgentsMarkAreIgnored) {
    ASSERT_TRUE(run(indicator->show(state(AgentControlPhase::paused), "", [this] { ++resumes; }, [this] { ++stops; })));
    // The presses as the server reports them, handed on to the indicator, so the test knows when an
    // ignored one has arrived.
    std::vector<platform::CoverPress> presses;
    std::vector<platform::CoverButton> targets;
    const auto buttons = indicator->barView()->buttons();
    for (std::size_t i = 0; i < buttons.size(); ++i) targets.push_back({static_cast<int>(i), buttons[i].rect});
    server->setButtons(*indicator->bar(), targets, [&](platform::CoverPress press) {
        presses.push_back(press);
        indicator->perform(buttons.at(static_cast<std::size_t>(press.tag)).action, press.userData);
    });

    click(Policy::Action::stop, HostAgentInputMark);
    lumorra::testing::runUntil(main, [&] { return presses.size() == 1; });
    EXPECT_EQ(presses[0].userData, HostAgentInputMark);
    EXPECT_EQ(stops, 0);

    // Within a second of a marked press any XTest press reads as marked: the record is not consumed.
    clock.advance(std::chrono::milliseconds(1100));
    click(Policy::Action::stop, 0);
    lumorra::testing::runUntil(main, [&] { return presses.size() == 2; });
    EXPECT_EQ(presses[1].userData, 0);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(resumes, 0);
}

}  // namespace
}  // namespace lumorra::host
